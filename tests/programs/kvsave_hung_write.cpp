// kvsave on a medium that stops answering: each write of the savegame hangs
// as a request does in the kernel's uninterruptible wait (a FUSE or network
// file system, a failing stick), every signal held back, for a minute; then
// it goes on. Before it hangs it creates the file "write-hangs" in the
// current directory. The end-to-end tests run it to see the terminal given
// back at a signal meanwhile.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "app/run.hpp"
#include "files/posix_file.hpp"

namespace {

constexpr time_t kHangSeconds = 60;

class HungWrites : public kvsave::PosixFileRequests {
 public:
  kvsave::SystemAnswer writeAt(int handle, std::int64_t position, const char* bytes,
                               std::size_t count) override {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const int mark = ::open("write-hangs", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (mark >= 0) ::close(mark);
    timespec left{kHangSeconds, 0};
    while (nanosleep(&left, &left) != 0) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return PosixFileRequests::writeAt(handle, position, bytes, count);
  }
};

}  // namespace

int main(int argc, char** argv) {
  HungWrites requests;
  return kvsave::runProgram(argc, argv, {.soundRoute = std::nullopt, .fileRequests = &requests});
}
