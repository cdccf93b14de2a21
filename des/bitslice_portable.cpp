// The bitsliced kernel on plain 64-bit integers: 64 blocks per slice, for
// every processor.
#include <array>
#include <cstdint>

#include "des/bitslice.h"
#include "des/bitslice_kernel.h"
#include "des/bitslice_paths.h"

namespace kobalt {
namespace {

// One 64-bit lane per word, so a slice is 64 blocks, one per row of the transpose; select takes
// two operations here, hence ONE_STEP_SELECT is false.
struct Word64 {
    static constexpr std::size_t LANES = 1;
    static constexpr bool ONE_STEP_SELECT = false;
    std::uint64_t v;

    static Word64 broadcast(std::uint64_t x) { return {x}; }
    // Built from the bytes most significant first: the same on every machine.
    static constexpr bool MEMORY_ORDER_LANES = false;
    static Word64 load_blocks(const std::uint8_t* p) {
        std::uint64_t value = 0;
        // Byte 0 goes to the top: bytes 01 02 ... 08 give 0x0102030405060708, so FIPS bit 1 is bit
        // 63 and plane_of() is the identity, whatever the machine's byte order.
        for (int b = 0; b < 8; ++b) value = (value << 8) | p[b];
        return {value};
    }
    static void store_blocks(std::uint8_t* p, Word64 w) {
        // The inverse of load_blocks: byte b takes bits 63 - 8b down to 56 - 8b.
        for (int b = 0; b < 8; ++b) p[b] = static_cast<std::uint8_t>(w.v >> (56 - 8 * b));
    }
    template <int N>
    Word64 shl() const { return {v << N}; }
    template <int N>
    Word64 shr() const { return {v >> N}; }

    friend Word64 operator~(Word64 a) { return {~a.v}; }
    friend Word64 operator&(Word64 a, Word64 b) { return {a.v & b.v}; }
    friend Word64 operator|(Word64 a, Word64 b) { return {a.v | b.v}; }
    friend Word64 operator^(Word64 a, Word64 b) { return {a.v ^ b.v}; }
    friend Word64& operator^=(Word64& a, Word64 b) {
        a.v ^= b.v;
        return a;
    }
    friend Word64 and_not(Word64 a, Word64 b) { return {a.v & ~b.v}; }
    // Where s has a 1, a ^ (a ^ b) leaves b; where it has a 0, a stays.
    friend Word64 select(Word64 s, Word64 a, Word64 b) { return {a.v ^ ((a.v ^ b.v) & s.v)}; }
};

}  // namespace

std::size_t des_bitslice_run_portable(const std::uint64_t* keys, const std::uint8_t* in, std::uint8_t* out,
                                      std::size_t blocks, bool encrypt) {
    return des_slices<Word64>(keys, in, out, blocks, encrypt);
}

void bitslice_gather(const std::uint8_t* in, std::array<std::uint64_t, 64>& planes) {
    Word64 words[64];
    // A count of 64 takes the full-slice path of gather_slice, with no padded copy.
    gather_slice(in, 64, words);
    for (std::size_t b = 0; b < 64; ++b) planes[b] = words[b].v;
}

void bitslice_scatter(const std::array<std::uint64_t, 64>& planes, std::uint8_t* out) {
    Word64 words[64];
    for (std::size_t b = 0; b < 64; ++b) words[b].v = planes[b];
    // scatter_slice transposes its argument in place, so it works on this copy and leaves `planes`
    // as given.
    scatter_slice(words, 64, out);
}

}  // namespace kobalt
