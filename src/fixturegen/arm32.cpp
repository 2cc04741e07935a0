// 32-bit little-endian ARM, EABI version 5, hard-float (armhf); foo is A32
// (ARM state) code.
//
// sp (r13) is the stack pointer and lr (r14) holds the return address. foo
// keeps a frame pointer in fp (r11), which the callee saves: it pushes fp,
// makes sp its frame pointer, and restores both before `bx lr` returns, to
// a Thumb caller as well. Data is reached absolutely: `movw` puts the low
// half-word of an address into r3 (R_ARM_MOVW_ABS_NC), `movt` the high
// half-word (R_ARM_MOVT_ABS), then the load or store goes through r3; r2, a
// scratch register, holds the value being passed on. REL relocations: each
// addend (0) stands in the patched field, the 16-bit immediate of `movw` or
// `movt`, or the record's address word (R_ARM_ABS32). No unwind data; the
// header's flags name EABI version 5 and the hard-float calling convention.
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
}  // namespace

extern constexpr Target arm32{
    .name = "arm32",
    .elf_class = ELFCLASS32,
    .data = ELFDATA2LSB,
    .machine = EM_ARM,
    .flags = EF_ARM_EABI_VER5 | EF_ARM_ABI_FLOAT_HARD,
    .pointer_size = 4,
    .relocation_form = RelocationForm::rel,
    .absolute_word = R_ARM_ABS32,
    .access = {.address_high = R_ARM_MOVT_ABS, .address_low = R_ARM_MOVW_ABS_NC},
    .data_align = 1,
    .ksymtab_align = 4,
    .trailer_order = TrailerOrder::comment_then_note,
    .encode_foo = encode_foo,
    .encode_unwind = nullptr,
};

namespace {

constexpr std::array<std::uint32_t, 2> prologue{
    0xe52db004,  // push {fp}     (str fp,[sp,#-4]!)
    0xe28db000,  // add  fp,sp,#0
};
constexpr std::array<std::uint32_t, 3> epilogue{
    0xe28bd000,  // add  sp,fp,#0
    0xe49db004,  // pop  {fp}     (ldr fp,[sp],#4)
    0xe12fff1e,  // bx   lr
};

// `movw` and `movt` split their 16-bit immediate: bits 19-16, then 11-0.
constexpr std::uint32_t movw_r3 = 0xe3003000;    // movw r3,#0
constexpr std::uint32_t movt_r3 = 0xe3403000;    // movt r3,#0
constexpr std::uint32_t movw_r2 = 0xe3002000;    // movw r2,#0
constexpr std::uint32_t movt_r2 = 0xe3402000;    // movt r2,#0
constexpr std::uint32_t ldr_r2_r3 = 0xe5932000;  // ldr  r2,[r3]
constexpr std::uint32_t str_r2_r3 = 0xe5832000;  // str  r2,[r3]

constexpr std::uint32_t with_immediate16(std::uint32_t instruction, std::uint32_t value) {
    return instruction | (value & 0xf000) << 4 | (value & 0x0fff);
}

class Encoder {
public:
    void word(std::uint32_t instruction) {
        put_uint(code_.bytes, instruction, 4, arm32.byte_order());
    }

    void load(const std::string& var) { access(ldr_r2_r3, var); }
    void store(const std::string& var) { access(str_r2_r3, var); }

    // `movw` alone clears the high half-word; `movt` sets it where needed.
    void constant(std::int32_t value) {
        const auto bits = static_cast<std::uint32_t>(value);
        word(with_immediate16(movw_r2, bits & 0xffff));
        if (bits >> 16 != 0) word(with_immediate16(movt_r2, bits >> 16));
    }

    Code finish() { return std::move(code_); }

private:
    // One access to `var`: the address into r3 in two instructions, each
    // with its relocation entry, then the load or store.
    void access(std::uint32_t load_or_store, const std::string& var) {
        relocate(arm32.access.address_low, var);
        word(movw_r3);
        relocate(arm32.access.address_high, var);
        word(movt_r3);
        word(load_or_store);
    }

    // ARM relocations patch the whole instruction word.
    void relocate(std::uint32_t type, const std::string& var) {
        code_.relocations.push_back({code_.bytes.size(), type, var, 0});
    }

    Code code_;
};

Code encode_foo(const Module& module) {
    Encoder encoder;
    for (const std::uint32_t instruction : prologue) encoder.word(instruction);
    encode_chain_through_memory(module, encoder);
    for (const std::uint32_t instruction : epilogue) encoder.word(instruction);
    return encoder.finish();
}

}  // namespace

}  // namespace fixturegen
