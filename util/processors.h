// What the machine offers this process.
#pragma once

namespace talvorin {

// The number of processors this process may run on (at least 1).
int UsableCores();

}  // namespace talvorin
