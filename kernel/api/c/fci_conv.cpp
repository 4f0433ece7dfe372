// What every function of the C interface shares: the handle tests, the
// error-context text, the refusal and assertion paths and the session's
// object-manager block.
#include "api/c/fci_conv.h"

#include <stdarg.h>

#include "objects/fom_session.h"
#include "platform/feh.h"

extern "C" {
const fomHandle fcivNullHandle = {};
const fvId fcivNullId = {0, 0, 0, 0};
const fvShortId fcivNullShortId = {0, 0};
}

bool fciIsNullHandle(const fomHandle *handle) {
    // An open handle is judged by its two pointers alone, whatever its identifier holds; any other
    // kind by its identifier alone, so a handle of kind 3 with all four fields 0 is null too.
    if (handle->kind == 0) return handle->data == nullptr && handle->ocb == nullptr;
    const fsmOID &id = handle->oid;
    return id.db == 0 && id.oc == 0 && id.page == 0 && id.slot == 0;
}

bool fciIsValidObjHandle(const fomHandle *handle) {
    if (handle == nullptr) return false;
    if (handle->kind == 0) return handle->ocb != nullptr;
    // The slot is not tested, so slot 0 passes. Kinds 2 to 4 fail even with a number set, because
    // they name no object.
    return handle->kind == fomHandleClosed && handle->oid.db != 0 && handle->oid.oc != 0 &&
           handle->oid.page != 0;
}

void fciSetContext(const char *text) {
    if (fehSessionData *errors = fehSessionDataGetFunction()) errors->operation = text;
}

const char *fciContext(void) {
    const fehSessionData *errors = fehSessionDataGetFunction();
    return errors != nullptr ? errors->operation : nullptr;
}

int fciRefuse(const fvError &record, const fomHandle *handle, ...) {
    va_list arguments;
    va_start(arguments, handle);
    // The arguments after the handle are passed on as a list, so their number and types must match
    // what the record's message expects.
    const int result = fciSignal_vl(fvErrorLevelError, &record, handle, arguments);
    va_end(arguments);
    return result;
}

int fciAssertPointer(const char *condition, int line, const char *unit) {
    fciSignal(fvErrorLevelFatal, &fveAssert, nullptr, condition, line, unit);
    // The handler's result is dropped, so callers can return this value directly as their own 0.
    return 0;
}

fomSessionData *fciOM(void) { return fomGetWS(); }
