// The writer works in the phases of a linker's output pass: resolve every
// name the plan uses into an index, build the two string tables, hand the
// section contents to libelf, then fill in the section and file headers.
// Sizes are never given: libelf takes them from the contents.

#include "fixturegen/elf_writer.h"

#include <gelf.h>
#include <libelf.h>

#include <map>
#include <memory>

#include "fixturegen/printable.h"

namespace fixturegen {

namespace {

using Bytes = std::vector<unsigned char>;

// Indices, string-table offsets and tables derived from the plan's names.
struct Resolved {
    std::vector<std::size_t> link;  // per section
    std::vector<std::size_t> info;  // per section
    std::vector<std::uint32_t> sh_name;
    std::vector<std::uint32_t> st_name;
    std::vector<std::uint16_t> st_shndx;
    std::vector<std::vector<std::size_t>> relocation_symbols;  // per section, per entry
    std::size_t local_count = 0;
    Bytes section_names;
    Bytes symbol_names;
};

std::uint32_t add_string(Bytes& table, const std::string& s) {
    if (table.empty()) table.push_back(0);
    if (s.empty()) return 0;
    auto offset = static_cast<std::uint32_t>(table.size());
    table.insert(table.end(), s.begin(), s.end());
    table.push_back(0);
    return offset;
}

std::optional<std::string> resolve(const ObjectPlan& plan, Resolved& r) {
    std::map<std::string, std::size_t> section_index;
    for (std::size_t i = 1; i < plan.sections.size(); ++i) {
        if (!section_index.emplace(plan.sections[i].name, i).second)
            return "section '" + plan.sections[i].name + "' appears twice";
    }
    auto section = [&](const std::string& name, const std::string& who,
                       std::size_t& index) -> std::optional<std::string> {
        auto it = section_index.find(name);
        if (it == section_index.end()) return who + " refers to unknown section '" + name + "'";
        index = it->second;
        return std::nullopt;
    };

    r.link.assign(plan.sections.size(), 0);
    r.info.assign(plan.sections.size(), 0);
    r.sh_name.assign(plan.sections.size(), 0);
    for (std::size_t i = 1; i < plan.sections.size(); ++i) {
        const Section& s = plan.sections[i];
        r.sh_name[i] = add_string(r.section_names, s.name);
        const std::string who = "section '" + s.name + "'";
        if (!s.link.empty())
            if (auto e = section(s.link, who, r.link[i])) return e;
        if (!s.info.empty())
            if (auto e = section(s.info, who, r.info[i])) return e;
    }

    std::map<std::string, std::size_t> symbol_index;
    std::map<std::string, std::size_t> section_symbol_index;
    r.local_count = plan.symbols.size();
    for (std::size_t i = 0; i < plan.symbols.size(); ++i) {
        const Symbol& sym = plan.symbols[i];
        const std::string who =
            i == 0 ? "the null symbol"
                   : "symbol " + std::to_string(i) + " '" + printable(sym.name) + "'";
        if (sym.binding == STB_LOCAL && r.local_count < i)
            return who + " is local but follows a global symbol";
        if (sym.binding != STB_LOCAL && r.local_count == plan.symbols.size()) r.local_count = i;
        r.st_name.push_back(add_string(r.symbol_names, sym.name));
        std::size_t shndx = SHN_UNDEF;
        switch (sym.place) {
            case Place::undefined:
                break;
            case Place::absolute:
                shndx = SHN_ABS;
                break;
            case Place::common:
                shndx = SHN_COMMON;
                break;
            case Place::section:
                if (auto e = section(sym.section, who, shndx)) return e;
                break;
        }
        r.st_shndx.push_back(static_cast<std::uint16_t>(shndx));
        // A FILE symbol names no variable, so a variable may share its name.
        if (sym.type == STT_SECTION)
            section_symbol_index.emplace(sym.section, i);
        else if (sym.type != STT_FILE && !sym.name.empty() &&
                 !symbol_index.emplace(sym.name, i).second)
            return who + " is defined twice";
    }

    r.relocation_symbols.resize(plan.sections.size());
    for (std::size_t i = 1; i < plan.sections.size(); ++i) {
        const Section& s = plan.sections[i];
        for (std::size_t k = 0; k < s.relocations.size(); ++k) {
            const std::string& name = s.relocations[k].symbol;
            if (s.type == SHT_REL && s.relocations[k].addend != 0)
                return "relocation " + std::to_string(k) + " of section '" + s.name +
                       "' has addend " + std::to_string(s.relocations[k].addend) +
                       ", which a REL entry cannot hold";
            // A relocation names a symbol, or a section to go through its section symbol.
            auto named = symbol_index.find(name);
            auto by_section = section_symbol_index.find(name);
            if (named != symbol_index.end())
                r.relocation_symbols[i].push_back(named->second);
            else if (by_section != section_symbol_index.end())
                r.relocation_symbols[i].push_back(by_section->second);
            else
                return "relocation " + std::to_string(k) + " of section '" + s.name +
                       "' refers to unknown symbol '" + name + "'";
        }
    }
    add_string(r.symbol_names, {});
    add_string(r.section_names, {});
    return std::nullopt;
}

struct ElfCloser {
    void operator()(Elf* elf) const { elf_end(elf); }
};
using ElfPtr = std::unique_ptr<Elf, ElfCloser>;

// Writes one ObjectPlan into an open libelf descriptor.
class Emitter {
public:
    Emitter(Elf* elf, const ObjectPlan& plan, const Resolved& r, const std::string& path)
        : elf_(elf), plan_(plan), r_(r), path_(path) {}

    std::optional<std::string> run() {
        if (!gelf_newehdr(elf_, plan_.header.elf_class)) return failed("create the ELF header");
        buffers_.reserve(plan_.sections.size());
        for (std::size_t i = 1; i < plan_.sections.size(); ++i) {
            Elf_Scn* scn = elf_newscn(elf_);
            if (!scn) return failed("create section '" + plan_.sections[i].name + "'");
            if (auto e = add_contents(scn, i)) return e;
            if (auto e = set_section_header(scn, i)) return e;
        }
        if (auto e = set_file_header()) return e;
        if (elf_update(elf_, ELF_C_WRITE) < 0) return failed("write the file");
        return std::nullopt;
    }

private:
    std::string failed(const std::string& action) const {
        return "cannot " + action + " of " + printable(path_) + ": " + elf_errmsg(-1);
    }

    std::optional<std::string> add_data(Elf_Scn* scn, std::size_t i, const Bytes& bytes,
                                        Elf_Type type) {
        Elf_Data* data = elf_newdata(scn);
        if (!data) return failed("add the contents of section '" + plan_.sections[i].name + "'");
        // libelf reads d_buf only, during elf_update.
        data->d_buf = const_cast<unsigned char*>(bytes.data());
        data->d_size = bytes.size();
        data->d_type = type;
        data->d_align = plan_.sections[i].align;
        data->d_off = 0;
        data->d_version = EV_CURRENT;
        return std::nullopt;
    }

    Bytes& table_buffer(Elf_Type type, std::size_t count) {
        buffers_.emplace_back(count * gelf_fsize(elf_, type, 1, EV_CURRENT));
        return buffers_.back();
    }

    // The entry type of a table section, ELF_T_BYTE for any other.
    Elf_Type entry_type(std::size_t i) const {
        const Section& s = plan_.sections[i];
        if (s.contents == Contents::symbols) return ELF_T_SYM;
        if (s.contents == Contents::relocations) return s.type == SHT_REL ? ELF_T_REL : ELF_T_RELA;
        return ELF_T_BYTE;
    }

    std::optional<std::string> add_contents(Elf_Scn* scn, std::size_t i) {
        const Section& s = plan_.sections[i];
        switch (s.contents) {
            case Contents::none:
                return std::nullopt;
            case Contents::bytes:
                return add_data(scn, i, s.bytes, ELF_T_BYTE);
            case Contents::section_names:
                return add_data(scn, i, r_.section_names, ELF_T_BYTE);
            case Contents::symbol_names:
                return add_data(scn, i, r_.symbol_names, ELF_T_BYTE);
            case Contents::relocations:
                return add_relocations(scn, i);
            case Contents::symbols:
                return add_symbols(scn, i);
        }
        return std::nullopt;
    }

    std::optional<std::string> add_relocations(Elf_Scn* scn, std::size_t i) {
        const Section& s = plan_.sections[i];
        const Elf_Type type = entry_type(i);
        if (auto e = add_data(scn, i, table_buffer(type, s.relocations.size()), type)) return e;
        Elf_Data* data = elf_getdata(scn, nullptr);
        for (std::size_t k = 0; k < s.relocations.size(); ++k) {
            const Relocation& rel = s.relocations[k];
            const GElf_Xword info = GELF_R_INFO(r_.relocation_symbols[i][k], rel.type);
            const int index = static_cast<int>(k);
            bool stored;
            if (type == ELF_T_REL) {
                GElf_Rel entry{rel.offset, info};
                stored = gelf_update_rel(data, index, &entry);
            } else {
                GElf_Rela entry{rel.offset, info, rel.addend};
                stored = gelf_update_rela(data, index, &entry);
            }
            if (!stored)
                return failed("store relocation " + std::to_string(k) + " of section '" + s.name +
                              "'");
        }
        return std::nullopt;
    }

    std::optional<std::string> add_symbols(Elf_Scn* scn, std::size_t i) {
        if (auto e = add_data(scn, i, table_buffer(ELF_T_SYM, plan_.symbols.size()), ELF_T_SYM))
            return e;
        Elf_Data* data = elf_getdata(scn, nullptr);
        for (std::size_t k = 0; k < plan_.symbols.size(); ++k) {
            const Symbol& sym = plan_.symbols[k];
            GElf_Sym out{};
            out.st_name = r_.st_name[k];
            out.st_info = GELF_ST_INFO(sym.binding, sym.type);
            out.st_other = STV_DEFAULT;
            out.st_shndx = r_.st_shndx[k];
            out.st_value = sym.value;
            out.st_size = sym.size;
            if (!gelf_update_sym(data, static_cast<int>(k), &out))
                return failed("store symbol " + std::to_string(k) + " '" + sym.name + "'");
        }
        return std::nullopt;
    }

    std::optional<std::string> set_section_header(Elf_Scn* scn, std::size_t i) {
        const Section& s = plan_.sections[i];
        GElf_Shdr shdr;
        if (!gelf_getshdr(scn, &shdr)) return failed("read the header of section '" + s.name + "'");
        shdr.sh_name = r_.sh_name[i];
        shdr.sh_type = s.type;
        shdr.sh_flags = s.flags;
        shdr.sh_addralign = s.align;
        const Elf_Type type = entry_type(i);
        shdr.sh_entsize = type == ELF_T_BYTE ? 0 : gelf_fsize(elf_, type, 1, EV_CURRENT);
        shdr.sh_link = static_cast<GElf_Word>(r_.link[i]);
        shdr.sh_info =
            static_cast<GElf_Word>(s.contents == Contents::symbols ? r_.local_count : r_.info[i]);
        if (!gelf_update_shdr(scn, &shdr))
            return failed("store the header of section '" + s.name + "'");
        return std::nullopt;
    }

    std::optional<std::string> set_file_header() {
        GElf_Ehdr ehdr;
        if (!gelf_getehdr(elf_, &ehdr)) return failed("read the ELF header");
        ehdr.e_ident[EI_CLASS] = plan_.header.elf_class;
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
        return std::nullopt;
    }

    std::size_t shstrtab_index() const {
        for (std::size_t i = 1; i < plan_.sections.size(); ++i)
            if (plan_.sections[i].contents == Contents::section_names) return i;
        return SHN_UNDEF;
    }

    Elf* elf_;
    const ObjectPlan& plan_;
    const Resolved& r_;
    const std::string& path_;
    std::vector<Bytes> buffers_;
};

}  // namespace

std::optional<std::string> init_libelf() {
    if (elf_version(EV_CURRENT) == EV_NONE)
        return std::string("libelf is out of date: ") + elf_errmsg(-1);
    return std::nullopt;
}

std::optional<std::string> write_object(const ObjectPlan& plan, int fd, const std::string& path) {
    Resolved resolved;
    if (auto e = resolve(plan, resolved)) return printable(path) + ": " + *e;
    ElfPtr elf(elf_begin(fd, ELF_C_WRITE, nullptr));
    if (!elf) return "cannot start writing " + printable(path) + ": " + elf_errmsg(-1);
    return Emitter(elf.get(), plan, resolved, path).run();
}

}  // namespace fixturegen
