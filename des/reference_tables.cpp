// The builders of the reference engine's tables: the permutation tables, the
// key schedule, the S-box pair tables and the P tables, built bit by bit from
// the standard's tables once per distinct key.
#include "des/des_constants.h"
#include "des/reference_engine.h"

namespace kobalt {
namespace {

// Position 0 is the leftmost bit of a byte, as the standard numbers bits from the left; position 3
// gives 0x10.
constexpr std::uint8_t bit_mask(unsigned position) { return static_cast<std::uint8_t>(0x80u >> position); }

}  // namespace

// Entry [i][v] holds the permuted bits contributed by input nibble i when it has value v, so ORing
// sixteen lookups gives the whole permutation.
void des_build_perm_table(DesPermTable& table, std::span<const std::uint8_t, 64> permutation) {
    // Cleared first because the loop below only ORs bits in.
    for (auto& row : table) {
        for (auto& entry : row) {
            entry.fill(0);
        }
    }
    for (unsigned i = 0; i < 16; ++i) {
        for (unsigned v = 0; v < 16; ++v) {
            for (unsigned k = 0; k < 64; ++k) {
                const unsigned b = permutation[k] - 1u;
                // Input bit b lies in nibble b / 4 at mask 0x8 >> (b % 4); b = 5 is nibble 1, mask
                // 0x4.
                if (b / 4 == i && (v & (0x8u >> (b % 4))) != 0) {
                    table[i][v][k / 8] |= bit_mask(k % 8);
                }
            }
        }
    }
}

void des_build_key_schedule(std::span<const std::uint8_t, 8> key, DesTables& tables) {
    for (unsigned j = 0; j < 56; ++j) {
        const unsigned b = DES_PC1[j] - 1u;
        // One bit per byte, so the rotations below move whole entries.
        tables.key_bits[j] = (key[b / 8] & bit_mask(b % 8)) != 0 ? 1 : 0;
    }
    for (auto& subkey : tables.subkeys) {
        subkey.fill(0);
    }
    for (unsigned n = 0; n < 16; ++n) {
        // Each half rotates left by the running total t; in the right half the index wraps by 28
        // to stay in 28..55, so t = 3, j = 54 reads entry 29.
        const unsigned t = DES_SHIFT_TOTALS[n];
        for (unsigned j = 0; j < 28; ++j) {
            tables.round_key_bits[j] = tables.key_bits[j + t < 28 ? j + t : j + t - 28];
        }
        for (unsigned j = 28; j < 56; ++j) {
            tables.round_key_bits[j] = tables.key_bits[j + t < 56 ? j + t : j + t - 28];
        }
        for (unsigned j = 0; j < 48; ++j) {
            if (tables.round_key_bits[DES_PC2[j] - 1u] == 1) {
                tables.subkeys[n][j / 8] |= bit_mask(j % 8);
            }
        }
    }
}

void des_build_s_pairs(DesTables& tables) {
    for (unsigned p = 0; p < 4; ++p) {
        // The upper six bits of x feed box 2p and the lower six box 2p + 1; x = 65 gives both
        // boxes input 1.
        for (unsigned x = 0; x < 4096; ++x) {
            const unsigned high = des_sbox_value(2 * p, x / 64);
            const unsigned low = des_sbox_value(2 * p + 1, x % 64);
            tables.s_pair_tables[p][x] = static_cast<std::uint8_t>(high * 16 + low);
        }
    }
}

void des_build_p_tables(DesTables& tables) {
    for (auto& position : tables.p_tables) {
        for (auto& entry : position) {
            entry.fill(0);
        }
    }
    // Entry [q][v] holds the P bits contributed by input byte q with value v.
    for (unsigned q = 0; q < 4; ++q) {
        for (unsigned v = 0; v < 256; ++v) {
            for (unsigned k = 0; k < 32; ++k) {
                const unsigned b = DES_P[k] - 1u;
                if (b / 8 == q && (v & bit_mask(b % 8)) != 0) {
                    tables.p_tables[q][v][k / 8] |= bit_mask(k % 8);
                }
            }
        }
    }
}

}  // namespace kobalt
