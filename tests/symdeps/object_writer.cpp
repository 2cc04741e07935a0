/*
 * Builds a little-endian ELF64 object in a string: file header, symbol names, section names,
 * symbols, then section headers. object_needing packs names into a string table and passes their
 * offsets to object_with_needs, which lays out the rest. Each position is the string's size just
 * before a piece is appended, so the order of the appends is the layout. The file header needs the
 * position of the section headers, so it is copied last into space reserved at the front.
 */
#include "object_writer.h"

#include <elf.h>

#include <cstring>

namespace symdeps_test {
namespace {

// Copies the value as it lies in memory, so T must be trivially copyable and the host
// little-endian, to agree with ELFDATA2LSB below.
template <typename T>
void append(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Rounds the size up: with `to` 8, 91 becomes 98 / 8 * 8 = 96, and 96 stays 96.
void align(std::string& out, std::size_t to) { out.resize((out.size() + to - 1) / to * to, '\0'); }

}  // namespace

std::string object_with_needs(const std::string& strings,
                              const std::vector<std::uint32_t>& name_offsets) {
    // The explicit length keeps the embedded NULs: 1 + 8 + 8 + 10 = 27 bytes, with names at 1, 9
    // and 17, the sh_name values below.
    const std::string section_names = std::string("\0.strtab\0.symtab\0.shstrtab\0", 27);
    std::string out(sizeof(Elf64_Ehdr), '\0');
    const std::size_t strings_at = out.size();
    out += strings;
    const std::size_t names_at = out.size();
    out += section_names;
    align(out, 8);
    const std::size_t symbols_at = out.size();
    append(out, Elf64_Sym{});
    for (const std::uint32_t offset : name_offsets) {
        Elf64_Sym sym{};
        sym.st_name = offset;
        sym.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_NOTYPE);
        sym.st_shndx = SHN_UNDEF;
        append(out, sym);
    }
    // Taken before the padding, so that only whole symbols count: two needs and the null symbol
    // make 3 * 24 = 72 bytes.
    const std::size_t symbols_size = out.size() - symbols_at;
    align(out, 8);
    const std::size_t headers_at = out.size();
    // The order of these appends fixes the section indices: null 0, strtab 1 (symtab's sh_link),
    // symtab 2, shstrtab 3 (e_shstrndx).
    append(out, Elf64_Shdr{});
    Elf64_Shdr strtab{};
    strtab.sh_name = 1;
    strtab.sh_type = SHT_STRTAB;
    strtab.sh_offset = strings_at;
    strtab.sh_size = strings.size();
    strtab.sh_addralign = 1;
    append(out, strtab);
    Elf64_Shdr symtab{};
    symtab.sh_name = 9;
    symtab.sh_type = SHT_SYMTAB;
    symtab.sh_offset = symbols_at;
    symtab.sh_size = symbols_size;
    symtab.sh_link = 1;
    symtab.sh_info = 1;  // the first global: every symbol after the null one
    symtab.sh_entsize = sizeof(Elf64_Sym);
    symtab.sh_addralign = 8;
    append(out, symtab);
    Elf64_Shdr shstrtab{};
    shstrtab.sh_name = 17;
    shstrtab.sh_type = SHT_STRTAB;
    shstrtab.sh_offset = names_at;
    shstrtab.sh_size = section_names.size();
    shstrtab.sh_addralign = 1;
    append(out, shstrtab);

    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_REL;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_shoff = headers_at;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = 4;
    header.e_shstrndx = 3;
    std::memcpy(out.data(), &header, sizeof header);
    return out;
}

// The leading NUL keeps offset 0 for the empty name: needs "a" and "bc" get offsets 1 and 3.
// Repeated needs are not merged.
std::string object_needing(const std::vector<std::string>& needs) {
    std::string strings(1, '\0');
    std::vector<std::uint32_t> offsets;
    for (const std::string& need : needs) {
        offsets.push_back(static_cast<std::uint32_t>(strings.size()));
        strings += need;
        strings += '\0';
    }
    return object_with_needs(strings, offsets);
}

}  // namespace symdeps_test
