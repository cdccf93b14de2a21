// Installing a key, and all the static memory that holds it: the reference
// engine's tables, the fast path's word tables and the bitslice round-key
// masks are built here together, once per distinct key, and wiped here
// together at exit.
#include <algorithm>

#include "des/bitslice_paths.h"
#include "des/des.h"
#include "des/des_constants.h"
#include "des/des_fast.h"
#include "des/reference_engine.h"
#include "platform/secret.h"

namespace kobalt {
namespace {

DesTables tables{};
DesFastTables fast_tables{};
BitsliceKeyMasks bitslice_masks{};
DesKey last_key{};
bool key_installed = false;
std::uint64_t table_builds = 0;

}  // namespace

const DesTables& des_tables() { return tables; }
const DesFastTables& des_fast_tables() { return fast_tables; }
const BitsliceKeyMasks& des_bitslice_keys() { return bitslice_masks; }
std::uint64_t des_table_builds() { return table_builds; }
bool des_key_installed() { return key_installed; }

void des_set_key(std::span<const std::uint8_t, 8> key) {
    if (key_installed && std::equal(key.begin(), key.end(), last_key.begin())) {
        return;
    }
    std::copy(key.begin(), key.end(), last_key.begin());
    key_installed = true;
    des_build_perm_table(tables.ip_table, DES_IP);
    des_build_perm_table(tables.fp_table, DES_FP);
    des_build_key_schedule(key, tables);
    des_build_s_pairs(tables);
    des_build_p_tables(tables);
    des_build_fast_tables(tables, fast_tables);
    des_build_bitslice_keys(tables.subkeys, bitslice_masks);
    ++table_builds;
}

DesKeyMemory des_key_memory() {
    return {std::as_writable_bytes(std::span(&tables, 1)),
            std::as_writable_bytes(std::span(last_key)),
            std::as_writable_bytes(std::span(&key_installed, 1)),
            std::as_writable_bytes(std::span(&fast_tables, 1)),
            std::as_writable_bytes(std::span(bitslice_masks)),
            std::as_writable_bytes(std::span(&chain_register(), 1))};
}

void des_wipe_key() {
    // Zero bytes are the state before the first key, the installed flag
    // included, so a later des_set_key() builds everything afresh.
    for (const std::span<std::byte> region : des_key_memory()) wipe_memory(region.data(), region.size(), 0);
}

}  // namespace kobalt
