#pragma once
// What the operating system's refusal of a file request means to the savegame
// channel: the run-time error code of its reason, and the two reasons that
// change the open's course (a missing file is created, a read-only file system
// is the write-protected medium).
namespace kvsave {

// The run-time error code for an errno of a refused file request.
int fileErrorCode(int error);
// The refusal says the file does not exist.
bool isMissingFile(int error);
// The refusal says the file system is mounted read-only.
bool isReadOnlyFileSystem(int error);

}  // namespace kvsave
