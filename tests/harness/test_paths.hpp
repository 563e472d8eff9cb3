#pragma once
// Paths of the programs that the end-to-end tests run.
namespace kvsave::test {

const char* kvsaveBinary();
const char* makeSavegameBinary();

}  // namespace kvsave::test
