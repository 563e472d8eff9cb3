#pragma once
// Pieces of the benchmarks that run the editor: a synthetic savegame in a
// fresh current directory, the keys of a run typed from a script, and a
// silent tone sink.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "console/keyboard.hpp"
#include "console/tone_queue.hpp"

namespace kvsave::bench {

// A synthetic savegame SAVE2.SAV in a fresh directory, made the current one
// for the benchmark's time: a 20-byte description, 15000 gold, 2500 lumber
// and 800 oil at the fields of level offset 0.
class SavegameDirectory {
 public:
  SavegameDirectory() : before_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvsave-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    directory_ = pattern;
    std::string bytes(700, '\x01');
    bytes.replace(0, 20, "Die Insel im Norden ");
    auto put = [&bytes](std::size_t at, std::uint32_t amount) {
      for (std::size_t i = 0; i < 3; ++i) bytes[at + i] = static_cast<char>(amount >> (8 * i));
    };
    put(504, 15000);
    put(440, 2500);
    put(568, 800);
    const int fd = ::open((directory_ / "SAVE2.SAV").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(fd);
    std::filesystem::current_path(directory_);
  }
  ~SavegameDirectory() {
    std::filesystem::current_path(before_);
    std::filesystem::remove_all(directory_);
  }
  SavegameDirectory(const SavegameDirectory&) = delete;
  SavegameDirectory& operator=(const SavegameDirectory&) = delete;

 private:
  std::filesystem::path before_;
  std::filesystem::path directory_;
};

// Hands out the typed characters as keys ('\r' as Enter), and lets the
// benchmark take its note at each wait for a key, before the key.
class ScriptedKeys : public KeySource {
 public:
  ScriptedKeys(std::string typed, std::function<void()> atWait)
      : typed_(std::move(typed)), atWait_(std::move(atWait)) {}
  Key readKey() override {
    atWait_();
    const char c = typed_.at(next_++);
    return c == '\r' ? Key{13, 28} : Key{static_cast<std::uint8_t>(c), 0};
  }

 private:
  std::string typed_;
  std::function<void()> atWait_;
  std::size_t next_ = 0;
};

// Tones that sound nowhere.
class SilentSink : public ToneSink {
 public:
  void sound(const ToneSpan&) override {}
  void silence() override {}
  void stop() override {}
};

}  // namespace kvsave::bench
