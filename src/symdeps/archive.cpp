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

// An archive is walked by several threads once it holds two stretches of
// this size past its first member, in at most so many stretches.
constexpr std::uint64_t side_walk_bytes = std::uint64_t{4} << 20;
constexpr std::uint64_t most_walks = 16;

// Offset and width come from ar_hdr itself, so a field can be cut out of the header as text
// without treating the archive's bytes as a struct.
#define SYMDEPS_AR_FIELD(member) \
    Field { offsetof(ar_hdr, member), sizeof(ar_hdr::member) }
constexpr Field ar_name_field = SYMDEPS_AR_FIELD(ar_name);
constexpr Field ar_size_field = SYMDEPS_AR_FIELD(ar_size);
constexpr Field ar_end_field = SYMDEPS_AR_FIELD(ar_fmag);
#undef SYMDEPS_AR_FIELD

// Header fields are padded with blanks on the right. A field of nothing but blanks becomes empty;
// leading blanks stay, and decimal() then rejects them.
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

// The match is exact and depends on the naming style: "__.SYMDEF/" is a GNU short name, so it
// stays an ordinary member here.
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

    struct Walk;

    // Member objects found one after the other, read by whichever thread
    // takes them into a result of their own, which is put after those of
    // the pieces before once the archive is found sound.
    struct MemberPiece {
        const Walk* walk;  // that found them
        std::vector<FoundMember> members;
        // The shown names of the members, one after the other: one string
        // for all of them, not one each.
        std::string names;
        FilesRead part;
        std::exception_ptr failure;
    };

    // One walk through the member headers, from the header at `from` until
    // one at or past `to`. The reader's own walks know the archive's tables.
    // A side walk, which another thread may make, takes member objects alone
    // and stops at anything else (a table, an index, a fault), not sure of
    // its stretch: the reader then walks it itself.
    struct Walk {
        // `tables`: the walk whose long-name table this one starts with.
        Walk(ArchiveReader* reader, std::uint64_t from, bool side, const Walk* tables)
            : reader(reader),
              from(from),
              to(reader->text_.size()),
              side(side),
              long_names(tables ? tables->long_names : std::string_view{}),
              has_long_names(tables && tables->has_long_names) {}

        ArchiveReader* reader;
        std::uint64_t from, to;
        bool side;
        std::string_view long_names;
        bool has_long_names;
        std::uint64_t end = 0;  // where it stopped
        bool sure = false;      // a side walk that went all the way
        bool dropped = false;   // what it found is not kept
        std::vector<std::uint64_t> member_offsets;
        // The members found since its last piece was put up (all of them
        // without a board), and their shown names one after the other.
        std::vector<FoundMember> found;
        std::string found_names;
        std::string shown;               // ARCHIVE(MEMBER) of the member being read
        std::deque<MemberPiece> pieces;  // a deque keeps each where it is as more come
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
          thin_(text_.starts_with(thin_magic)) {}

    void run() {
        bool sound = false;
        // Whatever fails here, no piece is left running or waited for.
        try {
            sound = walk_archive() && symbol_index();
            if (sound && pieces_put_up_ > 0) put_up_found(walks_.back());
        } catch (...) {
            settle_pieces(false);
            throw;
        }
        settle_pieces(sound);
        if (!sound) {
            result_.refuse_since(start_, {path_, "malformed archive: " + error_});
            return;
        }
        if (pieces_put_up_ == 0) {
            for (const Walk& w : walks_)
                if (!w.dropped)
                    for (const FoundMember& m : w.found) add_found(m, w.found_names, result_);
            return;
        }
        gather_pieces();
    }

private:
    // Returns false so that a check can record its message and leave in one statement.
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    // A reader's walk says what is wrong; a side walk only stops.
    bool fail(const Walk& w, std::string message) {
        return w.side ? false : fail(std::move(message));
    }

    std::string member_label(std::uint64_t offset) const {
        return "member header at offset " + hex(offset);
    }

    // Takes 1 to 10 digits once trailing blanks are gone: "52  " gives 5, then 5 * 10 + 2 = 52.
    // Ten digits stay below 10^10, so the sum cannot overflow 64 bits. An empty field, a sign or
    // any other character gives nullopt.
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

    // The first walk, and, where it split the archive, the side walks and
    // the reader's walk over the stretches that were not sure; the kept
    // walks follow one another from the first header to the end.
    bool walk_archive() {
        Walk& first = walks_.emplace_back(this, SARMAG, false, nullptr);
        if (!walk(first)) return false;
        if (walks_.size() == 1) return true;
        if (!first.found.empty()) put_up_found(first);
        wait_for_side_walks();
        for (auto w = std::next(walks_.begin()); w != walks_.end(); ++w) {
            if (!tables_changed_ && w->sure && w->from == std::prev(w)->end) continue;
            const std::uint64_t resume = std::prev(w)->end;
            for (auto rest = w; rest != walks_.end(); ++rest) rest->dropped = true;
            Walk& last = walks_.emplace_back(this, resume, false, &first);
            return walk(last);
        }
        return true;
    }

    bool walk(Walk& w) {
        std::uint64_t offset = w.from;
        while (offset < w.to) {
            if (!range_fits(offset, sizeof(ar_hdr), text_.size()))
                return fail(w, member_label(offset) + ": truncated, the archive ends after " +
                                   std::to_string(text_.size() - offset) + " of its " +
                                   std::to_string(sizeof(ar_hdr)) + " bytes");
            const std::string_view header = text_.substr(offset, sizeof(ar_hdr));
            const auto field = [&](Field f) { return header.substr(f.offset, f.width); };
            if (field(ar_end_field) != member_end)
                return fail(w, member_label(offset) + ": does not end in the header terminator");
            const std::optional<std::uint64_t> size = decimal(field(ar_size_field));
            if (!size)
                return fail(w, member_label(offset) + ": size field '" +
                                   std::string(trim_blanks(field(ar_size_field))) +
                                   "' is not a decimal number");
            const std::uint64_t data = offset + sizeof(ar_hdr);
            const std::string_view raw_name = trim_blanks(field(ar_name_field));
            // Only the tables of a thin archive are inside it; its members are files.
            const bool special = raw_name == "/" || raw_name == "//" || raw_name == "/SYM64/";
            const std::uint64_t stored = thin_ && !special ? 0 : *size;
            if (!range_fits(data, stored, text_.size()))
                return fail(w, member_label(offset) + ": its " + std::to_string(stored) +
                                   " bytes reach beyond the end of the archive (" +
                                   std::to_string(text_.size()) + " bytes)");
            if (!member(w, offset, raw_name, data, stored)) return false;
            offset = data + stored + (stored & 1);  // members start at even offsets
        }
        w.end = offset;
        w.sure = true;
        return true;
    }

    bool member(Walk& w, std::uint64_t offset, std::string_view raw_name, std::uint64_t data,
                std::uint64_t stored) {
        std::string_view contents = text_.substr(data, stored);
        std::string_view name;
        bool bsd_name = false;
        if (raw_name == "//") {
            if (w.side) return false;
            w.long_names = contents;
            w.has_long_names = true;
            tables_changed_ = walks_.size() > 1;
            return true;
        }
        if (raw_name.starts_with("#1/")) {
            // BSD: the name's length here, the name itself at the start of the data.
            const std::optional<std::uint64_t> length = decimal(raw_name.substr(3));
            if (!length || *length > stored)
                return fail(w, member_label(offset) + ": BSD name length '" +
                                   std::string(raw_name.substr(3)) + "' does not fit in its " +
                                   std::to_string(stored) + " bytes");
            name = contents.substr(0, *length);
            name = name.substr(0, name.find('\0'));
            contents.remove_prefix(*length);
            bsd_name = true;
        } else if (raw_name.size() > 1 && raw_name[0] == '/' &&
                   raw_name.find_first_not_of("0123456789", 1) == std::string_view::npos) {
            if (!long_name(w, offset, raw_name, name)) return false;
        } else if (raw_name == "/" || raw_name == "/SYM64/") {
            name = raw_name;
        } else {
            name = raw_name;
            if (name.ends_with('/')) name.remove_suffix(1);  // GNU ends a short name so
            bsd_name = !raw_name.ends_with('/');
        }
        const IndexKind kind = index_kind(name, bsd_name);
        if (kind != IndexKind::none) {
            if (w.side) return false;
            if (index_kind_ != IndexKind::none)
                return fail(w, member_label(offset) + ": a second symbol index");
            index_kind_ = kind;
            index_ = contents;
            tables_changed_ = walks_.size() > 1;
            return true;
        }
        if (!w.side && !split_tried_) split(w, offset);
        w.member_offsets.push_back(offset);
        if (name.empty()) return fail(w, member_label(offset) + ": a member without a name");
        w.shown.assign(path_).append("(").append(name).append(")");
        const std::string_view shown = w.shown;
        // The module's name is the end of the shown one, from the archive's file name on.
        const std::string_view module = shown.substr(path_.size() - base_name(path_).size());
        if (thin_) return thin_member(name, shown, module);
        if (is_object(contents)) {
            w.found.push_back(
                {contents, name, w.found_names.size(), shown.size(), shown.size() - module.size()});
            w.found_names += shown;
            if (work_.board && w.found.size() == piece_members) put_up_found(w);
        }
        return true;
    }

    bool long_name(const Walk& w, std::uint64_t offset, std::string_view raw_name,
                   std::string_view& name) {
        if (!w.has_long_names)
            return fail(w, member_label(offset) + ": name '" + std::string(raw_name) +
                               "' refers to a long-name table that the archive does not have");
        const std::optional<std::uint64_t> at = decimal(raw_name.substr(1));
        if (!at || *at >= w.long_names.size())
            return fail(w, member_label(offset) + ": long name at " +
                               std::string(raw_name.substr(1)) +
                               " lies beyond the long-name table (" +
                               std::to_string(w.long_names.size()) + " bytes)");
        const std::size_t end = w.long_names.find('\n', *at);
        if (end == std::string_view::npos)
            return fail(w, member_label(offset) + ": long name at " + std::to_string(*at) +
                               " does not end inside the long-name table");
        name = w.long_names.substr(*at, end - *at);
        if (name.ends_with('/')) name.remove_suffix(1);
        return true;
    }

    // At the first member of a large archive with a GNU symbol index, other
    // threads are given the rest of the walk in stretches that start at
    // members the index names: each header says only where the next one
    // starts, and walking them touches every page of the archive. The index
    // is not checked yet; a side walk is kept only if the walk before it
    // ends where it starts.
    void split(Walk& first, std::uint64_t offset) {
        split_tried_ = true;
        if (!work_.board || thin_ || text_.size() - offset < 2 * side_walk_bytes) return;
        if (index_kind_ != IndexKind::gnu32 && index_kind_ != IndexKind::gnu64) return;
        const ByteView index(std::as_bytes(std::span(index_.data(), index_.size())), true,
                             index_kind_ == IndexKind::gnu64 ? elf64_layout : elf32_layout);
        const std::uint64_t word = index_kind_ == IndexKind::gnu64 ? 8 : 4;
        if (index.size() < word) return;
        const std::uint64_t entries = std::min(index.word(0), (index.size() - word) / word);
        const auto entry = [&](std::uint64_t i) { return index.word(word + i * word); };
        const std::uint64_t stretches =
            std::min<std::uint64_t>(most_walks, (text_.size() - offset) / side_walk_bytes);
        std::uint64_t before = offset;
        for (std::uint64_t k = 1; k < stretches; ++k) {
            // The first member the index names at or past the stretch's
            // start, were the index in the members' order, as archivers write
            // it; out of order, some member it names, or none.
            const std::uint64_t wanted = offset + k * ((text_.size() - offset) / stretches);
            std::uint64_t low = 0, high = entries;
            while (low < high) {
                const std::uint64_t middle = low + (high - low) / 2;
                if (entry(middle) < wanted)
                    low = middle + 1;
                else
                    high = middle;
            }
            if (low == entries) break;
            const std::uint64_t at = entry(low);
            if (at <= before || at >= text_.size() || at % 2 != 0) continue;
            walks_.back().to = at;
            walks_.emplace_back(this, at, true, &first);
            before = at;
        }
        if (walks_.size() == 1) return;
        start_putting_up();
        for (auto w = std::next(walks_.begin()); w != walks_.end(); ++w) {
            {
                const std::lock_guard<std::mutex> hold(done_lock_);
                ++side_walks_;
            }
            work_.board->put_up({&side_walk, &*w, this});
        }
    }

    // Run by whichever thread takes it: the members it finds are put up
    // as pieces as it goes, and its last ones at its end.
    static void side_walk(void* context) {
        Walk& w = *static_cast<Walk*>(context);
        ArchiveReader& reader = *w.reader;
        try {
            if (reader.walk(w) && !w.found.empty()) reader.put_up_found(w);
        } catch (...) {
            w.sure = false;  // the reader walks its stretch, and meets what failed itself
        }
        reader.side_walk_done();
    }

    void side_walk_done() {
        const std::lock_guard<std::mutex> hold(done_lock_);
        ++side_walks_done_;
        done_.notify_one();
    }

    // Runs what no other thread took of the side walks and the pieces they
    // put up, until every side walk is done: the index is checked then,
    // while the other threads read the members.
    void wait_for_side_walks() {
        for (PieceBoard::Piece piece; !side_walks_ended();) {
            if (work_.board->take_own(this, piece)) {
                piece.run(piece.context);
                continue;
            }
            std::unique_lock<std::mutex> hold(done_lock_);
            done_.wait(hold, [&] { return side_walks_done_ == side_walks_; });
        }
    }

    bool side_walks_ended() {
        const std::lock_guard<std::mutex> hold(done_lock_);
        return side_walks_done_ == side_walks_;
    }

    // Whether a member is an object at all, not a text or data member.
    static bool is_object(std::string_view contents) {
        // Contents shorter than four bytes give a shorter view, which cannot equal the ELF magic.
        const std::string_view start = contents.substr(0, 4);
        return start == elf_magic || start == bitcode_magic;
    }

    // `shown` is ARCHIVE(NAME), the archive's path being at most PATH_MAX
    // bytes: it was opened.
    void add_member(std::span<const std::byte> contents, std::string_view shown,
                    std::string_view module, FilesRead& into) {
        if (ObjectInfo* object = add_object(contents, shown, module, into))
            object->archive_size = static_cast<std::uint32_t>(path_.size());
    }

    void start_putting_up() {
        if (putting_up_) return;
        work_.board->start_putting_up();
        putting_up_ = true;
    }

    // The members a walk found since its last piece, as a piece of their
    // own that any thread may read. A side walk's thread makes it while the
    // reader is putting pieces up.
    void put_up_found(Walk& w) {
        if (w.found.empty()) return;
        MemberPiece& piece = w.pieces.emplace_back();
        piece.walk = &w;
        piece.members = std::move(w.found);
        piece.names = std::move(w.found_names);
        w.found.clear();
        w.found_names.clear();
        if (!w.side) start_putting_up();
        {
            const std::lock_guard<std::mutex> hold(done_lock_);
            ++pieces_put_up_;
        }
        work_.board->put_up({&read_piece, &piece, this});
    }

    static void read_piece(void* context) {
        MemberPiece& piece = *static_cast<MemberPiece*>(context);
        ArchiveReader& reader = *piece.walk->reader;
        try {
            FilesRead& part = piece.part;
            part.objects.reserve(piece.members.size());
            for (const FoundMember& m : piece.members) reader.add_found(m, piece.names, part);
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
    // unsound or the walk that found them was not kept, drops them), then
    // waits for those the others took: none is left running once the
    // reader is gone.
    void settle_pieces(bool sound) {
        if (putting_up_) work_.board->stop_putting_up();
        // Without side walks no other thread counts pieces.
        if (side_walks_ == 0 && pieces_put_up_ == 0) return;
        for (PieceBoard::Piece piece; work_.board->take_own(this, piece);) {
            if (piece.run == &side_walk) {
                side_walk_done();  // only left when the first walk failed
            } else if (sound && !static_cast<MemberPiece*>(piece.context)->walk->dropped) {
                piece.run(piece.context);
            } else {
                piece_done();
            }
        }
        std::unique_lock<std::mutex> hold(done_lock_);
        done_.wait(hold, [&] {
            return pieces_done_ == pieces_put_up_ && side_walks_done_ == side_walks_;
        });
    }

    // The pieces' objects, errors and memory, in the order of the kept walks
    // and of their pieces. Their lists of objects are taken over as they are.
    void gather_pieces() {
        for (const Walk& w : walks_)
            if (!w.dropped)
                for (const MemberPiece& piece : w.pieces)
                    if (piece.failure) std::rethrow_exception(piece.failure);
        for (Walk& w : walks_) {
            if (w.dropped) continue;
            for (MemberPiece& piece : w.pieces) {
                FilesRead& part = piece.part;
                if (!part.objects.empty())
                    result_.taken.push_back({result_.objects.size(), std::move(part.objects)});
                for (ReportedError& error : part.errors) result_.errors.push_back(std::move(error));
                result_.arena.adopt(std::move(part.arena));
            }
        }
    }

    void add_found(const FoundMember& m, std::string_view names, FilesRead& into) {
        const std::string_view shown = names.substr(m.shown_at, m.shown_size);
        add_member(std::as_bytes(std::span(m.contents.data(), m.contents.size())), shown,
                   shown.substr(m.module_at), into);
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
        if (is_object(start)) add_member(*contents, shown, module, result_);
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
        // The kept walks' members, in the order walked: increasing offsets.
        std::vector<std::uint64_t> member_offsets;
        for (Walk& w : walks_)
            if (!w.dropped)
                member_offsets.insert(member_offsets.end(), w.member_offsets.begin(),
                                      w.member_offsets.end());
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
                !std::binary_search(member_offsets.begin(), member_offsets.end(), offset))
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
    bool thin_;
    IndexKind index_kind_ = IndexKind::none;
    std::string_view index_;
    bool split_tried_ = false;
    bool tables_changed_ = false;  // by the first walk after it split the archive
    std::deque<Walk> walks_;       // in the archive's order; a deque keeps each where it is
    std::mutex done_lock_;
    std::condition_variable done_;
    bool putting_up_ = false;  // between the board's start and stop of putting up
    std::size_t pieces_put_up_ = 0, pieces_done_ = 0;
    std::size_t side_walks_ = 0, side_walks_done_ = 0;
    std::string error_;
};

}  // namespace

bool is_archive(std::span<const std::byte> bytes) {
    // Fewer bytes than the magic give a shorter view, which equals neither.
    const std::string_view start(reinterpret_cast<const char*>(bytes.data()),
                                 std::min<std::size_t>(bytes.size(), SARMAG));
    return start == archive_magic || start == thin_magic;
}

// Meant for bytes that is_archive() accepts: the walk starts after the magic without checking that
// it is one of the two. `members` may be null, and each thin member then becomes an error in the
// result.
void read_archive(std::span<const std::byte> bytes, const std::string& path, FileLoader* members,
                  FilesRead& result, const MemberWork& work) {
    ArchiveReader(bytes, path, members, result, work).run();
}

}  // namespace symdeps
