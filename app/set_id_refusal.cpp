#include "app/set_id_refusal.hpp"

#include <sys/auxv.h>
#include <unistd.h>

namespace kvsave {

namespace {

// One line each, the reason first found in this order.
constexpr std::string_view kUsersDiffer =
    "kvsave: refusing to run set-user-ID: the real, effective and saved user ids differ\n";
constexpr std::string_view kGroupsDiffer =
    "kvsave: refusing to run set-group-ID: the real, effective and saved group ids differ\n";
constexpr std::string_view kSecureStart =
    "kvsave: refusing to run with rights gained at its start (set-ID or file capabilities)\n";

bool allEqual(auto real, auto effective, auto saved) {
  return real == effective && effective == saved;
}

}  // namespace

// Where the ids cannot be read, they count as different: the run is refused
// rather than trusted.
ProcessIds currentProcessIds() {
  ProcessIds ids;
  if (::getresuid(&ids.realUser, &ids.effectiveUser, &ids.savedUser) != 0) {
    ids.realUser = ::getuid();
    ids.effectiveUser = ids.realUser + 1;
  }
  if (::getresgid(&ids.realGroup, &ids.effectiveGroup, &ids.savedGroup) != 0) {
    ids.realGroup = ::getgid();
    ids.effectiveGroup = ids.realGroup + 1;
  }
  // 0 when the kernel gives no such entry, as one without set-ID starts.
  ids.secure = ::getauxval(AT_SECURE) != 0;
  return ids;
}

std::optional<std::string_view> setIdRefusal(const ProcessIds& ids) {
  if (!allEqual(ids.realUser, ids.effectiveUser, ids.savedUser)) return kUsersDiffer;
  if (!allEqual(ids.realGroup, ids.effectiveGroup, ids.savedGroup)) return kGroupsDiffer;
  if (ids.secure) return kSecureStart;
  return std::nullopt;
}

bool refuseSetIdRun(int errFd) {
  const std::optional<std::string_view> refusal = setIdRefusal(currentProcessIds());
  if (!refusal) return false;
  // No signal handler is installed yet, so no signal cuts the write short,
  // and a line this short goes whole into a pipe. A standard error that
  // takes none of it leaves the exit status to say it.
  [[maybe_unused]] const ssize_t written = ::write(errFd, refusal->data(), refusal->size());
  return true;
}

}  // namespace kvsave
