// A target is one record: the ELF header values, the relocations and layout
// choices that the shared object builder reads, and the target's encoder of
// foo. Each target's file defines its record; the table in target.cpp lists
// them, and nothing else anywhere differs per target.
#pragma once

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fixturegen/bytes.h"
#include "fixturegen/object_plan.h"

namespace fixturegen {

struct Module;

// An export record in __ksymtab: its size, and its symbol's name before the
// variable's.
inline constexpr std::size_t record_size = 64;
inline constexpr std::string_view record_prefix = "__ksymtab_";

// Machine code with the relocation entries that patch it. A REL target
// encodes each addend in the patched field and leaves the entry's at 0.
struct Code {
    Bytes bytes;
    std::vector<Relocation> relocations;
};

// Where relocation addends stand: in the patched field (REL, sections
// `.rel*`) or in the entry (RELA, sections `.rela*`).
enum class RelocationForm { rel, rela };

// The order of the two sections every object ends its contents with.
enum class TrailerOrder { comment_then_note, note_then_comment };

// The relocation numbers of the fields that foo's data references patch;
// 0 for a kind that the target's code does not use.
struct AccessRelocations {
    std::uint32_t address_high = 0;  // the upper half-word of an absolute address, or its page
    std::uint32_t address_low = 0;   // its lower half-word, or its offset in the page
    std::uint32_t pc_relative = 0;   // a 32-bit displacement from the code
};

struct Target {
    std::string_view name;  // as written in sources and output paths
    unsigned char elf_class;
    unsigned char data;  // the data encoding
    std::uint16_t machine;
    std::uint32_t flags;  // e_flags
    unsigned pointer_size;
    RelocationForm relocation_form;
    std::uint32_t absolute_word;  // a pointer-wide address: a record's slot, an unwind start
    AccessRelocations access;
    std::uint64_t data_align;  // .data and .bss
    std::uint64_t ksymtab_align;
    TrailerOrder trailer_order;
    Code (*encode_foo)(const Module& module);
    // `.eh_frame` for a foo of `foo_size` bytes; null for a target without unwind data.
    Code (*encode_unwind)(std::uint64_t foo_size);

    constexpr ByteOrder byte_order() const {
        return data == ELFDATA2MSB ? ByteOrder::big : ByteOrder::little;
    }
    // Bytes of `name` in an export record: the rest after the address slot.
    constexpr std::size_t record_name_field() const { return record_size - pointer_size; }
};

// Every target, in the order of the table.
std::span<const Target* const> all_targets();
const Target* find_target(std::string_view name);

// The targets' names joined: "ppc32|x86_64|arm32|aarch64" with ("|", "|"),
// or "ppc32, x86_64, arm32 and aarch64" with (", ", " and ").
std::string target_names(std::string_view separator, std::string_view last_separator);

}  // namespace fixturegen
