#include "symdeps/inputs.h"

#include <limits.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "toolbox/files.h"

namespace symdeps {
namespace {

// Every entry named *.o or *.a, whatever its kind: what is no regular file
// is refused by name when it is read, as an operand would be.
void expand_directory(const std::string& dir, std::vector<std::string>& paths,
                      std::vector<ReportedError>& errors) {
    std::error_code ec;
    std::vector<std::string> found;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& p = it->path();
        if (p.extension() == ".o" || p.extension() == ".a") found.push_back(p.string());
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

// A list is read as a stream, a piece at a time, so that a pipe or a FIFO
// is a list like any other (a FIFO waits for its writer, as `cat` would),
// and a line is judged as soon as it is whole or too long: /dev/zero or
// /dev/urandom are refused at their first bad line, not read to the end of
// memory.
class ListReader {
public:
    ListReader(const std::string& list, std::vector<std::string>& paths)
        : list_(list), paths_(paths), before_(paths.size()) {}

    // Nothing, or the message of the list's error; a refused list adds no path.
    std::string run() {
        const sysio::ErrorOr<sysio::Fd> file = toolbox::open_stream_for_reading(list_.c_str());
        if (!file.ok())
            return std::string("cannot open list of objects: ") + std::strerror(file.error.number);
        char piece[64 << 10];
        for (;;) {
            const sysio::ErrorOr<std::size_t> got =
                toolbox::read_up_to(file.value, piece, sizeof piece);
            if (!got.ok())
                return refused(std::string("cannot read list of objects: ") +
                               std::strerror(got.error.number));
            if (got.value == 0) break;
            if (std::string message = take({piece, got.value}); !message.empty())
                return refused(std::move(message));
        }
        finish_line();
        if (paths_.size() == before_) return "no object found: the list names no file";
        return {};
    }

private:
    std::string refused(std::string message) {
        paths_.resize(before_);
        return message;
    }

    // The lines that `bytes` ends, and the start of the next one.
    std::string take(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t end = bytes.find('\n');
            const std::string_view part = bytes.substr(0, end);
            if (part.find('\0') != std::string_view::npos)
                return line_message(line_number_ + 1, "holds a NUL byte, which no path can");
            if (line_.size() + part.size() >= PATH_MAX)
                return line_message(line_number_ + 1, "is longer than PATH_MAX (" +
                                                          std::to_string(PATH_MAX) + " bytes)");
            line_.append(part);
            if (end == std::string_view::npos) return {};
            ++line_number_;
            finish_line();
            bytes.remove_prefix(end + 1);
        }
        return {};
    }

    void finish_line() {
        if (!line_.empty()) paths_.push_back(line_);
        line_.clear();
    }

    static std::string line_message(std::size_t number, const std::string& what) {
        return "line " + std::to_string(number) + " of the list " + what;
    }

    const std::string& list_;
    std::vector<std::string>& paths_;
    const std::size_t before_;
    std::string line_;
    std::size_t line_number_ = 0;
};

}  // namespace

std::vector<std::string> expand_operands(std::span<const std::string_view> operands,
                                         std::vector<ReportedError>& errors) {
    std::vector<std::string> paths;
    paths.reserve(operands.size());
    for (const std::string_view operand : operands) {
        if (operand.size() > 1 && operand.front() == '@') {
            const std::string list(operand.substr(1));
            if (std::string message = ListReader(list, paths).run(); !message.empty())
                errors.push_back({list, std::move(message)});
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
