#pragma once
// RuntimeError: the one failure of the program. A service that cannot do its work
// raises it with a code (1 to 255) and the place of the failing call; only the
// run's failure end (app/run.cpp) catches it.
#include <exception>

#include "support/place.hpp"

namespace kvsave {

class RuntimeError : public std::exception {
 public:
  RuntimeError(int code, Place place) noexcept : code_(code), place_(place) {}
  int code() const noexcept { return code_; }
  Place place() const noexcept { return place_; }
  const char* what() const noexcept override { return "kvsave RuntimeError"; }

 private:
  int code_;
  Place place_;
};

[[noreturn]] void raiseRuntimeError(int code, Place place);

}  // namespace kvsave
