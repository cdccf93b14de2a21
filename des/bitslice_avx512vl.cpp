// The bitsliced kernel on 256-bit registers with the AVX-512 instructions
// (AVX-512VL): 256 blocks per slice, as on AVX2, but a multiplexer, and most
// pairs of logic operations, take one three-input logic instruction. For
// runs too short for a 512-block slice. Built with -mavx512f -mavx512vl on
// x86 and called only when the processor reports both.
#include "des/bitslice_paths.h"

#ifdef KOBALT_BITSLICE_X86

#include <immintrin.h>

// GCC 12's AVX-512 intrinsics pass an undefined vector as the unused merge
// source, which its flow analysis reports as uninitialised at every use.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "des/bitslice_kernel.h"

namespace kobalt {
namespace {

struct Word256Vl {
    static constexpr std::size_t LANES = 4;
    static constexpr bool ONE_STEP_SELECT = true;
    __m256i v;

    static Word256Vl broadcast(std::uint64_t x) { return {_mm256_set1_epi64x(static_cast<long long>(x))}; }
    // Blocks loaded as they lie in memory (x86 only): byte 0 in the low byte
    // of the lane; plane_of() accounts for it.
    static constexpr bool MEMORY_ORDER_LANES = true;
    static Word256Vl load_blocks(const std::uint8_t* p) {
        return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
    }
    static void store_blocks(std::uint8_t* p, Word256Vl w) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), w.v);
    }
    template <int N>
    Word256Vl shl() const { return {_mm256_slli_epi64(v, N)}; }
    template <int N>
    Word256Vl shr() const { return {_mm256_srli_epi64(v, N)}; }

    // Truth-table immediates: bit (a << 2 | b << 1 | c) of the byte is the
    // result for inputs a, b, c.
    friend Word256Vl operator~(Word256Vl a) { return {_mm256_ternarylogic_epi64(a.v, a.v, a.v, 0x55)}; }
    friend Word256Vl operator&(Word256Vl a, Word256Vl b) { return {_mm256_and_si256(a.v, b.v)}; }
    friend Word256Vl operator|(Word256Vl a, Word256Vl b) { return {_mm256_or_si256(a.v, b.v)}; }
    friend Word256Vl operator^(Word256Vl a, Word256Vl b) { return {_mm256_xor_si256(a.v, b.v)}; }
    friend Word256Vl& operator^=(Word256Vl& a, Word256Vl b) {
        a.v = _mm256_xor_si256(a.v, b.v);
        return a;
    }
    friend Word256Vl and_not(Word256Vl a, Word256Vl b) { return {_mm256_andnot_si256(b.v, a.v)}; }
    // s ? b : a
    friend Word256Vl select(Word256Vl s, Word256Vl a, Word256Vl b) {
        return {_mm256_ternarylogic_epi64(s.v, b.v, a.v, 0xCA)};
    }
};

}  // namespace

std::size_t des_bitslice_run_avx512vl(const std::uint64_t* keys, const std::uint8_t* in, std::uint8_t* out,
                                  std::size_t blocks, bool encrypt) {
    return des_slices<Word256Vl>(keys, in, out, blocks, encrypt);
}

}  // namespace kobalt

#endif
