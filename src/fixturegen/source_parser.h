// Reads a module source. The format is line based; `#` starts a comment.
//
//   targets ppc32 x86_64        the targets the module is built for
//   foo     e = 0; b = e        foo's chain of assignments, in order
//   export  b                   variables the module defines and exports
//
// `foo` lines continue the chain. A source is `<module>.<ext>`; the object
// is named after the module and its FILE symbol after the source file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fixturegen/module.h"

namespace fixturegen {

struct Diagnostic {
    int line = 0;
    std::string message;
};

struct ParsedSource {
    Module module;
    std::vector<Diagnostic> errors;  // empty when the module is good
};

ParsedSource parse_module(std::string_view path, std::string_view text);

bool is_c_identifier(std::string_view name);

}  // namespace fixturegen
