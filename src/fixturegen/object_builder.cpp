/*
 * Turns one module into the plan of one target's object, with names where the file will have
 * indices. The target encodes foo first; its bytes and relocations then become sections in a fixed
 * order, the optional ones depending on the module's exports and on whether the target encodes
 * unwind data. The symbols are made last, since they need foo's size and the names of the sections
 * added on the way.
 */
#include "fixturegen/object_builder.h"

#include <elf.h>

#include "fixturegen/object_parts.h"

namespace fixturegen {

// Sections: the null entry, .text and its relocations, .data, .bss; in a
// module that exports, __ksymtab and its relocations; where the target has
// unwind data, .eh_frame and its relocations; .comment and .note.GNU-stack
// in the target's order; then the string and symbol tables.
ObjectPlan build_object(const Module& module, const Target& target) {
    const Code code = target.encode_foo(module);
    ObjectPlan plan;
    plan.header = {target.elf_class, target.data, target.machine, target.flags};
    std::vector<Section>& sections = plan.sections;
    sections.push_back(null_section());
    // The bytes are copied, not moved: the size of the code is read twice more below, for the
    // unwind data and for foo's symbol.
    sections.push_back(progbits(".text", SHF_ALLOC | SHF_EXECINSTR, 4, code.bytes));
    sections.push_back(relocation_section(target, ".text", code.relocations));
    sections.push_back(progbits(".data", SHF_ALLOC | SHF_WRITE, target.data_align, {}));
    sections.push_back(nobits(".bss", SHF_ALLOC | SHF_WRITE, target.data_align));
    if (!module.exports.empty()) {
        Code records = export_records(module, target);
        sections.push_back(
            progbits("__ksymtab", SHF_ALLOC, target.ksymtab_align, std::move(records.bytes)));
        sections.push_back(relocation_section(target, "__ksymtab", std::move(records.relocations)));
    }
    std::vector<std::string> later_section_symbols;
    if (target.encode_unwind) {
        Code unwind = target.encode_unwind(code.bytes.size());
        sections.push_back(
            progbits(".eh_frame", SHF_ALLOC, word_align(target), std::move(unwind.bytes)));
        sections.push_back(relocation_section(target, ".eh_frame", std::move(unwind.relocations)));
        later_section_symbols.push_back(".eh_frame");
    }
    // These two symbols keep this order whatever the target's trailer order is: that choice moves
    // the sections, not their symbols.
    later_section_symbols.push_back(".note.GNU-stack");
    later_section_symbols.push_back(".comment");
    Section comment = progbits(".comment", 0, 1, comment_bytes());
    Section note = progbits(".note.GNU-stack", 0, 1, {});
    if (target.trailer_order == TrailerOrder::comment_then_note) {
        sections.push_back(std::move(comment));
        sections.push_back(std::move(note));
    } else {
        sections.push_back(std::move(note));
        sections.push_back(std::move(comment));
    }
    sections.push_back(string_table(".shstrtab", Contents::section_names));
    sections.push_back(symbol_table(target));
    sections.push_back(string_table(".strtab", Contents::symbol_names));
    plan.symbols = module_symbols(module, code.bytes.size(), later_section_symbols);
    return plan;
}

}  // namespace fixturegen
