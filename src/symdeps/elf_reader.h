// Reading one ELF relocatable object from untrusted bytes.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "symdeps/arena.h"
#include "symdeps/object.h"

namespace symdeps {

struct ReadResult {
    ObjectInfo object;  // path and module are the caller's to fill in
    std::string error;  // empty when the object was read
    bool ok() const { return error.empty(); }
};

// The start of an object that a compiler keeps as LLVM bitcode for
// link-time optimisation.
inline constexpr std::string_view kLlvmBitcodeMagic{"BC\xc0\xde", 4};

// What is said of an object whose code and symbols a compiler keeps in its
// own intermediate form, for link-time optimisation.
inline constexpr std::string_view kIntermediateCode =
    "holds compiler intermediate code; its symbols are not in the ELF symbol table";

// Validates every header, table and index the reader relies on before it
// uses it, and says what is wrong with the first one that does not hold.
// What the object keeps of `bytes` is copied to `arena`.
ReadResult read_object(std::span<const std::byte> bytes, Arena& arena);

}  // namespace symdeps
