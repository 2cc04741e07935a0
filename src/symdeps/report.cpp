#include "report.h"

namespace symdeps {

void append_printable(std::string& out, std::string_view name) {
    constexpr char kHex[] = "0123456789abcdef";
    std::size_t plain = 0;  // where the run of bytes that need no escape began
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') continue;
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
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\')
            size += 1;
        else if (byte < 0x20 || byte >= 0x7f)
            size += 3;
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
