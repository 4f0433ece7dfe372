// libFuzzer target over single pages: the input is one page in any
// machine's form. It is converted as a page read from a file is, then
// checked (fsmPgCheckRead) and given to the page check of the debugging
// aids (check_sizes); neither may read or write outside the page. A page
// the checks accept must convert back on writing to exactly the bytes that
// were read.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz_db.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "storage/startup/fsm.h"
#include "storage/cache/fsm_cache.h"
#include "storage/pages/fsm_pageconv.h"
#include "storage/pages/fsm_pgcheck.h"
#include "storage/pages/fsm_slot.h"

namespace {
const unsigned kPageSize = 1024;

int discard(fvErrorLevel, const fvError *, const void *, const char *) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fvfuzz::processStart(false);
    fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
    if (session == nullptr) __builtin_trap();
    fcmSessionCurrentSet(session);
    if (fehSessionData *errors = fehSessionDataGetFunction()) errors->errorHandler = discard;
    if (fsmInit(0, 4, 0, int(kPageSize), 3, "fd") != fsmOK) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Exactly one page in its own allocation, so that AddressSanitizer sees
    // every byte read or written past it.
    std::vector<uint8_t> stored(kPageSize, 0);
    memcpy(stored.data(), data, size < kPageSize ? size : kPageSize);
    std::vector<uint8_t> page = stored;

    const int needed = fsmPageConvNeeded(page[0]);
    if (needed < 0) return 0;
    if (needed > 0 && fsmConvPage(page.data(), fsmConvRead) != fsmOK) return 0;

    fsmBC buffer{};
    buffer.pgp = page.data();
    const fsmPG *pg = reinterpret_cast<const fsmPG *>(page.data());
    if (!(pg->flag & (fsmPgLarge | fsmPgIndex))) (void)check_sizes(&buffer);

    if (fsmPgCheck(page.data(), kPageSize) != fsmOK) return 0;
    // A large page converts back only with its whole object in memory, so
    // the round trip is made for the other pages.
    if (needed > 0 && !(pg->flag & fsmPgLarge)) {
        if (fsmConvPage(page.data(), fsmConvWrite) != fsmOK) __builtin_trap();
        if (page != stored) __builtin_trap();
    }
    std::vector<uint8_t> read = stored;
    if (needed > 0 && fsmConvPage(read.data(), fsmConvRead) != fsmOK) __builtin_trap();
    if (fsmPgCheckRead(read.data(), kPageSize) != fsmOK) __builtin_trap();
    return 0;
}
