// The table kernel for independent blocks: several blocks at a time, so that
// the lookups of one fill the waits of the others.
#include "des/des_fast.h"

namespace kobalt {
namespace {

// `WAYS` blocks side by side through the same rounds.
template <std::size_t WAYS>
void crypt_group(const DesFastTables& tables, const std::uint8_t* in, std::uint8_t* out, const std::uint32_t* keys) {
    std::uint32_t l[WAYS];
    std::uint32_t r[WAYS];
    for (std::size_t w = 0; w < WAYS; ++w) {
        l[w] = load_be32(in + 8 * w);
        r[w] = load_be32(in + 8 * w + 4);
        des_fast_ip(l[w], r[w]);
    }
    for (unsigned n = 0; n < 32; n += 4) {
        for (std::size_t w = 0; w < WAYS; ++w) {
            l[w] ^= des_fast_f(tables, r[w], keys + n);
        }
        for (std::size_t w = 0; w < WAYS; ++w) {
            r[w] ^= des_fast_f(tables, l[w], keys + n + 2);
        }
    }
    for (std::size_t w = 0; w < WAYS; ++w) {
        des_fast_fp(r[w], l[w]);
        store_be32(out + 8 * w, r[w]);
        store_be32(out + 8 * w + 4, l[w]);
    }
}

}  // namespace

void des_fast_crypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks, bool encrypt) {
    const DesFastTables& tables = des_fast_tables();
    const std::uint32_t* keys = encrypt ? tables.encrypt_keys.data() : tables.decrypt_keys.data();
    constexpr std::size_t WAYS = 4;
    std::size_t i = 0;
    for (; i + WAYS <= blocks; i += WAYS) {
        crypt_group<WAYS>(tables, in + 8 * i, out + 8 * i, keys);
    }
    for (; i < blocks; ++i) {
        crypt_group<1>(tables, in + 8 * i, out + 8 * i, keys);
    }
}

}  // namespace kobalt
