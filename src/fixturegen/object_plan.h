// A relocatable object described by name: sections in index order, symbols
// in table order, relocations naming their symbols. The ELF writer turns the
// names into indices, builds the string tables, takes every size and entry
// size from what it writes, and lays the file out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixturegen {

enum class Contents {
    none,           // the null entry, or a section that stays empty
    bytes,          // `bytes` as they stand
    relocations,    // `relocations`, as REL or RELA entries after the section's type
    section_names,  // the section-name string table
    symbols,        // the symbol table
    symbol_names,   // the symbol-name string table
};

struct Relocation {
    std::uint64_t offset = 0;
    std::uint32_t type = 0;
    std::string symbol;       // a symbol's name, or a section's for its section symbol
    std::int64_t addend = 0;  // 0 in a REL section: there the patched field holds it
};

struct Section {
    std::string name;
    std::uint32_t type = 0;
    std::uint64_t flags = 0;
    std::uint64_t align = 0;
    Contents contents = Contents::none;
    std::vector<unsigned char> bytes;
    std::vector<Relocation> relocations;
    std::string link;  // the section sh_link names, if any
    std::string info;  // the section a relocation section patches, if any
};

// Where a symbol is defined: in a named section, or one of the special
// places that have no section of their own.
enum class Place { section, undefined, absolute, common };

struct Symbol {
    std::string name;  // empty for the null entry and for section symbols
    unsigned char type = 0;
    unsigned char binding = 0;
    Place place = Place::undefined;
    std::string section;  // with Place::section
    std::uint64_t value = 0;
    std::uint64_t size = 0;
};

struct Header {
    unsigned char elf_class = 0;
    unsigned char data = 0;
    std::uint16_t machine = 0;
    std::uint32_t flags = 0;
};

struct ObjectPlan {
    Header header;
    std::vector<Section> sections;  // index 0 is the null entry
    std::vector<Symbol> symbols;    // index 0 is the null entry; locals first
};

}  // namespace fixturegen
