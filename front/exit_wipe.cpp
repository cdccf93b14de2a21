#include "front/front.h"

namespace kobalt {

void exit_wipe() {
    // Released blocks are wiped by their allocator when they are released.
}

}  // namespace kobalt
