// Names of ELF header values and relocation types, for people to read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "object.h"

namespace symdeps {

// "ELFCLASS32", "ELFDATA2MSB", "EM_PPC"; a number where the value has no name.
std::string class_name(std::uint8_t elf_class);
std::string data_name(std::uint8_t data);
std::string machine_name(std::uint16_t machine);

// "32-bit big-endian PowerPC".
std::string target_description(const Target& target);

// "0x1f": offsets and sizes in messages.
std::string hex(std::uint64_t value);

// "R_PPC_ADDR32", or "type 200" for a type this reader has no name for.
std::string relocation_name(std::uint16_t machine, std::uint32_t type);

}  // namespace symdeps
