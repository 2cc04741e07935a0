#include "symdeps/report.h"

#include <array>

namespace symdeps {

namespace {

// The bytes that stand for themselves: printable ASCII but the backslash.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    for (unsigned byte = 0x20; byte < 0x7f; ++byte) plain[byte] = byte != '\\';
    return plain;
}();

bool is_plain(char c) { return kPlain[static_cast<unsigned char>(c)]; }

}  // namespace

void append_printable(std::string& out, std::string_view name) {
    constexpr char kHex[] = "0123456789abcdef";
    std::size_t plain = 0;  // where the run of bytes that need no escape began
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (is_plain(name[i])) continue;
        const auto byte = static_cast<unsigned char>(name[i]);
        out.append(name, plain, i - plain);
        if (byte == '\\') {
            out += "\\\\";  // so that the text \x01 never reads as the byte 0x01
        } else {
            const char escape[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
            out.append(escape, sizeof escape);
        }
        plain = i + 1;
    }
    out.append(name, plain);
}

std::size_t printable_size(std::string_view name) {
    std::size_t size = name.size();
    for (const char c : name) {
        if (!is_plain(c)) size += c == '\\' ? 1 : 3;  // \\ or \xNN
    }
    return size;
}

void write_report(const Report& report, Format format, Output& output) {
    switch (format) {
        case Format::text:
            write_text(report, output);
            break;
        case Format::json:
            write_json(report, output);
            break;
        case Format::dot:
            write_dot(report, output);
            break;
    }
}

}  // namespace symdeps
