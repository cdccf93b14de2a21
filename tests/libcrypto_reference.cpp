#define OPENSSL_SUPPRESS_DEPRECATED
#include "tests/libcrypto_reference.h"

#include <openssl/des.h>

#include <algorithm>
#include <stdexcept>

namespace kobalt::test {

Bytes libcrypto_cipher(CipherMode mode, bool encrypt, const DesKey& key, const DesVector& vector,
                       const Bytes& input) {
    DES_cblock key_block;
    std::copy(key.begin(), key.end(), key_block);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key_block, &schedule);
    DES_cblock iv;
    std::copy(vector.begin(), vector.end(), iv);
    const int direction = encrypt ? DES_ENCRYPT : DES_DECRYPT;
    const long length = static_cast<long>(input.size());
    Bytes output(input.size());
    int num = 0;
    switch (mode) {
        case CipherMode::Ecb:
            if (input.size() % 8 != 0) throw std::invalid_argument("ECB takes whole blocks");
            for (std::size_t i = 0; i < input.size(); i += 8) {
                DES_cblock in_block;
                DES_cblock out_block;
                std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(i), 8, in_block);
                DES_ecb_encrypt(&in_block, &out_block, &schedule, direction);
                std::copy_n(out_block, 8, output.begin() + static_cast<std::ptrdiff_t>(i));
            }
            break;
        case CipherMode::Cbc:
            if (input.size() % 8 != 0) throw std::invalid_argument("CBC takes whole blocks");
            DES_ncbc_encrypt(input.data(), output.data(), length, &schedule, &iv, direction);
            break;
        case CipherMode::Cfb:
            DES_cfb64_encrypt(input.data(), output.data(), length, &schedule, &iv, &num, direction);
            break;
        case CipherMode::Cfb8:
            DES_cfb_encrypt(input.data(), output.data(), 8, length, &schedule, &iv, direction);
            break;
        case CipherMode::Ofb:
            DES_ofb64_encrypt(input.data(), output.data(), length, &schedule, &iv, &num);
            break;
        case CipherMode::Ofb8:
            DES_ofb_encrypt(input.data(), output.data(), 8, length, &schedule, &iv);
            break;
        default:
            throw std::invalid_argument("no such mode");
    }
    return output;
}

}  // namespace kobalt::test
