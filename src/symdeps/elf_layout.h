// Where each field of the ELF structures lies in each class. Offsets and
// widths come from the system's <elf.h> types, so none is written by hand and
// the two classes cannot drift apart.
#pragma once

#include <elf.h>

#include <bit>
#include <cstddef>
#include <cstdint>

namespace symdeps {

struct Field {
    std::uint32_t offset;
    std::uint32_t width;
};

struct EhdrFields {
    std::uint64_t size;
    Field e_type, e_machine, e_phoff, e_shoff, e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum,
        e_shstrndx;
};

struct ShdrFields {
    std::uint64_t size;
    Field sh_name, sh_type, sh_offset, sh_size, sh_link, sh_info, sh_entsize;
};

struct SymFields {
    std::uint64_t size;
    Field st_name, st_info, st_shndx, st_value, st_size;
};

// Rel and Rela share their first two fields.
struct RelFields {
    std::uint64_t rel_size, rela_size;
    Field r_offset, r_info, r_addend;
    // r_info holds the symbol index above this many bits and the type below.
    unsigned symbol_shift;
    std::uint64_t type_mask;
};

struct ElfLayout {
    std::uint8_t elf_class;
    std::uint32_t word;  // the width of addresses, offsets and sizes
    std::uint64_t phdr_size;
    EhdrFields ehdr;
    ShdrFields shdr;
    SymFields sym;
    RelFields rel;
};

#define SYMDEPS_FIELD(type, member) \
    .member = Field { offsetof(type, member), sizeof(type::member) }

template <typename Ehdr, typename Phdr, typename Shdr, typename Sym, typename Rel, typename Rela>
constexpr ElfLayout layout_of(std::uint8_t elf_class, std::uint64_t info_of_symbol_1) {
    return ElfLayout{
        .elf_class = elf_class,
        .word = sizeof(Ehdr::e_shoff),
        .phdr_size = sizeof(Phdr),
        .ehdr = {.size = sizeof(Ehdr),
                 SYMDEPS_FIELD(Ehdr, e_type),
                 SYMDEPS_FIELD(Ehdr, e_machine),
                 SYMDEPS_FIELD(Ehdr, e_phoff),
                 SYMDEPS_FIELD(Ehdr, e_shoff),
                 SYMDEPS_FIELD(Ehdr, e_ehsize),
                 SYMDEPS_FIELD(Ehdr, e_phentsize),
                 SYMDEPS_FIELD(Ehdr, e_phnum),
                 SYMDEPS_FIELD(Ehdr, e_shentsize),
                 SYMDEPS_FIELD(Ehdr, e_shnum),
                 SYMDEPS_FIELD(Ehdr, e_shstrndx)},
        .shdr = {.size = sizeof(Shdr),
                 SYMDEPS_FIELD(Shdr, sh_name),
                 SYMDEPS_FIELD(Shdr, sh_type),
                 SYMDEPS_FIELD(Shdr, sh_offset),
                 SYMDEPS_FIELD(Shdr, sh_size),
                 SYMDEPS_FIELD(Shdr, sh_link),
                 SYMDEPS_FIELD(Shdr, sh_info),
                 SYMDEPS_FIELD(Shdr, sh_entsize)},
        .sym = {.size = sizeof(Sym),
                SYMDEPS_FIELD(Sym, st_name),
                SYMDEPS_FIELD(Sym, st_info),
                SYMDEPS_FIELD(Sym, st_shndx),
                SYMDEPS_FIELD(Sym, st_value),
                SYMDEPS_FIELD(Sym, st_size)},
        .rel = {.rel_size = sizeof(Rel),
                .rela_size = sizeof(Rela),
                SYMDEPS_FIELD(Rela, r_offset),
                SYMDEPS_FIELD(Rela, r_info),
                SYMDEPS_FIELD(Rela, r_addend),
                .symbol_shift = static_cast<unsigned>(std::countr_zero(info_of_symbol_1)),
                .type_mask = info_of_symbol_1 - 1},
    };
}

#undef SYMDEPS_FIELD

inline constexpr ElfLayout elf32_layout =
    layout_of<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr, Elf32_Sym, Elf32_Rel, Elf32_Rela>(
        ELFCLASS32, ELF32_R_INFO(1, 0));
inline constexpr ElfLayout elf64_layout =
    layout_of<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr, Elf64_Sym, Elf64_Rel, Elf64_Rela>(
        ELFCLASS64, ELF64_R_INFO(1, 0));

static_assert(offsetof(Elf32_Rel, r_info) == offsetof(Elf32_Rela, r_info));
static_assert(offsetof(Elf64_Rel, r_info) == offsetof(Elf64_Rela, r_info));

// The layout of an ELFCLASS* value; nothing for an unknown class.
constexpr const ElfLayout* layout_for(std::uint8_t elf_class) {
    if (elf_class == ELFCLASS32) return &elf32_layout;
    if (elf_class == ELFCLASS64) return &elf64_layout;
    return nullptr;
}

}  // namespace symdeps
