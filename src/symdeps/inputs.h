// Turning operands into the paths of object files and archives.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "symdeps/reported_error.h"

namespace symdeps {

// An operand names an object file or archive, a directory (the *.o and *.a
// files in it, in name order) or, as @FILE, a list of paths one per line.
// The last two keep sets of many thousands of objects clear of the limit on
// argument length. Operands that cannot be expanded, or that stand for no
// file at all, are added to `errors`.
std::vector<std::string> expand_operands(std::span<const std::string_view> operands,
                                         std::vector<ReportedError>& errors);

// The module an object belongs to: its file name without ".o", a view of
// the end of `path`.
std::string_view module_name(std::string_view path);

}  // namespace symdeps
