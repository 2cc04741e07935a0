// The writer works in the phases of a linker's output pass: resolve every
// name the plan uses into an index, build the two string tables, hand the
// section contents to libelf, then fill in the section and file headers.
// Sizes are never given: libelf takes them from the contents.

#include "fixturegen/elf_writer.h"

#include <gelf.h>
#include <libelf.h>

#include <map>
#include <memory>

#include "toolbox/printable.h"

namespace fixturegen {

namespace {

using toolbox::failure;
using toolbox::printable;
using toolbox::Result;

using Bytes = std::vector<unsigned char>;

// Indices, string-table offsets and tables derived from the plan's names.
struct Resolved {
    // Each per-section table is indexed like plan.sections, whose slots match the ELF section
    // indices. Slot 0 belongs to the null section and stays 0.
    std::vector<std::size_t> link;  // per section
    std::vector<std::size_t> info;  // per section
    std::vector<std::uint32_t> sh_name;
    // Indexed like plan.symbols, as is st_shndx; both grow by one entry per symbol in resolve.
    std::vector<std::uint32_t> st_name;
    std::vector<std::uint16_t> st_shndx;
    std::vector<std::vector<std::size_t>> relocation_symbols;  // per section, per entry
    // Index of the first symbol that is not local, or the number of symbols when all are local. It
    // becomes sh_info of the symbol table.
    std::size_t local_count = 0;
    Bytes section_names;
    Bytes symbol_names;
};

// Appends `text` with its terminating NUL and returns the offset where it starts. Offset 0 always
// holds a lone NUL, which serves as the empty name. Adding ".text" to an empty table returns 1 and
// leaves 7 bytes, so the next name gets offset 7. Equal strings are stored again, not shared.
std::uint32_t add_string(Bytes& table, const std::string& text) {
    if (table.empty()) table.push_back(0);
    if (text.empty()) return 0;
    auto offset = static_cast<std::uint32_t>(table.size());
    table.insert(table.end(), text.begin(), text.end());
    table.push_back(0);
    return offset;
}

// Fills `resolved` from the plan, or reports the first name or rule that fails, leaving it half
// filled. Sections go first, then symbols, then relocations, because each step looks names up in
// the maps the earlier ones built.
Result<void> resolve(const ObjectPlan& plan, Resolved& resolved) {
    std::map<std::string, std::size_t> section_index;
    // Starts at 1 because slot 0 stands for the null section, which libelf makes itself. The whole
    // map is built before any lookup, so a section may link to one that comes later in the plan.
    for (std::size_t i = 1; i < plan.sections.size(); ++i) {
        if (!section_index.emplace(plan.sections[i].name, i).second)
            return failure("section '" + plan.sections[i].name + "' appears twice");
    }
    // Looks up a section by name; `who` starts the error message. `index` is written only on
    // success, so a caller's default survives a failure.
    const auto section = [&](const std::string& name, const std::string& who,
                             std::size_t& index) -> Result<void> {
        const auto found = section_index.find(name);
        if (found == section_index.end())
            return failure(who + " refers to unknown section '" + name + "'");
        index = found->second;
        return {};
    };

    // Zero is SHN_UNDEF, so a section that names no link or info needs no further step.
    resolved.link.assign(plan.sections.size(), 0);
    resolved.info.assign(plan.sections.size(), 0);
    resolved.sh_name.assign(plan.sections.size(), 0);
    for (std::size_t i = 1; i < plan.sections.size(); ++i) {
        const Section& entry = plan.sections[i];
        resolved.sh_name[i] = add_string(resolved.section_names, entry.name);
        const std::string who = "section '" + entry.name + "'";
        if (!entry.link.empty()) {
            if (Result<void> found = section(entry.link, who, resolved.link[i]); !found)
                return found;
        }
        if (!entry.info.empty()) {
            if (Result<void> found = section(entry.info, who, resolved.info[i]); !found)
                return found;
        }
    }

    std::map<std::string, std::size_t> symbol_index;
    std::map<std::string, std::size_t> section_symbol_index;
    // The symbol count stands for "no global seen yet". With five symbols bound local, local,
    // global, weak, global, it drops from 5 to 2 at index 2 and stays there.
    resolved.local_count = plan.symbols.size();
    for (std::size_t i = 0; i < plan.symbols.size(); ++i) {
        const Symbol& symbol = plan.symbols[i];
        const std::string who =
            i == 0 ? "the null symbol"
                   : "symbol " + std::to_string(i) + " '" + printable(symbol.name) + "'";
        // ELF wants all local symbols ahead of the others, since sh_info marks a single boundary.
        // In the example of a boundary at 2, a local symbol at index 3 fails here because 2 < 3.
        if (symbol.binding == STB_LOCAL && resolved.local_count < i)
            return failure(who + " is local but follows a global symbol");
        if (symbol.binding != STB_LOCAL && resolved.local_count == plan.symbols.size())
            resolved.local_count = i;
        // Runs for unnamed symbols too, which get offset 0, so st_name stays in step with the
        // plan's symbol indices.
        resolved.st_name.push_back(add_string(resolved.symbol_names, symbol.name));
        std::size_t shndx = SHN_UNDEF;
        switch (symbol.place) {
            case Place::undefined:
                break;
            case Place::absolute:
                shndx = SHN_ABS;
                break;
            case Place::common:
                shndx = SHN_COMMON;
                break;
            case Place::section:
                if (Result<void> found = section(symbol.section, who, shndx); !found) return found;
                break;
        }
        // SHN_ABS (0xfff1) and SHN_COMMON (0xfff2) are reserved 16-bit values and pass through the
        // cast unchanged.
        resolved.st_shndx.push_back(static_cast<std::uint16_t>(shndx));
        // A FILE symbol names no variable, so a variable may share its name.
        if (symbol.type == STT_SECTION)
            section_symbol_index.emplace(symbol.section, i);
        else if (symbol.type != STT_FILE && !symbol.name.empty() &&
                 !symbol_index.emplace(symbol.name, i).second)
            return failure(who + " is defined twice");
    }

    // One inner list per section, empty where nothing is relocated, so add_relocations can index
    // it by section and entry.
    resolved.relocation_symbols.resize(plan.sections.size());
    for (std::size_t i = 1; i < plan.sections.size(); ++i) {
        const Section& patched = plan.sections[i];
        for (std::size_t entry = 0; entry < patched.relocations.size(); ++entry) {
            const Relocation& relocation = patched.relocations[entry];
            // A REL entry has no addend field, so a nonzero addend is refused here rather than
            // silently dropped when the entry is stored.
            if (patched.type == SHT_REL && relocation.addend != 0)
                return failure("relocation " + std::to_string(entry) + " of section '" +
                               patched.name + "' has addend " + std::to_string(relocation.addend) +
                               ", which a REL entry cannot hold");
            // A relocation names a symbol, or a section to go through its section symbol.
            const auto named = symbol_index.find(relocation.symbol);
            // Both maps are searched, but a named symbol wins over a section of the same name.
            // Where a section has several section symbols, the first one is used.
            const auto by_section = section_symbol_index.find(relocation.symbol);
            if (named != symbol_index.end())
                resolved.relocation_symbols[i].push_back(named->second);
            else if (by_section != section_symbol_index.end())
                resolved.relocation_symbols[i].push_back(by_section->second);
            else
                return failure("relocation " + std::to_string(entry) + " of section '" +
                               patched.name + "' refers to unknown symbol '" + relocation.symbol +
                               "'");
        }
    }
    // Adding an empty string gives a table its leading NUL even if nothing was added before, and
    // changes nothing otherwise.
    add_string(resolved.symbol_names, {});
    add_string(resolved.section_names, {});
    return {};
}

// elf_end frees the libelf descriptor but does not close the file descriptor, which stays with the
// caller of write_object.
struct ElfCloser {
    void operator()(Elf* elf) const { elf_end(elf); }
};
using ElfPtr = std::unique_ptr<Elf, ElfCloser>;

// Writes one ObjectPlan into an open libelf descriptor.
class Emitter {
public:
    // Keeps references only, so the plan, the resolved tables and the path must outlive the
    // Emitter.
    Emitter(Elf* elf, const ObjectPlan& plan, const Resolved& resolved, const std::string& path)
        : elf_(elf), plan_(plan), resolved_(resolved), path_(path) {}

    // The ELF header has to exist before sections can be added. Nothing reaches the file until
    // elf_update, which lays out the sections, converts the data and writes it all.
    Result<void> run() {
        if (!gelf_newehdr(elf_, plan_.header.elf_class)) return failed("create the ELF header");
        // A section needs at most one table buffer, so this capacity is never exceeded and the
        // references table_buffer hands out stay valid.
        buffers_.reserve(plan_.sections.size());
        for (std::size_t i = 1; i < plan_.sections.size(); ++i) {
            // Sections are created in plan order, so libelf numbers them as the plan does. The
            // indices in `resolved_` depend on this.
            Elf_Scn* scn = elf_newscn(elf_);
            if (!scn) return failed("create section '" + plan_.sections[i].name + "'");
            if (Result<void> added = add_contents(scn, i); !added) return added;
            if (Result<void> set = set_section_header(scn, i); !set) return set;
        }
        if (Result<void> set = set_file_header(); !set) return set;
        if (elf_update(elf_, ELF_C_WRITE) < 0) return failed("write the file");
        return {};
    }

private:
    // elf_errmsg(-1) describes the latest libelf error, so this must be called before any further
    // libelf call.
    toolbox::Failure failed(const std::string& action) const {
        return failure("cannot " + action + " of " + printable(path_) + ": " + elf_errmsg(-1));
    }

    // Attaches `bytes` to the section without copying them. They must stay alive and in place
    // until elf_update has run, which is why callers pass only storage held by the plan, by
    // `resolved_` or by `buffers_`.
    Result<void> add_data(Elf_Scn* scn, std::size_t i, const Bytes& bytes, Elf_Type type) {
        Elf_Data* data = elf_newdata(scn);
        if (!data) return failed("add the contents of section '" + plan_.sections[i].name + "'");
        // libelf reads d_buf only, during elf_update.
        data->d_buf = const_cast<unsigned char*>(bytes.data());
        data->d_size = bytes.size();
        // The type decides the conversion: ELF_T_BYTE goes out as it is, while symbols and
        // relocations are turned into the file's byte order.
        data->d_type = type;
        data->d_align = plan_.sections[i].align;
        data->d_off = 0;
        data->d_version = EV_CURRENT;
        return {};
    }

    // Makes a zeroed buffer for `count` entries, sized for the file's class. Three symbols take 72
    // bytes in a 64-bit file (24 each) and 48 in a 32-bit one (16 each).
    Bytes& table_buffer(Elf_Type type, std::size_t count) {
        buffers_.emplace_back(count * gelf_fsize(elf_, type, 1, EV_CURRENT));
        return buffers_.back();
    }

    // The entry type of a table section, ELF_T_BYTE for any other.
    Elf_Type entry_type(std::size_t i) const {
        const Section& section = plan_.sections[i];
        if (section.contents == Contents::symbols) return ELF_T_SYM;
        if (section.contents == Contents::relocations)
            return section.type == SHT_REL ? ELF_T_REL : ELF_T_RELA;
        return ELF_T_BYTE;
    }

    // Picks the source of a section's data. The two string tables are complete by now, since
    // resolve ran before the Emitter was made.
    Result<void> add_contents(Elf_Scn* scn, std::size_t i) {
        const Section& section = plan_.sections[i];
        switch (section.contents) {
            // Such a section gets no data descriptor, only the header that run sets next.
            case Contents::none:
                return {};
            case Contents::bytes:
                return add_data(scn, i, section.bytes, ELF_T_BYTE);
            case Contents::section_names:
                return add_data(scn, i, resolved_.section_names, ELF_T_BYTE);
            case Contents::symbol_names:
                return add_data(scn, i, resolved_.symbol_names, ELF_T_BYTE);
            case Contents::relocations:
                return add_relocations(scn, i);
            case Contents::symbols:
                return add_symbols(scn, i);
        }
        return {};
    }

    // Attaches the zeroed buffer first and fills it afterwards, because the gelf_update calls
    // store entries by index into data that already belongs to a section.
    Result<void> add_relocations(Elf_Scn* scn, std::size_t i) {
        const Section& section = plan_.sections[i];
        const Elf_Type type = entry_type(i);
        if (Result<void> added =
                add_data(scn, i, table_buffer(type, section.relocations.size()), type);
            !added)
            return added;
        // A null second argument asks for the section's first data descriptor, the one add_data
        // has just made.
        Elf_Data* data = elf_getdata(scn, nullptr);
        for (std::size_t entry = 0; entry < section.relocations.size(); ++entry) {
            const Relocation& relocation = section.relocations[entry];
            // The symbol index goes in the upper 32 bits and the type in the lower: symbol 5 with
            // type 2 gives 0x500000002. For a 32-bit file libelf repacks this as 0x502 when it
            // stores the entry.
            const GElf_Xword info =
                GELF_R_INFO(resolved_.relocation_symbols[i][entry], relocation.type);
            const int index = static_cast<int>(entry);
            bool stored;
            // The addend is left out here without loss, because resolve has already refused a
            // nonzero one.
            if (type == ELF_T_REL) {
                GElf_Rel rel{relocation.offset, info};
                stored = gelf_update_rel(data, index, &rel);
            } else {
                GElf_Rela rela{relocation.offset, info, relocation.addend};
                stored = gelf_update_rela(data, index, &rela);
            }
            if (!stored)
                return failed("store relocation " + std::to_string(entry) + " of section '" +
                              section.name + "'");
        }
        return {};
    }

    // Stores the symbols in plan order, the null symbol at index 0 included, so the symbol indices
    // in relocations and the local count hold for the finished table.
    Result<void> add_symbols(Elf_Scn* scn, std::size_t i) {
        if (Result<void> added =
                add_data(scn, i, table_buffer(ELF_T_SYM, plan_.symbols.size()), ELF_T_SYM);
            !added)
            return added;
        Elf_Data* data = elf_getdata(scn, nullptr);
        for (std::size_t index = 0; index < plan_.symbols.size(); ++index) {
            const Symbol& symbol = plan_.symbols[index];
            GElf_Sym sym{};
            sym.st_name = resolved_.st_name[index];
            // Binding takes the high four bits and type the low four: a global function, 1 and 2,
            // gives 0x12.
            sym.st_info = GELF_ST_INFO(symbol.binding, symbol.type);
            sym.st_other = STV_DEFAULT;
            sym.st_shndx = resolved_.st_shndx[index];
            sym.st_value = symbol.value;
            sym.st_size = symbol.size;
            if (!gelf_update_sym(data, static_cast<int>(index), &sym))
                return failed("store symbol " + std::to_string(index) + " '" + symbol.name + "'");
        }
        return {};
    }

    // Reads the header, changes the fields the plan decides and stores it back. Offset and size
    // are left for elf_update to work out.
    Result<void> set_section_header(Elf_Scn* scn, std::size_t i) {
        const Section& section = plan_.sections[i];
        GElf_Shdr shdr;
        if (!gelf_getshdr(scn, &shdr))
            return failed("read the header of section '" + section.name + "'");
        shdr.sh_name = resolved_.sh_name[i];
        shdr.sh_type = section.type;
        shdr.sh_flags = section.flags;
        shdr.sh_addralign = section.align;
        const Elf_Type type = entry_type(i);
        // Only tables of fixed-size entries give an entry size, for example 24 for 64-bit symbols;
        // zero means there is none.
        shdr.sh_entsize = type == ELF_T_BYTE ? 0 : gelf_fsize(elf_, type, 1, EV_CURRENT);
        shdr.sh_link = static_cast<GElf_Word>(resolved_.link[i]);
        // For the symbol table sh_info is the index of the first symbol that is not local, and
        // this takes precedence over an info section named in the plan.
        shdr.sh_info = static_cast<GElf_Word>(
            section.contents == Contents::symbols ? resolved_.local_count : resolved_.info[i]);
        if (!gelf_update_shdr(scn, &shdr))
            return failed("store the header of section '" + section.name + "'");
        return {};
    }

    Result<void> set_file_header() {
        GElf_Ehdr ehdr;
        if (!gelf_getehdr(elf_, &ehdr)) return failed("read the ELF header");
        ehdr.e_ident[EI_CLASS] = plan_.header.elf_class;
        // elf_update takes the byte order it converts to from this field, so it must be set before
        // the file is written.
        ehdr.e_ident[EI_DATA] = plan_.header.data;
        ehdr.e_ident[EI_VERSION] = EV_CURRENT;
        ehdr.e_ident[EI_OSABI] = ELFOSABI_SYSV;
        ehdr.e_ident[EI_ABIVERSION] = 0;
        ehdr.e_type = ET_REL;
        ehdr.e_machine = plan_.header.machine;
        ehdr.e_version = EV_CURRENT;
        ehdr.e_flags = plan_.header.flags;
        ehdr.e_shstrndx = static_cast<GElf_Half>(shstrtab_index());
        if (!gelf_update_ehdr(elf_, &ehdr)) return failed("store the ELF header");
        return {};
    }

    // Index of the first section holding the section names. SHN_UNDEF tells readers that the file
    // has no such table.
    std::size_t shstrtab_index() const {
        for (std::size_t i = 1; i < plan_.sections.size(); ++i) {
            if (plan_.sections[i].contents == Contents::section_names) return i;
        }
        return SHN_UNDEF;
    }

    Elf* elf_;
    const ObjectPlan& plan_;
    const Resolved& resolved_;
    const std::string& path_;
    // Owns the symbol and relocation tables that libelf points into until elf_update is done.
    std::vector<Bytes> buffers_;
};

}  // namespace

// libelf requires this version handshake before elf_begin; EV_NONE means the library does not know
// the version these headers ask for.
Result<void> init_libelf() {
    if (elf_version(EV_CURRENT) == EV_NONE)
        return failure(std::string("libelf is out of date: ") + elf_errmsg(-1));
    return {};
}

// Resolves the names before libelf starts, so a plan with a bad name fails with nothing written to
// `fd`. `resolved` is declared ahead of `elf` and so outlives the descriptor that borrows its
// string tables.
Result<void> write_object(const ObjectPlan& plan, int fd, const std::string& path) {
    Resolved resolved;
    // resolve does not know the path, so it is put in front here; the Emitter's messages already
    // contain it.
    if (Result<void> found = resolve(plan, resolved); !found)
        return failure(printable(path) + ": " + found.error());
    ElfPtr elf(elf_begin(fd, ELF_C_WRITE, nullptr));
    if (!elf) return failure("cannot start writing " + printable(path) + ": " + elf_errmsg(-1));
    return Emitter(elf.get(), plan, resolved, path).run();
}

}  // namespace fixturegen
