// 64-bit little-endian ARM (AArch64), LP64 procedure call standard, small
// code model; foo is A64 code.
//
// sp is the stack pointer, x30 the link register and x29 the frame pointer.
// foo stores the frame record (x29, x30) below the caller's sp, makes sp its
// frame pointer, and reloads both before `ret`. Data is reached through the
// page of its address: `adrp` puts the 4 KiB page of a variable, relative to
// the page of the instruction, into x9 (R_AARCH64_ADR_PREL_PG_HI21), and the
// load or store takes the low 12 bits of the address as its offset
// (R_AARCH64_LDST32_ABS_LO12_NC). That offset is scaled by 4, which suits
// every variable: each is a 4-byte aligned int, so no `add` of the low bits
// is needed first. The page reaches ±4 GiB, the extent of the small code
// model. x9 and w10 are temporaries of the calling convention; w10 holds the
// value being passed on. RELA relocations: every addend (0) stands in the
// entry, and the patched immediates stay zero.
//
// `.eh_frame` describes the frame for every instruction of foo, its tear-down
// too, in DWARF terms: registers 29 (x29), 30 (x30, the return address) and
// 31 (sp); code is counted in 4-byte instructions, data in -8-byte slots. As
// on x86_64, the CIE has no augmentation, so the FDE's start address is a
// plain 64-bit word relocated by R_AARCH64_ABS64 against `.text`, the same
// relocation as a record's address slot.
//
// The rule for a chain: every value passes through memory (memory_chain.h).

#include <elf.h>

#include <array>
#include <cstdint>

#include "fixturegen/memory_chain.h"
#include "fixturegen/module.h"
#include "fixturegen/target.h"

namespace fixturegen {

namespace {
Code encode_foo(const Module& module);
Code eh_frame(std::uint64_t foo_size);
}  // namespace

extern constexpr Target aarch64{
    .name = "aarch64",
    .elf_class = ELFCLASS64,
    .data = ELFDATA2LSB,
    .machine = EM_AARCH64,
    .flags = 0,
    .pointer_size = 8,
    .relocation_form = RelocationForm::rela,
    .absolute_word = R_AARCH64_ABS64,
    // The page of the address, then its low 12 bits.
    .access = {.address_high = R_AARCH64_ADR_PREL_PG_HI21,
               .address_low = R_AARCH64_LDST32_ABS_LO12_NC},
    .data_align = 1,
    .ksymtab_align = 8,
    .trailer_order = TrailerOrder::comment_then_note,
    .encode_foo = encode_foo,
    .encode_unwind = eh_frame,
};

namespace {

constexpr ByteOrder le = aarch64.byte_order();

constexpr std::array<std::uint32_t, 2> prologue{
    0xa9bf7bfd,  // stp  x29,x30,[sp,#-16]!
    0x910003fd,  // mov  x29,sp      (add x29,sp,#0)
};
constexpr std::array<std::uint32_t, 2> epilogue{
    0xa8c17bfd,  // ldp  x29,x30,[sp],#16
    0xd65f03c0,  // ret
};

// `movz` and `movk` carry their 16-bit immediate in bits 20-5.
constexpr std::uint32_t adrp_x9 = 0x90000009;         // adrp x9,0
constexpr std::uint32_t ldr_w10_x9 = 0xb940012a;      // ldr  w10,[x9]
constexpr std::uint32_t str_w10_x9 = 0xb900012a;      // str  w10,[x9]
constexpr std::uint32_t movz_w10 = 0x5280000a;        // movz w10,#0         (mov w10,#0)
constexpr std::uint32_t movk_w10_lsl16 = 0x72a0000a;  // movk w10,#0,lsl #16

constexpr std::uint32_t with_immediate16(std::uint32_t instruction, std::uint32_t value) {
    return instruction | (value & 0xffff) << 5;
}

class Encoder {
public:
    void word(std::uint32_t instruction) { put_uint(code_.bytes, instruction, 4, le); }

    void load(const std::string& var) { access(ldr_w10_x9, var); }
    void store(const std::string& var) { access(str_w10_x9, var); }

    // `movz` alone clears the high half-word; `movk` sets it where needed.
    void constant(std::int32_t value) {
        const auto bits = static_cast<std::uint32_t>(value);
        word(with_immediate16(movz_w10, bits & 0xffff));
        if (bits >> 16 != 0) word(with_immediate16(movk_w10_lsl16, bits >> 16));
    }

    Code finish() { return std::move(code_); }

private:
    // One access to `var`: its page into x9, then the load or store at the
    // low bits, each instruction with its relocation entry.
    void access(std::uint32_t load_or_store, const std::string& var) {
        relocate(aarch64.access.address_high, var);
        word(adrp_x9);
        relocate(aarch64.access.address_low, var);
        word(load_or_store);
    }

    // A64 relocations patch the whole instruction word.
    void relocate(std::uint32_t type, const std::string& var) {
        code_.relocations.push_back({code_.bytes.size(), type, var, 0});
    }

    Code code_;
};

Code encode_foo(const Module& module) {
    Encoder encoder;
    for (std::uint32_t instruction : prologue) encoder.word(instruction);
    encode_chain_through_memory(module, encoder);
    for (std::uint32_t instruction : epilogue) encoder.word(instruction);
    return encoder.finish();
}

constexpr unsigned char code_alignment = 4;  // bytes of an instruction
constexpr unsigned char x29 = 29, x30 = 30, sp = 31;

// One CIE and one FDE covering foo. Each entry is padded to a multiple of 8
// bytes, so the FDE's address words stay aligned.
Code eh_frame(std::uint64_t foo_size) {
    Bytes bytes;
    // CIE
    put_uint(bytes, 12, 4, le);       // length
    put_uint(bytes, 0, 4, le);        // CIE id
    bytes.push_back(1);               // version
    bytes.push_back(0);               // augmentation ""
    bytes.push_back(code_alignment);  // code alignment factor (ULEB128 4)
    bytes.push_back(0x78);            // data alignment factor (SLEB128 -8)
    bytes.push_back(x30);             // return address column
    constexpr std::array<unsigned char, 3> cie_instructions{
        0x0c, sp, 0,  // DW_CFA_def_cfa sp, 0
    };
    bytes.insert(bytes.end(), cie_instructions.begin(), cie_instructions.end());
    // FDE
    put_uint(bytes, 44, 4, le);            // length
    put_uint(bytes, bytes.size(), 4, le);  // CIE pointer: back from this field to the CIE
    put_uint(bytes, 0, 8, le);             // start address, relocated
    put_uint(bytes, foo_size, 8, le);      // address range
    // clang-format off
    constexpr std::array<unsigned char, 11> prologue_rules{
        0x40 | 1,       // DW_CFA_advance_loc past stp
        0x0e, 16,       // DW_CFA_def_cfa_offset 16
        0x80 | x29, 2,  // DW_CFA_offset x29 at cfa-16
        0x80 | x30, 1,  // DW_CFA_offset x30 at cfa-8
        0x40 | 1,       // DW_CFA_advance_loc past mov x29,sp
        0x0d, x29,      // DW_CFA_def_cfa_register x29
        0x04,           // DW_CFA_advance_loc4 past ldp: the delta follows
    };
    constexpr std::array<unsigned char, 9> epilogue_rules{
        0x0c, sp, 0,  // DW_CFA_def_cfa sp, 0
        0xc0 | x29,   // DW_CFA_restore x29
        0xc0 | x30,   // DW_CFA_restore x30
        0, 0, 0, 0,   // DW_CFA_nop x4, to the FDE's length
    };
    // clang-format on
    bytes.insert(bytes.end(), prologue_rules.begin(), prologue_rules.end());
    // From the end of the prologue to the `ret`, in instructions.
    const std::uint64_t ret_offset = foo_size - 4;
    put_uint(bytes, (ret_offset - 4 * prologue.size()) / code_alignment, 4, le);
    bytes.insert(bytes.end(), epilogue_rules.begin(), epilogue_rules.end());
    constexpr std::uint64_t fde_start_offset = 24;
    return {std::move(bytes), {{fde_start_offset, aarch64.absolute_word, ".text", 0}}};
}

}  // namespace

}  // namespace fixturegen
