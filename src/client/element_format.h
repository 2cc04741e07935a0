// How each kind of element lies on the stream and in the log.
#pragma once

#include "client/element_text.h"

namespace client_detail {

struct ElementFormat {
    // Bytes per element on the stream.
    int size;
    // Whether swap_bytes reverses each element; strings and raw bytes are
    // never reversed.
    bool reversible;
    // The label of a failed data send.
    const char* failure_label;
    // The log header, printed with the element count.
    const char* header;
    // The text of each element in the log line.
    const ElementText* text;
};

}  // namespace client_detail
