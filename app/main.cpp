#include "app/run.hpp"

int main(int argc, char** argv) {
  return kvsave::runProgram(argc, argv);
}
