#include "files/leases.hpp"

#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

namespace kvsave {

namespace {

// "MAJOR:MINOR:INODE", the major and minor numbers in hexadecimal (as
// fs/locks.c prints them, "%02x:%02x:%lu").
bool sameFile(const std::string& field, std::uint64_t device, std::uint64_t inode) {
  std::istringstream in(field);
  unsigned long major = 0;
  unsigned long minor = 0;
  unsigned long long number = 0;
  char colon1 = 0;
  char colon2 = 0;
  in >> std::hex >> major >> colon1 >> minor >> colon2 >> std::dec >> number;
  if (!in || colon1 != ':' || colon2 != ':') return false;
  return major == ::major(device) && minor == ::minor(device) && number == inode;
}

}  // namespace

// A line: "1: LEASE  ACTIVE    WRITE 4049 fd:01:1835113 0 EOF"; a waiter's line
// has "->" after the number and is passed over.
bool writeLeaseShown(std::string_view procLocks, std::uint64_t device, std::uint64_t inode) {
  std::istringstream lines{std::string(procLocks)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string number, kind, state, type, pid, file;
    if (!(words >> number >> kind >> state >> type >> pid >> file)) continue;
    if (kind != "LEASE" || (type != "WRITE" && state != "BREAKING")) continue;
    if (sameFile(file, device, inode)) return true;
  }
  return false;
}

bool writeLeaseHeld(std::uint64_t device, std::uint64_t inode) {
  std::ifstream in("/proc/locks");
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  return writeLeaseShown(text.str(), device, inode);
}

}  // namespace kvsave
