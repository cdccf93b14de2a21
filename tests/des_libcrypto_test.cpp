// Differential tests against an independent DES (libcrypto's low-level
// functions) on seeded random keys, vectors and lengths, in all six modes and
// both directions, through the per-block and the bulk path.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <gtest/gtest.h>

#include <random>

#include "des/des.h"
#include "tests/des_support.h"

namespace kobalt {
namespace {

using test::Bytes;

// libcrypto's output for `mode` over `input`.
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
            for (std::size_t i = 0; i + 8 <= input.size(); i += 8) {
                DES_cblock in_block;
                DES_cblock out_block;
                std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(i), 8, in_block);
                DES_ecb_encrypt(&in_block, &out_block, &schedule, direction);
                std::copy_n(out_block, 8, output.begin() + static_cast<std::ptrdiff_t>(i));
            }
            break;
        case CipherMode::Cbc:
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
            ADD_FAILURE() << "no such mode";
    }
    return output;
}

// The same oracle on the classic example text: libcrypto itself must give the
// published answers before it may judge kobalt.
TEST(DesAgainstLibcrypto, OracleGivesPublishedAnswers) {
    const DesKey key = test::key_from_hex("0123456789abcdef");
    const DesVector vector = test::key_from_hex("1234567890abcdef");
    const Bytes text = test::from_hex("4e6f77206973207468652074696d6520666f7220616c6c20");
    EXPECT_EQ(test::to_hex(libcrypto_cipher(CipherMode::Cbc, true, key, vector, text)),
              "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
    EXPECT_EQ(test::to_hex(libcrypto_cipher(CipherMode::Cfb8, true, key, vector, text)),
              "f31fda07011462ee187f43d80a7cd9b5b0d290da6e5b9a87");
    EXPECT_EQ(test::to_hex(libcrypto_cipher(CipherMode::Ofb8, true, key, vector, text)),
              "f34a2850c9c64985d684ad96d772e2f243ea499abee8ae95");
}

TEST(DesAgainstLibcrypto, RandomKeysVectorsAndLengths) {
    const CipherMode modes[] = {CipherMode::Ecb, CipherMode::Cbc, CipherMode::Cfb,
                                CipherMode::Cfb8, CipherMode::Ofb, CipherMode::Ofb8};
    std::mt19937 random(20261212);
    auto byte = [&random] { return static_cast<std::uint8_t>(random() & 0xff); };
    for (CipherMode mode : modes) {
        for (int round = 0; round < 24; ++round) {
            DesKey key{};
            DesVector vector{};
            for (auto& b : key) b = byte();
            for (auto& b : vector) b = byte();
            // Round 0 is long enough to cross the bulk path's chunks of 256 blocks.
            std::size_t length = round == 0 ? 4099 : random() % 300;
            if (mode == CipherMode::Ecb || mode == CipherMode::Cbc) {
                length -= length % 8;
            }
            Bytes data(length);
            for (auto& b : data) b = byte();
            const std::size_t split = block_size_of(mode) * (1 + random() % 5);
            for (bool encrypt : {true, false}) {
                SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)) + " round " + std::to_string(round) +
                             (encrypt ? " encrypt" : " decrypt") + " key " + test::to_hex(key) + " length " +
                             std::to_string(length));
                const Bytes expected = libcrypto_cipher(mode, encrypt, key, vector, data);
                const BlockPhase phase = encrypt ? EncryptFirst : DecryptFirst;
                des_set_key(key);
                EXPECT_EQ(test::to_hex(test::cipher_per_block(mode, phase, vector, data)), test::to_hex(expected));
                EXPECT_EQ(test::to_hex(test::cipher_bulk(mode, phase, vector, data)), test::to_hex(expected));
                EXPECT_EQ(test::to_hex(test::cipher_bulk(mode, phase, vector, data, split)), test::to_hex(expected));
            }
        }
    }
}

}  // namespace
}  // namespace kobalt
