#include "savegame/retried_requests.hpp"

#include <cerrno>
#include <utility>

namespace kvsave {

RetriedRequests::RetriedRequests(FileRequests& inner, SignalCount signals, RequestMark mark)
    : inner_(inner), signals_(std::move(signals)), mark_(std::move(mark)) {}

namespace {

// The mark around one request, also when it throws.
class InFlight {
 public:
  explicit InFlight(const RequestMark& mark) : mark_(mark) {
    if (mark_) mark_(true);
  }
  ~InFlight() {
    if (mark_) mark_(false);
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  const RequestMark& mark_;
};

}  // namespace

// An interrupted request with a signal of the run's counted meanwhile is made
// again and starts the row of unexplained ones afresh; an unexplained one is
// made again kUnexplainedRetries times in a row at most.
SystemAnswer RetriedRequests::retried(const std::function<SystemAnswer()>& request) const {
  for (int unexplained = 0;;) {
    const std::uint64_t before = signalsSoFar();
    const SystemAnswer answer = [&] {
      const InFlight inFlight(mark_);
      return request();
    }();
    if (answer.error != EINTR) return answer;
    if (signalsSoFar() != before) {
      unexplained = 0;
    } else if (++unexplained > kUnexplainedRetries) {
      return answer;
    }
  }
}

SystemAnswer RetriedRequests::locate(const std::string& name, bool followLink, FileStatus& status) {
  return retried([&] { return inner_.locate(name, followLink, status); });
}

SystemAnswer RetriedRequests::reopen(int located, FileAccess access) {
  return retried([&] { return inner_.reopen(located, access); });
}

SystemAnswer RetriedRequests::openNamed(const std::string& name, FileAccess access) {
  return retried([&] { return inner_.openNamed(name, access); });
}

SystemAnswer RetriedRequests::createExclusive(const std::string& name) {
  return retried([&] { return inner_.createExclusive(name); });
}

SystemAnswer RetriedRequests::status(int handle, FileStatus& status) {
  return retried([&] { return inner_.status(handle, status); });
}

SystemAnswer RetriedRequests::statusOfName(const std::string& name, FileStatus& status) {
  return retried([&] { return inner_.statusOfName(name, status); });
}

SystemAnswer RetriedRequests::lockRange(int handle, std::int64_t position, std::size_t count) {
  return retried([&] { return inner_.lockRange(handle, position, count); });
}

SystemAnswer RetriedRequests::unlockRange(int handle, std::int64_t position, std::size_t count) {
  return retried([&] { return inner_.unlockRange(handle, position, count); });
}

SystemAnswer RetriedRequests::readAt(int handle, std::int64_t position, char* buffer, std::size_t count) {
  return retried([&] { return inner_.readAt(handle, position, buffer, count); });
}

SystemAnswer RetriedRequests::writeAt(int handle, std::int64_t position, const char* bytes,
                                      std::size_t count) {
  return retried([&] { return inner_.writeAt(handle, position, bytes, count); });
}

SystemAnswer RetriedRequests::syncData(int handle) {
  return retried([&] { return inner_.syncData(handle); });
}

SystemAnswer RetriedRequests::sync(int handle) {
  return retried([&] { return inner_.sync(handle); });
}

SystemAnswer RetriedRequests::dropCached(int handle, std::int64_t position, std::size_t count) {
  return retried([&] { return inner_.dropCached(handle, position, count); });
}

SystemAnswer RetriedRequests::truncate(int handle, std::int64_t size) {
  return retried([&] { return inner_.truncate(handle, size); });
}

SystemAnswer RetriedRequests::close(int handle) {
  const InFlight inFlight(mark_);
  return inner_.close(handle);
}

}  // namespace kvsave
