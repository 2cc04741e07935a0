// 32-bit big-endian PowerPC, System V ABI.
//
// r1 is the stack pointer and each frame starts with the back chain word
// that `stwu` stores. foo keeps a frame pointer in r31, a non-volatile
// register, so it saves r31 in its 16-byte frame and restores it on the way
// out. Data is reached absolutely: `lis` forms the high half of an address
// (adjusted, R_PPC_ADDR16_HA) and the load or store adds the low half
// (R_PPC_ADDR16_LO) as its displacement. r9 holds the high half, r10 the
// value being passed on.
//
// The rule for a chain: every variable source is read from memory, even the
// one just written, before its value is stored on.

#include <elf.h>

#include <array>
#include <cstdint>

#include "object_parts.h"
#include "target.h"

namespace fixturegen {

namespace {

struct Ppc32 {
    static constexpr unsigned char elf_class = ELFCLASS32;
    static constexpr unsigned char data = ELFDATA2MSB;
    static constexpr std::uint16_t machine = EM_PPC;
    static constexpr ByteOrder order = ByteOrder::big;
    static constexpr unsigned pointer_size = 4;
    static constexpr std::uint64_t symbol_size = 16;
    static constexpr std::uint64_t rela_size = 12;
    static constexpr std::uint32_t address_high = R_PPC_ADDR16_HA;
    static constexpr std::uint32_t address_low = R_PPC_ADDR16_LO;
    static constexpr std::uint32_t address_word = R_PPC_ADDR32;
};
static_assert(sizeof(Elf32_Sym) == Ppc32::symbol_size);
static_assert(sizeof(Elf32_Rela) == Ppc32::rela_size);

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
    void word(std::uint32_t w) { put_uint(code_.bytes, w, 4, Ppc32::order); }

    // One access to `var`: two instructions, two relocation entries.
    void access(std::uint32_t load_or_store, const std::string& var) {
        relocate(Ppc32::address_high, var);
        word(lis_r9);
        relocate(Ppc32::address_low, var);
        word(load_or_store);
    }

    void constant(std::int32_t k) {
        if (k >= -0x8000 && k < 0x8000) {
            word(li_r10 | (static_cast<std::uint32_t>(k) & 0xffff));
        } else {
            word(lis_r10 | (static_cast<std::uint32_t>(k) >> 16));
            word(ori_r10 | (static_cast<std::uint32_t>(k) & 0xffff));
        }
    }

    Code finish() { return std::move(code_); }

private:
    void relocate(std::uint32_t type, const std::string& var) {
        code_.relocations.push_back({code_.bytes.size() + immediate_offset, type, var, 0});
    }

    Code code_;
};

Code encode_foo(const Module& module) {
    Encoder e;
    for (std::uint32_t w : prologue) e.word(w);
    for (const Assignment& a : module.chain) {
        if (const auto* v = std::get_if<Variable>(&a.source))
            e.access(lwz_r10_r9, v->name);
        else
            e.constant(std::get<std::int32_t>(a.source));
        e.access(stw_r10_r9, a.target);
    }
    for (std::uint32_t w : epilogue) e.word(w);
    return e.finish();
}

}  // namespace

ObjectPlan build_ppc32(const Module& module) {
    using T = Ppc32;
    const Code code = encode_foo(module);
    ObjectPlan o;
    o.header = {T::elf_class, T::data, T::machine};
    o.sections = shared_sections(module, code,
                                 {.data_align = 1,
                                  .rela_align = 4,
                                  .rela_size = T::rela_size,
                                  .ksymtab_align = 4,
                                  .pointer_size = T::pointer_size,
                                  .record_relocation = T::address_word});
    o.sections.push_back(progbits(".comment", 0, 1, comment_bytes()));
    o.sections.push_back(progbits(".note.GNU-stack", 0, 1, {}));
    o.sections.push_back(string_table(".shstrtab", Contents::section_names));
    o.sections.push_back(symbol_table(4, T::symbol_size));
    o.sections.push_back(string_table(".strtab", Contents::symbol_names));
    o.symbols = module_symbols(module, code.bytes.size(), {".note.GNU-stack", ".comment"});
    return o;
}

}  // namespace fixturegen
