// A fresh directory below /tmp for one test's files, removed with
// everything in it at the end.
#pragma once

#include <string>

namespace test_support {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Empty when no directory could be made.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace test_support
