// Static archives: the members that are ELF relocatable objects are modules.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "symdeps/files_read.h"
#include "symdeps/report.h"

namespace symdeps {

class FileLoader;

// How the members of one archive are read: on up to `jobs` threads, each
// member object's own part of the report made in `format` as it is read.
struct MemberWork {
    unsigned jobs = 1;
    Format format = Format::text;
    bool demangle = false;
};

// True for the bytes of an archive, regular or thin.
bool is_archive(std::span<const std::byte> bytes);

// Reads each member that is an ELF object as the module ARCHIVE(MEMBER),
// named so in the report and in its errors; members of other kinds (text,
// data) are passed over. GNU and BSD long names are understood, and the
// symbol index, where there is one, must point at members. A thin archive's
// members are files of their own, read through `members`; without a loader
// they are refused. A fault in the archive's own structure refuses all of it.
// The member objects are read once the archive's structure has been found
// sound, spread over `work.jobs` threads when there are many.
void read_archive(std::span<const std::byte> bytes, const std::string& path, FileLoader* members,
                  FilesRead& result, const MemberWork& work = {});

}  // namespace symdeps
