// Reading one ELF relocatable object from untrusted bytes.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "symdeps/arena.h"
#include "symdeps/object.h"
#include "toolbox/result.h"

namespace symdeps {

// The start of an object that a compiler keeps as LLVM bitcode for
// link-time optimisation.
inline constexpr std::string_view llvm_bitcode_magic{"BC\xc0\xde", 4};

// What is said of an object whose code and symbols a compiler keeps in its
// own intermediate form, for link-time optimisation.
inline constexpr std::string_view intermediate_code =
    "holds compiler intermediate code; its symbols are not in the ELF symbol table";

// Validates every header, table and index the reader relies on before it
// uses it, and says what is wrong with the first one that does not hold.
// What the object keeps of `bytes` is copied to `arena`; its path and module
// are the caller's to fill in.
toolbox::Result<ObjectInfo> read_object(std::span<const std::byte> bytes, Arena& arena);

}  // namespace symdeps
