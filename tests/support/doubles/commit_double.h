// The storage transaction's commit as the transaction layer runs it over
// the container close, for tests until that layer exists: dirty pages,
// then every open container closed onto the system-page list, the list
// written, the files synced; on failure the list is freed, 4591 reported
// and the session's result word set to 4021.
#ifndef FV_TESTS_SUPPORT_COMMIT_DOUBLE_H
#define FV_TESTS_SUPPORT_COMMIT_DOUBLE_H

#include <cstdint>

#include "storage/fsm_err.h"

namespace fvdouble {

// Commits and ends the session's storage transaction; 4000 or 0. The
// timestamp given to each close is the file's FD high timestamp unless
// fdTimestamp is not 0.
fsmResult commitStorage(uint32_t fdTimestamp = 0);

}  // namespace fvdouble

#endif
