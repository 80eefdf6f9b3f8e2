// SPDX-License-Identifier: Apache-2.0
// The shared library's dynamic section, read straight from the ELF file: a
// host can bind to exactly the ten provider functions and nothing else (no C++
// internals, no OpenSSL wrappers, no globals), and loading the library brings
// no C++ runtime into the host.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

const std::set<std::string> kExpected = {
    "ketvo_ibbe_provider_abi_version",
    "ketvo_ibbe_provider_last_error",
    "ketvo_ibbe_provider_info",
    "ketvo_ibbe_provider_new",
    "ketvo_ibbe_provider_free",
    "ketvo_ibbe_provider_prepare_context",
    "ketvo_ibbe_provider_extract_user_key",
    "ketvo_ibbe_provider_encapsulate_seeded",
    "ketvo_ibbe_provider_decapsulate_label",
    "ketvo_ibbe_provider_self_test",
};

std::vector<char> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a T at |offset|, or fails the test when the file is too short.
template <typename T>
bool read_at(const std::vector<char>& file, std::uint64_t offset, T* out) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) {
    ADD_FAILURE() << "ELF structure at " << offset << " runs past the end of the file";
    return false;
  }
  std::memcpy(out, file.data() + offset, sizeof(T));
  return true;
}

struct DynamicSymbol {
  std::string name;
  unsigned type;
};

// exported_symbols returns the symbols of .dynsym that another object can
// bind to: defined, global or weak, and of default or protected visibility.
std::vector<DynamicSymbol> exported_symbols(const std::vector<char>& file) {
  std::vector<DynamicSymbol> out;
  Elf64_Ehdr ehdr;
  if (!read_at(file, 0, &ehdr)) return out;
  if (std::memcmp(ehdr.e_ident, ELFMAG, SELFMAG) != 0 || ehdr.e_ident[EI_CLASS] != ELFCLASS64) {
    ADD_FAILURE() << "not a 64-bit ELF file";
    return out;
  }
  std::vector<Elf64_Shdr> sections(ehdr.e_shnum);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (!read_at(file, ehdr.e_shoff + i * sizeof(Elf64_Shdr), &sections[i])) return out;
  }
  for (const Elf64_Shdr& dynsym : sections) {
    if (dynsym.sh_type != SHT_DYNSYM) continue;
    if (dynsym.sh_link >= sections.size() || dynsym.sh_entsize != sizeof(Elf64_Sym)) {
      ADD_FAILURE() << "malformed .dynsym header";
      return out;
    }
    const Elf64_Shdr& strtab = sections[dynsym.sh_link];
    for (std::uint64_t i = 1; i < dynsym.sh_size / sizeof(Elf64_Sym); ++i) {
      Elf64_Sym sym;
      if (!read_at(file, dynsym.sh_offset + i * sizeof(Elf64_Sym), &sym)) return out;
      const unsigned bind = ELF64_ST_BIND(sym.st_info);
      const unsigned visibility = ELF64_ST_VISIBILITY(sym.st_other);
      if (sym.st_shndx == SHN_UNDEF) continue;  // an import, not an export
      if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) continue;
      if (visibility != STV_DEFAULT && visibility != STV_PROTECTED) continue;
      if (sym.st_name >= strtab.sh_size || strtab.sh_offset + strtab.sh_size > file.size()) {
        ADD_FAILURE() << "symbol name outside the string table";
        return out;
      }
      const char* name = file.data() + strtab.sh_offset + sym.st_name;
      out.push_back({std::string(name, strnlen(name, strtab.sh_size - sym.st_name)),
                     static_cast<unsigned>(ELF64_ST_TYPE(sym.st_info))});
    }
  }
  return out;
}

// needed_libraries returns the DT_NEEDED entries of the dynamic section: the
// libraries the loader brings in with this one.
std::vector<std::string> needed_libraries(const std::vector<char>& file) {
  std::vector<std::string> out;
  Elf64_Ehdr ehdr;
  if (!read_at(file, 0, &ehdr)) return out;
  std::vector<Elf64_Shdr> sections(ehdr.e_shnum);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (!read_at(file, ehdr.e_shoff + i * sizeof(Elf64_Shdr), &sections[i])) return out;
  }
  for (const Elf64_Shdr& dynamic : sections) {
    if (dynamic.sh_type != SHT_DYNAMIC) continue;
    if (dynamic.sh_link >= sections.size()) {
      ADD_FAILURE() << "malformed .dynamic header";
      return out;
    }
    const Elf64_Shdr& strtab = sections[dynamic.sh_link];
    for (std::uint64_t i = 0; i < dynamic.sh_size / sizeof(Elf64_Dyn); ++i) {
      Elf64_Dyn entry;
      if (!read_at(file, dynamic.sh_offset + i * sizeof(Elf64_Dyn), &entry)) return out;
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag != DT_NEEDED) continue;
      if (entry.d_un.d_val >= strtab.sh_size || strtab.sh_offset + strtab.sh_size > file.size()) {
        ADD_FAILURE() << "needed name outside the string table";
        return out;
      }
      const char* name = file.data() + strtab.sh_offset + entry.d_un.d_val;
      out.emplace_back(name, strnlen(name, strtab.sh_size - entry.d_un.d_val));
    }
  }
  return out;
}

TEST(ExportedSymbolsTest, AreExactlyTheTenProviderFunctions) {
  const std::vector<char> file = read_file(KETVO_IBBE_LIBRARY_PATH);
  ASSERT_FALSE(file.empty()) << "cannot read " << KETVO_IBBE_LIBRARY_PATH;

  std::set<std::string> names;
  for (const DynamicSymbol& sym : exported_symbols(file)) {
    SCOPED_TRACE(sym.name);
    EXPECT_TRUE(names.insert(sym.name).second) << "exported twice";
    EXPECT_EQ(sym.type, static_cast<unsigned>(STT_FUNC)) << "exported, but not as a function";
  }
  EXPECT_EQ(names, kExpected);
}

// A C, Go or Rust host loads the library with nothing but libc and the
// library's real dependencies: no C++ runtime, nor the unwinder under it.
TEST(ExportedSymbolsTest, NeedNoCxxRuntime) {
  const std::vector<char> file = read_file(KETVO_IBBE_LIBRARY_PATH);
  ASSERT_FALSE(file.empty()) << "cannot read " << KETVO_IBBE_LIBRARY_PATH;

  const std::vector<std::string> needed = needed_libraries(file);
  bool needs_crypto = false;
  for (const std::string& name : needed) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name.find("libstdc++"), std::string::npos);
    EXPECT_EQ(name.find("libc++"), std::string::npos);
    EXPECT_EQ(name.find("libgcc_s"), std::string::npos);
    if (name.rfind("libcrypto.so", 0) == 0) needs_crypto = true;
  }
  // The reader found the section at all.
  EXPECT_TRUE(needs_crypto) << "no libcrypto among " << needed.size() << " needed libraries";
}

}  // namespace
