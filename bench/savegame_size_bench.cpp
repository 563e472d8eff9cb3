// The cost of the savegame file's requests.
//
// editingPass: a whole editing pass over the savegame file (open,
// description, three fields, three writes, close) must not grow with the
// file: a 4 GiB sparse savegame against a 600-byte one.
//
// fieldWrite: what it costs that every accepted amount is on the medium
// before the editor goes on: one field write (lock, name check, the old
// bytes, pwrite, fdatasync, unlock) against the same write without the fdatasync,
// on a savegame in a fresh directory under the working directory (run it from
// a directory on the disk to be measured: /tmp may be a tmpfs, where a sync
// costs nothing). "Time" is the wall time per write, the figure that counts: a
// sync waits for the disk and takes little CPU.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "files/posix_file.hpp"
#include "savegame/layout.hpp"
#include "savegame/resource_codec.hpp"
#include "savegame/save_game_file.hpp"

namespace {

using namespace kvsave;

// A savegame of size bytes in a fresh directory under parent; all of it a
// hole but the first 600 bytes, so even 4 GiB takes no room.
class SavegameOnDisk {
 public:
  explicit SavegameOnDisk(std::int64_t size, const std::filesystem::path& parent = "/tmp") {
    std::string pattern = (parent / "kvsave-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    directory_ = pattern;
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
  // The file as the start-up check hands it to the open.
  FileIdentity identity() const {
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0) std::abort();
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), false};
  }

 private:
  std::string directory_;
  std::string path_;
};

constexpr ResourceKind kKinds[] = {ResourceKind::Gold, ResourceKind::Lumber, ResourceKind::Oil};

void editingPass(benchmark::State& state) {
  SavegameOnDisk savegame(state.range(0));
  PosixFileRequests disk;
  SaveGameFile file(disk);
  for (auto _ : state) {
    file.open(savegame.path(), savegame.identity(), Place{1});
    benchmark::DoNotOptimize(readDescription(file, Place{2}));
    std::int64_t total = 0;
    for (ResourceKind kind : kKinds) {
      total += decodeResourceValue(readField(file, kind, 0.0f, Place{3}), Place{14});
    }
    benchmark::DoNotOptimize(total);
    for (ResourceKind kind : kKinds) {
      writeField(file, kind, 0.0f, encodeResourceValue(5000.0f), Place{28});
    }
    file.closeAll(Place{33});
  }
  state.SetLabel(state.range(0) < 1024 ? "600 bytes" : "4 GiB sparse");
}

BENCHMARK(editingPass)->Arg(600)->Arg(std::int64_t{4} << 30);

// The system's requests, with the data sync left out when told so.
class Requests final : public FileRequests {
 public:
  explicit Requests(bool sync) : sync_(sync) {}
  SystemAnswer locate(const std::string& name, bool followLink, FileStatus& status) override {
    return real_.locate(name, followLink, status);
  }
  SystemAnswer reopen(int located, FileAccess access) override { return real_.reopen(located, access); }
  SystemAnswer createExclusive(const std::string& name) override { return real_.createExclusive(name); }
  SystemAnswer status(int handle, FileStatus& status) override { return real_.status(handle, status); }
  SystemAnswer statusOfName(const std::string& name, FileStatus& status) override {
    return real_.statusOfName(name, status);
  }
  SystemAnswer lockRange(int handle, std::int64_t position, std::size_t count) override {
    return real_.lockRange(handle, position, count);
  }
  SystemAnswer unlockRange(int handle, std::int64_t position, std::size_t count) override {
    return real_.unlockRange(handle, position, count);
  }
  SystemAnswer readAt(int handle, std::int64_t position, char* buffer, std::size_t count) override {
    return real_.readAt(handle, position, buffer, count);
  }
  SystemAnswer writeAt(int handle, std::int64_t position, const char* bytes, std::size_t count) override {
    return real_.writeAt(handle, position, bytes, count);
  }
  SystemAnswer syncData(int handle) override { return sync_ ? real_.syncData(handle) : SystemAnswer{}; }
  SystemAnswer sync(int handle) override { return sync_ ? real_.sync(handle) : SystemAnswer{}; }
  SystemAnswer truncate(int handle, std::int64_t size) override { return real_.truncate(handle, size); }
  SystemAnswer close(int handle) override { return real_.close(handle); }

 private:
  PosixFileRequests real_;
  bool sync_;
};

// One gold field write per iteration, the amount changing each time so that
// every write gives the disk new bytes.
void fieldWrite(benchmark::State& state) {
  SavegameOnDisk savegame(640, std::filesystem::current_path());
  Requests requests(state.range(0) != 0);
  SaveGameFile file(requests);
  file.open(savegame.path(), savegame.identity(), Place{1});
  float amount = 1;
  for (auto _ : state) {
    writeField(file, ResourceKind::Gold, 0.0f, encodeResourceValue(amount), Place{28});
    amount = amount >= 800000 ? 1 : amount + 1;
  }
  file.closeAll(Place{33});
  state.SetLabel(state.range(0) != 0 ? "with fdatasync" : "without fdatasync");
}

BENCHMARK(fieldWrite)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
