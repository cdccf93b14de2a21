// Path choice and round-key masks for the bitsliced DES.
#include "des/bitslice.h"

#include <cassert>

#include "des/bitslice_paths.h"
#include "des/des_tables.h"
#include "platform/secret.h"

namespace kobalt {
namespace {

using KeyMasks = BitsliceKeyMasks;

// Time of one slice, in blocks of the serial table path taken four at a time
// (measured on an x86 server core with AVX-512); a padded slice pays only
// when it replaces more blocks than that.
constexpr std::size_t slice_cost(BitslicePath path) {
    // Used only to rank paths against one another and against leftover block counts. Any path
    // without its own case, Portable included, costs 40.
    switch (path) {
    case BitslicePath::Avx2: return 44;
    case BitslicePath::Avx512Vl: return 31;
    case BitslicePath::Avx512: return 47;
    default: return 40;
    }
}

constexpr BitslicePath ALL_PATHS[] = {BitslicePath::Portable, BitslicePath::Avx2, BitslicePath::Avx512Vl,
                                      BitslicePath::Avx512};

// Upper bound on the enumerator value of any allowed path. bitslice_limit_path() lowers it; at
// this starting value, Avx512 and every lower value pass.
BitslicePath path_limit = BitslicePath::Avx512;

// Without KOBALT_BITSLICE_X86, every path falls through to the portable code. The result is the
// block count that the path function reports done.
std::size_t run(BitslicePath path, const KeyMasks& masks, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks, bool encrypt) {
    switch (path) {
#ifdef KOBALT_BITSLICE_X86
    case BitslicePath::Avx2: return des_bitslice_run_avx2(masks.data(), in, out, blocks, encrypt);
    case BitslicePath::Avx512Vl: return des_bitslice_run_avx512vl(masks.data(), in, out, blocks, encrypt);
    case BitslicePath::Avx512: return des_bitslice_run_avx512(masks.data(), in, out, blocks, encrypt);
#endif
    default: return des_bitslice_run_portable(masks.data(), in, out, blocks, encrypt);
    }
}

}  // namespace

bool bitslice_path_allowed(BitslicePath path) {
    // A path counts only if it lies within the limit and the running CPU has its instructions.
    return static_cast<int>(path) <= static_cast<int>(path_limit) && bitslice_path_supported(path);
}

void des_bitslice_crypt_slices(BitslicePath path, const std::uint8_t* in, std::uint8_t* out, std::size_t slices,
                               bool encrypt) {
    // Requires an installed key and an allowed path. Ciphers slices times the path's width blocks
    // with the masks from des_bitslice_keys().
    assert(des_key_installed() && bitslice_path_allowed(path));
    run(path, des_bitslice_keys(), in, out, slices * bitslice_width(path), encrypt);
}

bool bitslice_path_supported(BitslicePath path) {
    switch (path) {
    case BitslicePath::Portable: return true;
#ifdef KOBALT_BITSLICE_X86
    case BitslicePath::Avx2: return __builtin_cpu_supports("avx2") != 0;
    case BitslicePath::Avx512Vl:
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0;
    case BitslicePath::Avx512: return __builtin_cpu_supports("avx512f") != 0;
#endif
    default: return false;
    }
}

// Ciphers only the whole slices, with masks built from the given subkeys, and returns 0 when
// blocks is below one slice.
std::size_t des_bitslice_crypt_on(BitslicePath path, const DesSubkeys& subkeys, const std::uint8_t* in,
                                  std::uint8_t* out, std::size_t blocks, bool encrypt) {
    const std::size_t whole = blocks - blocks % bitslice_width(path);
    if (whole == 0) return 0;
    KeyMasks masks;
    des_build_bitslice_keys(subkeys, masks);
    const std::size_t done = run(path, masks, in, out, whole, encrypt);
    // The masks hold round-key bits, so they are wiped before the stack frame is left.
    wipe_memory(masks.data(), sizeof masks, 0);
    return done;
}

void bitslice_limit_path(BitslicePath widest) { path_limit = widest; }

void des_build_bitslice_keys(const DesSubkeys& subkeys, BitsliceKeyMasks& masks) {
    for (std::size_t n = 0; n < 16; ++n) {
        for (std::size_t j = 0; j < 48; ++j) {
            // Bit j of round n is read most significant bit first from byte j / 8 of subkey n,
            // then widened to a word of all ones or all zeros.
            const unsigned bit = (subkeys[n][j / 8] >> (7 - j % 8)) & 1U;
            masks[48 * n + j] = bit != 0 ? ~std::uint64_t{0} : 0;
        }
    }
}

// Returns the count of leading blocks ciphered; any blocks past that count are left to the caller.
std::size_t des_bitslice_crypt(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks, bool encrypt) {
    assert(des_key_installed());
    // The widest path for whole slices; of two equally wide, the faster.
    BitslicePath widest = BitslicePath::Portable;
    for (BitslicePath path : ALL_PATHS) {
        if (bitslice_path_allowed(path) && (bitslice_width(path) > bitslice_width(widest) ||
                                   (bitslice_width(path) == bitslice_width(widest) &&
                                    slice_cost(path) < slice_cost(widest)))) {
            widest = path;
        }
    }
    const std::size_t width = bitslice_width(widest);
    // The cheapest single slice that holds the remainder, if any beats
    // taking those blocks one by one.
    const std::size_t rest = blocks % width;
    // A padded slice wins only if its cost is strictly below the leftover blocks. With rest 50, a
    // wide enough path of cost 40 is taken; with rest 20, no cost is below 20, so those blocks are
    // left over.
    std::size_t rest_cost = rest;
    BitslicePath rest_path = widest;
    for (BitslicePath path : ALL_PATHS) {
        if (bitslice_path_allowed(path) && bitslice_width(path) >= rest && slice_cost(path) < rest_cost) {
            rest_cost = slice_cost(path);
            rest_path = path;
        }
    }
    const std::size_t whole = blocks - rest;
    // With no whole slice and no worthwhile remainder, this returns before fetching the key masks.
    if (whole == 0 && rest_cost == rest) return 0;
    const KeyMasks& masks = des_bitslice_keys();
    std::size_t done = run(widest, masks, in, out, whole, encrypt);
    // Each block is 8 bytes, so the remainder starts 8 * whole bytes in.
    if (rest_cost < rest) done += run(rest_path, masks, in + 8 * whole, out + 8 * whole, rest, encrypt);
    return done;
}

}  // namespace kobalt
