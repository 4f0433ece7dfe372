// libFuzzer target over the journal reader. An input is a journal image:
// the label, then records back to back. Each record is read the way the
// journal reader reads one: a 14-byte header, then exactly `length` bytes
// handed to the kind's decoder, which must use them up, then (version 21)
// the record's check, computed but not required to hold, so that damaged
// payloads still reach the decoders. A record that the image cuts short
// ends the journal. AddressSanitizer and LeakSanitizer do
// the checking: no journal, however damaged, may make the reader read
// outside its record, write outside what it allocated, or leak.
#include <stddef.h>
#include <stdint.h>

#include "platform/feh.h"
#include "storage/startup/fsm.h"
#include "transactions/fsm_logrec.h"
#include "transactions/fsm_logsess.h"

namespace {
fsmLogArray array = {nullptr, 0};

// A damaged journal is reported; the reports themselves are not checked.
int discard(fvErrorLevel, const fvError *, const void *, const char *) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fehProcessInit();
    if (fehSessionData *errors = fehSessionDataGetFunction()) errors->errorHandler = discard;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < fsmLogLabelSizeNoCheck || size > 0x7FFFFFFF) return 0;
    fsmLogSetMach(fsmLocalMachType);
    log_buf buf;
    log_buf_init(&buf, &array);
    fsmLogRecLabel label;
    const uint32_t labelSize = data[fsmLogLabelVersionOffset] == fsmLogFormatVersion
                                   ? uint32_t(fsmLogLabelSize)
                                   : uint32_t(fsmLogLabelSizeNoCheck);
    if (size < labelSize || !log_buf_fill_from_memory(&buf, data, labelSize) ||
        !decode_label(&buf, &label))
        return 0;
    const uint32_t checkSize = fsmLogCheckSizeOf(label.version);
    size_t pos = labelSize;
    while (size - pos >= fsmLogHeaderSize) {
        log_buf_init(&buf, &array);
        fsmLog header;
        if (!log_buf_fill_from_memory(&buf, data + pos, fsmLogHeaderSize) ||
            !decode_header(&buf, &header))
            return 0;
        pos += fsmLogHeaderSize;
        if (header.length > size - pos) return 0;  // cut short: the end of the journal
        log_buf_init(&buf, &array);
        if (!log_buf_fill_from_memory(&buf, data + pos, header.length)) return 0;
        fsmLogRecord record;
        if (fsmLogDecodePayload(&buf, header.type, &record) != fsmOK) return 0;
        if (buf.pos != buf.end) __builtin_trap();
        fsmLogFreeRecord(header.type, &record);
        pos += header.length;
        if (size - pos < checkSize) return 0;
        (void)fsmLogRecordCheck(label.generation, data + pos - header.length - fsmLogHeaderSize,
                                fsmLogHeaderSize + header.length);
        pos += checkSize;
    }
    return 0;
}
