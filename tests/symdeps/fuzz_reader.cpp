// libFuzzer entry point: any bytes at all go through the reader, as an
// archive when they start like one and as an object otherwise, and what is
// read goes through the model and all three formats, with and without
// demangled names.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "symdeps/archive.h"
#include "symdeps/depgraph.h"
#include "symdeps/files_read.h"
#include "symdeps/output.h"
#include "symdeps/report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace symdeps;
    const std::span<const std::byte> bytes = std::as_bytes(std::span(data, size));
    FilesRead result;
    // Thin archives name other files; the fuzzer reads none.
    if (is_archive(bytes))
        read_archive(bytes, "fuzz.a", nullptr, result);
    else
        add_object(bytes, "fuzz.o", "fuzz", result);
    const std::vector<TargetSet> sets = build_target_sets(result.objects);
    Output discarded(-1);
    for (const bool demangle : {false, true}) {
        const Report report{result.objects, sets, result.errors, demangle};
        for (const Format format : {Format::text, Format::json, Format::dot}) {
            write_report(report, format, discarded);
        }
    }
    return 0;
}
