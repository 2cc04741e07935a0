// 32-bit big-endian PowerPC, System V ABI.
//
// r1 is the stack pointer and each frame starts with the back chain word
// that `stwu` stores. foo keeps a frame pointer in r31, a non-volatile
// register, so it saves r31 in its 16-byte frame and restores it on the way
// out. Data is reached absolutely: `lis` forms the high half of an address
// (adjusted, R_PPC_ADDR16_HA) and the load or store adds the low half
// (R_PPC_ADDR16_LO) as its displacement. r9 holds the high half, r10 the
// value being passed on. RELA relocations; no unwind data.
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

extern constexpr Target ppc32{
    .name = "ppc32",
    .elf_class = ELFCLASS32,
    .data = ELFDATA2MSB,
    .machine = EM_PPC,
    .flags = 0,
    .pointer_size = 4,
    .relocation_form = RelocationForm::rela,
    .absolute_word = R_PPC_ADDR32,
    .access = {.address_high = R_PPC_ADDR16_HA, .address_low = R_PPC_ADDR16_LO},
    .data_align = 1,
    .ksymtab_align = 4,
    .trailer_order = TrailerOrder::comment_then_note,
    .encode_foo = encode_foo,
    .encode_unwind = nullptr,
};

namespace {

constexpr std::array<std::uint32_t, 3> prologue{
    0x9421fff0,  // stwu r1,-16(r1)
    0x93e1000c,  // stw  r31,12(r1)
    0x7c3f0b78,  // mr   r31,r1
};
constexpr std::array<std::uint32_t, 4> epilogue{
    0x397f0010,  // addi r11,r31,16
    0x83ebfffc,  // lwz  r31,-4(r11)
    0x7d615b78,  // mr   r1,r11
    0x4e800020,  // blr
};
static_assert(prologue.size() * 4 == 12 && epilogue.size() * 4 == 16);

// Instructions whose 16-bit immediate or displacement is the low half-word.
constexpr std::uint32_t lis_r9 = 0x3d200000;      // lis  r9,0
constexpr std::uint32_t lis_r10 = 0x3d400000;     // lis  r10,0
constexpr std::uint32_t li_r10 = 0x39400000;      // li   r10,0
constexpr std::uint32_t ori_r10 = 0x614a0000;     // ori  r10,r10,0
constexpr std::uint32_t lwz_r10_r9 = 0x81490000;  // lwz  r10,0(r9)
constexpr std::uint32_t stw_r10_r9 = 0x91490000;  // stw  r10,0(r9)
constexpr std::uint32_t immediate_offset = 2;     // the low half-word of a big-endian word

class Encoder {
public:
    void word(std::uint32_t instruction) {
        put_uint(code_.bytes, instruction, 4, ppc32.byte_order());
    }

    void load(const std::string& var) { access(lwz_r10_r9, var); }
    void store(const std::string& var) { access(stw_r10_r9, var); }

    void constant(std::int32_t value) {
        const auto bits = static_cast<std::uint32_t>(value);
        if (value >= -0x8000 && value < 0x8000) {
            word(li_r10 | (bits & 0xffff));
        } else {
            word(lis_r10 | (bits >> 16));
            word(ori_r10 | (bits & 0xffff));
        }
    }

    Code finish() { return std::move(code_); }

private:
    // One access to `var`: two instructions, two relocation entries.
    void access(std::uint32_t load_or_store, const std::string& var) {
        relocate(ppc32.access.address_high, var);
        word(lis_r9);
        relocate(ppc32.access.address_low, var);
        word(load_or_store);
    }

    void relocate(std::uint32_t type, const std::string& var) {
        code_.relocations.push_back({code_.bytes.size() + immediate_offset, type, var, 0});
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
