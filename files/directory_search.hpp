#pragma once
// A directory's entries as the start-up check needs them: the stored names and
// which of them are regular files.
#include <string>
#include <vector>

namespace kvsave {

// Names of the entries of directory, byte for byte as stored, "." and ".."
// included, in no particular order. Empty when the directory cannot be read.
std::vector<std::string> directoryNames(const std::string& directory);

// True when the entry name of directory is a regular file, following a symbolic
// link to what it points to. Directories, devices, FIFOs, sockets and dangling
// links are not.
bool isRegularFile(const std::string& directory, const std::string& name);

}  // namespace kvsave
