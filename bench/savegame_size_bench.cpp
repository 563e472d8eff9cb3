// The cost of a whole editing pass over the savegame file (open, description,
// three fields, three writes, close) must not grow with the file: a 4 GiB
// sparse savegame against a 600-byte one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "savegame/layout.hpp"
#include "savegame/resource_codec.hpp"
#include "savegame/save_game_file.hpp"

namespace {

using namespace kvsave;

// A savegame of size bytes in a fresh temporary directory; all of it a hole
// but the first 600 bytes, so even 4 GiB takes no room.
class SavegameOnDisk {
 public:
  explicit SavegameOnDisk(std::int64_t size) {
    char pattern[] = "/tmp/kvsave-bench-XXXXXX";
    directory_ = ::mkdtemp(pattern);
    path_ = directory_ + "/SAVE2.SAV";
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string head(600, '\x01');
    bool made = fd >= 0 && ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
                ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (fd >= 0) ::close(fd);
    if (!made) std::abort();
  }
  ~SavegameOnDisk() {
    ::unlink(path_.c_str());
    ::rmdir(directory_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string directory_;
  std::string path_;
};

constexpr ResourceKind kKinds[] = {ResourceKind::Gold, ResourceKind::Lumber, ResourceKind::Oil};

void editingPass(benchmark::State& state) {
  SavegameOnDisk savegame(state.range(0));
  SaveGameFile file;
  for (auto _ : state) {
    file.open(savegame.path(), Place::OpenSavegame);
    benchmark::DoNotOptimize(readDescription(file, Place::ReadDescription));
    std::int64_t total = 0;
    for (ResourceKind kind : kKinds) {
      total += decodeResourceValue(readField(file, kind, 0.0f, Place::ReadGoldField), Place::DecodeGold);
    }
    benchmark::DoNotOptimize(total);
    for (ResourceKind kind : kKinds) {
      writeField(file, kind, 0.0f, encodeResourceValue(5000.0f), Place::WriteGoldField);
    }
    file.closeAll(Place::CloseSavegame);
  }
  state.SetLabel(state.range(0) < 1024 ? "600 bytes" : "4 GiB sparse");
}

BENCHMARK(editingPass)->Arg(600)->Arg(std::int64_t{4} << 30);

}  // namespace

BENCHMARK_MAIN();
