// The text of the elements in the transfer log lines: byte for byte what the
// C library's printf writes for each element's conversion, blank included.
//
// Ints and bytes, and finite numbers of every magnitude, are converted here;
// the only values handed to snprintf are those whose correctly rounded last
// digit the fast arithmetic cannot decide (a tie, or a value within a tiny
// distance of one), so the text is always exact. Nothing allocates, nothing
// throws, and nothing beyond the C library is used.
#pragma once

namespace client_detail {

// Each writes one element's text and its trailing blank at `out`, which
// needs room for the widest text of its kind (below), and returns the end.
char* append_int(char* out, int value);                     // "%d "
char* append_byte(char* out, unsigned char value);          // "%d ", 0 to 255
char* append_scientific(char* out, double value);           // "%e "
char* append_fixed(char* out, double value, int decimals);  // "%.<decimals>f ", 1 to 9 decimals

// The most bytes each kind of text takes, blank included: a sign, the 309
// digits of the largest double, the point and 9 decimals for fixed texts.
constexpr int widest_int_text = 12;         // "-2147483648 "
constexpr int widest_byte_text = 4;         // "255 "
constexpr int widest_scientific_text = 15;  // "-1.797693e+308 "
constexpr int widest_fixed_text = 1 + 309 + 1 + 9 + 1;

// How the elements of one log line are written: the texts of elements
// first, first + 1, ... of `values` (an array of the kind's C type) go to
// `out` while the widest text still fits before `end`. `out` is moved past
// them, and the index of the first element not written is returned.
struct ElementText {
    int widest;
    int (*append_run)(const void* values, int first, int count, char*& out, const char* end);
};

extern const ElementText int_text;               // ints, "%d "
extern const ElementText byte_text;              // bytes as unsigned values, "%d "
extern const ElementText float_six_decimals;     // floats widened to double, "%f "
extern const ElementText float_three_decimals;   // floats widened to double, "%0.3f "
extern const ElementText double_scientific;      // doubles, "%e "
extern const ElementText double_three_decimals;  // doubles, "%0.3f "

}  // namespace client_detail
