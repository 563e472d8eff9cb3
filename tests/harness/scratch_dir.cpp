/*
 * Gives a test a private directory under the system's temporary directory and runs programs for it
 * with a time limit. The file helpers resolve their names against path_ through operator/, and an
 * empty path_ marks a directory that was never made. Failures to create or write are recorded with
 * ADD_FAILURE, which does not stop the test, while reading and listing report trouble through an
 * empty result instead.
 */
#include "harness/scratch_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

extern char** environ;

namespace kvsave::test {

ScratchDir::ScratchDir() {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  // mkdtemp replaces the six X in the string itself, so pattern must be a writable buffer and
  // holds the real name afterwards.
  std::string pattern = (base / "kvsave-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  path_ = pattern;
  ::chmod(path_.c_str(), 0755);
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // Entries made read-only by a test are still removed: the directory's own
  // write permission is what counts, and it is ours.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ignored);
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::writeFile(std::string_view name, std::string_view bytes, mode_t mode) const {
  std::filesystem::path file = *this / name;
  // Opened with 0600 so that the owner can write whatever mode asks for; fchmod sets the final
  // mode after the writes, unaffected by the umask.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    ADD_FAILURE() << "cannot create " << file << ": " << std::strerror(errno);
    return;
  }
  std::size_t done = 0;
  // write may take fewer bytes than asked, so done moves on by what was taken. Empty input skips
  // the loop and leaves an empty file.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "cannot write " << file << ": " << std::strerror(errno);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, mode);
  ::close(fd);
}

std::optional<std::string> ScratchDir::readFile(std::string_view name) const {
  std::ifstream in(*this / name, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ScratchDir::makeDirectory(std::string_view name) const {
  if (::mkdir((*this / name).c_str(), 0755) < 0)
    ADD_FAILURE() << "mkdir " << name << ": " << std::strerror(errno);
}

void ScratchDir::makeFifo(std::string_view name) const {
  if (::mkfifo((*this / name).c_str(), 0644) < 0)
    ADD_FAILURE() << "mkfifo " << name << ": " << std::strerror(errno);
}

bool ScratchDir::exists(std::string_view name) const {
  struct stat info;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat((*this / name).c_str(), &info) == 0;
}

std::vector<std::string> ScratchDir::entries(std::string_view subdirectory) const {
  std::vector<std::string> names;
  std::error_code error;
  // With an error code given, a directory that cannot be opened yields no entries instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(*this / subdirectory, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

int runToCompletion(const std::string& program, const std::vector<std::string>& args, int timeoutMs) {
  std::vector<std::string> arguments = {program};
  arguments.insert(arguments.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  // argv points into the strings of arguments, so these must stay unchanged until the spawn.
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  // Bounded wait: the pidfd becomes readable when the program ends.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd fd{pidfd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&fd, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    ::close(pidfd);
    // poll gives 0 only on a timeout; a program killed here then fails WIFEXITED below and yields
    // -1.
    if (ready == 0) ::kill(pid, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kvsave::test
