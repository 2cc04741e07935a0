// The report on its way out: text collects in a buffer that is written in
// pieces of about a megabyte, so a report of 100,000 objects is neither held
// whole nor written line by line.
#pragma once

#include <cstddef>
#include <string>

#include "sysio/error.h"
#include "toolbox/result.h"

namespace symdeps {

class Output {
public:
    // Writes to `fd`; a negative `fd` throws the text away.
    explicit Output(int fd) : fd_(fd) { text_.reserve(piece + piece / 4); }

    // Formatters append here...
    std::string& text() { return text_; }
    // ...and call this between items, which writes a full buffer out.
    void boundary() {
        if (text_.size() >= piece) write_out();
    }
    // Writes what is left, or says why a write failed (the system's words),
    // after which nothing more was written.
    [[nodiscard]] toolbox::Result<void> flush();

private:
    static constexpr std::size_t piece = 1 << 20;

    void write_out();

    int fd_;
    sysio::Error failed_;
    std::string text_;
};

}  // namespace symdeps
