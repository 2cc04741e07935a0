// A good object held in memory, with its sections and symbols found through
// libelf and its fields placed by the reader's own table (elf_layout.h), so
// that a test can break one field at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "symdeps/elf_layout.h"

namespace symdeps_test {

using symdeps::Field;

class ElfImage {
public:
    // Nothing when libelf cannot read the file.
    static std::optional<ElfImage> load(const std::string& path);

    std::string bytes;
    const symdeps::ElfLayout* layout = &symdeps::elf32_layout;
    bool big = false;  // ELFDATA2MSB
    std::uint64_t shoff = 0;
    std::uint64_t section_count = 0;
    std::uint32_t section_names = 0;  // e_shstrndx: clang shares one table with the symbol names

    bool wide() const { return layout->elf_class == ELFCLASS64; }
    unsigned word() const { return layout->word; }
    const symdeps::EhdrFields& ehdr() const { return layout->ehdr; }
    const symdeps::ShdrFields& shdr() const { return layout->shdr; }
    const symdeps::SymFields& sym() const { return layout->sym; }
    const symdeps::RelFields& rel() const { return layout->rel; }

    std::uint32_t section(const std::string& name) const { return sections_.at(name); }
    std::uint32_t symbol(const std::string& name) const { return symbols_.at(name); }
    std::uint64_t symbol_count() const;

    // File offsets of table entries.
    std::uint64_t section_header(std::uint32_t index) const { return shoff + index * shdr().size; }
    std::uint64_t symbol_entry(std::uint32_t index) const;
    std::uint64_t relocation_entry(const std::string& section, std::uint64_t index) const;

    std::uint64_t get(std::uint64_t offset, unsigned width) const;
    void put(std::uint64_t offset, std::uint64_t value, unsigned width);
    std::uint64_t get(std::uint64_t base, Field f) const { return get(base + f.offset, f.width); }
    void put(std::uint64_t base, Field f, std::uint64_t value) {
        put(base + f.offset, value, f.width);
    }

    void set_header(Field f, std::uint64_t value) { put(0, f, value); }
    std::uint64_t get_section(std::uint32_t index, Field f) const {
        return get(section_header(index), f);
    }
    void set_section(std::uint32_t index, Field f, std::uint64_t value) {
        put(section_header(index), f, value);
    }
    void set_symbol(std::uint32_t index, Field f, std::uint64_t value) {
        put(symbol_entry(index), f, value);
    }
    // The relocation's info word with another symbol index or type.
    std::uint64_t relocation_info(std::uint64_t symbol, std::uint64_t type) const {
        return symbol << rel().symbol_shift | type;
    }

private:
    std::map<std::string, std::uint32_t> sections_, symbols_;
};

}  // namespace symdeps_test
