// SPDX-License-Identifier: Apache-2.0
#include "import_redirect.h"

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace conform::explore {
namespace {

#if defined(__x86_64__)
constexpr unsigned kJumpSlot = R_X86_64_JUMP_SLOT;
constexpr unsigned kGlobalData = R_X86_64_GLOB_DAT;
#elif defined(__aarch64__)
constexpr unsigned kJumpSlot = R_AARCH64_JUMP_SLOT;
constexpr unsigned kGlobalData = R_AARCH64_GLOB_DAT;
#else
#error "the redirection of imports knows the relocations of x86-64 and AArch64 only"
#endif

// Tables: what the dynamic section of one library says about its imports.
struct Tables {
  std::uintptr_t base = 0;
  const ElfW(Sym) * symbols = nullptr;
  const char* names = nullptr;
  std::size_t names_size = 0;
  std::span<const ElfW(Rela)> relocations[2];  // the PLT's and the others
  AddressRange mapped;
  AddressRange read_only_after_start;  // the RELRO pages, as the loader protects them
};

// The loader relocates the pointers of a dynamic section in place on most
// targets; an offset below the load address is taken as not relocated.
std::uintptr_t absolute(std::uintptr_t base, ElfW(Addr) value) {
  return value < base ? base + value : value;
}

std::uintptr_t page_down(std::uintptr_t a) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  return a & ~(page - 1);
}

void read_segments(const dl_phdr_info& info, Tables& t) {
  t.base = info.dlpi_addr;
  t.mapped.begin = UINTPTR_MAX;
  for (std::size_t i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info.dlpi_phdr[i];
    const std::uintptr_t start = t.base + ph.p_vaddr;
    if (ph.p_type == PT_LOAD) {
      t.mapped.begin = std::min(t.mapped.begin, start);
      t.mapped.end = std::max(t.mapped.end, start + ph.p_memsz);
    } else if (ph.p_type == PT_GNU_RELRO) {
      t.read_only_after_start = {page_down(start), page_down(start + ph.p_memsz)};
    } else if (ph.p_type == PT_DYNAMIC) {
      std::uintptr_t plt = 0, plt_size = 0, rela = 0, rela_size = 0;
      for (auto* d = reinterpret_cast<const ElfW(Dyn)*>(start); d->d_tag != DT_NULL; ++d) {
        const std::uintptr_t p = absolute(t.base, d->d_un.d_ptr);
        switch (d->d_tag) {
          case DT_SYMTAB:
            t.symbols = reinterpret_cast<const ElfW(Sym)*>(p);
            break;
          case DT_STRTAB:
            t.names = reinterpret_cast<const char*>(p);
            break;
          case DT_STRSZ:
            t.names_size = d->d_un.d_val;
            break;
          case DT_JMPREL:
            plt = p;
            break;
          case DT_PLTRELSZ:
            plt_size = d->d_un.d_val;
            break;
          case DT_RELA:
            rela = p;
            break;
          case DT_RELASZ:
            rela_size = d->d_un.d_val;
            break;
          default:
            break;
        }
      }
      t.relocations[0] = {reinterpret_cast<const ElfW(Rela)*>(plt), plt_size / sizeof(ElfW(Rela))};
      t.relocations[1] = {reinterpret_cast<const ElfW(Rela)*>(rela),
                          rela_size / sizeof(ElfW(Rela))};
    }
  }
}

// imported_name: the symbol a relocation binds a slot to, or "" for one
// that binds no function slot by name.
std::string_view imported_name(const Tables& t, const ElfW(Rela) & r) {
  const auto type = ELF64_R_TYPE(r.r_info);
  if (type != kJumpSlot && type != kGlobalData) return "";
  const std::size_t at = t.symbols[ELF64_R_SYM(r.r_info)].st_name;
  if (at >= t.names_size) return "";
  return {t.names + at, strnlen(t.names + at, t.names_size - at)};
}

template <typename Fn>
void for_each_import(const Tables& t, Fn fn) {
  for (const auto& relocations : t.relocations) {
    for (const ElfW(Rela) & r : relocations) {
      const std::string_view name = imported_name(t, r);
      if (!name.empty()) fn(name, r);
    }
  }
}

bool write_slot(const Tables& t, std::uintptr_t slot, AnyFunction to) {
  const bool protected_page = t.read_only_after_start.holds(reinterpret_cast<void*>(slot));
  const std::uintptr_t page = page_down(slot);
  const auto length = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (protected_page &&
      mprotect(reinterpret_cast<void*>(page), length, PROT_READ | PROT_WRITE) != 0) {
    return false;
  }
  std::memcpy(reinterpret_cast<void*>(slot), &to, sizeof to);
  return !protected_page || mprotect(reinterpret_cast<void*>(page), length, PROT_READ) == 0;
}

struct Walk {
  std::span<const Redirect> redirects;
  std::string_view marker;
  std::vector<AddressRange> changed;
  std::string error;
};

int visit(dl_phdr_info* info, std::size_t, void* data) {
  Walk& walk = *static_cast<Walk*>(data);
  // The main program has no name here; it defines what the others import.
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
  Tables t;
  read_segments(*info, t);
  if (t.symbols == nullptr || t.names == nullptr) return 0;
  bool marked = false;
  for_each_import(t, [&](std::string_view name, const ElfW(Rela)&) {
    marked = marked || name.substr(0, walk.marker.size()) == walk.marker;
  });
  if (!marked) return 0;
  for_each_import(t, [&](std::string_view name, const ElfW(Rela) & r) {
    for (const Redirect& redirect : walk.redirects) {
      if (name == redirect.name && !write_slot(t, t.base + r.r_offset, redirect.to) &&
          walk.error.empty()) {
        walk.error = std::string("cannot redirect ") + std::string(name) + " in " +
                     info->dlpi_name + ": " + std::strerror(errno);
      }
    }
  });
  walk.changed.push_back(t.mapped);
  return 0;
}

}  // namespace

std::vector<AddressRange> redirect_imports(std::span<const Redirect> redirects,
                                           std::string_view marker, std::string& error) {
  Walk walk{redirects, marker, {}, {}};
  dl_iterate_phdr(visit, &walk);
  error = walk.error;
  return walk.changed;
}

}  // namespace conform::explore
