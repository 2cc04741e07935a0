// C++ names as `nm -C` shows them, by the system's own demangler.
#pragma once

#include <string>
#include <string_view>

namespace symdeps {

// The C++ name that `name` stands for when it is a mangled one (_Z...),
// else `name` itself. The text lies in `storage` or in `name`, valid until
// either changes.
std::string_view demangle(std::string_view name, std::string& storage);

}  // namespace symdeps
