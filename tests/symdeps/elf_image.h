// A good object held in memory, with the places of its header fields found
// through libelf, so that a test can break one field at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace symdeps_test {

enum class SectionField { name, type, offset, size, link, info, entsize };

class ElfImage {
public:
    // Nothing when libelf cannot read the file.
    static std::optional<ElfImage> load(const std::string& path);

    std::string bytes;
    bool wide = false;  // ELFCLASS64
    bool big = false;   // ELFDATA2MSB
    std::uint64_t shoff = 0;
    std::uint64_t section_count = 0;
    std::uint32_t section_names = 0;  // e_shstrndx: clang shares one table with the symbol names

    std::uint32_t section(const std::string& name) const { return sections_.at(name); }
    std::uint32_t symbol(const std::string& name) const { return symbols_.at(name); }
    std::uint64_t symbol_count() const;

    // File offsets of fields.
    std::uint64_t ehdr_shentsize() const { return wide ? 58 : 46; }
    std::uint64_t ehdr_shnum() const { return wide ? 60 : 48; }
    std::uint64_t ehdr_shstrndx() const { return wide ? 62 : 50; }
    std::uint64_t shdr_field(std::uint32_t index, SectionField field) const;
    unsigned shdr_width(SectionField field) const;
    std::uint64_t symbol_entry(std::uint32_t index) const;  // st_name is at its start
    std::uint64_t symbol_shndx(std::uint32_t index) const {
        return symbol_entry(index) + (wide ? 6 : 14);
    }
    std::uint64_t symbol_value(std::uint32_t index) const {
        return symbol_entry(index) + (wide ? 8 : 4);
    }
    std::uint64_t relocation_entry(const std::string& section, std::uint64_t index) const;
    unsigned word() const { return wide ? 8 : 4; }

    std::uint64_t get(std::uint64_t offset, unsigned width) const;
    void put(std::uint64_t offset, std::uint64_t value, unsigned width);
    std::uint64_t get_section(std::uint32_t index, SectionField field) const {
        return get(shdr_field(index, field), shdr_width(field));
    }
    void set_section(std::uint32_t index, SectionField field, std::uint64_t value) {
        put(shdr_field(index, field), value, shdr_width(field));
    }
    // The relocation's info word with another symbol index or type.
    std::uint64_t relocation_info(std::uint64_t symbol, std::uint64_t type) const {
        return wide ? symbol << 32 | type : symbol << 8 | type;
    }

private:
    std::map<std::string, std::uint32_t> sections_, symbols_;
};

}  // namespace symdeps_test
