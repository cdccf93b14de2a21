// The engine against the DES of the other libraries found at build time, mode
// by mode, on the same 64 KiB input, key and vector; then several chains of
// CBC encryption in one call against one chain.
//
// Every candidate of a mode ciphers the same input into its own output,
// starting from the vector each time; after timing, that output must equal
// kobalt's per-block reference path, or the run fails. Run with
// --benchmark_enable_random_interleaving=true and repetitions (bench/run does)
// so that the candidates take turns; the tables give medians of CPU-time
// rates and, as a measure of noise, the largest interquartile range of a row
// relative to its median.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/peers.h"
#include "des/des.h"

namespace {

using kobalt::CipherMode;
using kobalt::bench::PeerDes;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t BUFFER_SIZE = 64 * 1024;
constexpr kobalt::DesKey KEY = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
constexpr kobalt::DesVector VECTOR = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef};
constexpr std::uint8_t UNWRITTEN = 0xee;  // what an output holds before a candidate writes it

struct Case {
    const char* name;
    CipherMode mode;
    bool encrypt;
};

const Case CASES[] = {
    {"ECB enc", CipherMode::Ecb, true},    {"ECB dec", CipherMode::Ecb, false},
    {"CBC enc", CipherMode::Cbc, true},    {"CBC dec", CipherMode::Cbc, false},
    {"CFB64 enc", CipherMode::Cfb, true},  {"CFB64 dec", CipherMode::Cfb, false},
    {"CFB8 enc", CipherMode::Cfb8, true},  {"CFB8 dec", CipherMode::Cfb8, false},
    {"OFB64", CipherMode::Ofb, true},      {"OFB8", CipherMode::Ofb8, true},
};

// Up to 6 chains run through the interleaved table loop; from some tens on,
// through bitsliced slices (up to 512 chains a step).
const std::size_t CHAIN_COUNTS[] = {1, 2, 3, 4, 6, 16, 64, 256, 512};

Bytes test_buffer() {
    Bytes data(BUFFER_SIZE);
    std::uint32_t x = 0x9e3779b9u;
    for (auto& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return data;
}

const Bytes& input() {
    static const Bytes data = test_buffer();
    return data;
}

// The reference: one cipher_block() call per unit, on the byte-wise tables.
Bytes reference(CipherMode mode, bool encrypt, const kobalt::DesVector& vector, const Bytes& data) {
    kobalt::des_set_key(KEY);
    const std::size_t size = kobalt::block_size_of(mode);
    kobalt::DesChain chain{.mode = mode, .encrypt = encrypt, .vector = vector};
    Bytes out(data.size());
    for (std::size_t offset = 0; offset < data.size(); offset += size) {
        kobalt::CountedBlock in;
        kobalt::CountedBlock result;
        in.count = static_cast<std::uint8_t>(size);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), size, in.data.begin());
        kobalt::cipher_block(chain, in, result);
        std::copy_n(result.data.begin(), size, out.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return out;
}

const Bytes& expected(const Case& c) {
    static std::map<std::string, Bytes> outputs;
    auto found = outputs.find(c.name);
    if (found == outputs.end()) {
        found = outputs.emplace(c.name, reference(c.mode, c.encrypt, VECTOR, input())).first;
    }
    return found->second;
}

// Fails the run when the output of the timed loop is not the reference.
void check(benchmark::State& state, const Bytes& output, const Bytes& wanted) {
    if (output != wanted) {
        state.SkipWithError("output differs from the reference");
    }
}

void run_kobalt(benchmark::State& state, const Case& c) {
    const Bytes& in = input();
    Bytes out(in.size(), UNWRITTEN);
    kobalt::des_set_key(KEY);
    for (auto _ : state) {
        std::copy(in.begin(), in.end(), out.begin());  // the engine ciphers in place
        kobalt::DesChain chain{.mode = c.mode, .encrypt = c.encrypt, .vector = VECTOR};
        kobalt::cipher_blocks(chain, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    check(state, out, expected(c));
}

void run_peer(benchmark::State& state, PeerDes* peer, const Case& c) {
    const Bytes& in = input();
    Bytes out(in.size(), UNWRITTEN);
    peer->prepare(c.mode, c.encrypt, KEY);
    for (auto _ : state) {
        peer->run(VECTOR, in, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    check(state, out, expected(c));
}

// `count` chains of CBC encryption, each over its own copy of the input from
// its own vector, in one cipher_chains() call.
void run_chains(benchmark::State& state, std::size_t count) {
    const Bytes& in = input();
    std::vector<kobalt::DesVector> vectors(count, VECTOR);
    std::vector<Bytes> wanted;
    for (std::size_t i = 0; i < count; ++i) {
        vectors[i][7] = static_cast<std::uint8_t>(vectors[i][7] ^ i);
        wanted.push_back(reference(CipherMode::Cbc, true, vectors[i], in));
    }
    std::vector<Bytes> outs(count, Bytes(in.size(), UNWRITTEN));
    std::vector<kobalt::DesChain> chains(count);
    std::vector<kobalt::ChainRun> runs;
    for (std::size_t i = 0; i < count; ++i) runs.push_back({&chains[i], outs[i]});
    for (auto _ : state) {
        // Not timed: with hundreds of chains the copies would weigh.
        state.PauseTiming();
        for (std::size_t i = 0; i < count; ++i) {
            std::copy(in.begin(), in.end(), outs[i].begin());
            chains[i] = kobalt::DesChain{.mode = CipherMode::Cbc, .encrypt = true, .vector = vectors[i]};
        }
        state.ResumeTiming();
        kobalt::cipher_chains(runs);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * in.size()));
    for (std::size_t i = 0; i < count; ++i) check(state, outs[i], wanted[i]);
}

// Gathers the rate of every repetition (bytes per second of CPU time) and
// prints only the median line of each benchmark.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            const std::string name = run.run_name.function_name;
            if (run.error_occurred) {
                failed.push_back(name + ": " + run.error_message);
                shown.push_back(run);
                continue;
            }
            const auto found = run.counters.find("bytes_per_second");
            if (run.run_type == Run::RT_Iteration && found != run.counters.end()) {
                rates[name].push_back(found->second.value);
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                shown.push_back(run);
            }
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    // Median rate in MB/s, 0 when the benchmark did not run or failed.
    double median(const std::string& name) const { return quantile(name, 0.5) / 1e6; }

    // Interquartile range relative to the median.
    double spread(const std::string& name) const {
        const double mid = quantile(name, 0.5);
        return mid > 0 ? (quantile(name, 0.75) - quantile(name, 0.25)) / mid : 0;
    }

    bool failed_any() const { return !failed.empty(); }
    const std::vector<std::string>& failures() const { return failed; }

private:
    double quantile(const std::string& name, double q) const {
        const auto found = rates.find(name);
        if (found == rates.end() || found->second.empty()) return 0;
        std::vector<double> sorted = found->second;
        std::sort(sorted.begin(), sorted.end());
        const double position = q * static_cast<double>(sorted.size() - 1);
        const std::size_t below = static_cast<std::size_t>(position);
        const std::size_t above = std::min(below + 1, sorted.size() - 1);
        const double part = position - static_cast<double>(below);
        return sorted[below] * (1 - part) + sorted[above] * part;
    }

    std::map<std::string, std::vector<double>> rates;
    std::vector<std::string> failed;
};

std::string name_of(const std::string& candidate, const Case& c) { return std::string(c.name) + "/" + candidate; }
std::string chains_name(std::size_t count) { return "CBC enc/" + std::to_string(count) + " chains"; }

void print_tables(const Collector& collector, const std::vector<std::unique_ptr<PeerDes>>& peers) {
    std::printf("\nEngine, 64 KiB buffers, MB/s (median of CPU-time rates)\n%-10s %9s", "mode", "kobalt");
    for (const auto& peer : peers) std::printf(" %10s", peer->name().c_str());
    std::printf(" %10s %7s %7s\n", "best peer", "ratio", "noise");
    for (const Case& c : CASES) {
        const double ours = collector.median(name_of("kobalt", c));
        double noise = collector.spread(name_of("kobalt", c));
        std::printf("%-10s %9.1f", c.name, ours);
        double best = 0;
        std::string best_name = "-";
        for (const auto& peer : peers) {
            const std::string name = name_of(peer->name(), c);
            const double rate = collector.median(name);
            noise = std::max(noise, collector.spread(name));
            if (rate > 0) {
                std::printf(" %10.1f", rate);
            } else {
                std::printf(" %10s", "-");
            }
            if (rate > best) {
                best = rate;
                best_name = peer->name();
            }
        }
        if (best > 0 && ours > 0) {
            std::printf(" %10s %7.2f %6.0f%%\n", best_name.c_str(), ours / best, 100 * noise);
        } else {
            std::printf(" %10s %7s %6.0f%%\n", best_name.c_str(), "-", 100 * noise);
        }
    }
    const double one = collector.median(chains_name(1));
    std::printf("\nCBC encryption, chains of 64 KiB in one call\n%-8s %9s %9s %7s\n", "chains", "MB/s", "vs one", "noise");
    for (std::size_t count : CHAIN_COUNTS) {
        const double rate = collector.median(chains_name(count));
        std::printf("%-8zu %9.1f %9.2f %6.0f%%\n", count, rate, one > 0 ? rate / one : 0,
                    100 * collector.spread(chains_name(count)));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::unique_ptr<PeerDes>> peers = kobalt::bench::available_peers();
    for (const Case& c : CASES) {
        benchmark::RegisterBenchmark(name_of("kobalt", c).c_str(), run_kobalt, c);
        for (const auto& peer : peers) {
            if (peer->prepare(c.mode, c.encrypt, KEY)) {
                benchmark::RegisterBenchmark(name_of(peer->name(), c).c_str(), run_peer, peer.get(), c);
            }
        }
    }
    for (std::size_t count : CHAIN_COUNTS) {
        benchmark::RegisterBenchmark(chains_name(count).c_str(), run_chains, count);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    print_tables(collector, peers);
    if (collector.failed_any()) {
        std::printf("\nFAILED: outputs that differ from the reference:\n");
        for (const std::string& failure : collector.failures()) std::printf("  %s\n", failure.c_str());
        return 1;
    }
    return 0;
}
