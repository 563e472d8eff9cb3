#pragma once
// The run: start-up requirements, the take-over of the console, the entry, and
// the two ends (normal end and failure end). Returns the exit status.
namespace kvsave {

int runProgram(int argc, char** argv);

}  // namespace kvsave
