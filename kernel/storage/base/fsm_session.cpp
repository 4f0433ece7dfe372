/*
 * The session's storage block and the helpers every layer shares.
 */
#include "storage/base/fsm_session.h"

#include <string.h>

#include "platform/fcm.h"
#include "platform/fos.h"
#include "storage/base/fsm_err.h"

extern "C" {

// Looks up the current session's storage block on each call, caching no pointer, and copies
// strings into kernel memory.
fsmSessionData *fsmGetWS(void) {
    return static_cast<fsmSessionData *>(fcmComponentData(fcmComponentFsm));
}

// A null string is copied as an empty one, so a null result means only that memory ran out; "abc"
// takes 4 bytes with its terminator.
char *fsmStrSave(const char *string) {
    if (string == nullptr) string = "";
    size_t size = strlen(string) + 1;
    char *copy = static_cast<char *>(fosMalloc(size));
    if (copy == nullptr) {
        fsmErr(101001, fsmMsgNoMemory, static_cast<int>(size));
        return nullptr;
    }
    memcpy(copy, string, size);
    return copy;
}

}  // extern "C"
