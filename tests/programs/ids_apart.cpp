// ids_apart user|group PROGRAM [ARGUMENT...]: runs PROGRAM as a set-user-ID
// (user) or set-group-ID (group) program of root starts when nobody runs it:
// the real id 65534, the effective and saved ids 0, the other kind of id left
// at root's. Needs root (setresuid(2), setresgid(2)).
//
// Exit status 125 without running PROGRAM when the ids cannot be set, 127
// when PROGRAM cannot be run.
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr int kCannotSetIds = 125;
constexpr int kCannotRun = 127;
constexpr unsigned kNobody = 65534;

bool setApart(std::string_view kind) {
  if (kind == "user") return ::setresuid(kNobody, 0, 0) == 0;
  if (kind == "group") return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, 0, 0) == 0;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ids_apart user|group PROGRAM [ARGUMENT...]\n");
    return kCannotSetIds;
  }
  if (!setApart(argv[1])) {
    std::fprintf(stderr, "ids_apart: cannot set the %s ids apart: %s\n", argv[1], std::strerror(errno));
    return kCannotSetIds;
  }
  ::execv(argv[2], argv + 2);
  std::fprintf(stderr, "ids_apart: cannot run %s: %s\n", argv[2], std::strerror(errno));
  return kCannotRun;
}
