#pragma once
// Leases of other programs (fcntl(2) F_SETLEASE), as /proc/locks shows them.
// An open of a file under a write lease, even for reading only and without
// blocking, makes the kernel ask the lease's holder to give it up; a program
// that only looks at files asks first and leaves such a file unopened.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvsave {

// Whether the text of /proc/locks shows a write lease, or a lease being
// broken, on the file of device and inode (as stat(2) gives them).
bool writeLeaseShown(std::string_view procLocks, std::uint64_t device, std::uint64_t inode);

// The same for the running system: false when /proc/locks cannot be read.
bool writeLeaseHeld(std::uint64_t device, std::uint64_t inode);

}  // namespace kvsave
