#include "front/front.h"
#include "platform/secret.h"

namespace kobalt {

// Released blocks were wiped when they were released; the blocks still live
// (file buffers or key text held to the end) are overwritten now.
void exit_wipe() { wipe_live_blocks(); }

}  // namespace kobalt
