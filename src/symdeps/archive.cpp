#include "symdeps/archive.h"

#include <ar.h>
#include <elf.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "symdeps/byte_view.h"
#include "symdeps/elf_reader.h"
#include "symdeps/loader.h"
#include "symdeps/names.h"
#include "symdeps/object_report.h"
#include "symdeps/piece_board.h"

namespace symdeps {
namespace {

constexpr std::string_view archive_magic{ARMAG, SARMAG};
constexpr std::string_view thin_magic{"!<thin>\n", SARMAG};
constexpr std::string_view member_end{ARFMAG, 2};
constexpr std::string_view elf_magic{ELFMAG, SELFMAG};
constexpr std::string_view bitcode_magic = llvm_bitcode_magic;

// The member objects of a piece put up for other threads: enough that the
// handing over costs little beside their reading, few enough that the
// threads share the members of a large archive evenly.
constexpr std::size_t piece_members = 512;

#define SYMDEPS_AR_FIELD(member) \
    Field { offsetof(ar_hdr, member), sizeof(ar_hdr::member) }
constexpr Field ar_name_field = SYMDEPS_AR_FIELD(ar_name);
constexpr Field ar_size_field = SYMDEPS_AR_FIELD(ar_size);
constexpr Field ar_end_field = SYMDEPS_AR_FIELD(ar_fmag);
#undef SYMDEPS_AR_FIELD

std::string_view trim_blanks(std::string_view text) {
    const std::size_t end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::string_view base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The kinds of symbol index an archive can carry, by the name of the member
// that holds it.
enum class IndexKind { none, gnu32, gnu64, bsd32, bsd64 };

IndexKind index_kind(std::string_view name, bool bsd_name) {
    if (bsd_name) {
        if (name == "__.SYMDEF" || name == "__.SYMDEF SORTED") return IndexKind::bsd32;
        if (name == "__.SYMDEF_64" || name == "__.SYMDEF_64 SORTED") return IndexKind::bsd64;
        return IndexKind::none;
    }
    if (name == "/") return IndexKind::gnu32;
    if (name == "/SYM64/") return IndexKind::gnu64;
    return IndexKind::none;
}

class ArchiveReader {
    // A member object the walk found, to be read once the walk is done.
    struct FoundMember {
        std::string_view contents, name;
        std::size_t shown_at, shown_size;  // of ARCHIVE(MEMBER) in the names of its piece
        std::size_t module_at;             // where the module's name starts in it
    };

    // Member objects found one after the other, read by whichever thread
    // takes them into a result of their own, which is put after those of
    // the pieces before once the archive is found sound.
    struct MemberPiece {
        ArchiveReader* reader;
        std::vector<FoundMember> members;
        // The shown names of the members, one after the other: one string
        // for all of them, not one each.
        std::string names;
        FilesRead part;
        std::exception_ptr failure;
    };

public:
    ArchiveReader(std::span<const std::byte> bytes, const std::string& path, FileLoader* members,
                  FilesRead& result, const MemberWork& work)
        : work_(work),
          text_(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
          path_(path),
          members_(members),
          result_(result),
          start_(result.mark()),
          archive_(result.arena.copy(path)),
          thin_(text_.starts_with(thin_magic)) {}

    void run() {
        bool sound = false;
        // Whatever fails here, no piece is left running or waited for.
        try {
            sound = members() && symbol_index();
            if (sound && !pieces_.empty() && !found_.empty()) put_up_found();
        } catch (...) {
            settle_pieces(false);
            throw;
        }
        settle_pieces(sound);
        if (!sound) {
            result_.refuse_since(start_, {path_, "malformed archive: " + error_});
            return;
        }
        if (pieces_.empty()) {
            for (const FoundMember& m : found_) add_found(m, found_names_, result_, archive_);
            return;
        }
        gather_pieces();
    }

private:
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    std::string member_label(std::uint64_t offset) const {
        return "member header at offset " + hex(offset);
    }

    std::optional<std::uint64_t> decimal(std::string_view field) const {
        field = trim_blanks(field);
        if (field.empty() || field.size() > 10) return std::nullopt;
        std::uint64_t value = 0;
        for (const char c : field) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return value;
    }

    bool members() {
        std::uint64_t offset = SARMAG;
        while (offset < text_.size()) {
            if (!range_fits(offset, sizeof(ar_hdr), text_.size()))
                return fail(member_label(offset) + ": truncated, the archive ends after " +
                            std::to_string(text_.size() - offset) + " of its " +
                            std::to_string(sizeof(ar_hdr)) + " bytes");
            const std::string_view header = text_.substr(offset, sizeof(ar_hdr));
            const auto field = [&](Field f) { return header.substr(f.offset, f.width); };
            if (field(ar_end_field) != member_end)
                return fail(member_label(offset) + ": does not end in the header terminator");
            const std::optional<std::uint64_t> size = decimal(field(ar_size_field));
            if (!size)
                return fail(member_label(offset) + ": size field '" +
                            std::string(trim_blanks(field(ar_size_field))) +
                            "' is not a decimal number");
            const std::uint64_t data = offset + sizeof(ar_hdr);
            const std::string_view raw_name = trim_blanks(field(ar_name_field));
            // Only the tables of a thin archive are inside it; its members are files.
            const bool special = raw_name == "/" || raw_name == "//" || raw_name == "/SYM64/";
            const std::uint64_t stored = thin_ && !special ? 0 : *size;
            if (!range_fits(data, stored, text_.size()))
                return fail(member_label(offset) + ": its " + std::to_string(stored) +
                            " bytes reach beyond the end of the archive (" +
                            std::to_string(text_.size()) + " bytes)");
            if (!member(offset, raw_name, data, stored)) return false;
            offset = data + stored + (stored & 1);  // members start at even offsets
        }
        return true;
    }

    bool member(std::uint64_t offset, std::string_view raw_name, std::uint64_t data,
                std::uint64_t stored) {
        std::string_view contents = text_.substr(data, stored);
        std::string_view name;
        bool bsd_name = false;
        if (raw_name == "//") {
            long_names_ = contents;
            has_long_names_ = true;
            return true;
        }
        if (raw_name.starts_with("#1/")) {
            // BSD: the name's length here, the name itself at the start of the data.
            const std::optional<std::uint64_t> length = decimal(raw_name.substr(3));
            if (!length || *length > stored)
                return fail(member_label(offset) + ": BSD name length '" +
                            std::string(raw_name.substr(3)) + "' does not fit in its " +
                            std::to_string(stored) + " bytes");
            name = contents.substr(0, *length);
            name = name.substr(0, name.find('\0'));
            contents.remove_prefix(*length);
            bsd_name = true;
        } else if (raw_name.size() > 1 && raw_name[0] == '/' &&
                   raw_name.find_first_not_of("0123456789", 1) == std::string_view::npos) {
            if (!long_name(offset, raw_name, name)) return false;
        } else if (raw_name == "/" || raw_name == "/SYM64/") {
            name = raw_name;
        } else {
            name = raw_name;
            if (name.ends_with('/')) name.remove_suffix(1);  // GNU ends a short name so
            bsd_name = !raw_name.ends_with('/');
        }
        const IndexKind kind = index_kind(name, bsd_name);
        if (kind != IndexKind::none) {
            if (index_kind_ != IndexKind::none)
                return fail(member_label(offset) + ": a second symbol index");
            index_kind_ = kind;
            index_ = contents;
            return true;
        }
        member_offsets_.push_back(offset);
        if (name.empty()) return fail(member_label(offset) + ": a member without a name");
        shown_.assign(path_).append("(").append(name).append(")");
        const std::string_view shown = shown_;
        // The module's name is the end of the shown one, from the archive's file name on.
        const std::string_view module = shown.substr(path_.size() - base_name(path_).size());
        if (thin_) return thin_member(name, shown, module);
        if (is_object(contents)) {
            found_.push_back(
                {contents, name, found_names_.size(), shown.size(), shown.size() - module.size()});
            found_names_ += shown;
            if (work_.board && found_.size() == piece_members) put_up_found();
        }
        return true;
    }

    bool long_name(std::uint64_t offset, std::string_view raw_name, std::string_view& name) {
        if (!has_long_names_)
            return fail(member_label(offset) + ": name '" + std::string(raw_name) +
                        "' refers to a long-name table that the archive does not have");
        const std::optional<std::uint64_t> at = decimal(raw_name.substr(1));
        if (!at || *at >= long_names_.size())
            return fail(member_label(offset) + ": long name at " + std::string(raw_name.substr(1)) +
                        " lies beyond the long-name table (" + std::to_string(long_names_.size()) +
                        " bytes)");
        const std::size_t end = long_names_.find('\n', *at);
        if (end == std::string_view::npos)
            return fail(member_label(offset) + ": long name at " + std::to_string(*at) +
                        " does not end inside the long-name table");
        name = long_names_.substr(*at, end - *at);
        if (name.ends_with('/')) name.remove_suffix(1);
        return true;
    }

    // Whether a member is an object at all, not a text or data member.
    static bool is_object(std::string_view contents) {
        const std::string_view start = contents.substr(0, 4);
        return start == elf_magic || start == bitcode_magic;
    }

    void add_member(std::span<const std::byte> contents, std::string_view name,
                    std::string_view shown, std::string_view module, FilesRead& into,
                    std::string_view archive) {
        if (ObjectInfo* object = add_object(contents, shown, module, into)) {
            object->archive = archive;
            object->member = into.arena.copy(name);
        }
    }

    // The members found since the last piece, as a piece of their own that
    // any thread may read.
    void put_up_found() {
        MemberPiece& piece = pieces_.emplace_back();
        piece.reader = this;
        piece.members = std::move(found_);
        piece.names = std::move(found_names_);
        found_.clear();
        found_names_.clear();
        if (!putting_up_) {
            work_.board->start_putting_up();
            putting_up_ = true;
        }
        work_.board->put_up({&read_piece, &piece, this});
        ++pieces_put_up_;
    }

    static void read_piece(void* context) {
        MemberPiece& piece = *static_cast<MemberPiece*>(context);
        ArchiveReader& reader = *piece.reader;
        try {
            FilesRead& part = piece.part;
            const std::string_view archive = part.arena.copy(reader.path_);
            ObjectReporter reporter(reader.work_.format, reader.work_.demangle);
            for (const FoundMember& m : piece.members)
                reader.add_found(m, piece.names, part, archive);
            for (ObjectInfo& object : part.objects) reporter.add_report(object, part.arena);
        } catch (...) {
            piece.failure = std::current_exception();
        }
        reader.piece_done();
    }

    // Said while holding the lock: once it is released the reader may be
    // gone, and with it what the waking would touch.
    void piece_done() {
        const std::lock_guard<std::mutex> hold(done_lock_);
        ++pieces_done_;
        done_.notify_one();
    }

    // Reads the pieces that no other thread took (or, when the archive is
    // unsound, drops them), then waits for those the others took: none is
    // left running once the reader is gone.
    void settle_pieces(bool sound) {
        if (putting_up_) work_.board->stop_putting_up();
        if (pieces_put_up_ == 0) return;
        for (PieceBoard::Piece piece; work_.board->take_own(this, piece);) {
            if (sound)
                piece.run(piece.context);
            else
                piece_done();
        }
        std::unique_lock<std::mutex> hold(done_lock_);
        done_.wait(hold, [&] { return pieces_done_ == pieces_put_up_; });
    }

    // The pieces' objects, errors and memory, in the pieces' order.
    void gather_pieces() {
        std::size_t objects = result_.objects.size();
        for (const MemberPiece& piece : pieces_) {
            if (piece.failure) std::rethrow_exception(piece.failure);
            objects += piece.part.objects.size();
        }
        result_.objects.reserve(objects);
        for (MemberPiece& piece : pieces_) {
            FilesRead& part = piece.part;
            result_.objects.insert(result_.objects.end(), part.objects.begin(), part.objects.end());
            for (ReportedError& error : part.errors) result_.errors.push_back(std::move(error));
            result_.arena.adopt(std::move(part.arena));
        }
    }

    void add_found(const FoundMember& m, std::string_view names, FilesRead& into,
                   std::string_view archive) {
        const std::string_view shown = names.substr(m.shown_at, m.shown_size);
        add_member(std::as_bytes(std::span(m.contents.data(), m.contents.size())), m.name, shown,
                   shown.substr(m.module_at), into, archive);
    }

    bool thin_member(std::string_view name, std::string_view shown, std::string_view module) {
        if (!members_) {
            result_.errors.push_back(
                {std::string(shown), "thin archive members are not read here"});
            return true;
        }
        // Names in a thin archive are paths relative to the archive's directory.
        std::string file(name);
        if (!name.starts_with('/')) {
            const std::size_t slash = path_.rfind('/');
            if (slash != std::string::npos) file = path_.substr(0, slash + 1) + file;
        }
        const toolbox::Result<std::span<const std::byte>> contents = members_->load(file);
        if (!contents) {
            result_.errors.push_back(
                {std::string(shown), "member file " + file + ": " + contents.error()});
            return true;
        }
        const FilesRead::Mark before = result_.mark();
        const std::string_view start(reinterpret_cast<const char*>(contents->data()),
                                     std::min<std::size_t>(contents->size(), 4));
        if (is_object(start)) add_member(*contents, name, shown, module, result_, archive_);
        if (members_->cut_short()) {
            result_.refuse_since(before, {std::string(shown), "member file " + file + ": " +
                                                                  std::string(shrank_while_read)});
        }
        return true;
    }

    // The index names, for each symbol that a member defines, the offset of
    // that member's header. Every offset must be one, or a linker that trusts
    // the index would read garbage as a member.
    bool symbol_index() {
        if (index_kind_ == IndexKind::none) return true;
        const bool gnu = index_kind_ == IndexKind::gnu32 || index_kind_ == IndexKind::gnu64;
        const bool wide = index_kind_ == IndexKind::gnu64 || index_kind_ == IndexKind::bsd64;
        // GNU indices are big-endian; BSD ones are written in the producer's
        // order, which is little-endian on every machine that still makes them.
        // Their words are as wide as those of the ELF class of the same width.
        const ByteView index(std::as_bytes(std::span(index_.data(), index_.size())), gnu,
                             wide ? elf64_layout : elf32_layout);
        const std::uint64_t word = wide ? 8 : 4;
        if (index.size() < word) return fail("the symbol index is truncated");
        std::uint64_t entries = 0, entry_size = 0, first = word, strings = 0, string_size = 0;
        if (gnu) {
            entries = index.word(0);
            entry_size = word;
            if (entries > (index.size() - word) / word)
                return fail("the symbol index claims " + std::to_string(entries) +
                            " entries, more than its " + std::to_string(index.size()) +
                            " bytes hold");
            strings = word + entries * word;
            string_size = index.size() - strings;
        } else {
            const std::uint64_t bytes = index.word(0);
            entry_size = 2 * word;
            if (bytes % entry_size != 0 || bytes > index.size() - word ||
                index.size() - word - bytes < word)
                return fail("the symbol index's " + std::to_string(bytes) +
                            " bytes of entries do not fit in it");
            entries = bytes / entry_size;
            string_size = index.word(word + bytes);
            strings = 2 * word + bytes;
            if (string_size > index.size() - strings)
                return fail("the symbol index's string table runs beyond it");
        }
        std::sort(member_offsets_.begin(), member_offsets_.end());
        const std::string_view names = index.chars(strings, string_size);
        // A name ends inside the index when a NUL follows its start: when it
        // starts at or before the last NUL. BSD entries may all point at one
        // long name, so none is searched for its end but a GNU index's,
        // whose names follow one another.
        const std::size_t last_end = names.rfind('\0');
        std::uint64_t name_at = 0;
        std::optional<std::uint64_t> member_before;  // where the entry before pointed
        for (std::uint64_t i = 0; i < entries; ++i) {
            const std::uint64_t at = first + i * entry_size;
            const std::uint64_t offset = gnu ? index.word(at) : index.word(at + word);
            if (!gnu) name_at = index.word(at);
            if (name_at >= string_size)
                return fail("symbol index entry " + std::to_string(i) +
                            ": its name lies beyond the index");
            if (last_end == std::string_view::npos || name_at > last_end)
                return fail("symbol index entry " + std::to_string(i) +
                            ": its name does not end inside the index");
            const auto name = [&] {
                const std::string_view rest = names.substr(name_at);
                return rest.substr(0, rest.find('\0'));
            };
            // An index lists each member's symbols together: most entries
            // point where the one before did, which needs no search.
            if (offset != member_before &&
                !std::binary_search(member_offsets_.begin(), member_offsets_.end(), offset))
                return fail("symbol index entry " + std::to_string(i) + " ('" +
                            std::string(name()) + "') points at offset " + hex(offset) +
                            ", where no member begins");
            member_before = offset;
            if (gnu) name_at += name().size() + 1;
        }
        return true;
    }

    const MemberWork& work_;
    std::string_view text_;
    const std::string& path_;
    FileLoader* members_;
    FilesRead& result_;
    const FilesRead::Mark start_;
    const std::string_view archive_;  // the path, in the result's arena
    bool thin_;
    std::string shown_;  // ARCHIVE(MEMBER) of the member being read
    std::string_view long_names_;
    bool has_long_names_ = false;
    IndexKind index_kind_ = IndexKind::none;
    std::string_view index_;
    std::vector<std::uint64_t> member_offsets_;
    // The members found since the last piece was put up (all of them
    // without a board), and their shown names one after the other.
    std::vector<FoundMember> found_;
    std::string found_names_;
    std::deque<MemberPiece> pieces_;  // a deque keeps each where it is as more come
    std::mutex done_lock_;
    std::condition_variable done_;
    bool putting_up_ = false;  // between the board's start and stop of putting up
    std::size_t pieces_put_up_ = 0, pieces_done_ = 0;
    std::string error_;
};

}  // namespace

bool is_archive(std::span<const std::byte> bytes) {
    const std::string_view start(reinterpret_cast<const char*>(bytes.data()),
                                 std::min<std::size_t>(bytes.size(), SARMAG));
    return start == archive_magic || start == thin_magic;
}

void read_archive(std::span<const std::byte> bytes, const std::string& path, FileLoader* members,
                  FilesRead& result, const MemberWork& work) {
    ArchiveReader(bytes, path, members, result, work).run();
}

}  // namespace symdeps
