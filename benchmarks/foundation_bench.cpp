// Costs of the foundation containers and of logging with no stream registered.
//
// The attribute sets of every device are Common::map instances of a few dozen
// entries, read far more often than written: a repeated read of one key is
// served by the one-entry cache, other reads walk the entries.
#include "foundation/list.h"
#include "foundation/log.h"
#include "foundation/map.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

Common::map<std::string, std::string> MakeAttributes(int count) {
    Common::map<std::string, std::string> attributes;
    for (int i = 0; i < count; ++i) {
        attributes.Insert(Common::make_pair("ATTR_NAME_" + std::to_string(i), std::string("x")));
    }
    return attributes;
}

void MapRepeatedLookup(benchmark::State& state) {
    auto attributes = MakeAttributes(static_cast<int>(state.range(0)));
    const std::string key = "ATTR_NAME_0";
    for (auto _ : state) {
        benchmark::DoNotOptimize(attributes.Find(key));
    }
}
BENCHMARK(MapRepeatedLookup)->Arg(16)->Arg(64)->Arg(256);

void MapAlternatingLookup(benchmark::State& state) {
    auto attributes = MakeAttributes(static_cast<int>(state.range(0)));
    const std::string keys[2] = {"ATTR_NAME_1", "ATTR_NAME_" + std::to_string(state.range(0) - 1)};
    int which = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(attributes.Find(keys[which]));
        which ^= 1;
    }
}
BENCHMARK(MapAlternatingLookup)->Arg(16)->Arg(64)->Arg(256);

void ListSize(benchmark::State& state) {
    Common::list<int> values;
    for (int i = 0; i < state.range(0); ++i) {
        values.PushBack(i);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(values.Size());
    }
}
BENCHMARK(ListSize)->Arg(16)->Arg(256);

void LogWithNoStream(benchmark::State& state) {
    Common::Log log;
    for (auto _ : state) {
        log.Printf(4, "Processing device: %s", "HBA:0");
    }
}
BENCHMARK(LogWithNoStream);

} // namespace
