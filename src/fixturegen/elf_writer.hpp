// Writes an ObjectSpec as an ELF relocatable file through libelf, which
// converts every header, symbol and relocation to the file's class and
// byte order.
#pragma once

#include <optional>
#include <string>

#include "object_spec.hpp"

namespace fixturegen {

// Must be called once before write_object.
std::optional<std::string> init_libelf();

// Writes `spec` to `path`, all or nothing. On failure returns the message.
std::optional<std::string> write_object(const ObjectSpec& spec, const std::string& path);

}  // namespace fixturegen
