// Where the engine keeps key material in static storage, and its wipe.
#include "des/bitslice.h"
#include "des/des.h"
#include "des/des_fast.h"
#include "des/des_tables.h"
#include "platform/secret.h"

namespace kobalt {

DesKeyMemory des_key_memory() {
    const auto [tables, last_key, installed] = des_installed_key_memory();
    return {tables,
            last_key,
            installed,
            std::as_writable_bytes(std::span(&des_fast_tables, 1)),
            des_bitslice_key_memory(),
            std::as_writable_bytes(std::span(&chain_register(), 1))};
}

void des_wipe_key() {
    // Zero bytes are the state before the first key, the installed flag
    // included, so a later des_set_key() builds everything afresh.
    for (const std::span<std::byte> region : des_key_memory()) wipe_memory(region.data(), region.size(), 0);
}

}  // namespace kobalt
