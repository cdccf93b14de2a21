// Hiding the key in a long argument list: scrub_key_arguments() over n
// arguments that each hold a key value, to show that the time grows with n
// and not with its square.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "front/switch_text.h"

namespace {

void BM_ScrubKeyArguments(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> arguments(count, "/K:secret");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    for (auto _ : state) {
        kobalt::scrub_key_arguments(argv);
        benchmark::ClobberMemory();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ScrubKeyArguments)->RangeMultiplier(10)->Range(1000, 100000)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
