/*
 * Loads an object through libelf and then reads and patches its raw bytes by file offset. load()
 * records the header facts and the index of each named section and symbol; the entry functions
 * turn an index into an offset through the section headers, and get() and put() move the bytes in
 * the object's own byte order. Offsets are computed from the current bytes, so a patched section
 * header changes where later lookups land.
 */
#include "elf_image.h"

#include <gelf.h>
#include <libelf.h>

#include <gtest/gtest.h>

#include <memory>

#include "run_tool.h"

namespace symdeps_test {
namespace {

struct ElfCloser {
    void operator()(Elf* elf) const { elf_end(elf); }
};

}  // namespace

std::optional<ElfImage> ElfImage::load(const std::string& path) {
    ElfImage image;
    image.bytes = read_file(path);
    // Returns without recording a failure, unlike the cases below; the caller has to check the
    // result.
    if (image.bytes.empty()) return std::nullopt;
    // libelf requires this call before any other use of the library.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        ADD_FAILURE() << "elf_version: " << elf_errmsg(-1);
        return std::nullopt;
    }
    // libelf only reads the copy it is given; the image is patched later.
    std::string copy = image.bytes;
    const std::unique_ptr<Elf, ElfCloser> elf(elf_memory(copy.data(), copy.size()));
    GElf_Ehdr ehdr;
    std::size_t shstrndx = 0;
    if (!elf || !gelf_getehdr(elf.get(), &ehdr) || elf_getshdrstrndx(elf.get(), &shstrndx) != 0) {
        ADD_FAILURE() << path << ": " << elf_errmsg(-1);
        return std::nullopt;
    }
    image.layout = symdeps::layout_for(ehdr.e_ident[EI_CLASS]);
    if (!image.layout) {
        ADD_FAILURE() << path << ": ELF class " << int{ehdr.e_ident[EI_CLASS]};
        return std::nullopt;
    }
    image.big = ehdr.e_ident[EI_DATA] == ELFDATA2MSB;
    image.shoff = ehdr.e_shoff;
    image.section_count = ehdr.e_shnum;
    image.section_names = static_cast<std::uint32_t>(shstrndx);
    for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn; scn = elf_nextscn(elf.get(), scn)) {
        GElf_Shdr shdr;
        const char* name =
            gelf_getshdr(scn, &shdr) ? elf_strptr(elf.get(), shstrndx, shdr.sh_name) : nullptr;
        if (!name) {
            ADD_FAILURE() << path << ": section name: " << elf_errmsg(-1);
            return std::nullopt;
        }
        // emplace keeps the first of several sections with one name; symbols below are treated
        // alike.
        image.sections_.emplace(name, static_cast<std::uint32_t>(elf_ndxscn(scn)));
        if (shdr.sh_type != SHT_SYMTAB) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        for (std::uint32_t i = 0; data && i < shdr.sh_size / shdr.sh_entsize; ++i) {
            GElf_Sym sym;
            const char* sym_name = gelf_getsym(data, static_cast<int>(i), &sym)
                                       ? elf_strptr(elf.get(), shdr.sh_link, sym.st_name)
                                       : nullptr;
            // Nameless symbols are left out, but i still counts them, so it is the index in the
            // table itself.
            if (sym_name && *sym_name) image.symbols_.emplace(sym_name, i);
        }
    }
    return image;
}

std::uint64_t ElfImage::symbol_count() const {
    const std::uint32_t symtab = section(".symtab");
    return get_section(symtab, shdr().sh_size) / get_section(symtab, shdr().sh_entsize);
}

std::uint64_t ElfImage::symbol_entry(std::uint32_t index) const {
    return get_section(section(".symtab"), shdr().sh_offset) + index * sym().size;
}

// Throws std::out_of_range when there is no such section, which a caller can use to tell REL from
// RELA.
std::uint64_t ElfImage::relocation_entry(const std::string& name, std::uint64_t index) const {
    const std::uint32_t s = section(name);
    return get_section(s, shdr().sh_offset) + index * get_section(s, shdr().sh_entsize);
}

std::uint64_t ElfImage::get(std::uint64_t offset, unsigned width) const {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        const auto byte = static_cast<unsigned char>(bytes.at(offset + i));
        // For width 4, byte 0 is shifted by 24 in a big-endian object and by 0 in a little-endian
        // one.
        value |= std::uint64_t{byte} << (big ? 8 * (width - 1 - i) : 8 * i);
    }
    return value;
}

// Keeps the low `width` bytes of the value, so a negative number cast to unsigned is stored in
// two's complement. at() throws past the end; the image never grows.
void ElfImage::put(std::uint64_t offset, std::uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i)
        bytes.at(offset + i) = static_cast<char>(value >> (big ? 8 * (width - 1 - i) : 8 * i));
}

}  // namespace symdeps_test
