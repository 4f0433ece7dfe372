// Journal files as a process leaves them when it dies while creating its
// journal: written byte by byte from the journal's format (fsm_logfmt.h),
// not by the journal writer, in this build's byte order and machine type.
#ifndef FV_TESTS_SUPPORT_SHORT_JOURNALS_H
#define FV_TESTS_SUPPORT_SHORT_JOURNALS_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "storage/fsm_session.h"
#include "transactions/fsm_logfmt.h"

namespace fvtest {

struct ShortJournal {
    const char *name;
    std::vector<uint8_t> bytes;
};

namespace shortjournal {

inline void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4, 0);
    memcpy(&b[at], &v, 4);
}

// The label of a first copy: this machine, the format's version, the
// partition, timestamp 1, made here.
inline std::vector<uint8_t> label(uint32_t partition) {
    std::vector<uint8_t> b(fsmLogLabelSize, 0);
    b[fsmLogLabelArchOffset] = fsmLocalMachType;
    b[fsmLogLabelVersionOffset] = fsmLogFormatVersion;
    put32(b, fsmLogLabelLfdOffset, partition);
    put32(b, fsmLogLabelTimestampOffset, 1);
    b[fsmLogLabelSrcOffset] = fsmLogSrcOriginal;
    return b;
}

// The label and a whole INFO record {flags, tid, pid, uid, FD, primary
// partition, host}.
inline std::vector<uint8_t> labelAndInfo(uint32_t partition, uint32_t tid, uint32_t fdId) {
    std::vector<uint8_t> payload;
    const uint32_t words[] = {0, tid, 4242, 1000, fdId, partition};
    for (uint32_t w : words) put32(payload, payload.size(), w);
    const char host[] = "deadhost";
    put32(payload, payload.size(), uint32_t(sizeof host));
    payload.insert(payload.end(), host, host + sizeof host);

    std::vector<uint8_t> b = label(partition);
    const size_t start = b.size();
    b.resize(start + fsmLogHeaderSize, 0);
    put32(b, start + fsmLogHeaderTranIdOffset, tid);
    put32(b, start + fsmLogHeaderOffsetOffset, 0);
    put32(b, start + fsmLogHeaderLengthOffset, uint32_t(payload.size()));
    b[start + fsmLogHeaderIdOffset] = 0;
    b[start + fsmLogHeaderTypeOffset] = FSM_LOG_INFO;
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

}  // namespace shortjournal

// The ways a journal is left without a whole INFO record: created but
// empty, only its label written, INFO written in part (a process killed
// while creating it); its label, or its first record's header, zeros
// while the file's length survived (power loss took bytes never synced).
inline std::vector<ShortJournal> shortJournals(uint32_t partition, uint32_t tid, uint32_t fdId) {
    const std::vector<uint8_t> whole = shortjournal::labelAndInfo(partition, tid, fdId);
    std::vector<uint8_t> cutInfo = whole;
    cutInfo.resize(cutInfo.size() - 5);
    std::vector<uint8_t> zeroLabel = whole, zeroHeader = whole;
    std::fill(zeroLabel.begin(), zeroLabel.begin() + fsmLogLabelSize, uint8_t(0));
    std::fill(zeroHeader.begin() + fsmLogLabelSize,
              zeroHeader.begin() + fsmLogLabelSize + fsmLogHeaderSize, uint8_t(0));
    return {{"empty", {}},
            {"label only", shortjournal::label(partition)},
            {"INFO cut short", cutInfo},
            {"zeroed label", zeroLabel},
            {"zeroed first record header", zeroHeader},
            {"zeroed label and INFO", std::vector<uint8_t>(whole.size(), 0)}};
}

}  // namespace fvtest

#endif
