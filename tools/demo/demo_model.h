// What the demo stores, as a function of the object's serial: every value
// a step writes and every value a later step expects follow from the
// serial, the number of parts and the stage the federation has reached, so
// each process checks the others without any file of its own.
//
// Stage 1 (after process 1): parts 0..n-1, every tenth named "part-%05d".
// Stage 2 (after process 2): a hundred parts updated (weight + 1000, one
// more value, -serial), a hundred others deleted; the named ones are never
// among the deleted.
#ifndef FV_TOOLS_DEMO_DEMO_MODEL_H
#define FV_TOOLS_DEMO_DEMO_MODEL_H

#include <stdint.h>
#include <stdio.h>

#include <vector>

namespace demo {

constexpr unsigned kSuppliers = 100;
constexpr unsigned kChanged = 100;   // parts updated by process 2, and parts deleted
constexpr unsigned kNameEvery = 10;  // every tenth part is named
constexpr unsigned kMaxValues = 16;  // a part's array holds 1 to 16 values at first

enum class Stage { Created = 1, Changed = 2 };

inline int32_t supplierCode(unsigned s) { return int32_t(1000 + s); }
inline unsigned supplierOf(unsigned serial) { return serial % kSuppliers; }

inline unsigned valueCount(unsigned serial) { return 1 + (serial * 7u) % kMaxValues; }
inline int32_t valueAt(unsigned serial, unsigned k) { return int32_t(serial * 31u + k); }
inline int32_t weightOf(unsigned serial) { return int32_t((serial * 2654435761u) % 1000u); }
inline int64_t stampOf(unsigned serial) { return int64_t(1700000000000LL) + serial; }

inline bool isNamed(unsigned serial) { return serial % kNameEvery == 0; }
inline void partName(unsigned serial, char (&out)[16]) {
    snprintf(out, sizeof out, "part-%05u", serial);
}

// The parts process 2 changes: one serial in every n / 100, at two offsets
// no named serial has. n is a multiple of 100 of at least 1,000.
inline unsigned changeStride(unsigned parts) { return parts / kChanged; }
inline bool isUpdated(unsigned serial, unsigned parts) { return serial % changeStride(parts) == 3; }
inline bool isDeleted(unsigned serial, unsigned parts) { return serial % changeStride(parts) == 7; }

// One part as a later step reads it.
struct PartView {
    int32_t serial;
    int32_t weight;
    int64_t stamp;
    int32_t supplierCode;
    std::vector<int32_t> values;
};

// The part of that serial at a stage (valid when it exists there).
inline PartView expectedPart(unsigned serial, unsigned parts, Stage stage) {
    PartView p{
        int32_t(serial), weightOf(serial), stampOf(serial), supplierCode(supplierOf(serial)), {}};
    for (unsigned k = 0; k < valueCount(serial); ++k) p.values.push_back(valueAt(serial, k));
    if (stage == Stage::Changed && isUpdated(serial, parts)) {
        p.weight += 1000;
        p.values.push_back(-int32_t(serial));
    }
    return p;
}
inline bool exists(unsigned serial, unsigned parts, Stage stage) {
    return serial < parts && !(stage == Stage::Changed && isDeleted(serial, parts));
}

// FNV-1a over the part's values in order; the checksum of a set of parts is
// the sum of their digests, so it does not depend on the scan's order.
inline uint64_t digest(const PartView &p) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    };
    mix(uint64_t(uint32_t(p.serial)));
    mix(uint64_t(uint32_t(p.weight)));
    mix(uint64_t(p.stamp));
    mix(uint64_t(uint32_t(p.supplierCode)));
    mix(p.values.size());
    for (int32_t v : p.values) mix(uint64_t(uint32_t(v)));
    return h;
}

struct Totals {
    unsigned count = 0;
    uint64_t checksum = 0;
    void add(const PartView &p) {
        ++count;
        checksum += digest(p);
    }
    bool operator==(const Totals &o) const { return count == o.count && checksum == o.checksum; }
    bool operator!=(const Totals &o) const { return !(*this == o); }
};

inline Totals expectedTotals(unsigned parts, Stage stage) {
    Totals t;
    for (unsigned s = 0; s < parts; ++s)
        if (exists(s, parts, stage)) t.add(expectedPart(s, parts, stage));
    return t;
}

}  // namespace demo

#endif
