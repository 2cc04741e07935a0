/*
 * Turns the numbers of ELF headers and relocations into text by looking them up in constant tables
 * built from the constants of <elf.h>. Class and encoding are chosen by a switch, machines are
 * found in one table that serves both the short name and the description, and a relocation type is
 * looked up in the table of its own machine. A number without an entry still gives text, a word
 * followed by the number, so the functions have no failure to report. Nothing here changes after
 * compilation, so threads can call these functions side by side.
 */
#include "names.h"

#include <elf.h>

#include <algorithm>
#include <array>
#include <span>

namespace symdeps {
namespace {

// One relocation type and its spelling. The name views a string literal, which lasts as long as
// the program.
struct Named {
    std::uint32_t value;
    std::string_view name;
};

// The # takes the argument as it is spelled, before it is expanded, while the first use becomes
// its value: SYMDEPS_NAMED(R_PPC_ADDR32) gives {1, "R_PPC_ADDR32"}. Number and text thus come from
// one word and cannot drift apart.
#define SYMDEPS_NAMED(constant) \
    Named { constant, #constant }

// `constant` is what machine_name gives, `description` the wording for people that ends a
// target_description.
struct Machine {
    std::uint16_t value;
    std::string_view constant;
    std::string_view description;
};

// Searched from front to back by value, so the order is free but a value should appear once: a
// second entry would never be found. The array's length follows from its entries.
constexpr std::array kMachines{
    Machine{EM_386, "EM_386", "Intel 80386"},   Machine{EM_68K, "EM_68K", "Motorola 68000"},
    Machine{EM_MIPS, "EM_MIPS", "MIPS"},        Machine{EM_PPC, "EM_PPC", "PowerPC"},
    Machine{EM_PPC64, "EM_PPC64", "PowerPC64"}, Machine{EM_S390, "EM_S390", "IBM S/390"},
    Machine{EM_ARM, "EM_ARM", "ARM"},           Machine{EM_SPARCV9, "EM_SPARCV9", "SPARC v9"},
    Machine{EM_X86_64, "EM_X86_64", "x86-64"},  Machine{EM_AARCH64, "EM_AARCH64", "AArch64"},
    Machine{EM_RISCV, "EM_RISCV", "RISC-V"},    Machine{EM_LOONGARCH, "EM_LOONGARCH", "LoongArch"},
};

// The type numbers have gaps (R_PPC_SECTOFF_HA is 36, R_PPC_TLS after it is 67), so an entry's
// position is not its type, and the lookup has to compare values.
constexpr std::array kPpcRelocations{
    SYMDEPS_NAMED(R_PPC_NONE),
    SYMDEPS_NAMED(R_PPC_ADDR32),
    SYMDEPS_NAMED(R_PPC_ADDR24),
    SYMDEPS_NAMED(R_PPC_ADDR16),
    SYMDEPS_NAMED(R_PPC_ADDR16_LO),
    SYMDEPS_NAMED(R_PPC_ADDR16_HI),
    SYMDEPS_NAMED(R_PPC_ADDR16_HA),
    SYMDEPS_NAMED(R_PPC_ADDR14),
    SYMDEPS_NAMED(R_PPC_ADDR14_BRTAKEN),
    SYMDEPS_NAMED(R_PPC_ADDR14_BRNTAKEN),
    SYMDEPS_NAMED(R_PPC_REL24),
    SYMDEPS_NAMED(R_PPC_REL14),
    SYMDEPS_NAMED(R_PPC_REL14_BRTAKEN),
    SYMDEPS_NAMED(R_PPC_REL14_BRNTAKEN),
    SYMDEPS_NAMED(R_PPC_GOT16),
    SYMDEPS_NAMED(R_PPC_GOT16_LO),
    SYMDEPS_NAMED(R_PPC_GOT16_HI),
    SYMDEPS_NAMED(R_PPC_GOT16_HA),
    SYMDEPS_NAMED(R_PPC_PLTREL24),
    SYMDEPS_NAMED(R_PPC_COPY),
    SYMDEPS_NAMED(R_PPC_GLOB_DAT),
    SYMDEPS_NAMED(R_PPC_JMP_SLOT),
    SYMDEPS_NAMED(R_PPC_RELATIVE),
    SYMDEPS_NAMED(R_PPC_LOCAL24PC),
    SYMDEPS_NAMED(R_PPC_UADDR32),
    SYMDEPS_NAMED(R_PPC_UADDR16),
    SYMDEPS_NAMED(R_PPC_REL32),
    SYMDEPS_NAMED(R_PPC_PLT32),
    SYMDEPS_NAMED(R_PPC_PLTREL32),
    SYMDEPS_NAMED(R_PPC_PLT16_LO),
    SYMDEPS_NAMED(R_PPC_PLT16_HI),
    SYMDEPS_NAMED(R_PPC_PLT16_HA),
    SYMDEPS_NAMED(R_PPC_SDAREL16),
    SYMDEPS_NAMED(R_PPC_SECTOFF),
    SYMDEPS_NAMED(R_PPC_SECTOFF_LO),
    SYMDEPS_NAMED(R_PPC_SECTOFF_HI),
    SYMDEPS_NAMED(R_PPC_SECTOFF_HA),
    SYMDEPS_NAMED(R_PPC_TLS),
    SYMDEPS_NAMED(R_PPC_DTPMOD32),
    SYMDEPS_NAMED(R_PPC_TPREL16),
    SYMDEPS_NAMED(R_PPC_TPREL16_LO),
    SYMDEPS_NAMED(R_PPC_TPREL16_HI),
    SYMDEPS_NAMED(R_PPC_TPREL16_HA),
    SYMDEPS_NAMED(R_PPC_TPREL32),
    SYMDEPS_NAMED(R_PPC_DTPREL16),
    SYMDEPS_NAMED(R_PPC_DTPREL16_LO),
    SYMDEPS_NAMED(R_PPC_DTPREL16_HI),
    SYMDEPS_NAMED(R_PPC_DTPREL16_HA),
    SYMDEPS_NAMED(R_PPC_DTPREL32),
    SYMDEPS_NAMED(R_PPC_GOT_TLSGD16),
    SYMDEPS_NAMED(R_PPC_GOT_TLSGD16_LO),
    SYMDEPS_NAMED(R_PPC_GOT_TLSGD16_HI),
    SYMDEPS_NAMED(R_PPC_GOT_TLSGD16_HA),
    SYMDEPS_NAMED(R_PPC_GOT_TLSLD16),
    SYMDEPS_NAMED(R_PPC_GOT_TLSLD16_LO),
    SYMDEPS_NAMED(R_PPC_GOT_TLSLD16_HI),
    SYMDEPS_NAMED(R_PPC_GOT_TLSLD16_HA),
    SYMDEPS_NAMED(R_PPC_GOT_TPREL16),
    SYMDEPS_NAMED(R_PPC_GOT_TPREL16_LO),
    SYMDEPS_NAMED(R_PPC_GOT_TPREL16_HI),
    SYMDEPS_NAMED(R_PPC_GOT_TPREL16_HA),
    SYMDEPS_NAMED(R_PPC_GOT_DTPREL16),
    SYMDEPS_NAMED(R_PPC_GOT_DTPREL16_LO),
    SYMDEPS_NAMED(R_PPC_GOT_DTPREL16_HI),
    SYMDEPS_NAMED(R_PPC_GOT_DTPREL16_HA),
    SYMDEPS_NAMED(R_PPC_TLSGD),
    SYMDEPS_NAMED(R_PPC_TLSLD),
    SYMDEPS_NAMED(R_PPC_EMB_NADDR32),
    SYMDEPS_NAMED(R_PPC_EMB_NADDR16),
    SYMDEPS_NAMED(R_PPC_EMB_NADDR16_LO),
    SYMDEPS_NAMED(R_PPC_EMB_NADDR16_HI),
    SYMDEPS_NAMED(R_PPC_EMB_NADDR16_HA),
    SYMDEPS_NAMED(R_PPC_EMB_SDAI16),
    SYMDEPS_NAMED(R_PPC_EMB_SDA2I16),
    SYMDEPS_NAMED(R_PPC_EMB_SDA2REL),
    SYMDEPS_NAMED(R_PPC_EMB_SDA21),
    SYMDEPS_NAMED(R_PPC_EMB_MRKREF),
    SYMDEPS_NAMED(R_PPC_EMB_RELSEC16),
    SYMDEPS_NAMED(R_PPC_EMB_RELST_LO),
    SYMDEPS_NAMED(R_PPC_EMB_RELST_HI),
    SYMDEPS_NAMED(R_PPC_EMB_RELST_HA),
    SYMDEPS_NAMED(R_PPC_EMB_BIT_FLD),
    SYMDEPS_NAMED(R_PPC_EMB_RELSDA),
    SYMDEPS_NAMED(R_PPC_DIAB_SDA21_LO),
    SYMDEPS_NAMED(R_PPC_DIAB_SDA21_HI),
    SYMDEPS_NAMED(R_PPC_DIAB_SDA21_HA),
    SYMDEPS_NAMED(R_PPC_DIAB_RELSDA_LO),
    SYMDEPS_NAMED(R_PPC_DIAB_RELSDA_HI),
    SYMDEPS_NAMED(R_PPC_DIAB_RELSDA_HA),
    SYMDEPS_NAMED(R_PPC_IRELATIVE),
    SYMDEPS_NAMED(R_PPC_REL16),
    SYMDEPS_NAMED(R_PPC_REL16_LO),
    SYMDEPS_NAMED(R_PPC_REL16_HI),
    SYMDEPS_NAMED(R_PPC_REL16_HA),
    SYMDEPS_NAMED(R_PPC_TOC16),
};

// Has gaps as well: R_X86_64_RELATIVE64 is 38 and R_X86_64_GOTPCRELX 41, so type 39 comes out as
// "type 39".
constexpr std::array kX86_64Relocations{
    SYMDEPS_NAMED(R_X86_64_NONE),
    SYMDEPS_NAMED(R_X86_64_64),
    SYMDEPS_NAMED(R_X86_64_PC32),
    SYMDEPS_NAMED(R_X86_64_GOT32),
    SYMDEPS_NAMED(R_X86_64_PLT32),
    SYMDEPS_NAMED(R_X86_64_COPY),
    SYMDEPS_NAMED(R_X86_64_GLOB_DAT),
    SYMDEPS_NAMED(R_X86_64_JUMP_SLOT),
    SYMDEPS_NAMED(R_X86_64_RELATIVE),
    SYMDEPS_NAMED(R_X86_64_GOTPCREL),
    SYMDEPS_NAMED(R_X86_64_32),
    SYMDEPS_NAMED(R_X86_64_32S),
    SYMDEPS_NAMED(R_X86_64_16),
    SYMDEPS_NAMED(R_X86_64_PC16),
    SYMDEPS_NAMED(R_X86_64_8),
    SYMDEPS_NAMED(R_X86_64_PC8),
    SYMDEPS_NAMED(R_X86_64_DTPMOD64),
    SYMDEPS_NAMED(R_X86_64_DTPOFF64),
    SYMDEPS_NAMED(R_X86_64_TPOFF64),
    SYMDEPS_NAMED(R_X86_64_TLSGD),
    SYMDEPS_NAMED(R_X86_64_TLSLD),
    SYMDEPS_NAMED(R_X86_64_DTPOFF32),
    SYMDEPS_NAMED(R_X86_64_GOTTPOFF),
    SYMDEPS_NAMED(R_X86_64_TPOFF32),
    SYMDEPS_NAMED(R_X86_64_PC64),
    SYMDEPS_NAMED(R_X86_64_GOTOFF64),
    SYMDEPS_NAMED(R_X86_64_GOTPC32),
    SYMDEPS_NAMED(R_X86_64_GOT64),
    SYMDEPS_NAMED(R_X86_64_GOTPCREL64),
    SYMDEPS_NAMED(R_X86_64_GOTPC64),
    SYMDEPS_NAMED(R_X86_64_GOTPLT64),
    SYMDEPS_NAMED(R_X86_64_PLTOFF64),
    SYMDEPS_NAMED(R_X86_64_SIZE32),
    SYMDEPS_NAMED(R_X86_64_SIZE64),
    SYMDEPS_NAMED(R_X86_64_GOTPC32_TLSDESC),
    SYMDEPS_NAMED(R_X86_64_TLSDESC_CALL),
    SYMDEPS_NAMED(R_X86_64_TLSDESC),
    SYMDEPS_NAMED(R_X86_64_IRELATIVE),
    SYMDEPS_NAMED(R_X86_64_RELATIVE64),
    SYMDEPS_NAMED(R_X86_64_GOTPCRELX),
    SYMDEPS_NAMED(R_X86_64_REX_GOTPCRELX),
};

#undef SYMDEPS_NAMED

// Ties a table to its machine. The span lets tables of different lengths stand in one array; it
// views them without copying, so they must have static storage.
struct MachineRelocations {
    std::uint16_t machine;
    std::span<const Named> names;
};

// Relocation numbers mean something only together with a machine: 1 is R_PPC_ADDR32 on one and
// R_X86_64_64 on the other. A machine that is in kMachines but not here, such as EM_ARM, has a
// name while its relocation types are given as numbers.
constexpr std::array kRelocationTables{
    MachineRelocations{EM_PPC, kPpcRelocations},
    MachineRelocations{EM_X86_64, kX86_64Relocations},
};

// Null when the machine is not in the table, which both callers test for. Otherwise the pointer
// leads into the constant table and stays valid.
const Machine* find_machine(std::uint16_t machine) {
    const auto* it = std::find_if(kMachines.begin(), kMachines.end(),
                                  [&](const Machine& m) { return m.value == machine; });
    return it == kMachines.end() ? nullptr : it;
}

}  // namespace

// Takes any byte, not just the two valid classes: 0 gives "class 0". to_string sees the byte
// promoted to int, so it prints a number and not a character.
std::string class_name(std::uint8_t elf_class) {
    switch (elf_class) {
        case ELFCLASS32:
            return "ELFCLASS32";
        case ELFCLASS64:
            return "ELFCLASS64";
        default:
            return "class " + std::to_string(elf_class);
    }
}

// Like class_name, accepts any byte, so a message can quote a bad header: 3 gives "encoding 3".
std::string data_name(std::uint8_t data) {
    switch (data) {
        case ELFDATA2LSB:
            return "ELFDATA2LSB";
        case ELFDATA2MSB:
            return "ELFDATA2MSB";
        default:
            return "encoding " + std::to_string(data);
    }
}

// 20 gives "EM_PPC" and 0, which has no entry, "machine 0". The std::string is spelled out because
// a string_view does not turn into one by itself.
std::string machine_name(std::uint16_t machine) {
    const Machine* m = find_machine(machine);
    return m ? std::string(m->constant) : "machine " + std::to_string(machine);
}

// Expects a class and encoding already known to be valid: each is tested against one value, and
// whatever else it holds reads as "32-bit" or "little-endian". Only the machine falls back to its
// number. {ELFCLASS64, ELFDATA2LSB, EM_X86_64} gives "64-bit little-endian x86-64".
std::string target_description(const Target& target) {
    std::string text = target.elf_class == ELFCLASS64 ? "64-bit " : "32-bit ";
    text += target.data == ELFDATA2MSB ? "big-endian " : "little-endian ";
    const Machine* m = find_machine(target.machine);
    text += m ? std::string(m->description) : "machine " + std::to_string(target.machine);
    return text;
}

// Goes through the whole table in the worst case. For EM_PPC, type 1 gives "R_PPC_ADDR32".
std::string relocation_name(std::uint16_t machine, std::uint32_t type) {
    for (const MachineRelocations& table : kRelocationTables) {
        if (table.machine != machine) continue;
        for (const Named& entry : table.names) {
            if (entry.value == type) return std::string(entry.name);
        }
    }
    // Reached both when the machine has no table and when its table lacks the type.
    return "type " + std::to_string(type);
}

}  // namespace symdeps
