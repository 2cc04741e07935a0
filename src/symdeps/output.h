// The report on its way out: text collects in a buffer that is written in
// pieces of about a megabyte, so a report of 100,000 objects is neither held
// whole nor written line by line. Pieces made elsewhere (each object's own
// part, the table's chunks) are written from where they lie.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sysio/error.h"
#include "toolbox/result.h"

namespace symdeps {

class Output {
public:
    // Writes to `fd`; a negative `fd` throws the text away.
    explicit Output(int fd) : fd_(fd) { text_.reserve(piece + piece / 4); }

    // An output that keeps all of its text, for a part of the report made
    // ahead of the rest: boundaries write nothing.
    static Output collecting() { return Output(); }

    // Formatters append here...
    std::string& text() { return text_; }
    // ...and call this between items, which writes a full buffer out.
    void boundary() {
        if (text_.size() + kept_size_ >= piece && !collecting_) write_out();
    }
    // Appends `part`, which stays where it is until the next flush. Nothing
    // is copied: the part is written from where it lies.
    void append_kept(std::string_view part);
    // Writes out what append_kept left waiting, so that its parts may go.
    void write_kept() {
        if (!pending_.empty() && !collecting_) write_out();
    }
    // Writes what is left, or says why a write failed (the system's words),
    // after which nothing more was written.
    [[nodiscard]] toolbox::Result<void> flush();

private:
    static constexpr std::size_t piece = 1 << 20;

    Output() : fd_(-1), collecting_(true) {}

    void write_out();

    int fd_;
    bool collecting_ = false;
    sysio::Error failed_;
    std::string text_;
    // Kept parts and the stretches of text_ between them, in order, waiting
    // for a write. A stretch of text_ is kept by its place, since text_ may
    // grow and move.
    struct Pending {
        const char* kept;  // null for a stretch of text_
        std::size_t start, size;
    };
    std::vector<Pending> pending_;
    std::size_t text_pending_ = 0;  // how much of text_ is in pending_
    std::size_t kept_size_ = 0;
};

}  // namespace symdeps
