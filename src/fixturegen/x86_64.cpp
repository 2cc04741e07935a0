// x86-64, System V psABI, small code model.
//
// foo pushes the caller's %rbp and makes %rsp its frame pointer; `pop` and
// `ret` undo that. Data is reached through one RIP-relative instruction per
// access: the 32-bit displacement (R_X86_64_PC32) is relative to the end of
// the instruction, so the addend is minus the bytes that follow the
// displacement. The psABI numbers the DWARF registers 6 (%rbp), 7 (%rsp)
// and 16 (return address), and `.eh_frame` describes the frame set-up in
// those terms. RELA relocations.
//
// The rule for a chain: a constant is stored as an immediate wherever it is
// passed on; a value read from a variable is loaded into %eax once and
// stored from there for as long as %eax holds it.

#include <elf.h>

#include <array>
#include <map>
#include <optional>

#include "fixturegen/module.h"
#include "fixturegen/target.h"

namespace fixturegen {

namespace {
Code encode_foo(const Module& module);
Code eh_frame(std::uint64_t foo_size);
}  // namespace

extern constexpr Target x86_64{
    .name = "x86_64",
    .elf_class = ELFCLASS64,
    .data = ELFDATA2LSB,
    .machine = EM_X86_64,
    .flags = 0,
    .pointer_size = 8,
    .relocation_form = RelocationForm::rela,
    .absolute_word = R_X86_64_64,
    .access = {.pc_relative = R_X86_64_PC32},
    .data_align = 4,
    .ksymtab_align = 32,  // not 8, although no field is wider
    .trailer_order = TrailerOrder::note_then_comment,
    .encode_foo = encode_foo,
    .encode_unwind = eh_frame,
};

namespace {

constexpr ByteOrder le = x86_64.byte_order();

constexpr std::array<unsigned char, 1> push_rbp{0x55};                 // push %rbp
constexpr std::array<unsigned char, 3> mov_rsp_rbp{0x48, 0x89, 0xe5};  // mov  %rsp,%rbp
constexpr std::array<unsigned char, 2> epilogue{
    0x5d,  // pop  %rbp
    0xc3,  // ret
};
static_assert(push_rbp.size() == 1 && mov_rsp_rbp.size() == 3 && epilogue.size() == 2);

// Opcode and ModRM of the RIP-relative accesses; disp32 follows, then any immediate.
constexpr std::array<unsigned char, 2> movl_imm_to_mem{0xc7, 0x05};  // movl $imm32,disp32(%rip)
constexpr std::array<unsigned char, 2> mov_mem_to_eax{0x8b, 0x05};   // mov  disp32(%rip),%eax
constexpr std::array<unsigned char, 2> mov_eax_to_mem{0x89, 0x05};   // mov  %eax,disp32(%rip)
static_assert(movl_imm_to_mem.size() == 2 && mov_mem_to_eax.size() == 2 &&
              mov_eax_to_mem.size() == 2);

// What a variable holds while foo runs: a constant, or what `origin` held
// when foo started.
struct Value {
    std::optional<std::int32_t> constant;
    std::string origin;
    bool operator==(const Value&) const = default;
};

class Encoder {
public:
    void bytes(const auto& added) {
        code_.bytes.insert(code_.bytes.end(), added.begin(), added.end());
    }

    void access(const std::array<unsigned char, 2>& opcode, const std::string& var,
                std::optional<std::int32_t> immediate = std::nullopt) {
        bytes(opcode);
        const std::int64_t after_displacement = immediate ? 4 : 0;
        code_.relocations.push_back(
            {code_.bytes.size(), x86_64.access.pc_relative, var, -4 - after_displacement});
        put_uint(code_.bytes, 0, 4, le);
        if (immediate) put_uint(code_.bytes, static_cast<std::uint32_t>(*immediate), 4, le);
    }

    Code finish() { return std::move(code_); }

private:
    Code code_;
};

Code encode_foo(const Module& module) {
    Encoder encoder;
    encoder.bytes(push_rbp);
    encoder.bytes(mov_rsp_rbp);
    std::map<std::string, Value> holds;
    std::optional<Value> eax;
    for (const Assignment& assignment : module.chain) {
        Value value;
        std::string source;
        if (const auto* variable = std::get_if<Variable>(&assignment.source)) {
            source = variable->name;
            const auto held = holds.find(source);
            value = held != holds.end() ? held->second : Value{std::nullopt, source};
        } else {
            value.constant = std::get<std::int32_t>(assignment.source);
        }
        if (value.constant) {
            encoder.access(movl_imm_to_mem, assignment.target, value.constant);
        } else {
            // `source` holds the value: it was written once, or not at all yet.
            if (eax != value) encoder.access(mov_mem_to_eax, source);
            eax = value;
            encoder.access(mov_eax_to_mem, assignment.target);
        }
        holds[assignment.target] = value;
    }
    encoder.bytes(epilogue);
    return encoder.finish();
}

// One CIE and one FDE covering foo, in the psABI's DWARF terms.
Code eh_frame(std::uint64_t foo_size) {
    Bytes frame;
    // CIE
    put_uint(frame, 20, 4, le);  // length
    put_uint(frame, 0, 4, le);   // CIE id
    frame.push_back(1);          // version
    frame.push_back(0);          // augmentation ""
    frame.push_back(1);          // code alignment factor (ULEB128 1)
    frame.push_back(0x78);       // data alignment factor (SLEB128 -8)
    frame.push_back(16);         // return address column
    constexpr std::array<unsigned char, 11> cie_instructions{
        0x0c,      7, 8,           // DW_CFA_def_cfa r7, 8
        0x80 | 16, 1,              // DW_CFA_offset r16 at cfa-8
        0,         0, 0, 0, 0, 0,  // DW_CFA_nop x6, to the CIE's length
    };
    frame.insert(frame.end(), cie_instructions.begin(), cie_instructions.end());
    // FDE
    put_uint(frame, 28, 4, le);            // length
    put_uint(frame, frame.size(), 4, le);  // CIE pointer: back from this field to the CIE
    put_uint(frame, 0, 8, le);             // start address, relocated
    put_uint(frame, foo_size, 8, le);      // address range
    // clang-format off
    constexpr std::array<unsigned char, 8> fde_instructions{
        0x40 | push_rbp.size(),     // DW_CFA_advance_loc past push %rbp
        0x0e, 16,                   // DW_CFA_def_cfa_offset 16
        0x80 | 6, 2,                // DW_CFA_offset r6 at cfa-16
        0x40 | mov_rsp_rbp.size(),  // DW_CFA_advance_loc past mov %rsp,%rbp
        0x0d, 6,                    // DW_CFA_def_cfa_register r6
    };
    // clang-format on
    frame.insert(frame.end(), fde_instructions.begin(), fde_instructions.end());
    constexpr std::uint64_t fde_start_offset = 32;
    return {std::move(frame), {{fde_start_offset, x86_64.absolute_word, ".text", 0}}};
}

}  // namespace

}  // namespace fixturegen
