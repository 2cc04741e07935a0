// Machines without a block version: every byte goes through the table of
// single texts.
#include "client/byte_blocks.h"

namespace client_detail {

int append_byte_blocks(const unsigned char*, int, char*&) { return 0; }

}  // namespace client_detail
