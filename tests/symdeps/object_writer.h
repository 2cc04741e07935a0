// The least x86-64 relocatable object that holds undefined global symbols,
// written byte by byte: the symbol string table as given, and one symbol
// per name offset, so that a test can make symbols share a name, or names
// no compiler would make.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace symdeps_test {

// An object whose symbol string table is `strings` (which starts and ends
// with a NUL) and whose undefined globals have the names at these offsets.
std::string object_with_needs(const std::string& strings,
                              const std::vector<std::uint32_t>& name_offsets);

// The same with one string per need, in order.
std::string object_needing(const std::vector<std::string>& needs);

}  // namespace symdeps_test
