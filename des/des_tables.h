// The reference DES engine's tables, built when a key is installed, and what
// may be read about the installed key. The steps of the block transform that
// runs on them and their builders are internal (reference_engine.h). The
// bulk path (des_fast.h) keeps its own word tables beside these and must
// agree with them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kobalt {

using DesPermTable = std::array<std::array<std::array<std::uint8_t, 8>, 16>, 16>;

// All tables of the reference engine; one static instance, all zero until the
// first key is installed.
struct DesTables {
    DesPermTable ip_table;                                          // [nibble position][nibble value]
    DesPermTable fp_table;                                          // the same for the inverse of IP
    std::array<std::uint8_t, 56> key_bits;                          // C0 then D0, one bit per byte
    std::array<std::uint8_t, 56> round_key_bits;                    // C and D of the round being scheduled
    std::array<std::array<std::uint8_t, 6>, 16> subkeys;            // K1 to K16
    std::array<std::array<std::uint8_t, 4096>, 4> s_pair_tables;    // two S-boxes per 12-bit index
    std::array<std::array<std::array<std::uint8_t, 4>, 256>, 4> p_tables;  // [byte position][byte value]
};
static_assert(sizeof(DesTables) == 24784);

const DesTables& des_tables();

// How many times des_set_key() has built the tables since the process began.
std::uint64_t des_table_builds();

// Whether des_set_key() has been called at least once (and the key not
// wiped since).
bool des_key_installed();

}  // namespace kobalt
