// Differential tests against an independent DES (libcrypto's low-level
// functions) on seeded random keys, vectors and lengths, in all six modes and
// both directions, through the per-block and the bulk path, on the register
// and on chains of their own.

#include <gtest/gtest.h>

#include <random>

#include "des/des.h"
#include "tests/des_support.h"
#include "tests/libcrypto_reference.h"

namespace kobalt {
namespace {

using test::Bytes;
using test::libcrypto_cipher;

// libcrypto itself must give the published answers before it may judge
// kobalt: every row of the known-answer file that it can take whole.
TEST(DesAgainstLibcrypto, OracleGivesPublishedAnswers) {
    for (const test::KatRow& row : test::read_des_kat()) {
        const bool whole_blocks = row.plaintext.size() % 8 == 0;
        if (!whole_blocks && (row.mode == CipherMode::Ecb || row.mode == CipherMode::Cbc)) continue;
        SCOPED_TRACE("des-kat.txt line " + std::to_string(row.line));
        Bytes data = row.plaintext;
        for (unsigned n = 0; n < row.times; ++n) data = libcrypto_cipher(row.mode, true, row.key, row.vector, data);
        EXPECT_EQ(test::to_hex(data), test::to_hex(row.ciphertext));
    }
}

TEST(DesAgainstLibcrypto, RandomKeysVectorsAndLengths) {
    std::mt19937 random(20261212);
    auto byte = [&random] { return static_cast<std::uint8_t>(random() & 0xff); };
    for (const auto& [mode, name] : test::DES_MODES) {
        for (int round = 0; round < 24; ++round) {
            DesKey key{};
            DesVector vector{};
            for (auto& b : key) b = byte();
            for (auto& b : vector) b = byte();
            // Round 0 is long enough to cross the bulk path's chunks of 2048 blocks.
            std::size_t length = round == 0 ? 17011 : random() % 300;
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
                EXPECT_EQ(test::to_hex(test::cipher_chain_bulk(mode, phase, vector, data, split)),
                          test::to_hex(expected));
            }
        }
    }
}

}  // namespace
}  // namespace kobalt

namespace kobalt {
namespace {

// Several chains of one key in one multi-chain call, each with its own
// vector and length, against libcrypto chain by chain.
TEST(DesAgainstLibcrypto, ManyChainsInOneCall) {
    std::mt19937 random(1217);
    auto byte = [&random] { return static_cast<std::uint8_t>(random() & 0xff); };
    for (int round = 0; round < 6; ++round) {
        DesKey key{};
        for (auto& b : key) b = byte();
        des_set_key(key);
        struct Job {
            CipherMode mode;
            bool encrypt;
            DesVector vector;
            Bytes data;
        };
        std::vector<Job> jobs;
        for (int i = 0; i < 9; ++i) {
            Job job{test::DES_MODES[random() % 6].mode, random() % 2 == 0, {}, Bytes(8 * (random() % 40))};
            for (auto& b : job.vector) b = byte();
            for (auto& b : job.data) b = byte();
            jobs.push_back(job);
        }
        std::vector<DesChain> chains;
        chains.reserve(jobs.size());
        std::vector<Bytes> outputs;
        std::vector<ChainRun> runs;
        for (const Job& job : jobs) {
            chains.push_back(test::new_chain(job.mode, job.encrypt ? EncryptFirst : DecryptFirst, job.vector));
            outputs.push_back(job.data);
        }
        for (std::size_t i = 0; i < jobs.size(); ++i) runs.push_back({&chains[i], outputs[i]});
        cipher_chains(runs);
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + " chain " + std::to_string(i) + " mode " +
                         std::to_string(static_cast<int>(jobs[i].mode)) + (jobs[i].encrypt ? " encrypt" : " decrypt") +
                         " length " + std::to_string(jobs[i].data.size()));
            EXPECT_EQ(test::to_hex(outputs[i]),
                      test::to_hex(libcrypto_cipher(jobs[i].mode, jobs[i].encrypt, key, jobs[i].vector, jobs[i].data)));
        }
    }
}

}  // namespace
}  // namespace kobalt
