// Known answers: single-block vectors over the plaintext and key bits, the
// classic example text in all six modes, seeded random vectors and
// Monte-Carlo rows; each row through every entry (per block and bulk, on the
// register and on a chain, the bulk entry in split calls, and among other
// chains in one multi-chain call), both directions. These tests need no
// libcrypto, so they also run on a big-endian machine (tests/bigendian/run.sh).
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <span>

#include "des/des.h"
#include "tests/des_support.h"

namespace kobalt {
namespace {

using test::Bytes;

using test::KatRow;

// `cipher` applied row.times times, each output the next input.
template <class Cipher>
Bytes repeated(const KatRow& row, const Bytes& input, Cipher cipher) {
    Bytes data = input;
    for (unsigned n = 0; n < row.times; ++n) data = cipher(data);
    return data;
}

TEST(DesKnownAnswers, EveryRowBothPathsBothDirections) {
    for (const KatRow& row : test::read_des_kat()) {
        SCOPED_TRACE("des-kat.txt line " + std::to_string(row.line));
        des_set_key(row.key);
        for (const bool encrypt : {true, false}) {
            SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
            const BlockPhase phase = encrypt ? EncryptFirst : DecryptFirst;
            const Bytes& input = encrypt ? row.plaintext : row.ciphertext;
            const std::string expected = test::to_hex(encrypt ? row.ciphertext : row.plaintext);
            const auto run = [&](auto path) {
                return test::to_hex(repeated(row, input, [&](const Bytes& data) { return path(data); }));
            };
            EXPECT_EQ(run([&](const Bytes& d) { return test::cipher_per_block(row.mode, phase, row.vector, d); }),
                      expected);
            const ChainRegister after_blocks = chain_register();
            EXPECT_EQ(run([&](const Bytes& d) { return test::cipher_bulk(row.mode, phase, row.vector, d); }),
                      expected);
            // A short last block leaves its own count; the bulk entry takes whole blocks.
            if (input.size() % block_size_of(row.mode) == 0) test::expect_same_register(after_blocks, chain_register());
            EXPECT_EQ(run([&](const Bytes& d) { return test::cipher_chain_per_block(row.mode, phase, row.vector, d); }),
                      expected);
            EXPECT_EQ(run([&](const Bytes& d) { return test::cipher_chain_bulk(row.mode, phase, row.vector, d); }),
                      expected);
            if (row.mode == CipherMode::Ecb && row.plaintext.size() == 8) {
                const auto block = [&](const Bytes& d) {
                    Bytes out = d;
                    std::span<std::uint8_t, 8> bytes(out.data(), 8);
                    encrypt ? des_encrypt(bytes, bytes) : des_decrypt(bytes, bytes);  // in place
                    return out;
                };
                EXPECT_EQ(run(block), expected);
            }
        }
    }
}

// The bulk entry split into several calls, at every unit boundary of short
// inputs and at a few of longer ones, on the register and on a chain.
TEST(DesKnownAnswers, EveryRowInSplitCalls) {
    for (const KatRow& row : test::read_des_kat()) {
        SCOPED_TRACE("des-kat.txt line " + std::to_string(row.line));
        des_set_key(row.key);
        const std::size_t size = block_size_of(row.mode);
        const std::size_t length = row.plaintext.size();
        for (std::size_t split = size; split < length; split += (length > 64 ? 3 * size : size)) {
            SCOPED_TRACE("split " + std::to_string(split));
            for (const bool encrypt : {true, false}) {
                const BlockPhase phase = encrypt ? EncryptFirst : DecryptFirst;
                const Bytes& input = encrypt ? row.plaintext : row.ciphertext;
                const std::string expected = test::to_hex(encrypt ? row.ciphertext : row.plaintext);
                EXPECT_EQ(test::to_hex(repeated(row, input, [&](const Bytes& d) {
                              return test::cipher_bulk(row.mode, phase, row.vector, d, split);
                          })),
                          expected);
                EXPECT_EQ(test::to_hex(repeated(row, input, [&](const Bytes& d) {
                              return test::cipher_chain_bulk(row.mode, phase, row.vector, d, split);
                          })),
                          expected);
            }
        }
    }
}

// Every row encrypted and decrypted in one multi-chain call each, the rows of
// a mode side by side as chains of their own.
TEST(DesKnownAnswers, EveryRowAmongOtherChains) {
    for (const KatRow& row : test::read_des_kat()) {
        if (row.times != 1) continue;  // one call holds one time only
        SCOPED_TRACE("des-kat.txt line " + std::to_string(row.line));
        des_set_key(row.key);
        // A decoy chain of another length before and after the row's own.
        const test::Bytes decoy(3 * block_size_of(row.mode) + 8, 0x5c);
        for (bool encrypt : {true, false}) {
            std::array<DesChain, 3> chains = {test::new_chain(row.mode, encrypt ? EncryptFirst : DecryptFirst, row.vector),
                                              test::new_chain(row.mode, EncryptFirst, row.vector),
                                              test::new_chain(row.mode, DecryptFirst, row.key)};
            test::Bytes data = encrypt ? row.plaintext : row.ciphertext;
            test::Bytes before = decoy;
            test::Bytes after = decoy;
            // Whole blocks in the call; a short last block then through the
            // chain's per-block entry, from the value the call left.
            const std::size_t whole = data.size() - data.size() % block_size_of(row.mode);
            const std::array<ChainRun, 3> runs = {ChainRun{&chains[1], before},
                                                  ChainRun{&chains[0], std::span(data).first(whole)},
                                                  ChainRun{&chains[2], after}};
            cipher_chains(runs);
            if (whole != data.size()) {
                CountedBlock in;
                CountedBlock out;
                in.count = static_cast<std::uint8_t>(data.size() - whole);
                std::copy(data.begin() + static_cast<std::ptrdiff_t>(whole), data.end(), in.data.begin());
                cipher_block(chains[0], in, out);
                std::copy_n(out.data.begin(), in.count, data.begin() + static_cast<std::ptrdiff_t>(whole));
            }
            EXPECT_EQ(test::to_hex(data), test::to_hex(encrypt ? row.ciphertext : row.plaintext));
        }
    }
}

// On the big-endian run the byte order is checked to be what that run is for;
// elsewhere there is nothing to check.
TEST(DesKnownAnswers, RunsBigEndianWhereAsked) {
    if (std::getenv("KOBALT_EXPECT_BIG_ENDIAN") == nullptr) GTEST_SKIP() << "not the big-endian run";
    EXPECT_EQ(std::endian::native, std::endian::big);
    const std::uint32_t word = 0x01020304;
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &word, sizeof word);
    EXPECT_EQ(bytes[0], 0x01);
}

}  // namespace
}  // namespace kobalt
