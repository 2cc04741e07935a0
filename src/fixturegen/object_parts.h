// The pieces every target's object shares: the shape of a section entry,
// the symbol table of a module, its export records and the generator's
// identification in `.comment`. A target decides where they go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "module.h"
#include "object_plan.h"

namespace fixturegen {

// foo's machine code and the relocation entries of its data references.
struct Code {
    Bytes bytes;
    std::vector<Relocation> relocations;
};

// A module's `__ksymtab` contents: 64-byte records one after another, each
// with one relocation on its `address` slot.
struct ExportRecords {
    Bytes bytes;
    std::vector<Relocation> relocations;
};

inline constexpr std::size_t record_size = 64;
inline constexpr std::string_view record_prefix = "__ksymtab_";

Section null_section();
Section progbits(std::string name, std::uint64_t flags, std::uint64_t align, Bytes bytes);
Section nobits(std::string name, std::uint64_t flags, std::uint64_t align);
Section relocation_section(std::string name, std::uint64_t align, std::uint64_t entsize,
                           std::string patched, std::vector<Relocation> relocations);
Section string_table(std::string name, Contents which);
Section symbol_table(std::uint64_t align, std::uint64_t entsize);

// `.comment`: a NUL, then the generator's name and version, then a NUL.
Bytes comment_bytes();

ExportRecords export_records(const Module& module, unsigned pointer_size, std::uint32_t reloc_type);

// What differs between targets in the sections they lay out alike.
struct SharedLayout {
    std::uint64_t data_align;  // .data and .bss
    std::uint64_t rela_align;
    std::uint64_t rela_size;
    std::uint64_t ksymtab_align;
    unsigned pointer_size;
    std::uint32_t record_relocation;  // on a record's address slot
};

// Sections 0 to 4 (.text, .rela.text, .data, .bss) and, in a module that
// exports, __ksymtab and .rela__ksymtab: the start every target shares.
std::vector<Section> shared_sections(const Module& module, const Code& code,
                                     const SharedLayout& layout);

// The symbol table: null entry, FILE, the section symbols of .text, .data
// and .bss, foo, the section symbol of __ksymtab where it exists and those
// named in `later_section_symbols`; then the variables in order of first
// reference, and the export records last.
std::vector<Symbol> module_symbols(const Module& module, std::uint64_t foo_size,
                                   const std::vector<std::string>& later_section_symbols);

}  // namespace fixturegen
