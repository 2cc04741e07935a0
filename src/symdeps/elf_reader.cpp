#include "symdeps/elf_reader.h"

#include <elf.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "symdeps/byte_view.h"
#include "symdeps/names.h"

namespace symdeps {
namespace {

constexpr std::string_view export_section = "__ksymtab";
constexpr std::uint64_t record_size = 64;

struct Section {
    std::uint32_t name_offset = 0;
    std::uint32_t type = SHT_NULL;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t link = 0;
    std::uint32_t info = 0;
    std::uint64_t entsize = 0;
    std::string_view name;
    bool has_contents() const { return type != SHT_NULL && type != SHT_NOBITS; }
};

struct Symbol {
    std::string_view name;
    std::uint32_t name_offset = 0;  // in the symbol string table
    std::uint8_t bind = 0;
    std::uint8_t type = 0;
    std::uint32_t section = SHN_UNDEF;  // extended indices already resolved
    bool in_section = false;            // section names a section header, not SHN_ABS and the like
    std::uint64_t value = 0;
    std::uint64_t size = 0;
};

struct Relocation {
    std::uint32_t type;
    std::uint32_t symbol;
    // RELA entries carry their addend; a REL entry's addend is the value that
    // the patched field holds in the section contents.
    bool implicit_addend;
    std::int64_t addend;
};

// A signed field of `width` bytes, as the class stores addends.
std::int64_t sign_extend(std::uint64_t value, unsigned width) {
    return width == 4 ? std::int64_t{static_cast<std::int32_t>(value)}
                      : static_cast<std::int64_t>(value);
}

// A relocation that patches an export record, by the place it patches.
struct PlacedRelocation {
    std::uint32_t section;
    std::uint64_t offset;
    Relocation relocation;
    bool operator<(const PlacedRelocation& other) const {
        return std::tie(section, offset) < std::tie(other.section, other.offset);
    }
};

// The names of the symbol string table that the object keeps, each copied
// to the arena once however many symbols use it: 2,000 symbols that share
// one name of a megabyte cost a megabyte, not two gigabytes. Found by the
// name's offset in its table, in a table of places that is reused from
// object to object (a place of another object's is stale by its stamp).
class KeptNames {
public:
    void start(std::size_t most) {
        if (++stamp_ == 0) {
            places_.clear();
            stamp_ = 1;
        }
        const std::size_t wanted = std::bit_ceil(2 * most + 2);
        if (places_.size() < wanted) places_.assign(wanted, {});
        mask_ = places_.size() - 1;
    }

    // The arena's copy of the name at `offset` of the string table.
    std::string_view keep(std::uint32_t offset, std::string_view name, Arena& arena) {
        if (name.empty()) return {};
        for (std::size_t i = (offset * 0x9e3779b1u) & mask_;; i = (i + 1) & mask_) {
            Place& place = places_[i];
            if (place.stamp != stamp_) {
                place = {stamp_, offset, arena.copy(name)};
                return place.copy;
            }
            if (place.offset == offset) return place.copy;
        }
    }

private:
    struct Place {
        std::uint32_t stamp = 0;
        std::uint32_t offset = 0;
        std::string_view copy;
    };
    std::vector<Place> places_;  // open addressing, at most half full
    std::size_t mask_ = 0;
    std::uint32_t stamp_ = 0;
};

// The tables of the object being read. Each thread keeps one set and reuses
// its storage from object to object.
struct Tables {
    std::vector<Section> sections;
    std::vector<Symbol> symbols;
    std::vector<std::string_view> needs;  // in the arena
    std::vector<PlacedRelocation> export_relocations;
    std::vector<Export> exports;  // their names in the arena
    KeptNames kept;
};

// What the identification bytes say: the layout of the file's class, and
// the class and byte order of its target.
struct Identity {
    const ElfLayout* layout;
    Target target;
};

// Whether this is an ELF file this reader knows, of which class and byte
// order, or why not.
toolbox::Result<Identity> identify(std::span<const std::byte> raw) {
    const std::string_view start(reinterpret_cast<const char*>(raw.data()),
                                 std::min<std::size_t>(raw.size(), SELFMAG));
    if (start == llvm_bitcode_magic)
        return toolbox::failure("LLVM bitcode, not an ELF file: it " +
                                std::string(intermediate_code));
    if (raw.size() < EI_NIDENT || start != std::string_view(ELFMAG, SELFMAG))
        return toolbox::failure("not an ELF file");
    const auto ident = [&](int i) { return std::to_integer<std::uint8_t>(raw[i]); };
    Target target;
    target.elf_class = ident(EI_CLASS);
    target.data = ident(EI_DATA);
    const ElfLayout* layout = layout_for(target.elf_class);
    if (!layout) return toolbox::failure("unknown ELF class " + std::to_string(target.elf_class));
    if (target.data != ELFDATA2LSB && target.data != ELFDATA2MSB)
        return toolbox::failure("unknown ELF data encoding " + std::to_string(target.data));
    if (ident(EI_VERSION) != EV_CURRENT)
        return toolbox::failure("unknown ELF version " + std::to_string(ident(EI_VERSION)));
    return Identity{layout, target};
}

// Symbols, string tables and relocations all index into tables of their own;
// every such index is checked against its table here, once, so that the rest
// of the reader works on values that are known to be in range. The parser is
// made for the layout of one class, so that the place and width of every
// field it reads are known when it is compiled.
template <const ElfLayout& class_layout>
class Parser {
public:
    // `target` has the class and byte order of `bytes`, which identify() found.
    Parser(std::span<const std::byte> bytes, Target target, Tables& tables, Arena& arena)
        : file_(bytes, target.data == ELFDATA2MSB, class_layout),
          target_(target),
          arena_(arena),
          sections_(tables.sections),
          symbols_(tables.symbols),
          needs_(tables.needs),
          export_relocations_(tables.export_relocations),
          exports_(tables.exports),
          kept_(tables.kept) {
        sections_.clear();
        symbols_.clear();
        needs_.clear();
        export_relocations_.clear();
        exports_.clear();
    }

    // Each step below says what is wrong in error_ and gives false at the
    // first fault, which ends the reading.
    toolbox::Result<ObjectInfo> run() {
        if (!header() || !section_headers() || !section_names() || !section_tables() ||
            !symbols() || !relocations() || !exports())
            return toolbox::failure(std::move(error_));
        ObjectInfo object;
        object.target = target_;
        // GCC keeps the code and symbols of -flto objects in these sections.
        if (std::any_of(sections_.begin(), sections_.end(),
                        [](const Section& s) { return s.name.starts_with(".gnu.lto_"); }))
            object.warnings = std::span(&intermediate_code, 1);
        object.needs = arena_.copy(std::span<const std::string_view>(needs_));
        object.exports = arena_.copy(std::span<const Export>(exports_));
        return object;
    }

private:
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    std::string section_label(std::uint32_t index) const {
        std::string label = "section [" + std::to_string(index) + "]";
        if (!sections_[index].name.empty())
            label += " '" + std::string(sections_[index].name) + "'";
        return label;
    }

    bool header() {
        const EhdrFields& e = class_layout.ehdr;
        if (file_.size() < e.size)
            return fail("truncated: " + std::to_string(file_.size()) +
                        " bytes, the ELF header alone takes " + std::to_string(e.size));
        const std::uint64_t type = file_[e.e_type];
        target_.machine = static_cast<std::uint16_t>(file_[e.e_machine]);
        shoff_ = file_[e.e_shoff];
        const std::uint64_t ehsize = file_[e.e_ehsize];
        shentsize_ = file_[e.e_shentsize];
        shnum_ = file_[e.e_shnum];
        shstrndx_ = static_cast<std::uint32_t>(file_[e.e_shstrndx]);
        if (type != ET_REL)
            return fail("not a relocatable object (e_type " + std::to_string(type) + ")");
        if (ehsize != e.size)
            return fail("e_ehsize is " + std::to_string(ehsize) +
                        ", the ELF header of this class is " + std::to_string(e.size) + " bytes");
        // Nothing here reads program headers, but a table that lies outside the
        // file says the header cannot be trusted either.
        const std::uint64_t phoff = file_[e.e_phoff];
        const std::uint64_t phentsize = file_[e.e_phentsize];
        const std::uint64_t phnum = file_[e.e_phnum];
        const std::uint64_t phdr = class_layout.phdr_size;
        if (phnum != 0 && (phentsize != phdr || phnum > file_.size() / phdr ||
                           !file_.contains(phoff, phnum * phdr)))
            return fail("the program header table (" + std::to_string(phnum) + " entries of " +
                        std::to_string(phentsize) + " bytes at offset " + hex(phoff) +
                        ") does not fit in the file");
        return true;
    }

    bool section_headers() {
        if (shoff_ == 0) {
            // No section header table: nothing to need and nothing to export.
            if (shnum_ != 0 || shstrndx_ != SHN_UNDEF)
                return fail("e_shnum or e_shstrndx is set but there is no section header table");
            return true;
        }
        if (shentsize_ != class_layout.shdr.size)
            return fail("e_shentsize is " + std::to_string(shentsize_) +
                        ", a section header of this class is " +
                        std::to_string(class_layout.shdr.size) + " bytes");
        if (!file_.contains(shoff_, class_layout.shdr.size))
            return fail("truncated: the section header table at offset " + hex(shoff_) +
                        " lies beyond the end of the file (" + std::to_string(file_.size()) +
                        " bytes)");
        // Section 0 carries the real count and string table index when they do
        // not fit in the ELF header.
        const Section first = read_section_header(0);
        std::uint64_t count = shnum_;
        if (count == 0) count = first.size;
        if (shstrndx_ == SHN_XINDEX) shstrndx_ = first.link;
        if (count == 0) return fail("the section header table holds no entries");
        if (count > (file_.size() - shoff_) / class_layout.shdr.size)
            return fail("truncated: " + std::to_string(count) + " section headers at offset " +
                        hex(shoff_) + " do not fit in the file (" + std::to_string(file_.size()) +
                        " bytes)");
        // Filled in place: a push_back a header is a call the loop cannot inline.
        sections_.resize(count);
        for (std::uint64_t i = 0; i < count; ++i) sections_[i] = read_section_header(i);
        return true;
    }

    Section read_section_header(std::uint64_t index) const {
        const ShdrFields& f = class_layout.shdr;
        const ByteView h = file_.sub(shoff_ + index * f.size, f.size);
        Section s;
        s.name_offset = static_cast<std::uint32_t>(h[f.sh_name]);
        s.type = static_cast<std::uint32_t>(h[f.sh_type]);
        s.offset = h[f.sh_offset];
        s.size = h[f.sh_size];
        s.link = static_cast<std::uint32_t>(h[f.sh_link]);
        s.info = static_cast<std::uint32_t>(h[f.sh_info]);
        s.entsize = h[f.sh_entsize];
        return s;
    }

    std::uint32_t section_count() const { return static_cast<std::uint32_t>(sections_.size()); }

    bool contents_fit(std::uint32_t index) {
        const Section& s = sections_[index];
        if (!s.has_contents()) return true;
        // Offsets are of the class's width: a 32-bit file cannot reach past 4 GiB.
        const std::uint64_t limit = class_layout.word == 8 ? UINT64_MAX : UINT32_MAX;
        if (s.size > limit - s.offset)
            return fail(section_label(index) + ": offset " + hex(s.offset) + " plus size " +
                        hex(s.size) + " overflows");
        if (!file_.contains(s.offset, s.size))
            return fail(section_label(index) + ": offset " + hex(s.offset) + " and size " +
                        hex(s.size) + " reach beyond the end of the file (" +
                        std::to_string(file_.size()) + " bytes)");
        return true;
    }

    // A string table whose last byte is NUL: every name that starts inside it
    // then ends inside it too.
    bool string_table_ends(std::uint32_t index) {
        const Section& s = sections_[index];
        if (s.size > 0 && file_.u8(s.offset + s.size - 1) != 0)
            return fail(section_label(index) + ": string table does not end in a NUL byte");
        return true;
    }

    bool section_names() {
        if (sections_.empty()) return true;
        if (shstrndx_ == SHN_UNDEF) {
            for (std::uint32_t i = 0; i < section_count(); ++i)
                if (sections_[i].name_offset != 0)
                    return fail(section_label(i) +
                                ": has a name but the file has no section name table");
            return true;
        }
        if (shstrndx_ >= section_count())
            return fail("e_shstrndx " + std::to_string(shstrndx_) + " is beyond the " +
                        std::to_string(section_count()) + " sections");
        const Section& names = sections_[shstrndx_];
        if (names.type != SHT_STRTAB)
            return fail("e_shstrndx " + std::to_string(shstrndx_) +
                        " names a section that is not a string table");
        if (!contents_fit(shstrndx_) || !string_table_ends(shstrndx_)) return false;
        for (std::uint32_t i = 0; i < section_count(); ++i) {
            Section& s = sections_[i];
            if (s.name_offset >= names.size)
                return fail(section_label(i) + ": name offset " + hex(s.name_offset) +
                            " lies beyond the section name table (" + std::to_string(names.size) +
                            " bytes)");
            s.name = string_at(names, s.name_offset);
        }
        return true;
    }

    std::string_view string_at(const Section& table, std::uint64_t offset) const {
        const std::string_view rest = file_.chars(table.offset + offset, table.size - offset);
        return rest.substr(0, rest.find('\0'));
    }

    bool entry_size(std::uint32_t index, std::uint64_t expected) {
        const Section& s = sections_[index];
        if (s.entsize != expected)
            return fail(section_label(index) + ": sh_entsize is " + std::to_string(s.entsize) +
                        ", expected " + std::to_string(expected));
        if (s.size % expected != 0)
            return fail(section_label(index) + ": size " + std::to_string(s.size) +
                        " is not a whole number of entries of " + std::to_string(expected) +
                        " bytes");
        return true;
    }

    bool link_to(std::uint32_t index, std::uint32_t type, std::string_view what) {
        const std::uint32_t link = sections_[index].link;
        if (link == 0 || link >= section_count())
            return fail(section_label(index) + ": sh_link " + std::to_string(link) +
                        " is not a section index");
        if (sections_[link].type != type)
            return fail(section_label(index) + ": sh_link names " + section_label(link) +
                        ", which is not " + std::string(what));
        return true;
    }

    bool relocation_target(std::uint32_t index) {
        const std::uint32_t info = sections_[index].info;
        if (info == 0 || info >= section_count())
            return fail(section_label(index) + ": sh_info " + std::to_string(info) +
                        " is not a section index");
        switch (sections_[info].type) {
            case SHT_NULL:
            case SHT_SYMTAB:
            case SHT_DYNSYM:
            case SHT_STRTAB:
            case SHT_REL:
            case SHT_RELA:
            case SHT_SYMTAB_SHNDX:
            case SHT_GROUP:
                return fail(section_label(index) + ": sh_info names " + section_label(info) +
                            ", which holds nothing to relocate");
            default:
                return true;
        }
    }

    bool section_tables() {
        for (std::uint32_t i = 1; i < section_count(); ++i) {
            if (!contents_fit(i)) return false;
            const Section& s = sections_[i];
            switch (s.type) {
                case SHT_STRTAB:
                    if (!string_table_ends(i)) return false;
                    break;
                case SHT_SYMTAB:
                    if (symtab_ != 0) return fail(section_label(i) + ": a second symbol table");
                    symtab_ = i;
                    [[fallthrough]];
                case SHT_DYNSYM:
                    if (!entry_size(i, class_layout.sym.size) ||
                        !link_to(i, SHT_STRTAB, "a string table"))
                        return false;
                    if (s.info > s.size / class_layout.sym.size)
                        return fail(section_label(i) + ": sh_info " + std::to_string(s.info) +
                                    " is beyond its " +
                                    std::to_string(s.size / class_layout.sym.size) + " symbols");
                    break;
                case SHT_REL:
                case SHT_RELA:
                    if (!entry_size(i, s.type == SHT_RELA ? class_layout.rel.rela_size
                                                          : class_layout.rel.rel_size) ||
                        !link_to(i, SHT_SYMTAB, "the symbol table") || !relocation_target(i))
                        return false;
                    break;
                case SHT_SYMTAB_SHNDX:
                case SHT_GROUP:
                    if (!entry_size(i, 4) || !link_to(i, SHT_SYMTAB, "the symbol table"))
                        return false;
                    if (s.type == SHT_SYMTAB_SHNDX) symtab_shndx_ = i;
                    break;
                default:
                    break;
            }
            if (s.name == export_section) {
                if (!s.has_contents())
                    return fail(section_label(i) + ": export records without contents");
                if (s.size % record_size != 0)
                    return fail(section_label(i) + ": size " + std::to_string(s.size) +
                                " is not a whole number of 64-byte export records");
            }
        }
        // Cross-table checks need both tables validated first.
        for (std::uint32_t i = 1; i < section_count(); ++i) {
            const Section& s = sections_[i];
            if (s.type == SHT_GROUP && s.info >= symbol_count(s.link))
                return fail(section_label(i) + ": sh_info " + std::to_string(s.info) +
                            " is beyond the symbol table");
        }
        if (symtab_shndx_ != 0 && sections_[symtab_shndx_].size / 4 != symbol_count(symtab_))
            return fail(section_label(symtab_shndx_) + ": does not hold one entry per symbol");
        return true;
    }

    std::uint64_t symbol_count(std::uint32_t table) const {
        return table == 0 ? 0 : sections_[table].size / class_layout.sym.size;
    }

    bool symbols() {
        if (symtab_ == 0) return true;
        const Section& table = sections_[symtab_];
        const Section& strings = sections_[table.link];
        const std::uint64_t count = symbol_count(symtab_);
        const SymFields& f = class_layout.sym;
        // Filled in place, as the section headers are; a fault below ends
        // the reading, and the table with it.
        symbols_.resize(count);
        kept_.start(count);
        for (std::uint64_t i = 0; i < count; ++i) {
            const ByteView e = file_.sub(table.offset + i * f.size, f.size);
            const std::uint64_t name = e[f.st_name];
            const auto info = static_cast<std::uint8_t>(e[f.st_info]);
            const auto shndx = static_cast<std::uint16_t>(e[f.st_shndx]);
            Symbol& sym = symbols_[i];
            sym = Symbol{};
            // The binding and type sit in st_info alike in both classes.
            sym.bind = ELF64_ST_BIND(info);
            sym.type = ELF64_ST_TYPE(info);
            sym.value = e[f.st_value];
            sym.size = e[f.st_size];
            const auto label = [i] { return "symbol [" + std::to_string(i) + "]"; };
            if (name >= strings.size)
                return fail(label() + ": name offset " + hex(name) +
                            " lies beyond its string table (" + std::to_string(strings.size) +
                            " bytes)");
            sym.name = string_at(strings, name);
            sym.name_offset = static_cast<std::uint32_t>(name);
            sym.section = shndx;
            if (shndx == SHN_XINDEX) {
                if (symtab_shndx_ == 0)
                    return fail(label() + ": extended section index without an index table");
                sym.section = file_.u32(sections_[symtab_shndx_].offset + 4 * i);
                if (sym.section >= section_count())
                    return fail(label() + ": extended section index " +
                                std::to_string(sym.section) + " is beyond the " +
                                std::to_string(section_count()) + " sections");
            } else if (shndx < SHN_LORESERVE && shndx >= section_count()) {
                return fail(label() + " '" + std::string(sym.name) + "': section index " +
                            std::to_string(shndx) + " is beyond the " +
                            std::to_string(section_count()) + " sections");
            }
            sym.in_section =
                sym.section != SHN_UNDEF && (shndx < SHN_LORESERVE || shndx == SHN_XINDEX);
            if (i > 0 && sym.bind == STB_GLOBAL && sym.section == SHN_UNDEF)
                needs_.push_back(kept_.keep(sym.name_offset, sym.name, arena_));
        }
        return true;
    }

    bool relocations() {
        const RelFields& f = class_layout.rel;
        for (std::uint32_t i = 1; i < section_count(); ++i) {
            const Section& s = sections_[i];
            if (s.type != SHT_REL && s.type != SHT_RELA) continue;
            const Section& patched = sections_[s.info];
            const bool exports = patched.name == export_section;
            const std::uint64_t entry = s.type == SHT_RELA ? f.rela_size : f.rel_size;
            for (std::uint64_t n = 0; n < s.size / entry; ++n) {
                const ByteView e = file_.sub(s.offset + n * entry, entry);
                const std::uint64_t offset = e[f.r_offset];
                const std::uint64_t info = e[f.r_info];
                const bool rela = s.type == SHT_RELA;
                const Relocation r{static_cast<std::uint32_t>(info & f.type_mask),
                                   static_cast<std::uint32_t>(info >> f.symbol_shift), !rela,
                                   rela ? sign_extend(e[f.r_addend], f.r_addend.width) : 0};
                const auto label = [&] {
                    return section_label(i) + ": relocation [" + std::to_string(n) + "]";
                };
                if (r.symbol >= symbols_.size())
                    return fail(label() + ": symbol index " + std::to_string(r.symbol) +
                                " is beyond the " + std::to_string(symbols_.size()) + " symbols");
                if (offset >= patched.size)
                    return fail(label() + ": offset " + hex(offset) + " lies beyond " +
                                section_label(s.info) + " (" + std::to_string(patched.size) +
                                " bytes)");
                if (exports) export_relocations_.push_back({s.info, offset, r});
            }
        }
        // In file order among those of one place, so that the first one counts.
        std::stable_sort(export_relocations_.begin(), export_relocations_.end());
        return true;
    }

    bool exports() {
        const std::uint64_t address_width = class_layout.word;
        for (std::size_t i = 0; i < symbols_.size(); ++i) {
            const Symbol& sym = symbols_[i];
            if (sym.type != STT_OBJECT || sym.bind != STB_GLOBAL || sym.size != record_size ||
                !sym.in_section || sections_[sym.section].name != export_section)
                continue;
            const Section& records = sections_[sym.section];
            if (!range_fits(sym.value, record_size, records.size))
                return fail("symbol [" + std::to_string(i) + "] '" + std::string(sym.name) +
                            "': export record at " + hex(sym.value) + " lies beyond " +
                            section_label(sym.section) + " (" + std::to_string(records.size) +
                            " bytes)");
            Export record;
            record.record_symbol = kept_.keep(sym.name_offset, sym.name, arena_);
            record.offset = sym.value;
            const std::string_view field = file_.chars(records.offset + sym.value + address_width,
                                                       record_size - address_width);
            const std::size_t end = field.find('\0');
            record.name_terminated = end != std::string_view::npos;
            record.name_field = arena_.copy(field.substr(0, end));
            const PlacedRelocation place{sym.section, sym.value, {}};
            if (const auto it =
                    std::lower_bound(export_relocations_.begin(), export_relocations_.end(), place);
                it != export_relocations_.end() && !(place < *it)) {
                const Relocation& r = it->relocation;
                // The address field lies inside the record, which lies inside the section.
                const std::int64_t addend =
                    r.implicit_addend
                        ? sign_extend(file_.word(records.offset + sym.value), class_layout.word)
                        : r.addend;
                // The symbol is most often the name in the field, kept once.
                const Symbol& target = symbols_[r.symbol];
                record.address =
                    AddressRelocation{r.type,
                                      target.name == record.name_field
                                          ? record.name_field
                                          : kept_.keep(target.name_offset, target.name, arena_),
                                      addend};
            }
            exports_.push_back(record);
        }
        return true;
    }

    ByteView file_;
    Target target_;
    Arena& arena_;
    std::uint64_t shoff_ = 0;
    std::uint64_t shentsize_ = 0;
    std::uint64_t shnum_ = 0;
    std::uint32_t shstrndx_ = 0;
    std::vector<Section>& sections_;
    std::uint32_t symtab_ = 0;
    std::uint32_t symtab_shndx_ = 0;
    std::vector<Symbol>& symbols_;
    std::vector<std::string_view>& needs_;
    std::vector<PlacedRelocation>& export_relocations_;
    std::vector<Export>& exports_;
    KeptNames& kept_;
    std::string error_;
};

}  // namespace

toolbox::Result<ObjectInfo> read_object(std::span<const std::byte> bytes, Arena& arena) {
    thread_local Tables tables;
    toolbox::Result<Identity> identity = identify(bytes);
    if (!identity) return toolbox::failure(std::move(identity).error());
    const Target target = identity->target;
    if (identity->layout == &elf64_layout)
        return Parser<elf64_layout>(bytes, target, tables, arena).run();
    return Parser<elf32_layout>(bytes, target, tables, arena).run();
}

}  // namespace symdeps
