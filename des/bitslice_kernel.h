// The bitsliced DES kernel, written once over a word type W and compiled once
// per word type (bitslice_portable.cpp, bitslice_avx2.cpp,
// bitslice_avx512vl.cpp, bitslice_avx512.cpp).
//
// W holds W::LANES 64-bit lanes and provides ~, &, |, ^, and_not, select
// (W::ONE_STEP_SELECT when that is a single instruction),
// shifts within each lane (shl, shr), W::broadcast(lane value), and
// W::load_blocks / W::store_blocks of W::LANES consecutive blocks, one per
// lane; W::MEMORY_ORDER_LANES tells how a block's bytes sit in its lane.
//
// Layout of a slice: block LANES * i + g travels in lane g, bit 63 - i, of
// every plane; plane_of() tells which plane holds which bit of the block
// (numbered as in des_constants.h).
//
// Everything here sits in an unnamed namespace: each width's file gets its
// own copy, compiled with that file's instruction set, and no copy built for
// a wider instruction set can be shared with the portable path at link time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "des/bitslice_sboxes.h"
#include "des/des_constants.h"
#include "platform/secret.h"

namespace kobalt {
namespace {

// The standard's tables (des_constants.h) are constant expressions, so every
// plane index below is a constant and the permutations cost nothing. P is
// also needed the other way round: S-box output bit q (zero-based) lands on
// bit BITSLICE_P_TO[q] of f.
constexpr std::array<std::uint8_t, 32> BITSLICE_P_TO = [] {
    std::array<std::uint8_t, 32> to{};
    for (std::size_t k = 0; k < 32; ++k) to[DES_P[k] - 1u] = static_cast<std::uint8_t>(k);
    return to;
}();

// One exchange of the 64 x 64 transpose on every lane: the bits of row
// `upper` (row k) selected by `low` (the low J bits of every 2J-bit group)
// trade places with the high J bits of each group of row `lower` (row k + J).
template <typename W, int J>
inline void exchange_bits(W& upper, W& lower, W low) {
    if constexpr (W::ONE_STEP_SELECT) {
        const W first = upper;
        upper = select(low, first, lower.template shr<J>());
        lower = select(low, first.template shl<J>(), lower);
    } else {
        const W t = (upper ^ lower.template shr<J>()) & low;
        upper = upper ^ t;
        lower = lower ^ t.template shl<J>();
    }
}

// Three steps of the transpose, J1 > J2 > J3, on the eight rows base,
// base + stride, ..., base + 7 stride, held in registers meanwhile.
template <typename W, int J1, int J2, int J3>
inline void transpose_octet(W* a, int base, int stride, W low1, W low2, W low3) {
    W r[8];
    for (int m = 0; m < 8; ++m) r[m] = a[base + stride * m];
    exchange_bits<W, J1>(r[0], r[4], low1);
    exchange_bits<W, J1>(r[1], r[5], low1);
    exchange_bits<W, J1>(r[2], r[6], low1);
    exchange_bits<W, J1>(r[3], r[7], low1);
    exchange_bits<W, J2>(r[0], r[2], low2);
    exchange_bits<W, J2>(r[1], r[3], low2);
    exchange_bits<W, J2>(r[4], r[6], low2);
    exchange_bits<W, J2>(r[5], r[7], low2);
    exchange_bits<W, J3>(r[0], r[1], low3);
    exchange_bits<W, J3>(r[2], r[3], low3);
    exchange_bits<W, J3>(r[4], r[5], low3);
    exchange_bits<W, J3>(r[6], r[7], low3);
    for (int m = 0; m < 8; ++m) a[base + stride * m] = r[m];
}

// Transposes the 64 x 64 bit matrix held in each lane (row i is word i, column
// c is bit 63 - c) in two passes over the rows; its own inverse.
template <typename W>
inline void transpose64(W* a) {
    const W low32 = W::broadcast(0x00000000FFFFFFFFull);
    const W low16 = W::broadcast(0x0000FFFF0000FFFFull);
    const W low8 = W::broadcast(0x00FF00FF00FF00FFull);
    const W low4 = W::broadcast(0x0F0F0F0F0F0F0F0Full);
    const W low2 = W::broadcast(0x3333333333333333ull);
    const W low1 = W::broadcast(0x5555555555555555ull);
    for (int k = 0; k < 8; ++k) transpose_octet<W, 32, 16, 8>(a, k, 8, low32, low16, low8);
    for (int k = 0; k < 64; k += 8) transpose_octet<W, 4, 2, 1>(a, k, 1, low4, low2, low1);
}

// Where FIPS bit b (zero-based) of a block lands among the planes. Rows are
// built most significant byte first (plane b) or, on the x86 vector paths,
// loaded as they lie in memory, byte 0 in the low byte of each lane; the
// rounds only ever reach planes through this mapping.
template <typename W>
constexpr int plane_of(int b) {
    return W::MEMORY_ORDER_LANES ? 56 - 8 * (b / 8) + b % 8 : b;
}

// Blocks [0, count) of the slice at `in` into 64 planes; missing blocks read
// as zero. Row i, lane g holds block LANES * i + g. Like every scratch of the
// kernel, the copy of a short slice is wiped before it is left.
template <typename W>
inline void gather_slice(const std::uint8_t* in, std::size_t count, W* planes) {
    constexpr std::size_t row_bytes = 8 * W::LANES;
    if (count == 64 * W::LANES) {
        for (std::size_t i = 0; i < 64; ++i) planes[i] = W::load_blocks(in + row_bytes * i);
    } else {
        alignas(64) std::uint8_t padded[64 * row_bytes] = {};
        for (std::size_t k = 0; k < 8 * count; ++k) padded[k] = in[k];
        for (std::size_t i = 0; i < 64; ++i) planes[i] = W::load_blocks(padded + row_bytes * i);
        wipe_memory(padded, sizeof padded, 0);
    }
    transpose64(planes);
}

// The inverse of gather_slice: writes blocks [0, count) only. Transposes
// `planes` in place.
template <typename W>
inline void scatter_slice(W* planes, std::size_t count, std::uint8_t* out) {
    constexpr std::size_t row_bytes = 8 * W::LANES;
    transpose64(planes);
    if (count == 64 * W::LANES) {
        for (std::size_t i = 0; i < 64; ++i) W::store_blocks(out + row_bytes * i, planes[i]);
    } else {
        alignas(64) std::uint8_t padded[64 * row_bytes];
        for (std::size_t i = 0; i < 64; ++i) W::store_blocks(padded + row_bytes * i, planes[i]);
        for (std::size_t k = 0; k < 8 * count; ++k) out[k] = padded[k];
        wipe_memory(padded, sizeof padded, 0);
    }
}

// l ^= f(r, K): the eight S-boxes on E(r) XOR K, their outputs XORed straight
// into the planes of l that P sends them to. `key` holds the round key as 48
// lane masks, all ones where the key bit is 1.
template <typename W>
inline void des_slice_round(W* l, const W* r, const std::uint64_t* key) {
    const auto x = [&](int j) { return r[DES_E[j] - 1] ^ W::broadcast(key[j]); };
    const auto y = [&](int q) -> W& { return l[BITSLICE_P_TO[q]]; };
    des_sbox1(x(0), x(1), x(2), x(3), x(4), x(5), y(0), y(1), y(2), y(3));
    des_sbox2(x(6), x(7), x(8), x(9), x(10), x(11), y(4), y(5), y(6), y(7));
    des_sbox3(x(12), x(13), x(14), x(15), x(16), x(17), y(8), y(9), y(10), y(11));
    des_sbox4(x(18), x(19), x(20), x(21), x(22), x(23), y(12), y(13), y(14), y(15));
    des_sbox5(x(24), x(25), x(26), x(27), x(28), x(29), y(16), y(17), y(18), y(19));
    des_sbox6(x(30), x(31), x(32), x(33), x(34), x(35), y(20), y(21), y(22), y(23));
    des_sbox7(x(36), x(37), x(38), x(39), x(40), x(41), y(24), y(25), y(26), y(27));
    des_sbox8(x(42), x(43), x(44), x(45), x(46), x(47), y(28), y(29), y(30), y(31));
}

// DES on the 64 planes of one slice, in place. `keys` holds 16 x 48 lane
// masks, K1 first; decryption takes them from K16 down.
template <typename W>
inline void des_slice(W* planes, const std::uint64_t* keys, bool encrypt) {
    W l[32];
    W r[32];
    for (int i = 0; i < 32; ++i) {
        l[i] = planes[plane_of<W>(DES_IP[i] - 1)];
        r[i] = planes[plane_of<W>(DES_IP[i + 32] - 1)];
    }
    // The halves trade places every round; two rounds per turn bring them
    // back, so after sixteen l holds L16 and r holds R16.
    for (int n = 0; n < 16; n += 2) {
        des_slice_round(l, r, keys + 48 * (encrypt ? n : 15 - n));
        des_slice_round(r, l, keys + 48 * (encrypt ? n + 1 : 14 - n));
    }
    // Pre-output R16 L16, then IP inverse.
    for (int k = 0; k < 64; ++k) {
        const int b = DES_FP[k] - 1;
        planes[plane_of<W>(k)] = b < 32 ? r[b] : l[b - 32];
    }
    wipe_memory(l, sizeof l, 0);
    wipe_memory(r, sizeof r, 0);
}

// All blocks from `in` to `out`, slice by slice; a short last slice is
// padded. Returns `blocks`.
template <typename W>
inline std::size_t des_slices(const std::uint64_t* keys, const std::uint8_t* in, std::uint8_t* out,
                              std::size_t blocks, bool encrypt) {
    constexpr std::size_t width = 64 * W::LANES;
    alignas(64) W planes[64];
    for (std::size_t done = 0; done < blocks; done += width) {
        const std::size_t count = blocks - done < width ? blocks - done : width;
        gather_slice(in + 8 * done, count, planes);
        des_slice(planes, keys, encrypt);
        scatter_slice(planes, count, out + 8 * done);
    }
    wipe_memory(planes, sizeof planes, 0);
    return blocks;
}

}  // namespace
}  // namespace kobalt
