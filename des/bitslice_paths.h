// Internal to des/: the round-key masks of the bitsliced kernel, and its
// per-width drivers, one per source file, each compiled with its own
// instruction set.
//
// Each transforms `blocks` blocks (any number; a short last slice is padded)
// with `keys`, 16 x 48 lane masks (all ones for a key bit 1), K1 first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "des/bitslice.h"

namespace kobalt {

// Each subkey bit as a lane mask: all ones for 1, zero for 0; K1 first.
using BitsliceKeyMasks = std::array<std::uint64_t, 16 * 48>;

// Fills `masks` in place, so that no copy is left behind on the stack; run
// by des_set_key() for the installed key.
void des_build_bitslice_keys(const DesSubkeys& subkeys, BitsliceKeyMasks& masks);

// The masks of the installed key.
const BitsliceKeyMasks& des_bitslice_keys();

std::size_t des_bitslice_run_portable(const std::uint64_t* keys, const std::uint8_t* in, std::uint8_t* out,
                                      std::size_t blocks, bool encrypt);

#if defined(__x86_64__) || defined(__i386__)
#define KOBALT_BITSLICE_X86 1
std::size_t des_bitslice_run_avx2(const std::uint64_t* keys, const std::uint8_t* in, std::uint8_t* out,
                                  std::size_t blocks, bool encrypt);
std::size_t des_bitslice_run_avx512vl(const std::uint64_t* keys, const std::uint8_t* in, std::uint8_t* out,
                                      std::size_t blocks, bool encrypt);
std::size_t des_bitslice_run_avx512(const std::uint64_t* keys, const std::uint8_t* in, std::uint8_t* out,
                                    std::size_t blocks, bool encrypt);
#endif

}  // namespace kobalt
