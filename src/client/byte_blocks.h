// The texts of bytes in blocks of 16, with the vector instructions of the
// machines that have them: there a byte's text costs about two thirds of
// what looking up one text at a time does, and those texts are nearly the
// whole cost of a transfer of bytes.
#pragma once

namespace client_detail {

// Writes the texts of the first elements of `bytes`, blank included, as
// "%d " writes them, in as many whole blocks of 16 as `count` holds, and
// moves `out` past them; returns how many elements it wrote, 0 on a machine
// without the instructions. It needs the room of the elements one by one,
// 4 bytes each, and may write all of it; the bytes past `out` are left for
// whatever comes next to overwrite.
int append_byte_blocks(const unsigned char* bytes, int count, char*& out);

}  // namespace client_detail
