#include "app/loaded_object.hpp"

#ifdef DLFO_EH_SEGMENT_TYPE

#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kvsave {

namespace {

struct Search {
  std::uintptr_t address = 0;
  std::uintptr_t pageSize = 0;
  dl_find_object* result = nullptr;
  bool found = false;
};

// The loader gives every address as an integer (the object's base plus a
// segment's address in the file).
template <typename T = void>
T* pointerAt(std::uintptr_t address) {
  return reinterpret_cast<T*>(address);  // NOLINT(performance-no-int-to-ptr)
}

bool mapsAddress(const dl_phdr_info& object, std::uintptr_t address) {
  for (ElfW(Half) i = 0; i < object.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = object.dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const std::uintptr_t start = object.dlpi_addr + segment.p_vaddr;
    if (address >= start && address - start < segment.p_memsz) return true;
  }
  return false;
}

// The data base of DW_EH_PE_datarel pointers: the object's DT_PLTGOT, which
// the loader has already relocated in the dynamic section.
[[maybe_unused]] void* dataBase(const ElfW(Dyn) * dynamic) {
  if (dynamic == nullptr) return nullptr;
  for (; dynamic->d_tag != DT_NULL; ++dynamic)
    if (dynamic->d_tag == DT_PLTGOT) return pointerAt(dynamic->d_un.d_ptr);
  return nullptr;
}

void describe(const dl_phdr_info& object, const Search& search) {
  dl_find_object& result = *search.result;
  std::memset(&result, 0, sizeof result);
  std::uintptr_t start = UINTPTR_MAX;
  std::uintptr_t end = 0;
  [[maybe_unused]] const ElfW(Dyn)* dynamic = nullptr;
  for (ElfW(Half) i = 0; i < object.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = object.dlpi_phdr[i];
    const std::uintptr_t address = object.dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD) {
      start = std::min(start, address & ~(search.pageSize - 1));
      end = std::max(end, static_cast<std::uintptr_t>(address + segment.p_memsz));
    } else if (segment.p_type == DLFO_EH_SEGMENT_TYPE) {
      result.dlfo_eh_frame = pointerAt(address);
#if DLFO_STRUCT_HAS_EH_COUNT
      // An exception index entry is two words of four bytes.
      result.dlfo_eh_count = static_cast<int>(segment.p_memsz / 8);
#endif
    } else if (segment.p_type == PT_DYNAMIC) {
      dynamic = pointerAt<const ElfW(Dyn)>(address);
    }
  }
  result.dlfo_map_start = pointerAt(start);
  result.dlfo_map_end = pointerAt(end);
#if DLFO_STRUCT_HAS_EH_DBASE
  result.dlfo_eh_dbase = dataBase(dynamic);
#endif
}

int visit(dl_phdr_info* object, std::size_t /*size*/, void* data) {
  auto& search = *static_cast<Search*>(data);
  if (!mapsAddress(*object, search.address)) return 0;
  describe(*object, search);
  search.found = true;
  return 1;
}

}  // namespace

int findLoadedObject(const void* address, dl_find_object* result) noexcept {
  Search search;
  search.address = reinterpret_cast<std::uintptr_t>(address);
  search.pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  search.result = result;
  ::dl_iterate_phdr(visit, &search);
  return search.found ? 0 : -1;
}

}  // namespace kvsave

#endif
