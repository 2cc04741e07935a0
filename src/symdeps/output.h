// The report on its way out: text collects in a buffer that is written in
// pieces of about a megabyte, so a report of 100,000 objects is neither held
// whole nor written line by line.
#pragma once

#include <cstddef>
#include <string>

namespace symdeps {

class Output {
public:
    // Writes to `fd`; a negative `fd` throws the text away.
    explicit Output(int fd) : fd_(fd) { text_.reserve(kPiece + kPiece / 4); }

    // Formatters append here...
    std::string& text() { return text_; }
    // ...and call this between items, which writes a full buffer out.
    void boundary() {
        if (text_.size() >= kPiece) flush();
    }
    // Writes what is left. False when a write failed; error() has its errno,
    // and nothing more is written.
    bool flush();
    int error() const { return error_; }

private:
    static constexpr std::size_t kPiece = 1 << 20;

    int fd_;
    int error_ = 0;
    std::string text_;
};

}  // namespace symdeps
