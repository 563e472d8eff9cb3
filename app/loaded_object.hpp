#pragma once
// The loaded object (the program or a shared library) that holds an address,
// found by walking the loader's list of objects (dl_iterate_phdr(3), glibc
// 2.2.5). It answers what _dl_find_object(3) answers, for a program linked
// with the static libgcc of a toolchain built against glibc 2.35 or later:
// that unwinder asks _dl_find_object for every frame it unwinds, a function
// glibc 2.34 and older do not have (app/dl_find_object.cpp).
#include <dlfcn.h>

namespace kvsave {

// Whether this C library describes objects as _dl_find_object does.
#ifdef DLFO_EH_SEGMENT_TYPE
inline constexpr bool kHasDlFindObject = true;

// Fills result as _dl_find_object(address, result) does and returns 0, or
// returns -1 when no loaded object maps the address: the object's mapping, from
// its first load segment's page to its last load segment's last byte + 1 (the
// C library gives one segment's where the mapping has holes; the unwinder
// reads neither),
// the exception handling segment (PT_GNU_EH_FRAME, or PT_ARM_EXIDX with its
// entry count), and where the unwinder takes it, the object's data base
// (DT_PLTGOT). The link map is not looked up: left null, as the unwinder does
// not read it.
int findLoadedObject(const void* address, dl_find_object* result) noexcept;
#else
inline constexpr bool kHasDlFindObject = false;
#endif

}  // namespace kvsave
