// How many threads the tools can run at once.
#pragma once

namespace toolbox {

// The number of processors this process may run on (at least 1).
unsigned usable_processors();

}  // namespace toolbox
