// Helpers the stored schema's source files share (signalling, null
// handles); not part of any module's interface.
#ifndef FV_SCHEMA_FTI_INTERNAL_H
#define FV_SCHEMA_FTI_INTERNAL_H

#include "api/fpi_err.h"
#include "api/fpi_handle.h"
#include "platform/feh.h"

namespace fti {

// Signals the record at the level with no stale object context in front of
// its text (the operation that left it may be long gone); the handler's
// result. The arguments fill the record's text.
template <typename... Args>
inline int signal(fvErrorLevel level, const fvError &record, Args... args) {
    fpiSetOperation(nullptr);
    return fciSignal(level, &record, nullptr, args...);
}

// The same about the object the handle denotes.
inline int signalOn(fvErrorLevel level, const fvError &record, const void *handle) {
    fpiSetOperation(nullptr);
    return fciSignal(level, &record, handle);
}

inline bool isNull(const fpiHandle<fvObj> &h) { return h == static_cast<const fvObj *>(nullptr); }

}  // namespace fti

#endif
