// How each kind of element lies on the stream and in the log.
#pragma once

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
    // Prints element `index` of `values` with its trailing blank.
    void (*print)(const void* values, int index);
};

}  // namespace client_detail
