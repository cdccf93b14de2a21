// The reference block transform: every step a lookup in DesTables, except the
// expansion E, which is a handful of shifts and masks.
#include <algorithm>

#include "des/des.h"
#include "des/reference_engine.h"
#include "platform/secret.h"

namespace kobalt {
namespace {

using RoundStates = std::array<DesState, 17>;

// Initial permutation, 16 rounds (subkeys in the given order), exchange of the
// halves, inverse permutation. The input is consumed before the output is
// written, so the two may be the same bytes.
void des_transform(std::span<const std::uint8_t, 8> input, std::span<std::uint8_t, 8> output, bool decrypt) {
    const DesTables& t = des_tables();
    RoundStates round_states{};
    des_permute(input, t.ip_table, round_states[0]);
    for (unsigned n = 0; n < 16; ++n) {
        des_round(decrypt ? 15 - n : n, round_states[n], round_states[n + 1]);
    }
    DesState pre_output{};
    for (unsigned i = 0; i < 4; ++i) {
        pre_output[i] = round_states[16][i + 4];
        pre_output[i + 4] = round_states[16][i];
    }
    des_permute(pre_output, t.fp_table, output);
    // The round states hold the block in and out, in permuted form.
    wipe_memory(round_states.data(), sizeof round_states, 0);
    wipe_memory(pre_output.data(), pre_output.size(), 0);
}

constexpr std::uint8_t byte_of(unsigned value) { return static_cast<std::uint8_t>(value & 0xffu); }

}  // namespace

void des_encrypt(std::span<const std::uint8_t, 8> input, std::span<std::uint8_t, 8> output) {
    des_transform(input, output, false);
}

void des_decrypt(std::span<const std::uint8_t, 8> input, std::span<std::uint8_t, 8> output) {
    des_transform(input, output, true);
}

void des_permute(std::span<const std::uint8_t, 8> input, const DesPermTable& table,
                 std::span<std::uint8_t, 8> output) {
    std::fill(output.begin(), output.end(), std::uint8_t{0});
    for (unsigned m = 0; m < 8; ++m) {
        const auto& high = table[2 * m][input[m] >> 4];
        const auto& low = table[2 * m + 1][input[m] & 0x0f];
        for (unsigned k = 0; k < 8; ++k) {
            output[k] = byte_of(output[k] | high[k] | low[k]);
        }
    }
}

void des_round(unsigned n, const DesState& current, DesState& next) {
    const DesHalf r = {current[4], current[5], current[6], current[7]};
    DesHalf f{};
    des_f(r, n, f);
    for (unsigned i = 0; i < 4; ++i) {
        next[i] = r[i];
        next[i + 4] = byte_of(current[i] ^ f[i]);
    }
}

void des_f(const DesHalf& r, unsigned n, DesHalf& result) {
    const auto& subkey = des_tables().subkeys[n];
    DesExpanded x{};
    des_expand(r, x);
    for (unsigned i = 0; i < 6; ++i) {
        x[i] = byte_of(x[i] ^ subkey[i]);
    }
    DesHalf s{};
    des_substitute(x, s);
    des_permute_p(s, result);
}

// E: the 32 bits in eight overlapping groups of six, each group the four bits
// of one nibble with the neighbouring bit on either side (cyclically).
void des_expand(const DesHalf& r, DesExpanded& e) {
    const unsigned r0 = r[0];
    const unsigned r1 = r[1];
    const unsigned r2 = r[2];
    const unsigned r3 = r[3];
    e[0] = byte_of(((r3 & 0x01) << 7) | ((r0 >> 1) & 0x7c) | ((r0 >> 3) & 0x03));
    e[1] = byte_of(((r0 << 5) & 0xe0) | ((r1 >> 3) & 0x10) | ((r0 << 3) & 0x08) | ((r1 >> 5) & 0x07));
    e[2] = byte_of(((r1 << 3) & 0xc0) | ((r1 << 1) & 0x3e) | ((r2 >> 7) & 0x01));
    e[3] = byte_of(((r1 << 7) & 0x80) | ((r2 >> 1) & 0x7c) | ((r2 >> 3) & 0x03));
    e[4] = byte_of(((r2 << 5) & 0xe0) | ((r3 >> 3) & 0x10) | ((r2 << 3) & 0x08) | ((r3 >> 5) & 0x07));
    e[5] = byte_of(((r3 << 3) & 0xc0) | ((r3 << 1) & 0x3e) | ((r0 >> 7) & 0x01));
}

void des_substitute(const DesExpanded& x, DesHalf& s) {
    const auto& pairs = des_tables().s_pair_tables;
    s[0] = pairs[0][(x[0] << 4) | (x[1] >> 4)];
    s[1] = pairs[1][((x[1] & 0x0f) << 8) | x[2]];
    s[2] = pairs[2][(x[3] << 4) | (x[4] >> 4)];
    s[3] = pairs[3][((x[4] & 0x0f) << 8) | x[5]];
}

void des_permute_p(const DesHalf& s, DesHalf& result) {
    const auto& p = des_tables().p_tables;
    result.fill(0);
    for (unsigned q = 0; q < 4; ++q) {
        for (unsigned k = 0; k < 4; ++k) {
            result[k] = byte_of(result[k] | p[q][s[q]][k]);
        }
    }
}

}  // namespace kobalt
