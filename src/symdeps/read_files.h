// Reading every input file, on as many threads as the caller allows.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "symdeps/files_read.h"
#include "toolbox/mapping.h"

namespace symdeps {

// Reads the files on up to `jobs` threads, each with its own buffers, in
// short runs of consecutive files; a result per run. The results stand in
// the order of `paths` whichever thread read them, so the report is the
// same for any number of threads. Each thread's last mapping of a large
// file goes to `kept`, when given, to be taken back with it: the unmapping
// of a large file waits for every processor that ran a thread of the
// process to drop what it cached of the mapping, and a process that ends
// at once need not.
std::vector<FilesRead> read_files(std::span<const std::string> paths, unsigned jobs,
                                  std::vector<toolbox::Mapping>* kept = nullptr);

}  // namespace symdeps
