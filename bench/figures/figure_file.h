// The figures a benchmark measured, handed to bench/results.py: when the
// environment variable PATHRELAY_BENCH_FIGURES names a file, each figure is
// appended to it as one line, "NAME<TAB>VALUE<TAB>UNIT<TAB>ROUNDS". Only
// what was measured is added: a figure left out is one the goals report as
// not measured.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bench_figures {

class FigureFile {
public:
    FigureFile() {
        const char* path = std::getenv("PATHRELAY_BENCH_FIGURES");
        if (path == nullptr || *path == '\0') return;
        file_ = std::fopen(path, "a");
        if (file_ == nullptr) {
            std::fprintf(stderr, "figures: %s: %s\n", path, std::strerror(errno));
            std::exit(1);
        }
    }
    ~FigureFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    FigureFile(const FigureFile&) = delete;
    FigureFile& operator=(const FigureFile&) = delete;

    // `rounds`: how many timed rounds the figure stands for (the median of
    // how many, or 1). A value that is not a finite number was not measured.
    void add(const std::string& name, double value, const char* unit, int rounds) {
        if (file_ == nullptr || !std::isfinite(value)) return;
        std::fprintf(file_, "%s\t%.17g\t%s\t%d\n", name.c_str(), value, unit, rounds);
        if (std::fflush(file_) != 0) {
            std::fprintf(stderr, "figures: cannot write: %s\n", std::strerror(errno));
            std::exit(1);
        }
    }

private:
    std::FILE* file_ = nullptr;
};

}  // namespace bench_figures
