// The fast table path of the bulk entry: each block as two 32-bit halves
// loaded most significant byte first, IP and its inverse as shift-and-mask
// swaps, and a round as eight lookups in tables that fold each S-box and P
// into one 32-bit word. Built beside the reference tables by des_set_key().
// Internal to des/.
//
// Inside the rounds both halves are kept rotated left by one bit, so that
// the six-bit expansion groups 2, 4, 6 and 8 lie whole in the bytes of the
// half, and groups 1, 3, 5 and 7 four bits higher; the subkeys are pre-split
// into six-bit groups at the same positions.
//
// The serial encryption loops (wide_round.h) hold each rotated half in a wide
// form, a 64-bit word with one six-bit group in each byte (bits 0 to 5, bits
// 6 and 7 zero): bytes 0 to 3 hold groups 8, 6, 4, 2 (the half masked with
// 0x3f3f3f3f) and bytes 4 to 7 groups 1, 7, 5, 3 (the half rotated left by
// four, masked alike). Their table words are the wide forms of the sp words,
// so a round's XOR of eight words gives the next half already widened.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace kobalt {

struct DesFastTables {
    // [S-box][six-bit input]: the S-box output moved to its nibble, through P,
    // rotated left by one bit.
    std::array<std::array<std::uint32_t, 64>, 8> sp;
    // Two words per round: subkey groups 1, 3, 5, 7 and groups 2, 4, 6, 8,
    // each at the bits where des_fast_f() finds the expansion group.
    std::array<std::uint32_t, 32> encrypt_keys;
    std::array<std::uint32_t, 32> decrypt_keys;  // the same, rounds in reverse order
    // The wide forms of the sp words, [table][six-bit input]: the S-boxes of
    // bytes 0, 3, 4 and 6 of the wide form (groups 8, 2, 1, 5).
    std::array<std::array<std::uint64_t, 64>, 4> wide_sp;
    // [six-bit input][slot]: slots 0 to 3 hold the wide words of the S-boxes
    // of bytes 1, 2, 5 and 7 (groups 6, 4, 7, 3), the other slots are unused.
    // A row is 256 bytes, so that a group lying in bits 8 to 13 of a word,
    // masked, is the byte offset of its row.
    std::array<std::array<std::uint64_t, 32>, 64> wide_sp_rows;
    // K(n-1) ^ K(n+1) for rounds n = 1 to 16 (K0 and K17 taken as zero),
    // and K1 and K16, all wide.
    std::array<std::uint64_t, 16> wide_round_keys;
    std::uint64_t wide_first_key;
    std::uint64_t wide_last_key;
    // [byte]: the permuted halves of a block holding only this byte, in byte
    // 7, in their wide forms.
    std::array<std::array<std::uint64_t, 2>, 256> wide_byte_in;
};

struct DesTables;

// The fast tables of the installed key (all zero before the first key).
const DesFastTables& des_fast_tables();

// Builds `fast` from the reference tables of the same key; run by
// des_set_key().
void des_build_fast_tables(const DesTables& tables, DesFastTables& fast);

// The table kernel for independent blocks; des_crypt_many() may hand its work
// to others.
void des_fast_crypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks, bool encrypt);

inline std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

inline void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Exchanges the bits of `a` selected by mask << shift with those of `b`
// selected by mask.
inline void swap_bits(std::uint32_t& a, std::uint32_t& b, unsigned shift, std::uint32_t mask) {
    const std::uint32_t t = ((a >> shift) ^ b) & mask;
    b ^= t;
    a ^= t << shift;
}

// IP on the halves of a block; leaves L0 and R0 rotated left by one.
inline void des_fast_ip(std::uint32_t& l, std::uint32_t& r) {
    swap_bits(l, r, 4, 0x0f0f0f0fu);
    swap_bits(l, r, 16, 0x0000ffffu);
    swap_bits(r, l, 2, 0x33333333u);
    swap_bits(r, l, 8, 0x00ff00ffu);
    swap_bits(l, r, 1, 0x55555555u);
    l = std::rotl(l, 1);
    r = std::rotl(r, 1);
}

// The inverse of des_fast_ip: takes the rotated halves, gives the block.
inline void des_fast_fp(std::uint32_t& l, std::uint32_t& r) {
    l = std::rotr(l, 1);
    r = std::rotr(r, 1);
    swap_bits(l, r, 1, 0x55555555u);
    swap_bits(r, l, 8, 0x00ff00ffu);
    swap_bits(r, l, 2, 0x33333333u);
    swap_bits(l, r, 16, 0x0000ffffu);
    swap_bits(l, r, 4, 0x0f0f0f0fu);
}

// The cipher function of the rotated half `r` with one round's key words.
// The eight words have disjoint bits, so OR, XOR and addition combine them
// alike; mixing the three keeps the compiler from chaining the eight lookups
// one after another and leaves a tree three levels deep.
inline std::uint32_t des_fast_f(const DesFastTables& tables, std::uint32_t r, const std::uint32_t* key) {
    const auto& sp = tables.sp;
    const std::uint32_t even = r ^ key[0];
    const std::uint32_t odd = r ^ key[1];
    const std::uint32_t s12 = sp[0][std::rotl(even, 4) & 0x3f] | sp[1][(odd >> 24) & 0x3f];
    const std::uint32_t s34 = sp[2][(even >> 20) & 0x3f] | sp[3][(odd >> 16) & 0x3f];
    const std::uint32_t s56 = sp[4][(even >> 12) & 0x3f] | sp[5][(odd >> 8) & 0x3f];
    const std::uint32_t s78 = sp[6][(even >> 4) & 0x3f] | sp[7][odd & 0x3f];
    return (s12 ^ s34) + (s56 ^ s78);
}

}  // namespace kobalt
