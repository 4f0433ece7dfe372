// The C interface's class scans of containers and databases, the walk of
// a federation's databases, and the record of walks handed down to the
// index manager.
#include "api/c/fci_scan.h"

#include "api/c/fci_assoc.h"
#include "api/fpi_err.h"
#include "index/fim_walk.h"
#include "objects/fom_iter.h"
#include "objects/fom_ocb.h"
#include "types/ftm.h"

namespace {

const char kUnit[] = "fciItr";

// The persistent base class: a scan of it wants every object.
constexpr unsigned kAnyClass = 1001;

void endRecord(fciIterator *iterator) {
    iterator->state = fomItHandle();
    iterator->state.status = fomEnd;
    iterator->handle = fcivNullHandle;
}

void startRecord(fciIterator *iterator, uint8_t kind) {
    endRecord(iterator);
    iterator->kind = kind;
    iterator->firstDelivered = 0;
    iterator->classFilter = 0;
}

// The step shared by the Nexts: the first reports what the start
// delivered, later ones step with `next`.
template <typename Step> int step(fciIterator *iterator, Step next) {
    if (iterator->state.status != fomSuccess) return 0;
    if (!iterator->firstDelivered) {
        iterator->firstDelivered = 1;
        return 1;
    }
    if (next() == fomSuccess && iterator->state.status == fomSuccess) return 1;
    endRecord(iterator);
    return 0;
}

// A started walk: positioned (or at its end), or refused with the record.
template <typename... A>
int started(fomResult r, fciIterator *iterator, const fvError &record, const fomHandle *handle,
            A... arguments) {
    if (r != fomFailure) {
        if (iterator->state.status != fomSuccess) endRecord(iterator);
        return 1;
    }
    endRecord(iterator);
    return fciRefuse(record, handle, arguments...);
}

bool wanted(const fciIterator *iterator) {
    if (iterator->classFilter == 0) return true;
    const uint32_t type = fomGetObjType(&iterator->handle);
    return type == iterator->classFilter || ftmIsKindOf(type, iterator->classFilter);
}

// ---- The walks the index manager uses ----------------------------------------------------

// The index manager walks on behalf of the operation that is running: each
// call keeps that operation's error-context text (fci_conv.h).
int walkAssocInit(fomHandle *source, uint32_t word, int mode, void *it) {
    return fciKeepingContext(
        [&] { return fciAssocItrInit(source, word, fvMode(mode), static_cast<fciIterator *>(it)); });
}
int walkAssocNext(void *it) {
    return fciKeepingContext([&] { return fciAssocItrNext(static_cast<fciIterator *>(it)); });
}
int walkContInit(fomHandle *container, uint32_t type, int mode, void *it) {
    return fciKeepingContext([&] {
        return fciContScanItrInit(container, type, fvMode(mode), static_cast<fciIterator *>(it));
    });
}
int walkContNext(void *it) {
    return fciKeepingContext([&] { return fciContScanItrNext(static_cast<fciIterator *>(it)); });
}
int walkDBInit(unsigned db, uint32_t type, int mode, void *it) {
    return fciKeepingContext(
        [&] { return fciDBScanItrInit(db, type, fvMode(mode), static_cast<fciIterator *>(it)); });
}
int walkDBNext(void *it) {
    return fciKeepingContext([&] { return fciDBScanItrNext(static_cast<fciIterator *>(it)); });
}
int walkFDInit(unsigned fd, int mode, void *it) {
    return fciKeepingContext(
        [&] { return fciFDItrInit(fd, fvMode(mode), static_cast<fciIterator *>(it)); });
}
unsigned walkFDNext(void *it) {
    return fciKeepingContext([&] { return fciFDItrNext(static_cast<fciIterator *>(it)); });
}

const fimWalkCalls kWalks = {sizeof(fciIterator), walkAssocInit, walkAssocNext,
                             walkContInit,        walkContNext,  walkDBInit,
                             walkDBNext,          walkFDInit,    walkFDNext};

// Handed down when the library is loaded.
const bool kInstalled = [] {
    fimSetWalkCalls(&kWalks);
    return true;
}();

}  // namespace

extern "C" {

int fciContScanItrInit(fomHandle *container, unsigned typeNumber, fvMode mode,
                       fciIterator *iterator) {
    fciSetContext("fciContScanItrInit()");
    if (iterator == nullptr) return fciAssertPointer("pIterator != 0", __LINE__, kUnit);
    if (container == nullptr) return fciAssertPointer("container != 0", __LINE__, kUnit);
    if (!fciIsValidObjHandle(container)) return fciRefuse(fpieHandleNotValid, container);
    startRecord(iterator, fciItrContScan);
    const uint32_t filter = typeNumber == kAnyClass ? 0 : typeNumber;
    const fomResult r = fomIterC(container, uint8_t(mode), 1, &iterator->state, &iterator->handle,
                                 nullptr, filter);
    return started(r, iterator, fpieContItrInit, container);
}

int fciContScanItrNext(fciIterator *iterator) {
    fciSetContext("fciContItrNext()");
    int result = 0;
    if (iterator == nullptr) {
        result = fciAssertPointer("pIterator != 0", __LINE__, kUnit);
    } else if (iterator->kind != fciItrCont && iterator->kind != fciItrContScan) {
        fciRefuse(fpieContItrMode, nullptr);
    } else {
        result = step(iterator,
                      [&] { return fomNextCN(&iterator->state, &iterator->handle, 2, fciOM()); });
    }
    fciSetContext(nullptr);
    return result;
}

int fciDBScanItrInit(unsigned db, unsigned typeNumber, fvMode mode, fciIterator *iterator) {
    fciSetContext("fciDBScanItrInit()");
    if (iterator == nullptr) return fciAssertPointer("pIterator != 0", __LINE__, kUnit);
    if ((db & 0xFFFF) == 0) return fciRefuse(fpieDBIDNotValid, nullptr, int(db));
    startRecord(iterator, fciItrDBScan);
    iterator->classFilter = typeNumber == kAnyClass ? 0 : typeNumber;
    fomHandle database{};
    database.kind = fomHandleClosed;
    database.oid = fsmOID{uint16_t(db), 0, 0, 0};
    const fomResult r = fomIterD(&database, uint8_t(mode), 1, &iterator->state,
                                 &iterator->handle, nullptr, iterator->classFilter);
    return started(r, iterator, fpieDBItrInit_C, nullptr, int(db));
}

namespace {

// The first element is tested on the first call, later ones as they come;
// those of other classes are passed over.
int dbScanStep(fciIterator *iterator) {
    auto advance = [&] { return fomNextD(&iterator->state, &iterator->handle); };
    if (!iterator->firstDelivered) {
        if (iterator->state.status != fomSuccess) return 0;
        iterator->firstDelivered = 1;
        if (wanted(iterator)) return 1;
    }
    while (step(iterator, advance))
        if (wanted(iterator)) return 1;
    return 0;
}

}  // namespace

int fciDBScanItrNext(fciIterator *iterator) {
    fciSetContext("fciDBItrNext()");
    int result = 0;
    if (iterator == nullptr) result = fciAssertPointer("pIterator != 0", __LINE__, kUnit);
    else if (iterator->kind != fciItrDBScan) fciRefuse(fpieDBItrMode, nullptr);
    else result = dbScanStep(iterator);
    fciSetContext(nullptr);
    return result;
}

int fciFDScanItrInit(unsigned fd, unsigned typeNumber, fvMode mode, fciIterator *iterator) {
    fciSetContext("fciFDItrInit()");
    if (iterator == nullptr) return fciAssertPointer("pIterator != 0", __LINE__, kUnit);
    if ((fd & 0xFFFF) == 0) return fciRefuse(fpieFDIDNotValid, nullptr, int(fd));
    startRecord(iterator, fciItrFDScan);
    const uint32_t filter = typeNumber == kAnyClass ? 0 : typeNumber;
    const fomResult r = fomIterObjinFD(fd, uint8_t(mode), 1, &iterator->state, &iterator->handle,
                                       nullptr, filter);
    return started(r, iterator, fpieFDItrInit_C, nullptr, int(fd));
}

int fciFDScanItrNext(fciIterator *iterator) {
    fciSetContext("fciFDItrNext()");
    int result = 0;
    if (iterator == nullptr) {
        result = fciAssertPointer("pIterator != 0", __LINE__, kUnit);
    } else if (iterator->kind != fciItrFDScan) {
        fciRefuse(fpieFDItrMode, nullptr);
    } else {
        result = step(iterator,
                      [&] { return fomNextObjinFD(&iterator->state, &iterator->handle); });
    }
    fciSetContext(nullptr);
    return result;
}

int fciFDItrInit(unsigned fd, fvMode mode, fciIterator *iterator) {
    fciSetContext("fciFDItrInit()");
    if (iterator == nullptr) return fciAssertPointer("pIterator != 0", __LINE__, kUnit);
    if ((fd & 0xFFFF) == 0) return fciRefuse(fpieFDIDNotValid, nullptr, int(fd));
    startRecord(iterator, fciItrFD);
    const fomResult r =
        fomIterDB(fd, uint8_t(mode), 1, &iterator->state, &iterator->handle);
    return started(r, iterator, fpieFDItrInit_C, nullptr, int(fd));
}

unsigned fciFDItrNext(fciIterator *iterator) {
    fciSetContext("fciFDItrNext()");
    unsigned result = 0;
    if (iterator == nullptr) {
        result = unsigned(fciAssertPointer("pIterator != 0", __LINE__, kUnit));
    } else if (iterator->kind != fciItrFD) {
        fciRefuse(fpieFDItrMode, nullptr);
    } else if (step(iterator, [&] { return fomNextDB(&iterator->state, &iterator->handle); })) {
        result = iterator->handle.oid.db;
    }
    fciSetContext(nullptr);
    return result;
}

}  // extern "C"
