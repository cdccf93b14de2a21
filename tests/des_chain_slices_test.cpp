// Many serial chains in one cipher_chains() call, as the bitsliced loop runs
// them: on every slice path the processor has, with chain counts around the
// count that takes a slice and around a slice's width, lengths that end the
// chains at different steps (lanes taken by waiting chains, the last ones
// handed to the table loop), and chains resumed across calls. Each chain is
// checked against the per-block entry alone and against libcrypto.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "des/bitslice.h"
#include "des/des.h"
#include "tests/des_support.h"
#include "tests/libcrypto_reference.h"

namespace kobalt {
namespace {

using test::Bytes;

struct SerialKind {
    CipherMode mode;
    bool encrypt;
};

constexpr SerialKind SERIAL_KINDS[] = {
    {CipherMode::Cbc, true}, {CipherMode::Cfb, true}, {CipherMode::Cfb8, true},
    {CipherMode::Ofb, true}, {CipherMode::Ofb8, false},
};

struct PathCase {
    BitslicePath path;
    const char* name;
};

constexpr PathCase SLICE_PATHS[] = {
    {BitslicePath::Portable, "portable"},
    {BitslicePath::Avx2, "AVX2"},
    {BitslicePath::Avx512Vl, "AVX-512VL"},
    {BitslicePath::Avx512, "AVX-512"},
};

// Lifts the cap on the slice paths when the test ends, however it ends.
struct PathCap {
    explicit PathCap(BitslicePath widest) { bitslice_limit_path(widest); }
    ~PathCap() { bitslice_limit_path(BitslicePath::Avx512); }
    PathCap(const PathCap&) = delete;
    PathCap& operator=(const PathCap&) = delete;
};

// The fewest chains of a kind that the engine slices (it then prefers to be
// handed that many), and the most it takes in one slice step.
struct Counts {
    std::size_t threshold = 0;
    std::size_t width = 0;
};

Counts counts_for(const SerialKind& kind) {
    Counts counts;
    counts.width = preferred_chains(kind.mode, kind.encrypt, 1u << 20);
    for (std::size_t n = CHAIN_LANES + 1; n <= counts.width && counts.threshold == 0; ++n) {
        if (preferred_chains(kind.mode, kind.encrypt, n) == n) counts.threshold = n;
    }
    return counts;
}

// Lengths in units that end the chains at different steps: the short ones of
// the table below, and now and then a long one that outlives the others.
std::size_t units_of(std::size_t i) {
    constexpr std::size_t SHORT[] = {0, 1, 7, 8, 9};
    return SHORT[i % 5] + (i % 11 == 3 ? 40 + i % 17 : 0);
}

struct Chain {
    DesChain chain;
    DesVector vector{};
    ChainRegister before{};  // the register it continues from, when not first
    Bytes plain;
    Bytes data;
};

std::vector<Chain> make_chains(std::mt19937& random, const SerialKind& kind, std::size_t count) {
    std::vector<Chain> chains(count);
    for (std::size_t i = 0; i < count; ++i) {
        Chain& c = chains[i];
        c.vector = test::random_block(random);
        c.before = test::random_register(random);
        c.chain.mode = kind.mode;
        c.chain.encrypt = kind.encrypt;
        c.chain.vector = c.vector;
        c.chain.first = i % 3 != 1;
        c.chain.value = c.before;  // read only when not first
        c.plain = test::random_bytes(random, units_of(i) * block_size_of(kind.mode));
        c.data = c.plain;
    }
    return chains;
}

void cipher_all(std::vector<Chain>& chains, std::size_t from, std::size_t to) {
    std::vector<ChainRun> runs;
    for (Chain& c : chains) {
        const std::size_t start = std::min(from, c.data.size());
        const std::size_t end = std::min(to, c.data.size());
        runs.push_back({&c.chain, std::span(c.data).subspan(start, end - start)});
    }
    cipher_chains(runs);
}

// Each chain against the per-block entry on the register (data, register
// after, first), and against libcrypto when it started from its vector.
void expect_each_alone(const std::vector<Chain>& chains, const SerialKind& kind, const DesKey& key) {
    const test::LibcryptoDes libcrypto(kind.mode, kind.encrypt, key);
    for (std::size_t i = 0; i < chains.size(); ++i) {
        const Chain& c = chains[i];
        SCOPED_TRACE("chain " + std::to_string(i) + " of " + std::to_string(chains.size()) + ", " +
                     std::to_string(c.plain.size()) + " bytes");
        const bool first = i % 3 != 1;
        const BlockPhase phase = kind.encrypt ? (first ? EncryptFirst : EncryptNext) : (first ? DecryptFirst : DecryptNext);
        chain_register() = c.before;
        const Bytes expected = test::cipher_per_block(kind.mode, phase, c.vector, c.plain);
        ASSERT_EQ(test::to_hex(c.data), test::to_hex(expected));
        test::expect_same_register(chain_register(), c.chain.value);
        EXPECT_EQ(c.chain.first, first && c.plain.empty());
        if (first) {
            Bytes reference(c.plain.size());
            libcrypto.run(c.vector, c.plain, reference);
            EXPECT_EQ(test::to_hex(c.data), test::to_hex(reference));
        }
    }
}

TEST(DesChainSlices, ManyChainsEqualEachChainAloneOnEveryPath) {
    std::mt19937 random(41);
    const DesKey key = test::key_from_hex("4e6f772069732074");
    des_set_key(key);
    for (const PathCase& path : SLICE_PATHS) {
        if (!bitslice_path_supported(path.path)) continue;
        const PathCap cap(path.path);
        for (const SerialKind& kind : SERIAL_KINDS) {
            const Counts counts = counts_for(kind);
            SCOPED_TRACE(std::string(path.name) + ", " + test::mode_name(kind.mode) + ", sliced from " +
                         std::to_string(counts.threshold) + " chains, " + std::to_string(counts.width) + " wide");
            ASSERT_GT(counts.threshold, CHAIN_LANES);
            ASSERT_GE(counts.width, counts.threshold);
            const std::size_t chain_counts[] = {1,
                                                counts.threshold - 1,
                                                counts.threshold,
                                                counts.width - 1,
                                                counts.width,
                                                counts.width + 1,
                                                2 * counts.width + 3};
            for (const std::size_t count : chain_counts) {
                SCOPED_TRACE(std::to_string(count) + " chains");
                std::vector<Chain> chains = make_chains(random, kind, count);
                cipher_all(chains, 0, SIZE_MAX);
                expect_each_alone(chains, kind, key);
            }
        }
    }
}

// A chain cut in two calls ends as in one: the second call starts from the
// register the first one left.
TEST(DesChainSlices, TwoCallsEqualOne) {
    std::mt19937 random(42);
    const DesKey key = test::key_from_hex("0123456789abcdef");
    des_set_key(key);
    for (const SerialKind& kind : SERIAL_KINDS) {
        const Counts counts = counts_for(kind);
        for (const std::size_t count : {counts.threshold, counts.width + 1}) {
            SCOPED_TRACE(test::mode_name(kind.mode) + ", " + std::to_string(count) + " chains");
            std::vector<Chain> chains = make_chains(random, kind, count);
            const std::size_t cut = 5 * block_size_of(kind.mode);  // within some chains, after others
            cipher_all(chains, 0, cut);
            cipher_all(chains, cut, SIZE_MAX);
            expect_each_alone(chains, kind, key);
        }
    }
}

// Threads slicing chains of their own at the same time get the results of
// one thread alone.
TEST(DesChainSlices, ThreadsSliceTheirOwnChainsAtOnce) {
    std::mt19937 random(43);
    const DesKey key = test::key_from_hex("8a9b913250f9062a");
    des_set_key(key);
    constexpr int THREADS = 3;
    const SerialKind kind = SERIAL_KINDS[0];
    std::vector<std::vector<Chain>> work;
    for (int t = 0; t < THREADS; ++t) work.push_back(make_chains(random, kind, counts_for(kind).width + 7));
    std::vector<std::thread> threads;
    for (auto& chains : work) threads.emplace_back([&chains] { cipher_all(chains, 0, SIZE_MAX); });
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < work.size(); ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        expect_each_alone(work[t], kind, key);
    }
}

}  // namespace
}  // namespace kobalt
