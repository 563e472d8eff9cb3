#pragma once
// A directory's entries as the start-up check needs them: the stored names and
// which of them are plain files of the directory.
#include <optional>
#include <string>
#include <vector>

#include "savegame/file_requests.hpp"

namespace kvsave {

// Names of the entries of directory, byte for byte as stored, "." and ".."
// included, in no particular order. Empty when the directory cannot be read,
// also when reading it fails part way: a directory not read whole holds no
// savegame.
std::vector<std::string> directoryNames(const std::string& directory);

// Which file the entry name of directory is, when it is a plain file of the
// directory: a regular file, or a symbolic link that belongs to the effective
// user or to the owner of the regular file it finally leads to (then that
// file's identity). Nothing for a directory, a device, a FIFO, a socket, a
// dangling link, and another user's link to a file not theirs: such a link is
// never followed for the user.
std::optional<FileIdentity> plainFileOf(const std::string& directory, const std::string& name);

}  // namespace kvsave
