// The bitsliced kernel on AVX2 registers: 256 blocks per slice. Built with
// -mavx2 on x86 and called only when the processor reports AVX2.
#include "des/bitslice_paths.h"

#ifdef KOBALT_BITSLICE_X86

#include <immintrin.h>

#include "des/bitslice_kernel.h"

namespace kobalt {
namespace {

struct Word256 {
    static constexpr std::size_t LANES = 4;
    static constexpr bool ONE_STEP_SELECT = false;
    __m256i v;

    static Word256 broadcast(std::uint64_t x) { return {_mm256_set1_epi64x(static_cast<long long>(x))}; }
    // Blocks loaded as they lie in memory (x86 only): byte 0 in the low byte
    // of the lane; plane_of() accounts for it.
    static constexpr bool MEMORY_ORDER_LANES = true;
    static Word256 load_blocks(const std::uint8_t* p) {
        return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
    }
    static void store_blocks(std::uint8_t* p, Word256 w) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), w.v);
    }
    template <int N>
    Word256 shl() const { return {_mm256_slli_epi64(v, N)}; }
    template <int N>
    Word256 shr() const { return {_mm256_srli_epi64(v, N)}; }

    friend Word256 operator~(Word256 a) { return {_mm256_xor_si256(a.v, _mm256_set1_epi64x(-1))}; }
    friend Word256 operator&(Word256 a, Word256 b) { return {_mm256_and_si256(a.v, b.v)}; }
    friend Word256 operator|(Word256 a, Word256 b) { return {_mm256_or_si256(a.v, b.v)}; }
    friend Word256 operator^(Word256 a, Word256 b) { return {_mm256_xor_si256(a.v, b.v)}; }
    friend Word256& operator^=(Word256& a, Word256 b) {
        a.v = _mm256_xor_si256(a.v, b.v);
        return a;
    }
    friend Word256 and_not(Word256 a, Word256 b) { return {_mm256_andnot_si256(b.v, a.v)}; }
    friend Word256 select(Word256 s, Word256 a, Word256 b) {
        return {_mm256_xor_si256(a.v, _mm256_and_si256(_mm256_xor_si256(a.v, b.v), s.v))};
    }
};

}  // namespace

std::size_t des_bitslice_run_avx2(const std::uint64_t* keys, const std::uint8_t* in, std::uint8_t* out,
                                  std::size_t blocks, bool encrypt) {
    return des_slices<Word256>(keys, in, out, blocks, encrypt);
}

}  // namespace kobalt

#endif
