// Showing bytes a client sent, and failed calls, in report lines. The bytes
// go out escaped as every host tool escapes them: toolbox/printable.h for
// the text lines, toolbox/json.h for the JSON ones.
#pragma once

#include "sysio/error.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace relay {

// The bytes as the escapers take them.
inline std::string_view as_text(const unsigned char* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

// "recv: Connection reset by peer"
std::string error_text(const sysio::Error& error);

}  // namespace relay
