// Type lookups on the object access path: ftmFindEntry, ftmFindShape and
// ftmFindAssocShape over the built-in entries, served from their one-entry
// caches (the same key again) and by the inline chain walk (a different key
// each time). Neither path allocates or locks.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cstdint>
#include <vector>

#include "platform/feh.h"
#include "types/ftm.h"

namespace {

// Both initialisations run before the shape table is fetched and walked. The result holds the
// typeN of each entry, in the order the generator yields them.
std::vector<uint32_t> builtInTypes() {
    fehProcessInit();
    ftmProcessInit();
    std::vector<uint32_t> types;
    fst_generator *gen = fst_init_gen(ftmGetShapeTable());
    fst_key key;
    void *value;
    while (fst_gen(gen, &key, &value)) types.push_back(static_cast<ftmEntry *>(value)->typeN);
    fst_free_gen(gen);
    return types;
}

// No two neighbours are equal, and the last word differs from the first, so stepping through the
// array and wrapping round changes the key on each lookup.
const uint32_t kAssocWords[] = {
    0x240003E8, 0x180003E8, 0x140003E9, 0x340003EA, 0x040003ED, 0x080003ED, 0xCC0003F1, 0x240003EB,
    0x040003EC, 0x080003EC, 0xE40003F0, 0x180003EB, 0x280003E9, 0x380003EA, 0xD80003F0, 0x1C000BB8,
    0x240007D6, 0x340007D7, 0x340007D8, 0x340007D9, 0x340007FB, 0x040007FA, 0x080007FA, 0x240007EC,
    0x040007ED, 0x080007ED, 0x040007EE, 0x080007EE, 0x240007EF, 0x240007F0, 0x340007F7, 0x340007F8,
    0x140007F1, 0x340007F2, 0x340007F3, 0x180007D6, 0x380007D7, 0x280007F1, 0x380007F7, 0x380007F8,
    0x240007F9, 0x180007F9, 0x380007FB, 0x180007F0, 0x180007EF, 0x180007EC, 0x340007F4, 0x380007F4,
    0x340007F5, 0x380007F5, 0x300007F6, 0x380007D9, 0x380007F3, 0x380007D8, 0x380007F2};

// The lookup is a template argument, so each instantiation calls its own function directly and
// both share this loop. Building the type list stays outside the timed loop.
template <ftmEntry *(*Find)(uint32_t)> void BM_TypeLookup(benchmark::State &state) {
    const std::vector<uint32_t> types = builtInTypes();
    const bool walk = state.range(0) != 0;
    size_t i = 0;
    for (auto _ : state) {
        // With argument 1 the index wraps: for three types it goes 0, 1, 2, 0. This needs a
        // non-empty list, as the remainder divides by its size. Argument 0 repeats type 10.
        const uint32_t type = walk ? types[i++ % types.size()] : 10;
        benchmark::DoNotOptimize(Find(type));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_TypeLookup, ftmFindEntry)->Arg(0)->Arg(1)->ArgName("chainWalk");
BENCHMARK_TEMPLATE(BM_TypeLookup, ftmFindShape)->Arg(0)->Arg(1)->ArgName("chainWalk");

void BM_AssocLookup(benchmark::State &state) {
    // Called for its process initialisation; the list is dropped, because the keys here come from
    // kAssocWords.
    builtInTypes();
    const bool walk = state.range(0) != 0;
    const size_t n = sizeof kAssocWords / sizeof kAssocWords[0];
    size_t i = 0;
    for (auto _ : state) {
        const uint32_t word = walk ? kAssocWords[i++ % n] : 0x240003E8;
        benchmark::DoNotOptimize(ftmFindAssocShape(word));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AssocLookup)->Arg(0)->Arg(1)->ArgName("chainWalk");

}  // namespace

FV_BENCHMARK_MAIN();
