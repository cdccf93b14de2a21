// Throughput of the bulk entry against libcrypto's low-level DES, mode by
// mode, on the same 64 KiB buffer and key; a table of the ratios follows the
// benchmark output.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "des/des.h"

namespace {

using kobalt::BlockPhase;
using kobalt::CipherMode;

constexpr std::size_t BUFFER_SIZE = 64 * 1024;
constexpr kobalt::DesKey KEY = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
constexpr kobalt::DesVector VECTOR = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef};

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

std::vector<std::uint8_t> test_buffer() {
    std::vector<std::uint8_t> data(BUFFER_SIZE);
    std::uint32_t x = 0x9e3779b9u;
    for (auto& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return data;
}

void kobalt_mode(benchmark::State& state, const Case& c) {
    std::vector<std::uint8_t> data = test_buffer();
    kobalt::des_set_key(KEY);
    const BlockPhase phase = c.encrypt ? kobalt::EncryptFirst : kobalt::DecryptFirst;
    for (auto _ : state) {
        kobalt::cipher_blocks(data, phase, c.mode, VECTOR);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BUFFER_SIZE));
}

void libcrypto_mode(benchmark::State& state, const Case& c) {
    std::vector<std::uint8_t> data = test_buffer();
    std::vector<std::uint8_t> out(BUFFER_SIZE);
    DES_cblock key_block;
    std::copy(KEY.begin(), KEY.end(), key_block);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key_block, &schedule);
    const int direction = c.encrypt ? DES_ENCRYPT : DES_DECRYPT;
    const long length = static_cast<long>(BUFFER_SIZE);
    for (auto _ : state) {
        DES_cblock iv;
        std::copy(VECTOR.begin(), VECTOR.end(), iv);
        int num = 0;
        switch (c.mode) {
            case CipherMode::Ecb:
                for (std::size_t i = 0; i < BUFFER_SIZE; i += 8) {
                    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(data.data() + i),
                                    reinterpret_cast<DES_cblock*>(out.data() + i), &schedule, direction);
                }
                break;
            case CipherMode::Cbc:
                DES_ncbc_encrypt(data.data(), out.data(), length, &schedule, &iv, direction);
                break;
            case CipherMode::Cfb:
                DES_cfb64_encrypt(data.data(), out.data(), length, &schedule, &iv, &num, direction);
                break;
            case CipherMode::Cfb8:
                DES_cfb_encrypt(data.data(), out.data(), 8, length, &schedule, &iv, direction);
                break;
            case CipherMode::Ofb:
                DES_ofb64_encrypt(data.data(), out.data(), length, &schedule, &iv, &num);
                break;
            case CipherMode::Ofb8:
                DES_ofb_encrypt(data.data(), out.data(), 8, length, &schedule, &iv);
                break;
            default:
                break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BUFFER_SIZE));
}

// Keeps the best bytes/s of every benchmark over its repetitions, for the
// table: on a shared machine the best run is the one least disturbed. When
// only aggregates are reported, their median stands in.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto found = run.counters.find("bytes_per_second");
            if (found == run.counters.end()) {
                continue;
            }
            const double value = found->second.value;
            if (run.run_type == Run::RT_Iteration) {
                double& rate = best[run.run_name.function_name];
                rate = std::max(rate, value);
            } else if (run.aggregate_name == "median") {
                median[run.run_name.function_name] = value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Bytes per second of one benchmark, 0 when it did not run.
    double rate(const std::string& name) const {
        const auto b = best.find(name);
        if (b != best.end()) {
            return b->second;
        }
        const auto m = median.find(name);
        return m != median.end() ? m->second : 0;
    }

private:
    std::map<std::string, double> best;
    std::map<std::string, double> median;
};

std::string kobalt_name(const Case& c) { return std::string("kobalt/") + c.name; }
std::string libcrypto_name(const Case& c) { return std::string("libcrypto/") + c.name; }

}  // namespace

int main(int argc, char** argv) {
    for (const Case& c : CASES) {
        benchmark::RegisterBenchmark(kobalt_name(c).c_str(), kobalt_mode, c);
        benchmark::RegisterBenchmark(libcrypto_name(c).c_str(), libcrypto_mode, c);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\n%-10s %14s %14s %8s\n", "mode", "kobalt MB/s", "libcrypto MB/s", "ratio");
    for (const Case& c : CASES) {
        const double ours = collector.rate(kobalt_name(c));
        const double theirs = collector.rate(libcrypto_name(c));
        if (ours > 0 && theirs > 0) {
            std::printf("%-10s %14.1f %14.1f %8.2f\n", c.name, ours / 1e6, theirs / 1e6, ours / theirs);
        }
    }
    return 0;
}
