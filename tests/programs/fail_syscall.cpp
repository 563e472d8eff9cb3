// fail_syscall NAME ERRNO PROGRAM [ARGUMENT...]: runs PROGRAM with every call
// of the system call NAME failing with the errno number ERRNO. A seccomp
// filter, which the program inherits across exec, answers the call without
// the kernel doing it: a failure that no real medium gives on demand, such as
// a write-back error at fdatasync, or a medium that answers EINTR for ever. Needs no privileges (no_new_privs
// is set).
//
// Exit status 125 without running PROGRAM when the filter cannot be had here
// (an unknown system call name, a processor this file does not know, a kernel
// without seccomp), 127 when PROGRAM cannot be run.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr int kCannotFilter = 125;
constexpr int kCannotRun = 127;

// The audit architecture of this build: the filter lets calls of every other
// architecture (another system call table) through untouched. Values from
// <linux/audit.h>.
#if defined(__x86_64__) && !defined(__ILP32__)
constexpr unsigned kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr unsigned kArchitecture = AUDIT_ARCH_I386;
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned kArchitecture = AUDIT_ARCH_PPC64LE;
#elif defined(__s390x__)
constexpr unsigned kArchitecture = AUDIT_ARCH_S390X;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr unsigned kArchitecture = AUDIT_ARCH_RISCV64;
#else
constexpr unsigned kArchitecture = 0;  // unknown: no filter
#endif

struct Call {
  std::string_view name;
  long number;
};

// The calls that the tests make fail (numbers from <sys/syscall.h>).
constexpr Call kCalls[] = {
    {"fdatasync", SYS_fdatasync},
    {"fsync", SYS_fsync},
    {"pwrite64", SYS_pwrite64},
};

long callNumber(std::string_view name) {
  for (const Call& call : kCalls) {
    if (call.name == name) return call.number;
  }
  return -1;
}

bool failEvery(long number, int error) {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: fail_syscall NAME ERRNO PROGRAM [ARGUMENT...]\n");
    return kCannotFilter;
  }
  const long number = callNumber(argv[1]);
  const int error = std::atoi(argv[2]);
  if (number < 0 || kArchitecture == 0 || error <= 0) {
    std::fprintf(stderr, "fail_syscall: no filter for %s here\n", argv[1]);
    return kCannotFilter;
  }
  if (!failEvery(number, error)) {
    std::fprintf(stderr, "fail_syscall: seccomp: %s\n", std::strerror(errno));
    return kCannotFilter;
  }
  ::execv(argv[3], argv + 3);
  std::fprintf(stderr, "fail_syscall: %s: %s\n", argv[3], std::strerror(errno));
  return kCannotRun;
}
