// The round of the serial encryption loops, on halves held in their wide
// form (see DesFastTables): one chain waits on every round, so this round is
// laid out for the shortest path from one half to the next rather than for
// the fewest instructions. Internal to des/.
//
// What the path is made of, per round: one step to form each index, an L1
// load, three levels of XOR and the XOR into the other half. The indices
// need no shift of their own: the lowest byte of a word is its index as it
// stands; the group in bits 8 to 13, masked, is the byte offset of its row
// in wide_sp_rows; and three words made at once (the low half byte-swapped,
// the word shifted by 32 and by 48) bring the other six groups to those two
// places. The subkeys are folded into the older half, off the path: a round
// XORs K(n-1) ^ K(n+1) into the half that waits for its table words, so
// that the new half comes out with the next round's subkey already in it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "des/des_fast.h"

namespace kobalt {

// A block (or a chaining value) as two wide halves, left and right.
struct WideHalves {
    std::uint64_t l;
    std::uint64_t r;
};

inline WideHalves operator^(WideHalves a, WideHalves b) { return {a.l ^ b.l, a.r ^ b.r}; }

// The wide form of a rotated half, and back (the two copies of each edge bit
// agree in a wide form made by widen(), so either may be taken).
inline std::uint64_t widen(std::uint32_t half) {
    return (std::uint64_t{std::rotl(half, 4) & 0x3f3f3f3fu} << 32) | (half & 0x3f3f3f3fu);
}

inline std::uint32_t narrow(std::uint64_t wide) {
    return static_cast<std::uint32_t>(wide) | std::rotr(static_cast<std::uint32_t>(wide >> 32), 4);
}

inline WideHalves widen(std::uint32_t l, std::uint32_t r) { return {widen(l), widen(r)}; }

// An empty statement that the compiler must take as changing `value`: the
// value is formed where it stands. Without it the compiler regroups the XOR
// tree below into one long chain and forms the indices with extra shifts.
inline void pin(std::uint64_t& value) { asm("" : "+r"(value)); }
inline void pin(std::uint32_t& value) { asm("" : "+r"(value)); }

inline std::uint32_t byte_swap(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

// The table word of the group in bits 8 to 13 of `word`, from wide_sp_rows.
inline std::uint64_t row_word(const DesFastTables& tables, unsigned slot, std::uint64_t word) {
    const auto* rows = reinterpret_cast<const unsigned char*>(tables.wide_sp_rows.data());
    const std::size_t offset = static_cast<std::size_t>(word & 0x3f00u) + 8 * slot;
    return *reinterpret_cast<const std::uint64_t*>(rows + offset);
}

// `older` ^ `round_key` ^ f: one round, with `y` the newer half (the round's
// subkey already in it).
inline std::uint64_t des_wide_round(const DesFastTables& tables, std::uint64_t y, std::uint64_t older,
                                    std::uint64_t round_key) {
    const auto& sp = tables.wide_sp;
    std::uint32_t swapped = byte_swap(static_cast<std::uint32_t>(y));
    std::uint64_t high = y >> 32;
    std::uint64_t top = y >> 48;
    pin(swapped);
    pin(high);
    pin(top);
    const std::uint64_t w0 = sp[0][y & 0xff];                // group 8, arrives first
    const std::uint64_t w1 = row_word(tables, 0, y);          // group 6
    const std::uint64_t w3 = sp[1][swapped & 0xff];          // group 2
    const std::uint64_t w2 = row_word(tables, 1, swapped);    // group 4
    const std::uint64_t w4 = sp[2][high & 0xff];             // group 1
    const std::uint64_t w5 = row_word(tables, 2, high);       // group 7
    const std::uint64_t w6 = sp[3][top & 0xff];              // group 5
    const std::uint64_t w7 = row_word(tables, 3, top);        // group 3
    // The words in about the order they arrive; the older half, ready long
    // before, takes the first.
    std::uint64_t sum = (older ^ round_key) ^ w0;
    pin(sum);
    std::uint64_t pair34 = w3 ^ w4;
    sum ^= w1;
    pin(sum);
    pin(pair34);
    std::uint64_t pair62 = w6 ^ w2;
    std::uint64_t pair57 = w5 ^ w7;
    sum ^= pair34;
    pin(sum);
    pin(pair62);
    pin(pair57);
    sum ^= pair62;
    pin(sum);
    return sum ^ pair57;
}

// Rounds `first` to `last` - 1 (an even count) of N blocks side by side,
// their rounds interleaved, on the halves `a` (left) and `b` (right). The
// rounds take a block as wide halves with K1 folded into the right one; after
// the sixteenth, `b` holds R16 and `a` holds L16 with K16 folded in.
template <std::size_t N>
inline void des_wide_rounds(const DesFastTables& tables, std::uint64_t (&a)[N], std::uint64_t (&b)[N],
                            unsigned first, unsigned last) {
    const auto& keys = tables.wide_round_keys;
#pragma GCC unroll 8
    for (unsigned n = first; n < last; n += 2) {
        for (std::size_t w = 0; w < N; ++w) a[w] = des_wide_round(tables, b[w], a[w], keys[n]);
        for (std::size_t w = 0; w < N; ++w) b[w] = des_wide_round(tables, a[w], b[w], keys[n + 1]);
    }
}

}  // namespace kobalt
