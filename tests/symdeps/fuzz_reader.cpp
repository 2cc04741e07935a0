// libFuzzer entry point: any bytes at all go through the reader and, when
// they are read as an object, through the model and all three formats.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "depgraph.h"
#include "elf_reader.h"
#include "output.h"
#include "report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace symdeps;
    ReadResult result = read_object(std::as_bytes(std::span(data, size)));
    std::vector<ObjectInfo> objects;
    std::vector<FileError> errors;
    if (result.ok()) {
        result.object.path = "fuzz.o";
        result.object.module = "fuzz";
        objects.push_back(std::move(result.object));
    } else {
        errors.push_back({"fuzz.o", std::move(result.error)});
    }
    const std::vector<TargetSet> sets = build_target_sets(objects);
    const Report report{objects, sets, errors};
    Output discarded(-1);
    for (const Format format : {Format::text, Format::json, Format::dot})
        write_report(report, format, discarded);
    return 0;
}
