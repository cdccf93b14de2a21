// Bitsliced DES for runs of independent blocks (ECB, and the decryption
// directions of CBC and the cipher feedback modes).
//
// A slice of 64, 256 or 512 blocks is turned into 64 bit planes, one word per
// DES bit, each word holding that bit of every block of the slice; the rounds
// then run as gate circuits on whole words, so one pass of the circuits
// transforms the whole slice. The permutations and the expansion cost
// nothing: they only choose which plane is read. No table is indexed with
// key or data, so this path runs in constant time for a given length.
//
// Results equal those of des_encrypt() and des_decrypt() byte for byte. Like
// the rest of the engine, this runs on the program's one thread: the round
// keys of the installed key are kept in static storage.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kobalt {

// Word widths: 64-bit integers everywhere; on x86 when the processor reports
// them, AVX2, the AVX-512 instructions on 256-bit registers (AVX-512VL) and
// AVX-512 on 512-bit registers. Listed from narrowest to widest.
enum class BitslicePath { Portable, Avx2, Avx512Vl, Avx512 };

// Blocks in one slice of `path`.
constexpr std::size_t bitslice_width(BitslicePath path) {
    switch (path) {
    case BitslicePath::Avx2: return 256;
    case BitslicePath::Avx512Vl: return 256;
    case BitslicePath::Avx512: return 512;
    default: return 64;
    }
}

// Whether this build and this processor can run `path`.
bool bitslice_path_supported(BitslicePath path);

// The 16 round keys K1 to K16, 48 bits each (bits numbered as in
// des_constants.h).
using DesSubkeys = std::array<std::array<std::uint8_t, 6>, 16>;

// Transforms as many whole slices of `path` as `blocks` holds, from `in` to
// `out` (8 bytes per block, out may equal in); returns the number of blocks
// done. `path` must be supported.
std::size_t des_bitslice_crypt_on(BitslicePath path, const DesSubkeys& subkeys, const std::uint8_t* in,
                                  std::uint8_t* out, std::size_t blocks, bool encrypt);

// The entry for the engine's runs of independent blocks, with the installed
// key: whole slices of the widest path allowed, and the rest in one padded
// slice when that costs less than taking its blocks one by one. Returns the
// number of blocks done, from the start; the caller transforms the others.
// A key must be installed.
std::size_t des_bitslice_crypt(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks, bool encrypt);

// Whole slices of `path`, `slices` of them, from `in` to `out` (out may equal
// in), with the installed key: for callers that lay out their own slices.
// `path` must be allowed (bitslice_path_allowed()).
void des_bitslice_crypt_slices(BitslicePath path, const std::uint8_t* in, std::uint8_t* out, std::size_t slices,
                               bool encrypt);

// Whether `path` is supported and within the cap of bitslice_limit_path().
bool bitslice_path_allowed(BitslicePath path);

// Caps the paths des_bitslice_crypt() and the serial chains may use at
// `widest` (still only those the processor supports); for tests and
// benchmarks. The default is no cap.
void bitslice_limit_path(BitslicePath widest);

// 64 blocks into 64 bit planes and back: plane b holds FIPS bit b + 1 of
// block i in bit 63 - i. Exposed for the tests.
void bitslice_gather(const std::uint8_t* in, std::array<std::uint64_t, 64>& planes);
void bitslice_scatter(const std::array<std::uint64_t, 64>& planes, std::uint8_t* out);

}  // namespace kobalt
