// Names of ELF header values and relocation types, for people to read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "symdeps/object.h"

namespace symdeps {

// "ELFCLASS32", "ELFDATA2MSB", "EM_PPC"; a number where the value has no name.
std::string class_name(std::uint8_t elf_class);
std::string data_name(std::uint8_t data);
std::string machine_name(std::uint16_t machine);

// "32-bit big-endian PowerPC".
std::string target_description(const Target& target);

// "0x1f": offsets and sizes in messages.
std::string hex(std::uint64_t value);

// Appends "R_PPC_ADDR32", or "type 200" for a type this reader has no name
// for. Either is made of letters, digits, '_' and ' ' alone.
void append_relocation_name(std::string& out, std::uint16_t machine, std::uint32_t type);

// Appends `value` in decimal.
void append_decimal(std::string& out, std::int64_t value);
void append_decimal(std::string& out, std::uint64_t value);

}  // namespace symdeps
