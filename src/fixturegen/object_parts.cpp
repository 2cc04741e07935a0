#include "object_parts.h"

#include "pathrelay_version.h"

#include <elf.h>

namespace fixturegen {

Section null_section() { return Section{}; }

Section progbits(std::string name, std::uint64_t flags, std::uint64_t align, Bytes bytes) {
    Section s;
    s.name = std::move(name);
    s.type = SHT_PROGBITS;
    s.flags = flags;
    s.align = align;
    s.contents = bytes.empty() ? Contents::none : Contents::bytes;
    s.bytes = std::move(bytes);
    return s;
}

Section nobits(std::string name, std::uint64_t flags, std::uint64_t align) {
    Section s;
    s.name = std::move(name);
    s.type = SHT_NOBITS;
    s.flags = flags;
    s.align = align;
    return s;
}

Section relocation_section(std::string name, std::uint64_t align, std::uint64_t entsize,
                           std::string patched, std::vector<Relocation> relocations) {
    Section s;
    s.name = std::move(name);
    s.type = SHT_RELA;
    s.align = align;
    s.entsize = entsize;
    s.contents = Contents::relocations;
    s.relocations = std::move(relocations);
    s.link = ".symtab";
    s.info = std::move(patched);
    return s;
}

Section string_table(std::string name, Contents which) {
    Section s;
    s.name = std::move(name);
    s.type = SHT_STRTAB;
    s.align = 1;
    s.contents = which;
    return s;
}

Section symbol_table(std::uint64_t align, std::uint64_t entsize) {
    Section s;
    s.name = ".symtab";
    s.type = SHT_SYMTAB;
    s.align = align;
    s.entsize = entsize;
    s.contents = Contents::symbols;
    s.link = ".strtab";
    return s;
}

Bytes comment_bytes() {
    Bytes out{0};
    put_bytes(out, "fixturegen " PATHRELAY_VERSION);
    out.push_back(0);
    return out;
}

ExportRecords export_records(const Module& module, unsigned pointer_size,
                             std::uint32_t reloc_type) {
    ExportRecords records;
    for (const std::string& name : module.exports) {
        Relocation address;
        address.offset = records.bytes.size();
        address.type = reloc_type;
        address.symbol = name;
        records.relocations.push_back(address);
        // The address slot stays zero: the relocation alone says what it holds.
        records.bytes.resize(records.bytes.size() + pointer_size, 0);
        put_bytes(records.bytes, name);
        records.bytes.resize(address.offset + record_size, 0);
    }
    return records;
}

std::vector<Section> shared_sections(const Module& module, const Code& code,
                                     const SharedLayout& layout) {
    std::vector<Section> sections{
        null_section(),
        progbits(".text", SHF_ALLOC | SHF_EXECINSTR, 4, code.bytes),
        relocation_section(".rela.text", layout.rela_align, layout.rela_size, ".text",
                           code.relocations),
        progbits(".data", SHF_ALLOC | SHF_WRITE, layout.data_align, {}),
        nobits(".bss", SHF_ALLOC | SHF_WRITE, layout.data_align),
    };
    if (!module.exports.empty()) {
        ExportRecords records =
            export_records(module, layout.pointer_size, layout.record_relocation);
        sections.push_back(
            progbits("__ksymtab", SHF_ALLOC, layout.ksymtab_align, std::move(records.bytes)));
        sections.push_back(relocation_section(".rela__ksymtab", layout.rela_align, layout.rela_size,
                                              "__ksymtab", std::move(records.relocations)));
    }
    return sections;
}

namespace {

Symbol local(unsigned char type, Place place, std::string section, std::string name = {}) {
    Symbol s;
    s.name = std::move(name);
    s.type = type;
    s.binding = STB_LOCAL;
    s.place = place;
    s.section = std::move(section);
    return s;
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
    for (const char* s : {".text", ".data", ".bss"}) symbols.push_back(section_symbol(s));
    Symbol foo = local(STT_FUNC, Place::section, ".text", "foo");
    foo.size = foo_size;
    symbols.push_back(foo);
    if (!module.exports.empty()) symbols.push_back(section_symbol("__ksymtab"));
    for (const std::string& s : later_section_symbols) symbols.push_back(section_symbol(s));

    for (const std::string& name : referenced_variables(module)) {
        Symbol var;
        var.name = name;
        var.binding = STB_GLOBAL;
        if (is_exported(module, name)) {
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
    for (std::size_t k = 0; k < module.exports.size(); ++k) {
        Symbol record;
        record.name = std::string(record_prefix) + module.exports[k];
        record.type = STT_OBJECT;
        record.binding = STB_GLOBAL;
        record.place = Place::section;
        record.section = "__ksymtab";
        record.value = k * record_size;
        record.size = record_size;
        symbols.push_back(record);
    }
    return symbols;
}

}  // namespace fixturegen
