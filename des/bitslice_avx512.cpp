// The bitsliced kernel on AVX-512 registers: 512 blocks per slice. Built with
// -mavx512f on x86 and called only when the processor reports AVX-512F.
// A multiplexer is one three-input logic instruction here.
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

struct Word512 {
    static constexpr std::size_t LANES = 8;
    static constexpr bool ONE_STEP_SELECT = true;
    __m512i v;

    static Word512 broadcast(std::uint64_t x) { return {_mm512_set1_epi64(static_cast<long long>(x))}; }
    // Blocks loaded as they lie in memory (x86 only): byte 0 in the low byte
    // of the lane; plane_of() accounts for it.
    static constexpr bool MEMORY_ORDER_LANES = true;
    static Word512 load_blocks(const std::uint8_t* p) { return {_mm512_loadu_si512(p)}; }
    static void store_blocks(std::uint8_t* p, Word512 w) { _mm512_storeu_si512(p, w.v); }
    template <int N>
    Word512 shl() const { return {_mm512_slli_epi64(v, N)}; }
    template <int N>
    Word512 shr() const { return {_mm512_srli_epi64(v, N)}; }

    // Truth-table immediates: bit (a << 2 | b << 1 | c) of the byte is the
    // result for inputs a, b, c.
    friend Word512 operator~(Word512 a) { return {_mm512_ternarylogic_epi64(a.v, a.v, a.v, 0x55)}; }
    friend Word512 operator&(Word512 a, Word512 b) { return {_mm512_and_si512(a.v, b.v)}; }
    friend Word512 operator|(Word512 a, Word512 b) { return {_mm512_or_si512(a.v, b.v)}; }
    friend Word512 operator^(Word512 a, Word512 b) { return {_mm512_xor_si512(a.v, b.v)}; }
    friend Word512& operator^=(Word512& a, Word512 b) {
        a.v = _mm512_xor_si512(a.v, b.v);
        return a;
    }
    friend Word512 and_not(Word512 a, Word512 b) { return {_mm512_andnot_si512(b.v, a.v)}; }
    // s ? b : a
    friend Word512 select(Word512 s, Word512 a, Word512 b) { return {_mm512_ternarylogic_epi64(s.v, b.v, a.v, 0xCA)}; }
};

}  // namespace

std::size_t des_bitslice_run_avx512(const std::uint64_t* keys, const std::uint8_t* in, std::uint8_t* out,
                                    std::size_t blocks, bool encrypt) {
    return des_slices<Word512>(keys, in, out, blocks, encrypt);
}

}  // namespace kobalt

#endif
