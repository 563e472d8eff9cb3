#pragma once
// The channel's rule for requests that a signal cut short (EINTR). The run's
// own signals (a stop and its resume, a resume, a resize, each of which wakes
// the key reader) may interrupt a request on a medium that lets them, such as
// a FUSE file system: such a request is made again. A medium that answers
// EINTR with no such signal meanwhile is given three more tries in a row, and
// then its answer stands: an I/O error (72). An ending signal never comes
// here: it ends the run as it is.
#include <cstdint>
#include <functional>
#include <string>

#include "savegame/file_requests.hpp"

namespace kvsave {

// The count of the run's own signals so far; it moves with each of them.
// Handed in at the wiring. Empty: no such signal is ever counted.
using SignalCount = std::function<std::uint64_t()>;

// Told true before each request goes to the medium and false when it has
// come back, so that an end meanwhile can tell that the run waits for the
// medium. Handed in at the wiring. Empty: nobody is told.
using RequestMark = std::function<void(bool inFlight)>;

// Every request of inner made again while the rule above says so, except the
// close, which is never made again (on Linux the handle is gone after an
// interrupted close, and another may have its number by then).
class RetriedRequests final : public FileRequests {
 public:
  // Interrupted answers with no signal counted meanwhile, after the first,
  // that are made again before the answer stands.
  static constexpr int kUnexplainedRetries = 3;

  RetriedRequests(FileRequests& inner, SignalCount signals, RequestMark mark = {});

  SystemAnswer locate(const std::string& name, bool followLink, FileStatus& status) override;
  SystemAnswer reopen(int located, FileAccess access) override;
  SystemAnswer openNamed(const std::string& name, FileAccess access) override;
  SystemAnswer createExclusive(const std::string& name) override;
  SystemAnswer status(int handle, FileStatus& status) override;
  SystemAnswer statusOfName(const std::string& name, FileStatus& status) override;
  SystemAnswer lockRange(int handle, std::int64_t position, std::size_t count) override;
  SystemAnswer unlockRange(int handle, std::int64_t position, std::size_t count) override;
  SystemAnswer readAt(int handle, std::int64_t position, char* buffer, std::size_t count) override;
  SystemAnswer writeAt(int handle, std::int64_t position, const char* bytes, std::size_t count) override;
  SystemAnswer syncData(int handle) override;
  SystemAnswer sync(int handle) override;
  SystemAnswer dropCached(int handle, std::int64_t position, std::size_t count) override;
  SystemAnswer truncate(int handle, std::int64_t size) override;
  SystemAnswer close(int handle) override;

 private:
  SystemAnswer retried(const std::function<SystemAnswer()>& request) const;
  std::uint64_t signalsSoFar() const { return signals_ ? signals_() : 0; }

  FileRequests& inner_;
  SignalCount signals_;
  RequestMark mark_;
};

}  // namespace kvsave
