// Path choice and round-key masks for the bitsliced DES.
#include "des/bitslice.h"

#include "des/bitslice_paths.h"

namespace kobalt {
namespace {

using KeyMasks = std::array<std::uint64_t, 16 * 48>;

// Each subkey bit as a lane mask: all ones for 1, zero for 0.
KeyMasks key_masks(const DesSubkeys& subkeys) {
    KeyMasks masks{};
    for (std::size_t n = 0; n < 16; ++n) {
        for (std::size_t j = 0; j < 48; ++j) {
            const unsigned bit = (subkeys[n][j / 8] >> (7 - j % 8)) & 1U;
            masks[48 * n + j] = bit != 0 ? ~std::uint64_t{0} : 0;
        }
    }
    return masks;
}

}  // namespace

bool bitslice_path_supported(BitslicePath path) {
    switch (path) {
    case BitslicePath::Portable: return true;
#ifdef KOBALT_BITSLICE_X86
    case BitslicePath::Avx2: return __builtin_cpu_supports("avx2") != 0;
    case BitslicePath::Avx512: return __builtin_cpu_supports("avx512f") != 0;
#endif
    default: return false;
    }
}

BitslicePath bitslice_widest_path() {
    for (BitslicePath path : {BitslicePath::Avx512, BitslicePath::Avx2}) {
        if (bitslice_path_supported(path)) return path;
    }
    return BitslicePath::Portable;
}

std::size_t des_bitslice_crypt_on(BitslicePath path, const DesSubkeys& subkeys, const std::uint8_t* in,
                                  std::uint8_t* out, std::size_t blocks, bool encrypt) {
    const std::size_t whole = blocks - blocks % bitslice_width(path);
    if (whole == 0) return 0;
    const KeyMasks masks = key_masks(subkeys);
    switch (path) {
#ifdef KOBALT_BITSLICE_X86
    case BitslicePath::Avx2: return des_bitslice_run_avx2(masks.data(), in, out, whole, encrypt);
    case BitslicePath::Avx512: return des_bitslice_run_avx512(masks.data(), in, out, whole, encrypt);
#endif
    default: return des_bitslice_run_portable(masks.data(), in, out, whole, encrypt);
    }
}

}  // namespace kobalt
