// The bulk entry against one cipher_block() call per block: every mode, both
// directions, starting at a first or a later phase, the chain register after
// the call included; one call against odd splits.
#include <gtest/gtest.h>

#include <random>

#include "des/des.h"
#include "des/des_many.h"
#include "tests/des_support.h"

namespace kobalt {
namespace {

using test::Bytes;

using test::expect_same_register;
using test::random_bytes;
using test::random_register;

// cipher_blocks and the per-block path test::cipher_per_block both start from the same random
// chain register, so a difference in output or in the register left behind fails the case. The run
// covers every mode of test::DES_MODES, all four phases, and lengths on either side of 256 and
// 2048 blocks.
TEST(DesBulk, EqualsPerBlockWithRegisterState) {
    std::mt19937 random(4711);
    const std::size_t lengths_in_blocks[] = {1, 2, 3, 7, 255, 256, 257, 600, 2047, 2048, 2049, 4100};
    for (const auto& [mode, name] : test::DES_MODES) {
        for (BlockPhase phase : {EncryptFirst, DecryptFirst, EncryptNext, DecryptNext}) {
            for (std::size_t blocks : lengths_in_blocks) {
                // For modes with a one-byte block the count is tripled: 7 blocks give 21 bytes,
                // against 56 bytes for an eight-byte block.
                const std::size_t length = blocks * block_size_of(mode) * (block_size_of(mode) == 1 ? 3 : 1);
                SCOPED_TRACE(std::string(name) + " phase " + std::to_string(phase) +
                             " length " + std::to_string(length));
                DesKey key{};
                DesVector vector{};
                const Bytes key_bytes = random_bytes(random, 8);
                const Bytes vector_bytes = random_bytes(random, 8);
                std::copy(key_bytes.begin(), key_bytes.end(), key.begin());
                std::copy(vector_bytes.begin(), vector_bytes.end(), vector.begin());
                // A fresh key and vector come from the seeded generator for each case, so a
                // failing case repeats on every run.
                des_set_key(key);
                const Bytes data = random_bytes(random, length);
                const ChainRegister before = random_register(random);

                // The register is reset before each of the two runs. The per-block run changes it,
                // and the bulk run must start from the same state.
                chain_register() = before;
                const Bytes expected = test::cipher_per_block(mode, phase, vector, data);
                const ChainRegister expected_register = chain_register();

                chain_register() = before;
                Bytes actual = data;
                cipher_blocks(actual, phase, mode, vector);
                EXPECT_EQ(test::to_hex(actual), test::to_hex(expected));
                expect_same_register(expected_register, chain_register());
            }
        }
    }
}

// The data is 301 blocks. It is ciphered once whole and then through test::cipher_bulk with each
// split size, and every split result must equal the whole result and leave the same register.
TEST(DesBulk, OneCallEqualsOddSplits) {
    std::mt19937 random(99);
    des_set_key(test::key_from_hex("3b3898371520f75e"));
    const DesVector vector = test::key_from_hex("0102030405060708");
    for (const auto& [mode, name] : test::DES_MODES) {
        const std::size_t size = block_size_of(mode);
        const Bytes data = random_bytes(random, 301 * size);
        for (BlockPhase phase : {EncryptFirst, DecryptFirst}) {
            const Bytes whole = test::cipher_bulk(mode, phase, vector, data);
            // The register is not reset between these calls. With only the first phases used, the
            // test relies on the result not depending on the register an earlier call left.
            const ChainRegister whole_register = chain_register();
            for (std::size_t split : {size, 3 * size, 7 * size, 257 * size}) {
                SCOPED_TRACE(std::string(name) + " phase " + std::to_string(phase) +
                             " split " + std::to_string(split));
                EXPECT_EQ(test::to_hex(test::cipher_bulk(mode, phase, vector, data, split)), test::to_hex(whole));
                expect_same_register(whole_register, chain_register());
            }
        }
    }
}

// Mode numbers 0, 7 and 0xffff leave the data as it was. In the register only the chain_in and
// chain_out counts change, both to 8; every other field must keep its random value.
TEST(DesBulk, UnknownModeChangesOnlyTheRegisterCounts) {
    des_set_key(test::key_from_hex("0123456789abcdef"));
    const DesVector vector = test::key_from_hex("1234567890abcdef");
    std::mt19937 random(5);
    const ChainRegister before = random_register(random);
    for (std::uint16_t number : {0, 7, 0xffff}) {
        SCOPED_TRACE(number);
        chain_register() = before;
        Bytes data = test::from_hex("00112233445566778899aabbccddeeff");
        cipher_blocks(data, EncryptFirst, static_cast<CipherMode>(number), vector);
        EXPECT_EQ(test::to_hex(data), "00112233445566778899aabbccddeeff");
        ChainRegister expected = before;
        expected.chain_in.count = 8;
        expected.chain_out.count = 8;
        expect_same_register(expected, chain_register());
    }
}

// des_crypt_many must match des_encrypt or des_decrypt run block by block, both into a separate
// buffer and with input and output at the same address.
TEST(DesBulk, ManyBlocksEqualSingleBlocksInPlaceAndApart) {
    std::mt19937 random(2024);
    des_set_key(test::key_from_hex("8a9b913250f9062a"));
    for (std::size_t blocks : {1, 2, 5, 64, 333}) {
        const Bytes data = random_bytes(random, 8 * blocks);
        for (bool encrypt : {true, false}) {
            SCOPED_TRACE(std::to_string(blocks) + (encrypt ? " encrypt" : " decrypt"));
            Bytes expected = data;
            for (std::size_t i = 0; i < blocks; ++i) {
                std::span<std::uint8_t, 8> block(expected.data() + 8 * i, 8);
                // Each eight-byte block is passed as both source and destination, so the expected
                // buffer is ciphered in place.
                encrypt ? des_encrypt(block, block) : des_decrypt(block, block);
            }
            Bytes apart(data.size());
            des_crypt_many(data.data(), apart.data(), blocks, encrypt);
            EXPECT_EQ(test::to_hex(apart), test::to_hex(expected));
            Bytes in_place = data;
            des_crypt_many(in_place.data(), in_place.data(), blocks, encrypt);
            EXPECT_EQ(test::to_hex(in_place), test::to_hex(expected));
        }
    }
}

}  // namespace
}  // namespace kobalt
