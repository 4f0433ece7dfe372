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

#include "journal_format.h"
#include "storage/base/fsm_session.h"
#include "transactions/fsm_logfmt.h"

namespace fvtest {

struct ShortJournal {
    const char *name;
    std::vector<uint8_t> bytes;
};

namespace shortjournal {

using jfmt::put32;

// The generation of the journals written here.
constexpr uint32_t kGeneration = 0x5EED0001;

// The label of a first copy: this machine, the format's version, the
// partition, timestamp 1, made here.
inline std::vector<uint8_t> label(uint32_t partition) {
    return jfmt::label(fsmLogFormatVersion, partition, 1, fsmLogSrcOriginal, kGeneration);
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
    jfmt::appendRecord(b, jfmt::useOf(b), tid, 0, 0, FSM_LOG_INFO, payload);
    return b;
}

}  // namespace shortjournal

// The ways a journal is left without a whole INFO record: created but
// empty, only its label written, INFO written in part (a process killed
// while creating it); INFO at its full length but with the sector holding
// its end lost (zeros where its check stands, so that it fails its check);
// its label, or its first record's header, zeros while the file's length
// survived (power loss took bytes never synced).
inline std::vector<ShortJournal> shortJournals(uint32_t partition, uint32_t tid, uint32_t fdId) {
    const std::vector<uint8_t> whole = shortjournal::labelAndInfo(partition, tid, fdId);
    std::vector<uint8_t> cutInfo = whole;
    cutInfo.resize(cutInfo.size() - 5);
    std::vector<uint8_t> tornInfo = whole;
    std::fill(tornInfo.end() - fsmLogRecordCheckSize, tornInfo.end(), uint8_t(0));
    std::vector<uint8_t> zeroLabel = whole, zeroHeader = whole;
    std::fill(zeroLabel.begin(), zeroLabel.begin() + fsmLogLabelSize, uint8_t(0));
    std::fill(zeroHeader.begin() + fsmLogLabelSize,
              zeroHeader.begin() + fsmLogLabelSize + fsmLogHeaderSize, uint8_t(0));
    return {{"empty", {}},
            {"label only", shortjournal::label(partition)},
            {"INFO cut short", cutInfo},
            {"INFO failing its check", tornInfo},
            {"zeroed label", zeroLabel},
            {"zeroed first record header", zeroHeader},
            {"zeroed label and INFO", std::vector<uint8_t>(whole.size(), 0)}};
}

}  // namespace fvtest

#endif
