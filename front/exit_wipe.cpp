#include "des/des.h"
#include "front/front.h"
#include "platform/console.h"
#include "platform/secret.h"

namespace kobalt {

// Released blocks were wiped when they were released; the blocks still live
// (file buffers or key text held to the end) are overwritten now, then the
// engine's static tables, round keys, last key and chaining register. The
// console writes out what it holds (key lines among it) and wipes its buffer.
void exit_wipe() {
    wipe_live_blocks();
    des_wipe_key();
    console().flush();
}

}  // namespace kobalt
