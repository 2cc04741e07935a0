// What the reader takes from one relocatable object. Names and tables view
// the arena of the reading that found them (files_read.h), never the bytes
// of the file, whose buffer is reused for the next one.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace symdeps {

// The three header fields that decide which objects can be linked together.
struct Target {
    std::uint8_t elf_class = 0;  // ELFCLASS32 or ELFCLASS64
    std::uint8_t data = 0;       // ELFDATA2LSB or ELFDATA2MSB
    std::uint16_t machine = 0;   // EM_*
    auto operator<=>(const Target&) const = default;
};

// The relocation that patches an export record's `address` field.
struct AddressRelocation {
    std::uint32_t type = 0;
    std::string_view symbol;
    std::int64_t addend = 0;  // from the entry (RELA) or from the field itself (REL)
};

// One 64-byte record in __ksymtab. The record names its variable twice: in
// its `name` field and through the symbol of the relocation on `address`.
struct Export {
    std::string_view record_symbol;  // e.g. __ksymtab_b
    std::uint64_t offset = 0;        // of the record within its section
    std::string_view name_field;     // the text up to the first NUL
    bool name_terminated = true;
    std::optional<AddressRelocation> address;

    // Both names the same, and the address that of the variable itself.
    bool names_agree() const {
        return name_terminated && address && address->symbol == name_field && address->addend == 0;
    }
    // The name other objects resolve their needs against: the record's text,
    // as a loader reads it, unless the field holds no usable text.
    std::string_view name() const {
        return (name_field.empty() || !name_terminated) && address ? address->symbol : name_field;
    }
};

struct ObjectInfo {
    std::string_view path;  // the file, or ARCHIVE(MEMBER)
    std::string_view
        module;  // the file name without ".o", or ARCHIVE(MEMBER) with the archive's file name
    std::span<const std::string_view> warnings;  // what the reader could not see
    Target target;
    // For a member of an archive, the size of ARCHIVE in `path`; 0 for a file
    // of its own (an archive's path, which was opened, is never empty). The
    // archive's and the member's names are then parts of `path`: every
    // object's record is copied once more in the gathering, and smaller
    // records touch fewer fresh pages.
    std::uint32_t archive_size = 0;
    std::span<const std::string_view> needs;  // undefined globals, in symbol-table order
    std::span<const Export> exports;          // in symbol-table order

    // ARCHIVE and MEMBER of a member's ARCHIVE(MEMBER); empty for a file of its own.
    std::string_view archive() const { return path.substr(0, archive_size); }
    std::string_view member() const {
        return archive_size == 0 ? std::string_view()
                                 : path.substr(archive_size + 1, path.size() - archive_size - 2);
    }
};

}  // namespace symdeps
