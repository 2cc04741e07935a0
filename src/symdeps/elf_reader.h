// Reading one ELF relocatable object from untrusted bytes.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "object.h"

namespace symdeps {

struct ReadResult {
    ObjectInfo object;  // path and module are the caller's to fill in
    std::string error;  // empty when the object was read
    bool ok() const { return error.empty(); }
};

// Validates every header, table and index the reader relies on before it
// uses it, and says what is wrong with the first one that does not hold.
ReadResult read_object(std::span<const std::byte> bytes);

}  // namespace symdeps
