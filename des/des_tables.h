// The reference DES engine: the tables built when a key is installed and the
// byte-wise block transform that runs on them. The bulk path (des_fast.h)
// keeps its own word tables beside these and must agree with them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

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

// The statics of the installed key: the tables, the last key and the
// installed flag (all zero bytes before the first key). For des_key_memory().
std::array<std::span<std::byte>, 3> des_installed_key_memory();

// Builders, run by des_set_key() in this order.
void des_build_perm_table(DesPermTable& table, std::span<const std::uint8_t, 64> permutation);
void des_build_key_schedule(std::span<const std::uint8_t, 8> key);
void des_build_s_pairs();
std::uint8_t des_sbox_value(unsigned box, unsigned v);
void des_build_p_tables();

// Steps of the block transform.
using DesState = std::array<std::uint8_t, 8>;
using DesHalf = std::array<std::uint8_t, 4>;
using DesExpanded = std::array<std::uint8_t, 6>;

void des_permute(std::span<const std::uint8_t, 8> input, const DesPermTable& table,
                 std::span<std::uint8_t, 8> output);
void des_round(unsigned n, const DesState& current, DesState& next);
void des_f(const DesHalf& r, unsigned n, DesHalf& result);
void des_expand(const DesHalf& r, DesExpanded& e);
void des_substitute(const DesExpanded& x, DesHalf& s);
void des_permute_p(const DesHalf& s, DesHalf& result);

}  // namespace kobalt
