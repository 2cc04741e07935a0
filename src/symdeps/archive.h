// Static archives: the members that are ELF relocatable objects are modules.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "symdeps/files_read.h"

namespace symdeps {

class FileLoader;

class PieceBoard;

// How the members of one archive are read: those of a large one in pieces
// put up on `board`, where there is one, for other threads to read while
// the archive's structure is walked.
struct MemberWork {
    PieceBoard* board = nullptr;
};

// True for the bytes of an archive, regular or thin.
bool is_archive(std::span<const std::byte> bytes);

// Reads each member that is an ELF object as the module ARCHIVE(MEMBER),
// named so in the report and in its errors; members of other kinds (text,
// data) are passed over. GNU and BSD long names are understood, and the
// symbol index, where there is one, must point at members. A thin archive's
// members are files of their own, read through `members`; without a loader
// they are refused. A fault in the archive's own structure refuses all of it.
// Without a board the member objects are read once the archive's structure
// has been found sound; with one, as the walk finds them, and what they
// gave is kept only if it is found sound.
void read_archive(std::span<const std::byte> bytes, const std::string& path, FileLoader* members,
                  FilesRead& result, const MemberWork& work = {});

}  // namespace symdeps
