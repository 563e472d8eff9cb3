// _dl_find_object(3) for the program of the release tarball, which links the
// static libgcc (-static-libgcc) of Debian 12's GCC. That libgcc was built
// against glibc 2.36, so its unwinder finds a frame's unwind tables with
// _dl_find_object, new in glibc 2.35; the program would then not start on a
// system with glibc 2.34 or older. Defined here, in the program itself, the
// unwinder's calls bind to this definition when the program is linked, so the
// program asks the C library only for dl_iterate_phdr(3), as libgcc did before
// GCC 12. Hidden: no shared library sees it in place of the C library's.
// Linked only with KVSAVE_STATIC_RUNTIME (CMakeLists.txt).
#include "app/loaded_object.hpp"

#ifdef DLFO_EH_SEGMENT_TYPE
// The C library's name, which the unwinder calls.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" __attribute__((visibility("hidden"))) int _dl_find_object(void* address,
                                                                     dl_find_object* result) noexcept {
  return kvsave::findLoadedObject(address, result);
}
#endif
