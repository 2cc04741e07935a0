// Not built: compiled by check_discarded.cmake, which expects a warning for
// each line marked below, where a result that can say a call failed is
// dropped.
#include "sysio/fd.h"
#include "toolbox/file_system.h"
#include "toolbox/files.h"
#include "toolbox/json.h"
#include "toolbox/mapping.h"
#include "toolbox/result.h"

namespace {

toolbox::Result<int> made() { return 1; }
toolbox::Result<void> done() { return {}; }

}  // namespace

void drop_everything(const sysio::Fd& file, char* name, std::string& out) {
    made();                                   // discarded
    done();                                   // discarded
    toolbox::open_for_reading("x");           // discarded
    toolbox::file_status(file);               // discarded
    toolbox::read_up_to(file, name, 1);       // discarded
    toolbox::write_all(1, name, 1);           // discarded
    toolbox::path_status("x");                // discarded
    toolbox::make_directory("x");             // discarded
    toolbox::remove_directory("x");           // discarded
    toolbox::rename_file("x", "y");           // discarded
    toolbox::remove_file("x");                // discarded
    toolbox::create_unique_file(name, 0644);  // discarded
    toolbox::rename_no_replace("x", "y");     // discarded
    toolbox::exchange_names("x", "y");        // discarded
    toolbox::remove_tree("x");                // discarded
    toolbox::real_path("x");                  // discarded
    toolbox::create_new_file("x", 0644);      // discarded
    toolbox::make_unique_directory(name);     // discarded
    toolbox::open_lock_file("x");             // discarded
    toolbox::lock_exclusively(file, false);   // discarded
    toolbox::map_for_reading(file, 1);        // discarded
    toolbox::append_json_string(out, "x");    // discarded
    toolbox::DirectoryListing listing;
    listing.open("x");  // discarded
    listing.next();     // discarded
    // Examined, or dropped on purpose: no warning.
    (void)made();
    if (done()) out += "done";
}
