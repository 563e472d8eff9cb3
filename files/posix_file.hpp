#pragma once
// The savegame channel's file requests on the operating system: made once at
// the run's wiring and handed to SaveGameFile. (Not final: a test build of the
// program makes one of its requests hang.)
#include "savegame/file_requests.hpp"

namespace kvsave {

class PosixFileRequests : public FileRequests {
 public:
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
};

}  // namespace kvsave
