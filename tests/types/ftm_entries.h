// Test entries: member layout records and entries declared or completed with
// them. Entries live for the rest of the process, as the tables keep every
// entry; each test process declares its own type numbers.
#ifndef FV_TESTS_TYPES_FTM_ENTRIES_H
#define FV_TESTS_TYPES_FTM_ENTRIES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "types/ftm.h"

inline ftmAlignData rec(uint32_t type, ftmEntry *ref = nullptr, uint32_t count = 1) {
    ftmAlignData a = {};
    a.type = type;
    a.array_size = count;
    a.struct_ref = ref;
    return a;
}
inline ftmAlignData base(ftmEntry *ref) { return rec(ftmAtSuperClass | ftmAtStruct, ref); }

// An initialised entry with these records, not yet completed.
inline ftmEntry *declare(uint32_t type, const std::vector<ftmAlignData> &records,
                         uint32_t flags = 0) {
    ftmEntry *e = ftmNewEntry(type);
    EXPECT_NE(e, nullptr);
    ftmAlignData *block = nullptr;
    if (!records.empty()) {
        block = new ftmAlignData[records.size()];
        std::copy(records.begin(), records.end(), block);
    }
    e->aligns = block;
    e->nAligns = static_cast<uint32_t>(records.size());
    e->flags |= ftmFlagInitialized | flags;
    return e;
}

// The same entry with its layout completed.
inline ftmEntry *complete(uint32_t type, const std::vector<ftmAlignData> &records,
                          uint32_t flags = 0) {
    ftmEntry *e = declare(type, records, flags);
    EXPECT_EQ(ftmProcessEntry(e), ftmOK) << type;
    return e;
}

#endif
