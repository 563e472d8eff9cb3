#pragma once
// What kind of entry a name of a directory is, as the entry itself says (a
// symbolic link is not followed), for the words that tell a player why a name
// was passed over.
#include <string>

namespace kvsave {

enum class EntryKind { Missing, Regular, Directory, SymbolicLink, Fifo, Socket, Device };

// The kind of the entry name of directory; Missing when there is none or it
// cannot be looked at.
EntryKind entryKindOf(const std::string& directory, const std::string& name);

}  // namespace kvsave
