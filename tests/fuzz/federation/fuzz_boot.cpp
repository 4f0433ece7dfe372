// libFuzzer target over boot files: the input is a boot file, written beside
// a small real federation (every "@DIR@" in it replaced by the directory the
// federation is in, so that its values can name the federation's files),
// and the federation is booted from it and opened for read. Any failure the
// kernel reports is allowed; AddressSanitizer and
// UndefinedBehaviorSanitizer report anything else, and libFuzzer's time
// limit catches a hang.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "fuzz_fd.h"

namespace {
fvfuzz::ScratchDir *gDir = nullptr;
std::vector<uint8_t> gPristine;  // the whole system-database file
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    gDir = new fvfuzz::ScratchDir("fvfuzzboot");
    fvfuzz::fdProcessStart(false);
    if (fvfuzz::makeFederation(gDir->path()).empty() ||
        !fvfuzz::readFile(gDir->file(fvfuzz::kSystemFile), &gPristine))
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536) return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    const std::string marker = "@DIR@";
    for (size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + gDir->path().size()))
        text.replace(at, marker.size(), gDir->path());
    const std::string boot = gDir->file("fuzz.boot");
    if (!fvfuzz::writeFile(gDir->file(fvfuzz::kSystemFile), gPristine) ||
        !fvfuzz::writeFile(boot, std::vector<uint8_t>(text.begin(), text.end())))
        abort();
    fvfuzz::bootFederation(boot);
    return 0;
}
