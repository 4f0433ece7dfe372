// The few outside symbols the packing sources reach, reduced to what the
// fuzz target needs: a process-wide last error and the unknown-type record.
// The fuzzer links only the platform core, the view-id helpers and the
// packing sources, so that it builds with clang apart from the main tree.
#include <errno.h>
#include <string.h>

#include "fileaccess/fnm_file.h"
#include "fv_error.h"

namespace {
fnmError lastError;
}

extern "C" {
extern const fvError fnmeDizUnknownReq = {11027, "Network Manager: Unrecognized request code %d."};

void fnmSetLastErrorErrno(int e) {
    lastError.type = fnmErrorTypeErrno;
    lastError.code = e;
    strcpy(lastError.text, "errno type");
    errno = e;
}

void fnmSetLastErrorNet(int e) {
    lastError.type = fnmErrorTypeErrno;
    lastError.code = e;
    lastError.text[0] = '\0';
    errno = e;
}

const char *fnmErrorString(fnmError *error) {
    if (error == nullptr) return nullptr;
    return error->text[0] != '\0' ? error->text : "error";
}

const char *fnmGetLastErrorString(void) { return fnmErrorString(&lastError); }
}
