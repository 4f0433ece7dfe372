// Journal bytes from the format's documentation (fsm_logfmt.h), apart from
// the journal writer and reader: the CRC-32C of the checks computed bit by
// bit from its polynomial, labels and records of either version laid down
// field by field at the header's offsets, and a walk over a file's records
// that says which verify. Integers are in this build's byte order (machine
// type fsmLocalMachType).
#ifndef FV_TESTS_SUPPORT_JOURNAL_FORMAT_H
#define FV_TESTS_SUPPORT_JOURNAL_FORMAT_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "storage/base/fsm_session.h"
#include "transactions/fsm_logfmt.h"

namespace fvtest {
namespace jfmt {

// CRC-32C: reflected polynomial 0x82F63B78, initial value and final
// exclusive-or all ones, one bit at a time; crc continues an earlier CRC.
inline uint32_t crc32c(const uint8_t *p, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4, 0);
    memcpy(&b[at], &v, 4);
}
inline uint32_t get32(const std::vector<uint8_t> &b, size_t at) {
    uint32_t v = 0;
    memcpy(&v, &b.at(at), 4);
    return v;
}

// A record's check: the generation least significant byte first, then the
// record's header and payload as they stand.
inline uint32_t recordCheck(uint32_t generation, const uint8_t *record, size_t n) {
    const uint8_t g[4] = {uint8_t(generation), uint8_t(generation >> 8), uint8_t(generation >> 16),
                          uint8_t(generation >> 24)};
    return crc32c(record, n, crc32c(g, 4));
}

// The label of a copy: version 21 {machine, 21, partition, timestamp,
// source, generation, check of the first 15 bytes} (19 bytes), or version 20
// (the first five fields, 11 bytes).
inline std::vector<uint8_t> label(int version, uint32_t partition, uint32_t timestamp,
                                  uint8_t source, uint32_t generation) {
    std::vector<uint8_t> b(fsmLogLabelSizeNoCheck, 0);
    b[fsmLogLabelArchOffset] = fsmLocalMachType;
    b[fsmLogLabelVersionOffset] = uint8_t(version);
    put32(b, fsmLogLabelLfdOffset, partition);
    put32(b, fsmLogLabelTimestampOffset, timestamp);
    b[fsmLogLabelSrcOffset] = source;
    if (version == fsmLogFormatVersionNoCheck) return b;
    put32(b, fsmLogLabelGenerationOffset, generation);
    put32(b, fsmLogLabelCheckOffset, crc32c(b.data(), fsmLogLabelCheckedSize));
    return b;
}

// The version and generation a file's label gives (version 0 when the file
// is shorter than a label).
struct Use {
    int version = 0;
    uint32_t generation = 0;
};
inline Use useOf(const std::vector<uint8_t> &file) {
    Use u;
    if (file.size() < fsmLogLabelSizeNoCheck) return u;
    u.version = file[fsmLogLabelVersionOffset];
    if (u.version != fsmLogFormatVersionNoCheck) {
        if (file.size() < fsmLogLabelSize) return Use{};
        u.generation = get32(file, fsmLogLabelGenerationOffset);
    }
    return u;
}
inline size_t labelSize(int version) {
    return version == fsmLogFormatVersionNoCheck ? fsmLogLabelSizeNoCheck : fsmLogLabelSize;
}
inline size_t checkSize(int version) {
    return version == fsmLogFormatVersionNoCheck ? 0 : fsmLogRecordCheckSize;
}

// Appends a record {tid, back-link, length, id, kind} + payload (+ check
// in version 21); its start.
inline size_t appendRecord(std::vector<uint8_t> &b, Use use, uint32_t tid, int32_t back, uint8_t id,
                           uint8_t kind, const std::vector<uint8_t> &payload) {
    const size_t start = b.size();
    b.resize(start + fsmLogHeaderSize, 0);
    put32(b, start + fsmLogHeaderTranIdOffset, tid);
    put32(b, start + fsmLogHeaderOffsetOffset, uint32_t(back));
    put32(b, start + fsmLogHeaderLengthOffset, uint32_t(payload.size()));
    b[start + fsmLogHeaderIdOffset] = id;
    b[start + fsmLogHeaderTypeOffset] = kind;
    b.insert(b.end(), payload.begin(), payload.end());
    if (use.version != fsmLogFormatVersionNoCheck)
        put32(b, b.size(), recordCheck(use.generation, &b[start], b.size() - start));
    return start;
}

// A record of a file as the format lays it out.
struct Record {
    size_t start;
    uint32_t tid;
    int32_t back;
    uint32_t length;
    uint8_t id;
    uint8_t kind;
    size_t size;    // header, payload and check
    bool verified;  // version 21: its check holds (always true in version 20)
};

// Every whole record of a file from its label on, whether it verifies or
// not; a record the file cuts short ends the walk.
inline std::vector<Record> walk(const std::vector<uint8_t> &file) {
    std::vector<Record> out;
    const Use use = useOf(file);
    if (use.version == 0) return out;
    size_t at = labelSize(use.version);
    while (at + fsmLogHeaderSize <= file.size()) {
        Record r{at,
                 get32(file, at + fsmLogHeaderTranIdOffset),
                 int32_t(get32(file, at + fsmLogHeaderOffsetOffset)),
                 get32(file, at + fsmLogHeaderLengthOffset),
                 file[at + fsmLogHeaderIdOffset],
                 file[at + fsmLogHeaderTypeOffset],
                 0,
                 true};
        const size_t body = fsmLogHeaderSize + size_t(r.length);
        r.size = body + checkSize(use.version);
        if (at + r.size > file.size()) break;
        if (use.version != fsmLogFormatVersionNoCheck)
            r.verified = get32(file, at + body) == recordCheck(use.generation, &file[at], body);
        out.push_back(r);
        at += r.size;
    }
    return out;
}

}  // namespace jfmt
}  // namespace fvtest

#endif
