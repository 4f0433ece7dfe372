// State shared by the type manager's source files (tables, layouts, built-in
// layouts); not part of its interface.
#ifndef FV_TYPES_FTM_INTERNAL_H
#define FV_TYPES_FTM_INTERNAL_H

#include <stdint.h>

#include "fv_error.h"
#include "platform/fst.h"
#include "types/ftm.h"

namespace ftm {

// The process-wide tables, null before process start.
extern fst_table *shapeTable;
extern fst_table *assocTable;
extern fst_table *schemaNumberTable;
extern fst_table *schemaNameTable;

// Set when an entry is added to the shape table; the entry-id table is then
// built again on its next use.
extern bool newEntryAdded;

// The object-identifier bases (5001, 5002).
extern ftmEntry *idBaseEntry;
extern ftmEntry *shortIdBaseEntry;

// Signals a record with no object context in front of its text, as every
// error of the type manager is signalled; returns the handler's result.
// The record goes to the variadic call by address: va_start after a
// reference parameter is undefined.
int signalRecordAt(fvErrorLevel level, const fvError *record, ...);
template <typename... Args>
inline int signalRecord(fvErrorLevel level, const fvError &record, Args... args) {
    return signalRecordAt(level, &record, args...);
}

// Builds the VArray header entry (type 999); 1000 or 0.
int buildVArrayEntry();

// Frees the lists the layout of an entry made (VArray words, swizzle steps,
// inline associations, reference fields) and clears their pointers.
void releaseLayoutLists(ftmEntry *entry);

// The schema version ftm_schema_version_number answers.
void setSchemaVersion(uint32_t version);

// Element size of a VArray record (element type and array size) on an
// architecture: a struct's size there, or the layout type's size.
uint32_t varrayElementSize(const ftmAlignData &a, int machType);

// Holds the critical section for a scope.
class CritSection {
public:
    CritSection() { ftmCritSectionRecursiveBegin(); }
    ~CritSection() { ftmCritSectionRecursiveEnd(); }
    CritSection(const CritSection &) = delete;
    CritSection &operator=(const CritSection &) = delete;
};

inline bool isBase(const ftmAlignData &a) { return (a.type & ftmAtSuperClass) != 0; }
inline uint32_t code(uint32_t type) { return type & ftmAtTypeMask; }

}  // namespace ftm

#endif
