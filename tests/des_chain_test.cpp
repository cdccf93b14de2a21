// Chains of their own: the chain entries against the per-block entry on the
// register, the chaining value after the call included; several chains in one call against
// each chain alone, over lengths that end the lanes at different times; and
// chains ciphered from several threads at once.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "des/des.h"
#include "tests/des_support.h"

namespace kobalt {
namespace {

using test::Bytes;

using test::mode_name;
using test::random_block;
using test::random_bytes;
using test::random_register;

void expect_same_block(const CountedBlock& expected, const CountedBlock& actual) {
    EXPECT_EQ(actual.count, expected.count);
    EXPECT_EQ(test::to_hex(actual.data), test::to_hex(expected.data));
    EXPECT_EQ(actual.terminator, expected.terminator);
}

// A chain at `phase`: before its first block, or continuing from `value`.
DesChain chain_at(CipherMode mode, BlockPhase phase, const DesVector& vector, const ChainRegister& value) {
    DesChain chain = test::new_chain(mode, phase, vector);
    chain.first = is_first(phase);
    chain.value = value;
    return chain;
}

TEST(DesChain, PerBlockEntryEqualsRegisterEntry) {
    std::mt19937 random(31);
    des_set_key(test::key_from_hex("133457799bbcdff1"));
    for (const auto& [mode, name] : test::DES_MODES) {
        for (BlockPhase phase : {EncryptFirst, DecryptFirst, EncryptNext, DecryptNext}) {
            SCOPED_TRACE(mode_name(mode) + " phase " + std::to_string(phase));
            const DesVector vector = random_block(random);
            const ChainRegister before = random_register(random);
            chain_register() = before;
            DesChain chain = chain_at(mode, phase, vector, before);
            for (int n = 0; n < 5; ++n) {
                SCOPED_TRACE("block " + std::to_string(n));
                // Odd counts and stale bytes in the caller's blocks, as a
                // short last block leaves them.
                CountedBlock in;
                in.data = random_block(random);
                in.count = static_cast<std::uint8_t>(n == 4 ? 5 : block_size_of(mode));
                CountedBlock out;
                out.data = random_block(random);
                CountedBlock chain_in = in;
                CountedBlock chain_out = out;
                cipher_block(in, out, n == 0 ? phase : test::next_phase(phase), mode, vector);
                cipher_block(chain, chain_in, chain_out);
                expect_same_block(in, chain_in);
                expect_same_block(out, chain_out);
                test::expect_same_register(chain_register(), chain.value);
                EXPECT_FALSE(chain.first);
            }
        }
    }
}

TEST(DesChain, BulkEntryEqualsPerBlockEntry) {
    std::mt19937 random(32);
    const std::size_t lengths_in_units[] = {0, 1, 2, 3, 4, 7, 2047, 2048, 2049};
    for (const auto& [mode, name] : test::DES_MODES) {
        for (BlockPhase phase : {EncryptFirst, DecryptFirst, EncryptNext, DecryptNext}) {
            for (std::size_t units : lengths_in_units) {
                SCOPED_TRACE(mode_name(mode) + " phase " + std::to_string(phase) + " units " + std::to_string(units));
                des_set_key(random_block(random));
                const DesVector vector = random_block(random);
                const ChainRegister before = random_register(random);
                const Bytes data = random_bytes(random, units * block_size_of(mode));

                chain_register() = before;
                const Bytes expected = test::cipher_per_block(mode, phase, vector, data);

                DesChain chain = chain_at(mode, phase, vector, before);
                Bytes actual = data;
                cipher_blocks(chain, actual);
                EXPECT_EQ(test::to_hex(actual), test::to_hex(expected));
                test::expect_same_register(chain_register(), chain.value);
                EXPECT_EQ(chain.first, units == 0 && is_first(phase));
            }
        }
    }
}

// The case table of the multi-chain call: the lengths of its chains, in
// units of the mode. The lanes end at different times, and later chains wait
// for a lane.
struct LengthCase {
    const char* name;
    std::vector<std::size_t> units;
};

const std::vector<LengthCase>& length_cases() {
    static const std::vector<LengthCase> cases = {
        {"no chain", {}},
        {"one empty chain", {0}},
        {"one unit", {1}},
        {"empty among others", {0, 5, 0, 3, 0}},
        {"one fewer than the lanes", std::vector<std::size_t>(CHAIN_LANES - 1, 9)},
        {"as many as the lanes", std::vector<std::size_t>(CHAIN_LANES, 9)},
        {"one more than the lanes", std::vector<std::size_t>(CHAIN_LANES + 1, 9)},
        {"lengths around the lane count", {CHAIN_LANES - 1, CHAIN_LANES, CHAIN_LANES + 1}},
        {"short and long alternate", {1, 40, 2, 39, 3, 1, 1, 17}},
        {"odd lengths", {1, 3, 5, 7, 9, 11, 13}},
        {"around a chunk", {2047, 2048, 2049, 1}},
        {"one long, many short", {3000, 1, 2, 1, 2, 1, 2, 1, 2, 1}},
    };
    return cases;
}

struct Job {
    DesChain chain;
    Bytes data;
};

// Chains of `mode` in both directions, half of them continuing from a
// register left by earlier work.
std::vector<Job> jobs_for(std::mt19937& random, CipherMode mode, const std::vector<std::size_t>& units) {
    std::vector<Job> jobs;
    jobs.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const bool encrypt = random() % 3 != 0;
        const bool first = i % 2 == 0;
        const BlockPhase phase = encrypt ? (first ? EncryptFirst : EncryptNext) : (first ? DecryptFirst : DecryptNext);
        jobs.push_back({chain_at(mode, phase, random_block(random), random_register(random)),
                        random_bytes(random, units[i] * block_size_of(mode))});
    }
    return jobs;
}

// Each job through cipher_blocks() alone, then all through one
// cipher_chains() call: the same data and chains.
void expect_multi_equals_alone(std::vector<Job> jobs) {
    std::vector<Job> alone = jobs;
    for (Job& job : alone) cipher_blocks(job.chain, job.data);
    std::vector<ChainRun> runs;
    for (Job& job : jobs) runs.push_back({&job.chain, job.data});
    cipher_chains(runs);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE("chain " + std::to_string(i) + " of " + std::to_string(jobs.size()) + ", " +
                     mode_name(jobs[i].chain.mode) + (jobs[i].chain.encrypt ? " encrypt" : " decrypt") + ", " +
                     std::to_string(jobs[i].data.size()) + " bytes");
        EXPECT_EQ(test::to_hex(jobs[i].data), test::to_hex(alone[i].data));
        test::expect_same_register(alone[i].chain.value, jobs[i].chain.value);
        EXPECT_EQ(jobs[i].chain.first, alone[i].chain.first);
    }
}

TEST(DesChain, ManyChainsEqualEachChainAlone) {
    std::mt19937 random(33);
    des_set_key(test::key_from_hex("0e329232ea6d0d73"));
    for (const auto& [mode, name] : test::DES_MODES) {
        for (const LengthCase& c : length_cases()) {
            SCOPED_TRACE(mode_name(mode) + ", " + c.name);
            expect_multi_equals_alone(jobs_for(random, mode, c.units));
        }
    }
}

TEST(DesChain, ManyChainsOfMixedModesInOneCall) {
    std::mt19937 random(34);
    des_set_key(test::key_from_hex("3b3898371520f75e"));
    std::vector<Job> jobs;
    for (int i = 0; i < 24; ++i) {
        std::vector<Job> one = jobs_for(random, test::DES_MODES[random() % 6].mode, {random() % 50});
        jobs.push_back(one[0]);
    }
    expect_multi_equals_alone(jobs);
}

// A run that is not whole units: the rest is left alone, as by cipher_blocks().
TEST(DesChain, ManyChainsLeaveAPartialUnitAlone) {
    std::mt19937 random(35);
    des_set_key(test::key_from_hex("0123456789abcdef"));
    for (CipherMode mode : {CipherMode::Cbc, CipherMode::Ofb}) {
        SCOPED_TRACE(mode_name(mode));
        std::vector<Job> jobs = jobs_for(random, mode, {2, 3, 0});
        for (Job& job : jobs) job.data.resize(job.data.size() + 5, 0xa5);
        expect_multi_equals_alone(jobs);
        for (const Job& job : jobs) {
            EXPECT_EQ(test::to_hex(std::span(job.data).last(5)), "a5a5a5a5a5");
        }
    }
}

// The key's tables are only read while chains run: threads ciphering chains
// of their own at the same time get the results of one thread alone.
TEST(DesChain, ThreadsCipherTheirOwnChainsAtOnce) {
    std::mt19937 random(36);
    des_set_key(test::key_from_hex("8a9b913250f9062a"));
    constexpr int THREADS = 4;
    std::vector<std::vector<Job>> work;
    for (int t = 0; t < THREADS; ++t) {
        work.push_back(jobs_for(random, test::DES_MODES[(t + 1) % 6].mode, {300, 7, 1000, 64, 0, 129}));
        std::vector<Job> more = jobs_for(random, CipherMode::Cbc, {500, 501});
        work.back().insert(work.back().end(), more.begin(), more.end());
    }
    std::vector<std::vector<Job>> expected = work;
    for (auto& jobs : expected) {
        for (Job& job : jobs) cipher_blocks(job.chain, job.data);
    }
    std::vector<std::thread> threads;
    for (auto& jobs : work) {
        threads.emplace_back([&jobs] {
            std::vector<ChainRun> runs;
            for (Job& job : jobs) runs.push_back({&job.chain, job.data});
            cipher_chains(runs);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < work.size(); ++t) {
        for (std::size_t i = 0; i < work[t].size(); ++i) {
            SCOPED_TRACE("thread " + std::to_string(t) + " chain " + std::to_string(i));
            EXPECT_EQ(test::to_hex(work[t][i].data), test::to_hex(expected[t][i].data));
            test::expect_same_register(expected[t][i].chain.value, work[t][i].chain.value);
        }
    }
}

}  // namespace
}  // namespace kobalt
