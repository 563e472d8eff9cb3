#pragma once
// Paths of the programs that the end-to-end tests run.
namespace kvsave::test {

const char* kvsaveBinary();
const char* makeSavegameBinary();
// kvsave built with every tone on the terminal bell.
const char* kvsaveBellTonesBinary();
// The directory of the frame files that whole screens are compared with.
const char* framesDirectory();

}  // namespace kvsave::test
