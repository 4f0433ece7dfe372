// libFuzzer target over whole database files: the input is laid over a
// small real database file (its seed is made by the storage code at build
// time), then the file is opened, every container opened and scanned, the
// keys looked up, objects created and the transaction committed. Any
// failure the storage manager reports is allowed; AddressSanitizer and
// UndefinedBehaviorSanitizer report anything else, and libFuzzer's time
// limit catches a hang.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

#include "fuzz_db.h"

namespace {
std::string gDir, gPath;

void removeFiles() {
    unlink(gPath.c_str());
    rmdir(gDir.c_str());
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/fvfuzzdb-XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr) abort();
    gDir = templ;
    gPath = templ + "/db.fv";
    atexit(removeFiles);
    fvfuzz::processStart(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    FILE *f = fopen(gPath.c_str(), "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    fvfuzz::exerciseDatabase(gPath.c_str());
    return 0;
}
