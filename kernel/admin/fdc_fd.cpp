// The operations on a whole federated database and the queries around its
// lock server.
#include "admin/fdc_fd.h"

#include <string.h>

#include "admin/fdc.h"
#include "names/fns.h"
#include "objects/fom_boot.h"
#include "objects/fom_db.h"
#include "objects/fom_newfd.h"
#include "platform/fcm.h"
#include "transactions/flm.h"

extern "C" {

int fdcCreateFD(int *fdId, const char *fdName) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcCreateFDErrs), fdcCreateFDErrs) != fdcSuccess)
        return fdcFailure;
    /* The probe's messages are expected: a new federation's boot file
     * names a file that does not exist yet. */
    uint32_t number = 0;
    fdcShutUp();
    const fomResult probe = fomGetFDID(nullptr, fdName, &number, fomDBModeUpdate,
                                       fcmSessionCurrentGetFunction());
    fdcComplain();
    if (probe == fomSuccess) {
        fdcSignal(&errors, fdcErrFDExists, fdName);
        return fdcFailure;
    }
    if (probe == fomPositionSet) {
        uint32_t made = 0;
        if (fomMakeFD(fdName, &made, 0, 0) != fomSuccess) return fdcFailure;
        if (fdId != nullptr) *fdId = static_cast<int>(made);
        return fdcSuccess;
    }
    /* Any other outcome is a real failure: the probe again, heard. */
    fdcClearErrorContext();
    fomGetFDID(nullptr, fdName, &number, fomDBModeUpdate, fcmSessionCurrentGetFunction());
    return fdcFailure;
}

int fdcCheckLS(const char *fdName, char *hostOut) {
    char host[fdcHostSize] = "";
    long fdNumber = 0, partition = 0, pageSize = 0;
    const int status = fnsGetFdInfo(host, nullptr, nullptr, nullptr, nullptr, &fdNumber,
                                     &partition, &pageSize, nullptr, fdName);
    if (OnsToDcErr(status, nullptr, fdName) != fdcSuccess || host[0] == '\0') return 0;
    if (hostOut != nullptr) memcpy(hostOut, host, sizeof host);
    return flmIsLSActive(host) ? 1 : 0;
}

}  // extern "C"
