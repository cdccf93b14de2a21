// Building the word tables of the fast path from the reference tables.
#include "des/des_constants.h"
#include "des/des_fast.h"
#include "des/des_tables.h"
#include "des/wide_round.h"
#include "platform/secret.h"

namespace kobalt {

namespace {

// P on a 32-bit half held most significant byte first.
std::uint32_t permute_p_word(std::uint32_t value) {
    std::uint32_t result = 0;
    for (unsigned k = 0; k < 32; ++k) {
        const unsigned b = DES_P[k] - 1u;
        if ((value >> (31 - b)) & 1u) {
            result |= 1u << (31 - k);
        }
    }
    return result;
}

// The eight six-bit groups of a 48-bit subkey, group 1 (bits 1 to 6) first.
std::array<std::uint32_t, 8> subkey_groups(const std::array<std::uint8_t, 6>& subkey) {
    std::uint64_t bits = 0;
    for (std::uint8_t b : subkey) {
        bits = (bits << 8) | b;
    }
    std::array<std::uint32_t, 8> groups{};
    for (unsigned g = 0; g < 8; ++g) {
        groups[g] = static_cast<std::uint32_t>(bits >> (42 - 6 * g)) & 0x3fu;
    }
    return groups;
}

// Groups 1, 3, 5, 7 (first word, rotated four bits left) and 2, 4, 6, 8
// (second word), one per byte, lined up with the bits that des_fast_f() indexes.
void split_subkey(const std::array<std::uint8_t, 6>& subkey, std::uint32_t* words) {
    const std::array<std::uint32_t, 8> groups = subkey_groups(subkey);
    words[0] = std::rotl((groups[0] << 24) | (groups[2] << 16) | (groups[4] << 8) | groups[6], 4);
    words[1] = (groups[1] << 24) | (groups[3] << 16) | (groups[5] << 8) | groups[7];
}

// The S-box (0 for S1) whose group byte `b` of the wide form holds.
constexpr std::array<unsigned, 8> WIDE_BYTE_BOX = {7, 5, 3, 1, 0, 6, 4, 2};

// A subkey as the wide form holds its groups.
std::uint64_t wide_subkey(const std::array<std::uint8_t, 6>& subkey) {
    const std::array<std::uint32_t, 8> groups = subkey_groups(subkey);
    std::uint64_t word = 0;
    for (unsigned b = 0; b < 8; ++b) word |= std::uint64_t{groups[WIDE_BYTE_BOX[b]]} << (8 * b);
    return word;
}

void build_wide_tables(const DesTables& tables, DesFastTables& fast) {
    constexpr std::array<unsigned, 4> DIRECT_BYTES = {0, 3, 4, 6};
    constexpr std::array<unsigned, 4> ROW_BYTES = {1, 2, 5, 7};
    for (unsigned v = 0; v < 64; ++v) {
        for (unsigned t = 0; t < 4; ++t) {
            fast.wide_sp[t][v] = widen(fast.sp[WIDE_BYTE_BOX[DIRECT_BYTES[t]]][v]);
            fast.wide_sp_rows[v][t] = widen(fast.sp[WIDE_BYTE_BOX[ROW_BYTES[t]]][v]);
        }
    }
    std::array<std::uint64_t, 18> keys{};  // K0 to K17, the ends zero
    for (unsigned n = 1; n <= 16; ++n) keys[n] = wide_subkey(tables.subkeys[n - 1]);
    for (unsigned n = 1; n <= 16; ++n) fast.wide_round_keys[n - 1] = keys[n - 1] ^ keys[n + 1];
    fast.wide_first_key = keys[1];
    fast.wide_last_key = keys[16];
    wipe_memory(keys.data(), sizeof keys, 0);
}

}  // namespace

void des_build_fast_tables(const DesTables& tables, DesFastTables& fast) {
    for (unsigned box = 0; box < 8; ++box) {
        for (unsigned v = 0; v < 64; ++v) {
            const std::uint32_t s = std::uint32_t{des_sbox_value(box, v)} << (28 - 4 * box);
            fast.sp[box][v] = std::rotl(permute_p_word(s), 1);
        }
    }
    for (unsigned v = 0; v < 256; ++v) {
        std::uint32_t l = 0;
        std::uint32_t r = v;
        des_fast_ip(l, r);
        fast.wide_byte_in[v] = {widen(l), widen(r)};
    }
    for (unsigned n = 0; n < 16; ++n) {
        split_subkey(tables.subkeys[n], &fast.encrypt_keys[2 * n]);
        split_subkey(tables.subkeys[15 - n], &fast.decrypt_keys[2 * n]);
    }
    build_wide_tables(tables, fast);
}

}  // namespace kobalt
