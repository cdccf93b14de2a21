/*
 * Runs the process guard first, then keeps each region of the engine's static key memory private.
 */
#include <span>

#include "des/des.h"
#include "front/front.h"
#include "platform/process_guard.h"
#include "platform/secret.h"

namespace kobalt {

void guard_secrets() {
    guard_process();
    for (const std::span<std::byte> region : des_key_memory()) keep_pages_private(region.data(), region.size());
}

}  // namespace kobalt
