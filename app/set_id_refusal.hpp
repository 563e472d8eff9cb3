#pragma once
// A run with set-ID rights is refused before anything else happens. The
// editor writes amounts chosen by its user at offsets chosen by its user into
// a file named by its user: installed set-user-ID, set-group-ID or with file
// capabilities, it would let every user write into every file of that user or
// group. So the ids must all be the caller's own, and the kernel must not have
// marked the program's start as one that gained rights (AT_SECURE).
#include <sys/types.h>

#include <optional>
#include <string_view>

namespace kvsave {

// The ids a process runs with (getresuid(2), getresgid(2)) and the kernel's
// AT_SECURE mark of its start (getauxval(3)).
struct ProcessIds {
  uid_t realUser = 0;
  uid_t effectiveUser = 0;
  uid_t savedUser = 0;
  gid_t realGroup = 0;
  gid_t effectiveGroup = 0;
  gid_t savedGroup = 0;
  bool secure = false;
};

ProcessIds currentProcessIds();

// The English line ("kvsave: ...", ending in a line end) that refuses a run
// with these ids; nothing when they are the caller's own.
std::optional<std::string_view> setIdRefusal(const ProcessIds& ids);

// Writes the refusal of the current process's ids to errFd. Returns whether
// the run is refused (its exit status is then 1).
bool refuseSetIdRun(int errFd);

}  // namespace kvsave
