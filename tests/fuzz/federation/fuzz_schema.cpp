// libFuzzer target over the stored schema: the input is laid over the pages
// of the schema container (container 3 of database 1) of a small real
// federation, from its first page on (its seed is those pages as the kernel
// made them), and the federation is booted, which loads the stored schema
// into the type tables. Any failure the kernel reports is allowed;
// AddressSanitizer and UndefinedBehaviorSanitizer report anything else, and
// libFuzzer's time limit catches a hang.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_fd.h"

namespace {
fvfuzz::ScratchDir *gDir = nullptr;
std::vector<uint32_t> gPages;
std::vector<uint8_t> gPristine;  // the whole system-database file
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    gDir = new fvfuzz::ScratchDir("fvfuzzschema");
    fvfuzz::fdProcessStart(false);
    gPages = fvfuzz::makeFederation(gDir->path());
    if (gPages.empty() || !fvfuzz::readFile(gDir->file(fvfuzz::kSystemFile), &gPristine)) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string system = gDir->file(fvfuzz::kSystemFile);
    if (!fvfuzz::writeFile(system, gPristine) || !fvfuzz::layOverPages(system, gPages, data, size))
        abort();
    fvfuzz::forgetLoadedSchema();
    fvfuzz::bootFederation(gDir->file(fvfuzz::kBootFile));
    return 0;
}
