/*
 * Hands a report to the one writer its format names; with no default case, a value outside the
 * three writes nothing.
 */
#include "symdeps/report.h"

namespace symdeps {

void write_report(const Report& report, Format format, Output& output) {
    switch (format) {
        case Format::text:
            write_text(report, output);
            break;
        case Format::json:
            write_json(report, output);
            break;
        case Format::dot:
            write_dot(report, output);
            break;
    }
}

}  // namespace symdeps
