// The C interface's process start and per-session block: the
// storage-manager-initialised flag and the ring of name buffers.
#include "api/c/fci_init.h"

#include <string.h>

#include "platform/fcm.h"

namespace {
// Holds for the whole process, while the block below belongs to a session; a second fciProcessInit
// returns before it could register the component again.
uint8_t processInitDone = 0;

fciSessionData *block() { return static_cast<fciSessionData *>(fcmComponentData(fcmComponentFci)); }
}  // namespace

extern "C" {

void fciProcessInit(void) {
    if (processInitDone) return;
    processInitDone = 1;
    fcmComponentRegister(fcmComponentFci, nullptr, sizeof(fciSessionData), fciSessionInit, nullptr,
                         nullptr);
}

void fciSessionInit(void) {
    fciSessionData *b = block();
    if (b == nullptr) return;
    b->smInitialised = 0;
    b->nextNameBuffer = 0;
    memset(b->nameBuffers, 0, sizeof b->nameBuffers);
}

int fciGetIsSMInit(void) {
    const fciSessionData *b = block();
    return b != nullptr ? b->smInitialised : 0;
}

void fciSetIsSMInit(int value) {
    fciSessionData *b = block();
    // Only the low byte is stored, so 256 clears the flag just as 0 does.
    if (b != nullptr) b->smInitialised = static_cast<uint8_t>(value & 0xFF);
}

char *fciGetAvailNameString(void) {
    fciSessionData *b = block();
    if (b == nullptr) return nullptr;
    // A stored index outside 0 to 11 is read as 0, which keeps the access below inside the array.
    // Index 11 hands out the last buffer and (11 + 1) % 12 brings the ring back to 0.
    const int32_t next = b->nextNameBuffer >= 0 && b->nextNameBuffer < fciNameBufferCount
                             ? b->nextNameBuffer
                             : 0;
    b->nextNameBuffer = (next + 1) % fciNameBufferCount;
    return b->nameBuffers[next];
}

}  // extern "C"
