#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace test_support {

TempDir::TempDir() {
    char name[] = "/tmp/pathrelay-test-XXXXXX";
    path_ = mkdtemp(name) ? name : "";
}

TempDir::~TempDir() {
    // What cannot be removed is left in /tmp; the test is over.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace test_support
