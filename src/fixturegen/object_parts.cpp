#include "fixturegen/object_parts.h"

#include "pathrelay_version.h"

#include <elf.h>

namespace fixturegen {

Section null_section() { return Section{}; }

Section progbits(std::string name, std::uint64_t flags, std::uint64_t align, Bytes bytes) {
    Section section;
    section.name = std::move(name);
    section.type = SHT_PROGBITS;
    section.flags = flags;
    section.align = align;
    // Decided before the next line moves the bytes away. A section without bytes, as .data is in
    // build_object, counts as having no contents.
    section.contents = bytes.empty() ? Contents::none : Contents::bytes;
    section.bytes = std::move(bytes);
    return section;
}

Section nobits(std::string name, std::uint64_t flags, std::uint64_t align) {
    Section section;
    section.name = std::move(name);
    section.type = SHT_NOBITS;
    section.flags = flags;
    section.align = align;
    return section;
}

std::uint64_t word_align(const Target& target) { return target.elf_class == ELFCLASS64 ? 8 : 4; }

Section relocation_section(const Target& target, std::string patched,
                           std::vector<Relocation> relocations) {
    const bool rela = target.relocation_form == RelocationForm::rela;
    Section section;
    // `.text` gives `.rela.text`, and `__ksymtab` gives `.rela__ksymtab`. The name is built before
    // `patched` is moved into `info`.
    section.name = (rela ? ".rela" : ".rel") + patched;
    section.type = rela ? SHT_RELA : SHT_REL;
    section.align = word_align(target);
    section.contents = Contents::relocations;
    section.relocations = std::move(relocations);
    section.link = ".symtab";
    section.info = std::move(patched);
    return section;
}

Section string_table(std::string name, Contents which) {
    Section section;
    section.name = std::move(name);
    section.type = SHT_STRTAB;
    section.align = 1;
    section.contents = which;
    return section;
}

Section symbol_table(const Target& target) {
    Section section;
    section.name = ".symtab";
    section.type = SHT_SYMTAB;
    section.align = word_align(target);
    section.contents = Contents::symbols;
    section.link = ".strtab";
    return section;
}

Bytes comment_bytes() {
    // With braces this is one zero byte, the leading NUL, and not a count of zero.
    Bytes out{0};
    put_bytes(out, "fixturegen " PATHRELAY_VERSION);
    out.push_back(0);
    return out;
}

Code export_records(const Module& module, const Target& target) {
    Code records;
    for (const std::string& name : module.exports) {
        const std::uint64_t start = records.bytes.size();
        records.relocations.push_back({start, target.absolute_word, name, 0});
        // The address slot stays zero: the relocation alone says what it holds.
        records.bytes.resize(start + target.pointer_size, 0);
        put_bytes(records.bytes, name);
        // Fills the record up with zeros, the first of which ends the name. A name too long for
        // the record would be cut here, so the parser refuses it in check_record_names.
        records.bytes.resize(start + record_size, 0);
    }
    return records;
}

namespace {

Symbol local(unsigned char type, Place place, std::string section, std::string name = {}) {
    Symbol symbol;
    symbol.name = std::move(name);
    symbol.type = type;
    symbol.binding = STB_LOCAL;
    symbol.place = place;
    symbol.section = std::move(section);
    return symbol;
}

Symbol section_symbol(const std::string& section) {
    return local(STT_SECTION, Place::section, section);
}

}  // namespace

std::vector<Symbol> module_symbols(const Module& module, std::uint64_t foo_size,
                                   const std::vector<std::string>& later_section_symbols) {
    std::vector<Symbol> symbols;
    symbols.push_back(local(STT_NOTYPE, Place::undefined, {}));
    symbols.push_back(local(STT_FILE, Place::absolute, {}, module.source_file));
    for (const char* section : {".text", ".data", ".bss"}) {
        symbols.push_back(section_symbol(section));
    }
    Symbol foo = local(STT_FUNC, Place::section, ".text", "foo");
    foo.size = foo_size;
    symbols.push_back(foo);
    if (!module.exports.empty()) symbols.push_back(section_symbol("__ksymtab"));
    for (const std::string& section : later_section_symbols) {
        symbols.push_back(section_symbol(section));
    }

    for (ModuleVariable& variable : referenced_variables(module)) {
        Symbol var;
        var.name = std::move(variable.name);
        var.binding = STB_GLOBAL;
        if (variable.exported) {
            // A common symbol: no storage here; the value is its alignment.
            var.type = STT_OBJECT;
            var.place = Place::common;
            var.value = 4;
            var.size = 4;
        } else {
            var.type = STT_NOTYPE;
            var.place = Place::undefined;
        }
        symbols.push_back(var);
    }
    for (std::size_t index = 0; index < module.exports.size(); ++index) {
        Symbol record;
        record.name = std::string(record_prefix) + module.exports[index];
        record.type = STT_OBJECT;
        record.binding = STB_GLOBAL;
        record.place = Place::section;
        record.section = "__ksymtab";
        record.value = index * record_size;
        record.size = record_size;
        symbols.push_back(record);
    }
    return symbols;
}

}  // namespace fixturegen
