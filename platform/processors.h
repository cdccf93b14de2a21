// How many processors the process may run on.
#pragma once

namespace kobalt {

// The processors in the process's affinity mask (at least 1), unless a test
// has set a count.
unsigned available_processors();
// Sets the count that available_processors() gives (tests); 0 restores the
// affinity mask's.
void set_available_processors(unsigned count);

}  // namespace kobalt
