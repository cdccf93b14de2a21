/*
 * Wraps libcrypto's low-level DES functions so that each of the six modes ciphers a whole buffer.
 * The constructor copies the eight key bytes into a DES_cblock and builds one key schedule, which
 * the object owns on the heap. Each run copies the vector into a local block, so every call is a
 * fresh message and a single object can be reused across calls. The define silences libcrypto's
 * deprecation warnings for these DES_ functions.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "tests/libcrypto_reference.h"

#include <openssl/des.h>

#include <algorithm>
#include <stdexcept>

namespace kobalt::test {

LibcryptoDes::LibcryptoDes(CipherMode mode, bool encrypt, const DesKey& key)
    : mode_(mode), encrypt_(encrypt), schedule_(std::make_unique<DES_ks>()) {
    if (!has_mode(mode)) throw std::invalid_argument("no such mode");
    DES_cblock key_block;
    std::copy(key.begin(), key.end(), key_block);
    // The unchecked form skips the parity and weak-key checks, so any eight bytes are used just as
    // given.
    DES_set_key_unchecked(&key_block, schedule_.get());
}

// Defined here rather than in the header because the header only declares DES_ks, and the
// unique_ptr's deleter needs the complete type that des.h supplies.
LibcryptoDes::~LibcryptoDes() = default;

void LibcryptoDes::run(const DesVector& vector, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const {
    if (out.size() != in.size()) throw std::invalid_argument("output not as long as the input");
    DES_cblock iv;
    // A local copy, since libcrypto advances the vector it is given; the caller's vector and this
    // const object stay unchanged.
    std::copy(vector.begin(), vector.end(), iv);
    DES_key_schedule* schedule = schedule_.get();
    const int direction = encrypt_ ? DES_ENCRYPT : DES_DECRYPT;
    const long length = static_cast<long>(in.size());
    // The byte position within the 64-bit feedback block for CFB and OFB; 0 starts a fresh block.
    int num = 0;
    switch (mode_) {
        case CipherMode::Ecb:
            if (in.size() % 8 != 0) throw std::invalid_argument("ECB takes whole blocks");
            for (std::size_t i = 0; i < in.size(); i += 8) {
                // libcrypto declares its input block without const.
                DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(const_cast<std::uint8_t*>(in.data() + i)),
                                reinterpret_cast<DES_cblock*>(out.data() + i), schedule, direction);
            }
            break;
        case CipherMode::Cbc:
            if (in.size() % 8 != 0) throw std::invalid_argument("CBC takes whole blocks");
            DES_ncbc_encrypt(in.data(), out.data(), length, schedule, &iv, direction);
            break;
        case CipherMode::Cfb: DES_cfb64_encrypt(in.data(), out.data(), length, schedule, &iv, &num, direction); break;
        // The 8 is the feedback width in bits, so each step ciphers one byte.
        case CipherMode::Cfb8: DES_cfb_encrypt(in.data(), out.data(), 8, length, schedule, &iv, direction); break;
        case CipherMode::Ofb: DES_ofb64_encrypt(in.data(), out.data(), length, schedule, &iv, &num); break;
        case CipherMode::Ofb8: DES_ofb_encrypt(in.data(), out.data(), 8, length, schedule, &iv); break;
        default: throw std::invalid_argument("no such mode");
    }
}

Bytes libcrypto_cipher(CipherMode mode, bool encrypt, const DesKey& key, const DesVector& vector,
                       const Bytes& input) {
    Bytes output(input.size());
    LibcryptoDes(mode, encrypt, key).run(vector, input, output);
    return output;
}

}  // namespace kobalt::test
