// libFuzzer target over the unpacker of every message type. An input is a
// two-byte type selector followed by a body; the body is unpacked as that
// type and the record freed. AddressSanitizer and LeakSanitizer do the
// checking: nothing a peer sends may read or write outside the buffers or
// leave memory behind.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <new>

#include "messaging/fnm_msg.h"
#include "platform/feh.h"

namespace {
CPackageBufferIn *in = nullptr;
fnmAllPossibleRequests *record = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fehProcessInit();
    in = new CPackageBufferIn;
    record = new fnmAllPossibleRequests;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    uint32_t type = ((uint32_t(data[0]) << 8) | data[1]) % fnmDizMsgTypeCount;
    size_t length = size - 2;
    if (length > sizeof in->body) return 0;
    fnmUnpackInit(in, type, uint32_t(length));
    memcpy(in->body, data + 2, length);
    /* Garbage first: the unpacker must not trust what the record held. */
    memset(record, 0xA5, sizeof *record);
    int rc = Unpackage_Msg(*in, record);
    if (rc == 0 && (in->readPos < 0 || in->readPos > in->bodyLength)) __builtin_trap();
    fnmFreeMsg(fnmDizMsgType(type), record);
    return 0;
}
