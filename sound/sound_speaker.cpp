#include "sound/private/sound_speaker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <string>

namespace kvsave {

namespace {

constexpr const char* kInputDirectory = "/dev/input";

// The device of the sink that holds the speaker, for an abrupt end; -1: none.
volatile std::sig_atomic_t heldSpeaker = -1;

// Async-signal-safe. SND_TONE takes the pitch in Hz and the driver divides the
// timer's clock by it as the PC did, so the asked frequency goes in as it is;
// 0 is silence.
void setTone(int fd, int hz) {
  input_event event{};
  event.type = EV_SND;
  event.code = SND_TONE;
  event.value = hz;
  while (::write(fd, &event, sizeof event) < 0 && errno == EINTR) {
  }
}

class PcSpeakerSink final : public ToneSink {
 public:
  explicit PcSpeakerSink(int fd) : fd_(fd) { heldSpeaker = fd; }
  ~PcSpeakerSink() override {
    heldSpeaker = -1;
    setTone(fd_, 0);
    ::close(fd_);
  }
  void sound(const ToneSpan& span) override {
    if (span.from == span.toneFrom) setTone(fd_, span.frequency);
  }
  void silence() override { setTone(fd_, 0); }
  void stop() override { setTone(fd_, 0); }

 private:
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

std::unique_ptr<ToneSink> makePcSpeakerSink(int fd) {
  return std::make_unique<PcSpeakerSink>(fd);
}

void silenceSpeakerAbruptly() {
  const int fd = heldSpeaker;
  if (fd >= 0) setTone(fd, 0);
}

std::unique_ptr<ToneSink> openPcSpeakerSink() {
  const int fd = openToneDevice();
  if (fd < 0) return nullptr;
  return makePcSpeakerSink(fd);
}

}  // namespace kvsave
