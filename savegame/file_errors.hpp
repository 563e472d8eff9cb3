#pragma once
// What the operating system's refusal of a file request means to the savegame
// channel: the run-time error code of its reason, and the reasons that change
// the open's course (a missing file is created, a taken name is looked at once
// more).
namespace kvsave {

// The run-time error code for an errno of a refused file request.
int fileErrorCode(int error);
// The refusal says the file does not exist.
bool isMissingFile(int error);
// The refusal of an exclusive creation says something has the name already
// (a symbolic link among them).
bool isNameTaken(int error);

}  // namespace kvsave
