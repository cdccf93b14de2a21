// The table kernel for independent blocks: two blocks at a time, so that the
// lookups of one fill the waits of the other.
#include "des/des_fast.h"

namespace kobalt {

void des_fast_crypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks, bool encrypt) {
    const std::uint32_t* keys = encrypt ? des_fast_tables.encrypt_keys.data() : des_fast_tables.decrypt_keys.data();
    std::size_t i = 0;
    for (; i + 2 <= blocks; i += 2) {
        const std::uint8_t* a = in + 8 * i;
        std::uint32_t l0 = load_be32(a);
        std::uint32_t r0 = load_be32(a + 4);
        std::uint32_t l1 = load_be32(a + 8);
        std::uint32_t r1 = load_be32(a + 12);
        des_fast_ip(l0, r0);
        des_fast_ip(l1, r1);
        for (unsigned n = 0; n < 32; n += 4) {
            l0 ^= des_fast_f(r0, keys + n);
            l1 ^= des_fast_f(r1, keys + n);
            r0 ^= des_fast_f(l0, keys + n + 2);
            r1 ^= des_fast_f(l1, keys + n + 2);
        }
        des_fast_fp(r0, l0);
        des_fast_fp(r1, l1);
        std::uint8_t* b = out + 8 * i;
        store_be32(b, r0);
        store_be32(b + 4, l0);
        store_be32(b + 8, r1);
        store_be32(b + 12, l1);
    }
    for (; i < blocks; ++i) {
        std::uint32_t l = load_be32(in + 8 * i);
        std::uint32_t r = load_be32(in + 8 * i + 4);
        des_fast_block(l, r, keys);
        store_be32(out + 8 * i, l);
        store_be32(out + 8 * i + 4, r);
    }
}

}  // namespace kobalt
