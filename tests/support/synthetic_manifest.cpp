/*
 * Reads a tab-separated file line by line into entries, splitting the second and third fields at
 * commas; a file that cannot be opened gives an empty list.
 */
#include "support/synthetic_manifest.h"

#include <fstream>
#include <sstream>

namespace test_support {

namespace {

std::vector<std::string> name_list(const std::string& field) {
    // "a,b" gives two names and "a,,b" three, the middle one empty; an empty or absent field gives
    // none, as "-" does.
    std::vector<std::string> names;
    if (field == "-") return names;
    std::istringstream in(field);
    for (std::string name; std::getline(in, name, ',');) names.push_back(name);
    return names;
}

}  // namespace

std::vector<ManifestEntry> read_manifest(const std::string& path) {
    std::vector<ManifestEntry> entries;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string module, needs, exports;
        std::getline(fields, module, '\t');
        std::getline(fields, needs, '\t');
        std::getline(fields, exports, '\t');
        entries.push_back({module, name_list(needs), name_list(exports)});
    }
    return entries;
}

}  // namespace test_support
