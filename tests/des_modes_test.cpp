// The chaining modes one block at a time: what each mode leaves in the
// caller's blocks and in the chain register.
#include <gtest/gtest.h>

#include "des/des.h"
#include "tests/des_support.h"

namespace kobalt {
namespace {

using test::Bytes;

// Every test below sets this key with des_set_key itself, and passes VECTOR as the starting
// chaining value of a First phase.
const DesKey KEY = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const DesVector VECTOR = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef};

// Builds a block with its own count and terminator. The hex bytes fill data from the start; bytes
// past the hex keep the block's default values. The hex must give at most eight bytes, since data
// holds eight.
CountedBlock make_block(std::uint8_t count, const std::string& hex, std::uint8_t terminator) {
    CountedBlock block;
    block.count = count;
    const Bytes bytes = test::from_hex(hex);
    std::copy(bytes.begin(), bytes.end(), block.data.begin());
    block.terminator = terminator;
    return block;
}

// One plain DES block under the key last set, with no chaining or register involved. The tests use
// it as an independent expectation of what a chaining mode should produce.
std::array<std::uint8_t, 8> des_of(const std::array<std::uint8_t, 8>& input, bool encrypt) {
    std::array<std::uint8_t, 8> output{};
    encrypt ? des_encrypt(input, output) : des_decrypt(input, output);
    return output;
}

// What a call leaves in the caller's input block. It may stay untouched, be overwritten by the
// output's data and count, or become the plaintext XORed with the chaining value that CBC
// encryption enciphers.
enum class InAfter { Unchanged, EqualsOut, XoredWithChain };

// One row per mode and phase, giving the expected effect of a single cipher_block call on both
// caller blocks.
struct EffectCase {
    CipherMode mode;
    BlockPhase phase;
    bool out_count_is_eight;  // else the input's count
    // The number of leading output bytes that must change from the 0xa5 fill; the bytes after them
    // must keep it.
    std::size_t bytes_written;
    bool terminator_cleared;
    InAfter in_after;
};

// The input is fixed text with terminator 0x77. The output is prefilled with count 0x55, 0xa5
// bytes and terminator 0x66, so any write shows up. For example, CFB with count 5 must give an
// output count of 5, all eight bytes rewritten, terminator 0x66 kept, and input equal to output.
TEST(DesModes, WhatEachModeLeavesInTheCallersBlocks) {
    const EffectCase cases[] = {
        {CipherMode::Ecb, EncryptFirst, true, 8, true, InAfter::Unchanged},
        {CipherMode::Ecb, DecryptNext, true, 8, true, InAfter::Unchanged},
        {CipherMode::Cbc, EncryptFirst, true, 8, true, InAfter::XoredWithChain},
        {CipherMode::Cbc, DecryptFirst, true, 8, true, InAfter::Unchanged},
        {CipherMode::Cfb, EncryptFirst, false, 8, false, InAfter::EqualsOut},
        {CipherMode::Cfb, DecryptFirst, false, 8, false, InAfter::EqualsOut},
        {CipherMode::Cfb8, EncryptFirst, false, 1, false, InAfter::Unchanged},
        {CipherMode::Cfb8, DecryptFirst, false, 1, false, InAfter::Unchanged},
        {CipherMode::Ofb, EncryptFirst, false, 8, false, InAfter::EqualsOut},
        {CipherMode::Ofb, DecryptFirst, false, 8, false, InAfter::EqualsOut},
        {CipherMode::Ofb8, EncryptFirst, false, 1, false, InAfter::Unchanged},
        {CipherMode::Ofb8, DecryptFirst, false, 1, false, InAfter::Unchanged},
    };
    des_set_key(KEY);
    for (const EffectCase& c : cases) {
        for (std::uint8_t count : {1, 5, 8}) {
            SCOPED_TRACE("mode " + std::to_string(static_cast<int>(c.mode)) + " phase " + std::to_string(c.phase) +
                         " count " + std::to_string(count));
            const CountedBlock original_in = make_block(count, "4e6f772069732074", 0x77);
            const CountedBlock original_out = make_block(0x55, "a5a5a5a5a5a5a5a5", 0x66);
            CountedBlock block_in = original_in;
            CountedBlock block_out = original_out;
            cipher_block(block_in, block_out, c.phase, c.mode, VECTOR);

            // ECB and CBC set the output count to 8 whatever the input count was; the stream modes
            // carry the input's count over.
            EXPECT_EQ(block_out.count, c.out_count_is_eight ? 8 : count);
            EXPECT_EQ(block_out.terminator, c.terminator_cleared ? 0 : 0x66);
            for (std::size_t i = 0; i < 8; ++i) {
                SCOPED_TRACE("byte " + std::to_string(i));
                if (i < c.bytes_written) {
                    EXPECT_NE(block_out.data[i], original_out.data[i]);
                } else {
                    EXPECT_EQ(block_out.data[i], original_out.data[i]);
                }
            }
            // No row may change the input's count or terminator, even where its data is rewritten.
            EXPECT_EQ(block_in.count, count);
            EXPECT_EQ(block_in.terminator, 0x77);
            switch (c.in_after) {
                case InAfter::Unchanged:
                    EXPECT_EQ(block_in.data, original_in.data);
                    break;
                case InAfter::EqualsOut:
                    EXPECT_EQ(block_in.data, block_out.data);
                    EXPECT_EQ(block_in.count, block_out.count);
                    break;
                // A first CBC encryption block chains from VECTOR. So the input must hold
                // plaintext XOR VECTOR, and the output must be the plain DES encryption of exactly
                // those bytes.
                case InAfter::XoredWithChain: {
                    auto expected = original_in.data;
                    xor8(expected, VECTOR);
                    EXPECT_EQ(block_in.data, expected);
                    EXPECT_EQ(block_out.data, des_of(expected, true));
                    break;
                }
            }
        }
    }
}

// Mode numbers 0, 7 and 0x100 are cast straight to CipherMode. They leave both caller blocks
// alone, set the register counts to 8 from the preset 2 and 3, and keep the register's input data.
TEST(DesModes, UnknownModeLeavesBothBlocksAndSetsOnlyTheRegisterCounts) {
    des_set_key(KEY);
    for (std::uint16_t number : {0, 7, 0x100}) {
        SCOPED_TRACE(number);
        chain_register().chain_in.count = 2;
        chain_register().chain_out.count = 3;
        // Captured before the call, so the check below can show the call did not rewrite the
        // register data.
        const std::array<std::uint8_t, 8> in_data = chain_register().chain_in.data;
        CountedBlock block_in = make_block(8, "0011223344556677", 0);
        CountedBlock block_out = make_block(4, "8899aabbccddeeff", 9);
        cipher_block(block_in, block_out, EncryptFirst, static_cast<CipherMode>(number), VECTOR);
        EXPECT_EQ(test::to_hex(block_in.data), "0011223344556677");
        EXPECT_EQ(test::to_hex(block_out.data), "8899aabbccddeeff");
        EXPECT_EQ(block_out.count, 4);
        EXPECT_EQ(block_out.terminator, 9);
        EXPECT_EQ(chain_register().chain_in.count, 8);
        EXPECT_EQ(chain_register().chain_out.count, 8);
        EXPECT_EQ(chain_register().chain_in.data, in_data);
    }
}

// Two opposite register contents must give the same output. A First phase therefore starts CBC
// from the vector passed in, not from whatever the register holds.
TEST(DesModes, CbcFirstPhaseIgnoresTheRegister) {
    des_set_key(KEY);
    for (BlockPhase phase : {EncryptFirst, DecryptFirst}) {
        SCOPED_TRACE(phase);
        std::array<Bytes, 2> outputs;
        for (std::size_t trial = 0; trial < 2; ++trial) {
            chain_register().chain_in = make_block(8, trial == 0 ? "0000000000000000" : "ffffffffffffffff", 0);
            chain_register().chain_out = make_block(8, trial == 0 ? "0123456789abcdef" : "fedcba9876543210", 0);
            outputs[trial] = test::cipher_per_block(CipherMode::Cbc, phase, VECTOR, test::from_hex("4e6f772069732074"));
        }
        EXPECT_EQ(outputs[0], outputs[1]);
    }
}

// Ciphering other data under a different vector between two runs of the same file must not change
// the second run, on both the per-block and the bulk path. Each First phase has to reset all
// chaining state it depends on.
TEST(DesModes, SameFileGivesSameOutputWhateverCameBefore) {
    const Bytes file = test::from_hex("4e6f77206973207468652074696d6520666f7220616c6c20");
    const Bytes other = test::from_hex("ffeeddccbbaa99887766554433221100");
    des_set_key(KEY);
    for (const auto& [mode, name] : test::DES_MODES) {
        for (BlockPhase phase : {EncryptFirst, DecryptFirst}) {
            SCOPED_TRACE(std::string(name) + " phase " + std::to_string(phase));
            const Bytes first = test::cipher_per_block(mode, phase, VECTOR, file);
            test::cipher_per_block(mode, phase, test::key_from_hex("0f0f0f0f0f0f0f0f"), other);
            EXPECT_EQ(test::cipher_per_block(mode, phase, VECTOR, file), first);
            test::cipher_bulk(mode, phase, test::key_from_hex("f0f0f0f0f0f0f0f0"), other);
            EXPECT_EQ(test::cipher_bulk(mode, phase, VECTOR, file), first);
        }
    }
}

// The first key stream byte is DES of VECTOR. After one byte, the register input has shifted left
// by one byte with the fed byte appended, and the register output holds the whole enciphered
// block.
TEST(DesModes, EightBitModesShiftTheRightByteIntoTheRegister) {
    des_set_key(KEY);
    const std::array<std::uint8_t, 8> stream = des_of(VECTOR, true);
    struct ShiftCase {
        CipherMode mode;
        BlockPhase phase;
    };
    const ShiftCase cases[] = {{CipherMode::Cfb8, EncryptFirst}, {CipherMode::Cfb8, DecryptFirst},
                               {CipherMode::Ofb8, EncryptFirst}, {CipherMode::Ofb8, DecryptFirst}};
    for (const ShiftCase& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(static_cast<int>(c.mode)) + " phase " + std::to_string(c.phase));
        CountedBlock block_in = make_block(1, "4e00000000000000", 0);
        CountedBlock block_out;
        cipher_block(block_in, block_out, c.phase, c.mode, VECTOR);
        EXPECT_EQ(block_out.data[0], 0x4e ^ stream[0]);
        // CFB8 feeds back the ciphertext byte in both directions; OFB8 the key stream byte.
        std::uint8_t fed = stream[0];
        if (c.mode == CipherMode::Cfb8) {
            // When encrypting, the fed byte is the output just written. When decrypting, it is the
            // input 0x4e, which is the ciphertext byte in that direction.
            fed = is_encryption(c.phase) ? block_out.data[0] : 0x4e;
        }
        const std::array<std::uint8_t, 8> expected = {VECTOR[1], VECTOR[2], VECTOR[3], VECTOR[4],
                                                      VECTOR[5], VECTOR[6], VECTOR[7], fed};
        EXPECT_EQ(chain_register().chain_in.data, expected);
        EXPECT_EQ(chain_register().chain_out.data, stream);
    }
}

// OFB's key stream depends only on the key and vector, and the data is XORed with it. Ciphering
// the same bytes in either direction must therefore give the same result.
TEST(DesModes, OfbEncryptionEqualsDecryption) {
    des_set_key(KEY);
    const Bytes data = test::from_hex("4e6f77206973207468652074696d6520666f7220616c6c20");
    for (CipherMode mode : {CipherMode::Ofb, CipherMode::Ofb8}) {
        SCOPED_TRACE(static_cast<int>(mode));
        EXPECT_EQ(test::cipher_per_block(mode, EncryptFirst, VECTOR, data),
                  test::cipher_per_block(mode, DecryptFirst, VECTOR, data));
    }
}

// des_block uses the phase only to pick a direction, with no chaining. The input's count of 3 is
// ignored; the output count always becomes 8 and the terminator 0.
TEST(DesBlock, PhaseDecidesTheDirectionAndCountIsAlwaysEight) {
    des_set_key(KEY);
    const CountedBlock block_in = make_block(3, "4e6f772069732074", 0);
    for (BlockPhase phase : {EncryptNext, DecryptNext, EncryptFirst, DecryptFirst}) {
        SCOPED_TRACE(phase);
        CountedBlock block_out = make_block(0, "0000000000000000", 7);
        des_block(block_in, block_out, phase);
        EXPECT_EQ(block_out.data, des_of(block_in.data, is_encryption(phase)));
        EXPECT_EQ(block_out.count, 8);
        EXPECT_EQ(block_out.terminator, 0);
    }
}

// The input and output spans are the same array here, so the transform must read the whole block
// before writing. Decrypting in place must then restore the original text.
TEST(DesBlock, InPlaceTransformGivesTheKnownAnswer) {
    des_set_key(test::key_from_hex("0123456789abcdef"));
    std::array<std::uint8_t, 8> block = {0x4e, 0x6f, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74};
    des_encrypt(block, block);
    EXPECT_EQ(test::to_hex(block), "3fa40e8a984d4815");
    des_decrypt(block, block);
    EXPECT_EQ(test::to_hex(block), "4e6f772069732074");
}

}  // namespace
}  // namespace kobalt
