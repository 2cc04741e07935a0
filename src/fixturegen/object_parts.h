// The pieces every target's object is made of: the shape of a section
// entry, the symbol table of a module, its export records and the
// generator's identification in `.comment`. The object builder puts them
// together after a target's record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixturegen/bytes.h"
#include "fixturegen/module.h"
#include "fixturegen/object_plan.h"
#include "fixturegen/target.h"

namespace fixturegen {

// The alignment of the tables and unwind data: a word of the file's class.
std::uint64_t word_align(const Target& target);

Section null_section();
Section progbits(std::string name, std::uint64_t flags, std::uint64_t align, Bytes bytes);
Section nobits(std::string name, std::uint64_t flags, std::uint64_t align);
// `.rel<patched>` or `.rela<patched>`, after the target's relocation form.
Section relocation_section(const Target& target, std::string patched,
                           std::vector<Relocation> relocations);
Section string_table(std::string name, Contents which);
Section symbol_table(const Target& target);

// `.comment`: a NUL, then the generator's name and version, then a NUL.
Bytes comment_bytes();

// A module's `__ksymtab` contents: 64-byte records one after another, each
// with one relocation on its `address` slot, which stays zero.
Code export_records(const Module& module, const Target& target);

// The symbol table: null entry, FILE, the section symbols of .text, .data
// and .bss, foo, the section symbol of __ksymtab where it exists and those
// named in `later_section_symbols`; then the variables in order of first
// reference, and the export records last.
std::vector<Symbol> module_symbols(const Module& module, std::uint64_t foo_size,
                                   const std::vector<std::string>& later_section_symbols);

}  // namespace fixturegen
