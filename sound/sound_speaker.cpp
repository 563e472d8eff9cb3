#include "sound/private/sound_speaker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <string>

namespace kvsave {

namespace {

constexpr const char* kInputDirectory = "/dev/input";

// SND_TONE takes the pitch in Hz and the driver divides the timer's clock by it
// as the PC did, so the asked frequency goes in as it is; 0 is silence.
class PcSpeakerSink final : public ToneSink {
 public:
  explicit PcSpeakerSink(int fd) : fd_(fd) {}
  ~PcSpeakerSink() override {
    setTone(0);
    ::close(fd_);
  }
  void sound(const ToneSpan& span) override {
    if (span.from == span.toneFrom) setTone(span.frequency);
  }
  void silence() override { setTone(0); }
  void stop() override { setTone(0); }

 private:
  void setTone(int hz) {
    input_event event{};
    event.type = EV_SND;
    event.code = SND_TONE;
    event.value = hz;
    while (::write(fd_, &event, sizeof event) < 0 && errno == EINTR) {
    }
  }

  int fd_;
};

bool takesTones(int fd) {
  std::array<unsigned long, SND_CNT / (CHAR_BIT * sizeof(unsigned long)) + 1> bits{};
  if (::ioctl(fd, EVIOCGBIT(EV_SND, sizeof bits), bits.data()) < 0) return false;
  constexpr std::size_t kBitsPerWord = CHAR_BIT * sizeof(unsigned long);
  return (bits[SND_TONE / kBitsPerWord] >> (SND_TONE % kBitsPerWord)) & 1UL;
}

int openToneDevice() {
  DIR* directory = ::opendir(kInputDirectory);
  if (directory == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (name.rfind("event", 0) != 0) continue;
    const std::string path = std::string(kInputDirectory) + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (takesTones(fd)) {
      found = fd;
      break;
    }
    ::close(fd);
  }
  ::closedir(directory);
  return found;
}

}  // namespace

std::unique_ptr<ToneSink> openPcSpeakerSink() {
  const int fd = openToneDevice();
  if (fd < 0) return nullptr;
  return std::make_unique<PcSpeakerSink>(fd);
}

}  // namespace kvsave
