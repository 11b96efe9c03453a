// Bytes per second of the built-in record transform, at the field sizes the reader uses.
#include <benchmark/benchmark.h>

#include <vector>

#include "archive/Transform.h"

namespace {

void BM_BuiltinTransformApply(benchmark::State& state) {
    std::vector<std::uint8_t> field(static_cast<std::size_t>(state.range(0)), 0x5A);
    std::int32_t key = 168;
    for (auto _ : state) {
        qm::BuiltinTransformApply(field, key++);
        benchmark::DoNotOptimize(field.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_BuiltinTransformApply)->Arg(4)->Arg(16)->Arg(28)->Arg(64)->Arg(4096);

}  // namespace
