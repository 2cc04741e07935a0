#include "receiver/report.h"

#include <cstdio>

namespace relay {
namespace {

// One call per line: stdio's lock keeps concurrent lines apart.
void put(std::string& text, std::FILE* stream) {
    text += '\n';
    (void)std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

void Report::line(std::string text) { put(text, stdout); }

void Report::error(std::string text) { put(text, stderr); }

}  // namespace relay
