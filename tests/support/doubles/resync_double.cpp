// Stand-ins for the data-server client's resynchronisation calls
// (messaging/fnm_resync.h) until that client is part of libfv: no data
// server answers, so a resynchronisation cannot be started.
#include <errno.h>

#include "messaging/fnm_resync.h"

extern "C" {

int fnmDizStartResync(const char *, const char *, unsigned, const char *, const char *, unsigned,
                      const fvpViewId *) {
    fnmSetLastErrorErrno(ECONNREFUSED);
    return -1;
}

int fnmDizCompleteResync(int) {
    fnmSetLastErrorErrno(ECONNREFUSED);
    return -1;
}

}  // extern "C"
