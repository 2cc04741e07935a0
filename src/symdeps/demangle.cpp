#include "symdeps/demangle.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace symdeps {
namespace {

// Longer names are shown as they are: no real one comes near, and the
// demangler's time and depth grow with the name.
constexpr std::size_t longest_demangled = 64 << 10;

// The demangler's buffer, which it grows with realloc as it needs: one per
// thread, kept from name to name.
struct DemangleBuffer {
    char* text = nullptr;
    std::size_t size = 0;
    ~DemangleBuffer() { std::free(text); }
};

}  // namespace

std::string_view demangle(std::string_view name, std::string& storage) {
    if (!name.starts_with("_Z") || name.size() > longest_demangled) return name;
    thread_local DemangleBuffer buffer;
    storage.assign(name);  // the demangler reads up to a NUL
    int status = 0;
    char* const text = abi::__cxa_demangle(storage.c_str(), buffer.text, &buffer.size, &status);
    if (status != 0 || text == nullptr) return name;
    buffer.text = text;
    storage.assign(text);
    return storage;
}

}  // namespace symdeps
