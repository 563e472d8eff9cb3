// The loaded object of an address as the C library's _dl_find_object(3) gives
// it, and a program linked as the release tarball's (static C++ run-time and
// libgcc, whose unwinder then calls the program's own _dl_find_object) that
// throws and catches.
#include "app/loaded_object.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "support/runtime_error.hpp"

namespace kvsave {
namespace {

#ifdef DLFO_EH_SEGMENT_TYPE
using FindObject = int (*)(void*, dl_find_object*);

// The C library's own function, past any definition in this program.
FindObject libraryFindObject() {
  return reinterpret_cast<FindObject>(::dlsym(RTLD_DEFAULT, "_dl_find_object"));
}

int programData = 1;

void functionOfProgram() {}

// What the unwinder reads: the status and the exception handling data.
std::string describe(int status, const dl_find_object& object) {
  if (status != 0) return "none (" + std::to_string(status) + ")";
  std::string text = "eh " + std::to_string(reinterpret_cast<std::uintptr_t>(object.dlfo_eh_frame));
#if DLFO_STRUCT_HAS_EH_DBASE
  text += " dbase " + std::to_string(reinterpret_cast<std::uintptr_t>(object.dlfo_eh_dbase));
#endif
#if DLFO_STRUCT_HAS_EH_COUNT
  text += " count " + std::to_string(object.dlfo_eh_count);
#endif
  return text;
}

// Whether [start, end) of a holds the address and the mapping of b.
bool mapHolds(const dl_find_object& a, const void* address, const dl_find_object& b) {
  const auto start = reinterpret_cast<std::uintptr_t>(a.dlfo_map_start);
  const auto end = reinterpret_cast<std::uintptr_t>(a.dlfo_map_end);
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  return start <= at && at < end && start <= reinterpret_cast<std::uintptr_t>(b.dlfo_map_start) &&
         reinterpret_cast<std::uintptr_t>(b.dlfo_map_end) <= end;
}
#endif

TEST(LoadedObjectTest, AgreesWithTheCLibraryOnCodeDataAndUnmappedAddresses) {
#ifdef DLFO_EH_SEGMENT_TYPE
  const FindObject library = libraryFindObject();
  if (library == nullptr) GTEST_SKIP() << "the C library has no _dl_find_object to compare with";
  int onStack = 0;
  const std::vector<std::pair<const char*, const void*>> addresses = {
      {"a function of the program", reinterpret_cast<const void*>(&functionOfProgram)},
      {"data of the program", &programData},
      {"a function of the C library", reinterpret_cast<const void*>(&::sysconf)},
      {"the C library's _dl_find_object", reinterpret_cast<const void*>(library)},
      {"the C++ run-time's terminate", reinterpret_cast<const void*>(&std::terminate)},
      // NOLINTNEXTLINE(performance-no-int-to-ptr): the kernel gives the address as a number
      {"the vDSO", reinterpret_cast<const void*>(::getauxval(AT_SYSINFO_EHDR))},
      {"the stack", &onStack},
      {"address 0", nullptr},
  };
  for (const auto& [what, address] : addresses) {
    if (address == nullptr && std::strcmp(what, "address 0") != 0) continue;
    dl_find_object ours{};
    dl_find_object theirs{};
    const int ourStatus = findLoadedObject(address, &ours);
    const int theirStatus = library(const_cast<void*>(address), &theirs);
    EXPECT_EQ(describe(ourStatus, ours), describe(theirStatus, theirs)) << what;
    // The whole object's mapping; the C library gives a segment's where the
    // mapping has holes (mipsel's program under qemu), else the same.
    if (ourStatus == 0 && theirStatus == 0) {
      EXPECT_TRUE(mapHolds(ours, address, theirs)) << what;
    }
  }
#else
  GTEST_SKIP() << "this C library has no _dl_find_object: nothing to stand in for";
#endif
}

[[noreturn, gnu::noinline]] void failDeep(int depth) {
  if (depth == 0) raiseRuntimeError(61, Place::None);
  failDeep(depth - 1);
  std::terminate();
}

TEST(LoadedObjectTest, ThrowsAndCatchesThroughTheProgramsOwnFindObject) {
#if !KVSAVE_TEST_STATIC_RUNTIME
  GTEST_SKIP() << "built without the static run-time (a sanitizer build)";
#elif !defined(DLFO_EH_SEGMENT_TYPE)
  GTEST_SKIP() << "this C library has no _dl_find_object: the unwinder does not call it";
#else
  // The name binds to the program's definition, the one the unwinder calls.
  EXPECT_NE(reinterpret_cast<void*>(&_dl_find_object), reinterpret_cast<void*>(libraryFindObject()));
  int code = 0;
  try {
    failDeep(3);
  } catch (const RuntimeError& error) {
    code = error.code();
  }
  EXPECT_EQ(code, 61);
#endif
}

}  // namespace
}  // namespace kvsave
