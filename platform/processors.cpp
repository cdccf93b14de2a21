/*
 * Counts the processors in the affinity mask, unless a test has chosen a count.
 */
#include "platform/processors.h"

#include <sched.h>

namespace kobalt {
namespace {

unsigned chosen = 0;

}  // namespace

unsigned available_processors() {
    if (chosen != 0) return chosen;
    cpu_set_t set;
    CPU_ZERO(&set);
    // A failed query falls back to one processor.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

void set_available_processors(unsigned count) { chosen = count; }

}  // namespace kobalt
