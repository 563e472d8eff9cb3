#pragma once
// The directory as the start-up check sees it.
#include <string>
#include <vector>

namespace kvsave {

// Names of the entries of the current directory, as stored (UTF-8 bytes on
// disk), in no particular order. Empty when the directory cannot be read.
std::vector<std::string> currentDirectoryNames();

// True when name is a regular file, following a symbolic link to what it points
// to. Directories, devices, FIFOs, sockets and dangling links are not.
bool isRegularFile(const std::string& name);

}  // namespace kvsave
