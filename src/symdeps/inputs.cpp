#include "symdeps/inputs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace symdeps {
namespace {

void expand_directory(const std::string& dir, std::vector<std::string>& paths,
                      std::vector<ReportedError>& errors) {
    std::error_code ec;
    std::vector<std::string> found;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& p = it->path();
        if ((p.extension() == ".o" || p.extension() == ".a") && it->is_regular_file(ec))
            found.push_back(p.string());
    }
    if (ec) {
        errors.push_back({dir, "cannot list directory: " + ec.message()});
        return;
    }
    if (found.empty()) {
        errors.push_back({dir, "no object found: the directory holds no *.o or *.a file"});
        return;
    }
    std::sort(found.begin(), found.end());
    paths.insert(paths.end(), std::make_move_iterator(found.begin()),
                 std::make_move_iterator(found.end()));
}

void expand_list(const std::string& list, std::vector<std::string>& paths,
                 std::vector<ReportedError>& errors) {
    std::ifstream in(list);
    if (!in) {
        errors.push_back({list, "cannot open list of objects"});
        return;
    }
    const std::size_t before = paths.size();
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) paths.push_back(std::move(line));
    if (in.bad())
        errors.push_back({list, "cannot read list of objects"});
    else if (paths.size() == before)
        errors.push_back({list, "no object found: the list names no file"});
}

}  // namespace

std::vector<std::string> expand_operands(std::span<const std::string_view> operands,
                                         std::vector<ReportedError>& errors) {
    std::vector<std::string> paths;
    paths.reserve(operands.size());
    for (const std::string_view operand : operands) {
        if (operand.size() > 1 && operand.front() == '@') {
            expand_list(std::string(operand.substr(1)), paths, errors);
            continue;
        }
        std::string path(operand);
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec))
            expand_directory(path, paths, errors);
        else
            paths.push_back(std::move(path));
    }
    return paths;
}

std::string_view module_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.size() > 2 && name.ends_with(".o")) name.remove_suffix(2);
    return name;
}

}  // namespace symdeps
