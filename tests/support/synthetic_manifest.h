// The manifest that `fixturegen --synthetic` writes beside its objects: one
// line per module, tab-separated module name, needs and exports, the names
// in a list comma-separated and `-` for none; `#` lines are comments.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct ManifestEntry {
    std::string module;
    std::vector<std::string> needs;
    std::vector<std::string> exports;
};

// The manifest's modules, in the order of the file.
std::vector<ManifestEntry> read_manifest(const std::string& path);

}  // namespace test_support
