// Internal to des/: the builders of the reference engine's tables and the
// steps of its byte-wise block transform.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "des/des_tables.h"

namespace kobalt {

// Builders, run by des_set_key() in this order into the installed tables.
void des_build_perm_table(DesPermTable& table, std::span<const std::uint8_t, 64> permutation);
void des_build_key_schedule(std::span<const std::uint8_t, 8> key, DesTables& tables);
void des_build_s_pairs(DesTables& tables);
void des_build_p_tables(DesTables& tables);

// Steps of the block transform, on the installed tables.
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
