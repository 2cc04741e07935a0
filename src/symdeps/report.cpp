#include "report.h"

#include <cstdio>

namespace symdeps {

void append_printable(std::string& out, std::string_view name) {
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        }
    }
}

void write_report(const Report& report, Format format, std::string& out) {
    switch (format) {
        case Format::text:
            write_text(report, out);
            break;
        case Format::json:
            write_json(report, out);
            break;
        case Format::dot:
            write_dot(report, out);
            break;
    }
}

}  // namespace symdeps
