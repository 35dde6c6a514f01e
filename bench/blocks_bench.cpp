// Speed of the routines that run over every archive record: the block scanners
// used to compare member data and to find holes, and the pattern matcher that
// every member name goes through (and the substitutions' search).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/pattern.h"

// Every byte is zero, so the scan finds nothing and has to cover the whole length. It starts one
// byte into the vector, which is why the vector holds one byte more than the length.
static void BM_FindFirstNonzero(benchmark::State &state)
{
    std::vector<char> block(static_cast<size_t>(state.range(0)) + 1, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(find_first_nonzero(block.data() + 1, state.range(0)));
    // Bytes per second then mean bytes scanned, since each iteration covers range(0) bytes.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// The lengths are 512 bytes, 10240 bytes and 1 MiB (1 << 20 = 1048576).
BENCHMARK(BM_FindFirstNonzero)->Arg(512)->Arg(10240)->Arg(1 << 20);

static void BM_FindFirstDifference(benchmark::State &state)
{
    // b is a copy of a, so the two never differ and every call compares the full length.
    std::vector<char> a(static_cast<size_t>(state.range(0)), 'x'), b = a;
    for (auto _ : state)
        benchmark::DoNotOptimize(find_first_difference(a.data(), b.data(), state.range(0)));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindFirstDifference)->Arg(512)->Arg(10240)->Arg(1 << 20);

static void BM_SwapBytePairs(benchmark::State &state)
{
    std::vector<char> block(static_cast<size_t>(state.range(0)), 'y');
    for (auto _ : state) {
        // The swap works in place, so each iteration swaps the previous result again; with every
        // byte 'y' the block stays the same.
        swap_byte_pairs(block.data(), state.range(0));
        // Keeps the stores to block from being dropped, since nothing reads the result.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SwapBytePairs)->Arg(10240);

static void BM_PatternMatch(benchmark::State &state)
{
    const std::string pattern = "*/src/*.[ch]";
    const int length = static_cast<int>(pattern.size());
    // links gets one entry per pattern byte plus one, and room is sized by pattern_match_room for
    // this length. Both are filled once, outside the timed loop.
    std::vector<int> links(pattern.size() + 1), room(pattern_match_room(length));
    // alt comes from preparing the pattern and is handed unchanged to every match.
    int alt = prepare_pattern(pattern.c_str(), static_cast<int>(pattern.size()), links.data());
    const std::string name = "usr/local/share/project/src/module/engine/buffer.c";
    for (auto _ : state)
        benchmark::DoNotOptimize(longest_pattern_match(pattern.c_str(), length, links.data(), name.c_str(), 0,
                                                       name.size(), alt, room.data()));
}
BENCHMARK(BM_PatternMatch);

// The substitutions' search for the leftmost match: one pass over a name that
// no start matches.
static void BM_PatternSearch(benchmark::State &state)
{
    const std::string pattern = "a*b";
    std::vector<int> links(pattern.size() + 1), room(pattern_search_room(static_cast<int>(pattern.size())));
    int alt = prepare_pattern(pattern.c_str(), static_cast<int>(pattern.size()), links.data());
    const std::string name(static_cast<size_t>(state.range(0)), 'a');
    // end receives where the match ends but is never read.
    const char *end;
    for (auto _ : state)
        benchmark::DoNotOptimize(leftmost_pattern_match(pattern.c_str(), static_cast<int>(pattern.size()),
                                                        links.data(), name.c_str(), 0, name.size(), alt,
                                                        room.data(), &end));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PatternSearch)->Arg(100)->Arg(4000);

BENCHMARK_MAIN();
