// The per-width drivers of the bitsliced kernel, one per source file, each
// compiled with its own instruction set. Internal to des/bitslice*.cpp.
//
// Each transforms `blocks` blocks (any number; a short last slice is padded)
// with `keys`, 16 x 48 lane masks (all ones for a key bit 1), K1 first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kobalt {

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
