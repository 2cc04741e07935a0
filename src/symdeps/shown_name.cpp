/*
 * Writes a shown name and, separately, counts the bytes that writing takes; both functions must
 * branch and cut at the same length, or the count and the text disagree.
 */
#include "symdeps/shown_name.h"

#include "symdeps/names.h"
#include "toolbox/printable.h"

namespace symdeps {
namespace {

void append_cut_note(std::string& out, std::size_t size) {
    out += "... (";
    append_decimal(out, std::uint64_t{size});
    out += " bytes)";
}

std::size_t decimal_digits(std::size_t value) {
    std::size_t digits = 1;
    for (; value >= 10; value /= 10) ++digits;
    return digits;
}

}  // namespace

void append_shown_name(std::string& out, std::string_view name) {
    if (name.size() <= longest_shown_name) {
        toolbox::append_printable(out, name);
        return;
    }
    toolbox::append_printable(out, name.substr(0, longest_shown_name));
    append_cut_note(out, name.size());
}

std::size_t shown_name_size(std::string_view name) {
    if (name.size() <= longest_shown_name) return toolbox::printable_size(name);
    // The note's fixed text is 12 bytes without the literal's terminator; a 5,000-byte name adds 4
    // digits, so 16.
    return toolbox::printable_size(name.substr(0, longest_shown_name)) + sizeof "... ( bytes)" - 1 +
           decimal_digits(name.size());
}

}  // namespace symdeps
