// SPDX-License-Identifier: Apache-2.0
#include "coverage.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace conform::explore {
namespace {

// The hooks a module built with inline 8-bit counters or trace-pc-guard
// calls from its constructor.
constexpr const char* kCounterHooks[] = {"__sanitizer_cov_8bit_counters_init",
                                         "__sanitizer_cov_trace_pc_guard_init"};

template <typename T>
bool read_at(const std::vector<char>& file, std::size_t offset, T& out) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, file.data() + offset, sizeof(T));
  return true;
}

// asks_for_counters: some undefined dynamic symbol of |file| is a counter hook.
bool asks_for_counters(const std::vector<char>& file, const Elf64_Ehdr& eh) {
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr symbols{};
    Elf64_Shdr names{};
    if (!read_at(file, eh.e_shoff + i * sizeof(Elf64_Shdr), symbols) ||
        symbols.sh_type != SHT_DYNSYM || symbols.sh_entsize != sizeof(Elf64_Sym) ||
        !read_at(file, eh.e_shoff + symbols.sh_link * sizeof(Elf64_Shdr), names)) {
      continue;
    }
    for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym sym{};
      if (!read_at(file, symbols.sh_offset + at, sym) || sym.st_shndx != SHN_UNDEF ||
          sym.st_name >= names.sh_size || names.sh_offset + names.sh_size > file.size()) {
        continue;
      }
      const char* name = file.data() + names.sh_offset + sym.st_name;
      const std::size_t room = names.sh_size - sym.st_name;
      for (const char* hook : kCounterHooks) {
        if (strnlen(name, room) == std::strlen(hook) && std::strcmp(name, hook) == 0) return true;
      }
    }
  }
  return false;
}

}  // namespace

Coverage coverage_of(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return Coverage::kUnreadable;
  }
  const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  Elf64_Ehdr eh{};
  if (!read_at(file, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr)) {
    error = path + " is not a 64-bit ELF library";
    return Coverage::kUnreadable;
  }
  return asks_for_counters(file, eh) ? Coverage::kCounters : Coverage::kNone;
}

}  // namespace conform::explore
