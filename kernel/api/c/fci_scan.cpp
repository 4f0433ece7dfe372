// The C interface's iterators other than the association iterator: walks
// of containers, databases, federations and partitions, the class scans,
// the name and version walks, and the record of walks handed down to the
// index manager.
#include "api/c/fci_scan.h"

#include <initializer_list>

#include "api/c/fci_assoc.h"
#include "api/c/fci_fd.h"
#include "api/fpi_err.h"
#include "index/fim_walk.h"
#include "objects/fom_db.h"
#include "objects/fom_iter.h"
#include "objects/fom_name.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "types/ftm.h"

namespace {

// Handed with the line number to fciAssertPointer, so that a null-pointer assertion names this
// unit.
const char kUnit[] = "fciItr";

// The persistent base class: a scan of it wants every object.
constexpr unsigned kAnyClass = 1001;
// The class of container objects: a database scan of it walks the
// database's containers.
constexpr unsigned kContainers = 1002;
// The association on a version naming the versions made from it.
constexpr uint32_t kNextVersions = 0x240003E8;
// Scope identifiers: the container that holds a database's, the
// federation's and a partition's names, the database number that stands
// for the federation, and the slot that marks a partition.
constexpr uint16_t kScopeContainer = 2;
constexpr uint16_t kFederationScopeDb = 1;
constexpr uint16_t kPartitionScopeSlot = 1;

// Ends the walk: the status fomEnd makes step and dbStep answer 0 on later calls, and the null
// handle leaves no stale element behind. The kind is kept on purpose, so a Next on a finished walk
// passes the kind check and answers 0 instead of being refused as the wrong kind.
void endRecord(fciIterator *iterator) {
    iterator->state = fomItHandle();
    iterator->state.status = fomEnd;
    iterator->handle = fcivNullHandle;
}

// Starts from the ended state, so a start that stops before the object manager positions it leaves
// a finished walk of its kind. The Inits call this after their pointer and number checks, which
// means that a start refused by those checks leaves the caller's record untouched. A classFilter
// of 0 has a meaning of its own in dbStep, so it has to be cleared here.
void startRecord(fciIterator *iterator, uint8_t kind) {
    endRecord(iterator);
    iterator->kind = kind;
    iterator->firstDelivered = 0;
    iterator->classFilter = 0;
}

// The step shared by the Nexts: the first reports what the start
// delivered, later ones step with `next`.
template <typename Step> int step(fciIterator *iterator, Step next) {
    // Covers a walk that has ended as well as one that found no element at its start.
    if (iterator->state.status != fomSuccess) return 0;
    // The object manager's start call already stands on the first element. The first Next
    // therefore reports that position without stepping; stepping here would lose the first
    // element.
    if (!iterator->firstDelivered) {
        iterator->firstDelivered = 1;
        return 1;
    }
    // Both the call's result and the status in the record must be success. Anything else, end or
    // failure alike, ends the record and gives 0, so the return value does not tell the two apart.
    if (next() == fomSuccess && iterator->state.status == fomSuccess) return 1;
    endRecord(iterator);
    return 0;
}

// A started walk: positioned (or at its end), or refused with the record.
template <typename... A>
int started(fomResult r, fciIterator *iterator, const fvError &record, const fomHandle *handle,
            A... arguments) {
    // Only fomFailure is refused. A walk over nothing is a successful start: the record is ended,
    // 1 is returned and the first Next gives 0. A caller must not read the 1 as a promise that
    // there is an element.
    if (r != fomFailure) {
        if (iterator->state.status != fomSuccess) endRecord(iterator);
        return 1;
    }
    endRecord(iterator);
    return fciRefuse(record, handle, arguments...);
}

// Tests the element the iterator now stands on. Filter 0 or the base class accepts it without
// looking up its type; otherwise the class itself or a class derived from it passes.
bool wanted(const fciIterator *iterator) {
    if (iterator->classFilter == 0 || iterator->classFilter == kAnyClass) return true;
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
// Unlike the other steps in the table this one gives the database's number, not 1; 0 still means
// that there is no further element.
unsigned walkFDNext(void *it) {
    return fciKeepingContext([&] { return fciFDItrNext(static_cast<fciIterator *>(it)); });
}

// The record's size goes along because the calls take the iterator as a plain void pointer. The
// entries are matched by position, and several share one signature (the association and container
// starts, for example), so swapping two of those would still compile and would step the wrong
// walk.
const fimWalkCalls kWalks = {sizeof(fciIterator), walkAssocInit, walkAssocNext,
                             walkContInit,        walkContNext,  walkDBInit,
                             walkDBNext,          walkFDInit,    walkFDNext};

// Handed down when the library is loaded.
const bool kInstalled = [] {
    // Runs as part of this unit's static initialisation. The table is handed over by address and
    // has static storage, so the pointer stays good for as long as the library is loaded.
    fimSetWalkCalls(&kWalks);
    return true;
}();

}  // namespace

// The class test passed to the object manager as a callback by the container and federation scans.
// The base class is accepted without reading typeWord; any other class is decided by fomTypeTest.
extern "C" int fciIsKindOf2(const void *typeWord, int open, uint32_t wanted, uint32_t typeNumber) {
    if (wanted == kAnyClass) return 1;
    return fomTypeTest(typeWord, open, wanted, typeNumber);
}

namespace {

// The walk of a container's objects shared by kinds 2 and 3: the class
// test is handed to the object manager unless every object is wanted.
int startContainerWalk(fomHandle *container, unsigned typeNumber, fvMode mode,
                       fciIterator *iterator, uint8_t kind) {
    if (iterator == nullptr) return fciAssertPointer("pIterator != 0", __LINE__, kUnit);
    if (container == nullptr) return fciAssertPointer("container != 0", __LINE__, kUnit);
    if (!fciIsValidObjHandle(container)) return fciRefuse(fpieHandleNotValid, container);
    // The kind stored here decides which Next accepts the record later.
    startRecord(iterator, kind);
    // Only type number 1001 means every object here: the callback is then left out and 0 goes in
    // place of the class. A type number 0 from the caller is not treated that way; it goes to the
    // class test as it is. The database scan differs, as it turns 0 into 1001.
    const bool everyObject = typeNumber == kAnyClass;
    const fomResult r =
        fomIterC(container, uint8_t(mode), 1, &iterator->state, &iterator->handle,
                 everyObject ? nullptr : fciIsKindOf2, everyObject ? 0 : typeNumber);
    return started(r, iterator, fpieContItrInit, container);
}

// The containers of a database (kinds 6 and 7 without a class filter).
int startContainersOfDB(unsigned db, fvMode mode, fciIterator *iterator) {
    const fomResult r = fomIterCO(uint16_t(db), uint8_t(mode), 1, &iterator->state,
                                  &iterator->handle, fomItAllContainers);
    return started(r, iterator, fpieDBItrInit_C, nullptr, int(db));
}

// A database walk's step: containers without a class filter; objects
// with one, tested on the first call and passed over when of another
// class.
int dbStep(fciIterator *iterator) {
    // The filter doubles as the mark of what is being walked. fciDBItrInit and a scan for class
    // 1002 leave it 0, and their state was set up by fomIterCO, so it must be stepped with
    // fomNextCO; a nonzero filter means a state from fomIterD.
    if (iterator->classFilter == 0)
        return step(iterator, [&] { return fomNextCO(&iterator->state, &iterator->handle); });
    auto advance = [&] { return fomNextD(&iterator->state, &iterator->handle); };
    if (!iterator->firstDelivered) {
        if (iterator->state.status != fomSuccess) return 0;
        // Marked before the class test, so an unwanted first object is passed over once and the
        // loop below really steps. With filter 5000 and objects of the unrelated classes 6000,
        // 5000 and 7000, the first Next rejects 6000, steps to 5000 and gives 1; the second steps
        // to 7000, rejects it, reaches the end and gives 0.
        iterator->firstDelivered = 1;
        if (wanted(iterator)) return 1;
    }
    while (step(iterator, advance))
        if (wanted(iterator)) return 1;
    return 0;
}

// A scope identifier as callers name scopes: #n-2-0-1 partition n,
// #1-2-0-0 the open federation, #n-2-0-0 database n; any other identifier
// stays the object's.
void convertScope(fomHandle *handle) {
    // Open handles and handles already converted have another kind and are left alone, so
    // converting twice does no harm.
    if (handle->kind != fomHandleClosed) return;
    const fsmOID id = handle->oid;
    if (id.oc != kScopeContainer || id.page != 0 || id.slot > kPartitionScopeSlot) return;
    uint8_t kind = fciKindDB;
    uint16_t number = id.db;
    // The slot is tested before the database number, so #1-2-0-1 is partition 1 and not the
    // federation, while #5-2-0-1 is partition 5 and #5-2-0-0 database 5.
    if (id.slot == kPartitionScopeSlot) {
        kind = fciKindAP;
    } else if (id.db == kFederationScopeDb) {
        uint32_t fd = 0;
        kind = fciKindFD;
        number = fomDBinFD(kFederationScopeDb, &fd) == fomSuccess ? uint16_t(fd) : 0;
    }
    *handle = fcivNullHandle;
    // The whole handle was reset first, so that only the kind and the number remain; both were
    // worked out from the copy of the identifier taken above.
    handle->kind = kind;
    handle->oid.db = number;
}

// The Next shared by every kind: the kind check (its own refusal), the
// step, and the context text cleared on the way out.
template <typename Result, typename Step>
Result nextOf(const char *context, fciIterator *iterator, std::initializer_list<uint8_t> kinds,
              const fvError &wrongKind, Step stepOnce) {
    // The text is set for the span of the step and cleared at the end, not restored. A caller
    // running inside another operation has to wrap the Next in fciKeepingContext, as the walk
    // functions above do.
    fciSetContext(context);
    Result result = 0;
    if (iterator == nullptr) {
        result = Result(fciAssertPointer("pIterator != 0", __LINE__, kUnit));
    } else {
        bool accepted = false;
        for (uint8_t k : kinds) accepted = accepted || iterator->kind == k;
        /* A refused record is left as it is, whatever the handler answers. */
        if (accepted) result = stepOnce(iterator);
        else fciRefuse(wrongKind, nullptr);
    }
    fciSetContext(nullptr);
    return result;
}

// The number a walk of databases or partitions reports for its element.
unsigned numberOf(const fciIterator *iterator, int stepped) {
    // The step runs while the arguments are evaluated, before the handle is read here, so the
    // number belongs to the new element. After the last one the result is 0, which serves as the
    // end mark.
    return stepped ? unsigned(iterator->handle.oid.db) : 0u;
}

}  // namespace

extern "C" {

// A container scan for the base class, which startContainerWalk turns into a walk without a class
// test.
int fciContItrInit(fomHandle *container, fvMode mode, fciIterator *iterator) {
    fciSetContext("fciContItrInit()");
    return startContainerWalk(container, kAnyClass, mode, iterator, fciItrCont);
}

// Takes scan records as well: the class test was given to the object manager at the start, so both
// kinds are stepped in the same way.
int fciContItrNext(fciIterator *iterator) {
    return nextOf<int>("fciContItrNext()", iterator, {fciItrCont, fciItrContScan},
                       fpieContItrMode, [](fciIterator *it) {
                           return step(it, [&] {
                               return fomNextCN(&it->state, &it->handle, fomItSkipContObj,
                                                fciOM());
                           });
                       });
}

int fciContScanItrInit(fomHandle *container, unsigned typeNumber, fvMode mode,
                       fciIterator *iterator) {
    fciSetContext("fciContScanItrInit()");
    return startContainerWalk(container, typeNumber, mode, iterator, fciItrContScan);
}

// Being a plain forward, it reports under the context text and wrong-kind record of
// fciContItrNext, and it also accepts a record started by fciContItrInit.
int fciContScanItrNext(fciIterator *iterator) { return fciContItrNext(iterator); }

int fciDBItrInit(unsigned db, fvMode mode, fciIterator *iterator) {
    fciSetContext("fciDBItrInit()");
    if (iterator == nullptr) return fciAssertPointer("pIterator != 0", __LINE__, kUnit);
    // Database numbers are 16 bits wide and the walk is started with the low half, so that half is
    // what gets tested: 0x10000 is refused, while 0x10005 walks database 5.
    if ((db & 0xFFFF) == 0) return fciRefuse(fpieDBIDNotValid, nullptr, int(db));
    startRecord(iterator, fciItrDB);
    return startContainersOfDB(db, mode, iterator);
}

int fciDBItrNext(fciIterator *iterator) {
    return nextOf<int>("fciDBItrNext()", iterator, {fciItrDB, fciItrDBScan}, fpieDBItrMode,
                       dbStep);
}

int fciDBScanItrInit(unsigned db, unsigned typeNumber, fvMode mode, fciIterator *iterator) {
    fciSetContext("fciDBScanItrInit()");
    if (iterator == nullptr) return fciAssertPointer("pIterator != 0", __LINE__, kUnit);
    if ((db & 0xFFFF) == 0) return fciRefuse(fpieDBIDNotValid, nullptr, int(db));
    startRecord(iterator, fciItrDBScan);
    // The filter stays 0 and the kind stays that of a scan, so fciDBScanItrNext accepts the record
    // and dbStep walks containers.
    if (typeNumber == kContainers) return startContainersOfDB(db, mode, iterator);
    /* The filter also tells the steps that objects are walked, so type
     * number 0 (no class named) walks every object as the base class
     * does, rather than stepping an object walk as a container walk. */
    iterator->classFilter = typeNumber == 0 ? kAnyClass : typeNumber;
    // The object walk takes its database as an identifier handle in which only the database number
    // is filled in.
    fomHandle database{};
    database.kind = fomHandleClosed;
    database.oid = fsmOID{uint16_t(db), 0, 0, 0};
    // The object manager is told 0 for every object, while the record keeps 1001: type number 0 or
    // 1001 gives filter 0 here and 1001 in the record, and 1500 gives 1500 in both. No test
    // function is passed, so dbStep checks the class of the objects as they are delivered.
    const uint32_t filter = iterator->classFilter == kAnyClass ? 0 : iterator->classFilter;
    const fomResult r = fomIterD(&database, uint8_t(mode), 1, &iterator->state,
                                 &iterator->handle, nullptr, filter);
    return started(r, iterator, fpieDBItrInit_C, nullptr, int(db));
}

int fciDBScanItrNext(fciIterator *iterator) {
    return nextOf<int>("fciDBScanItrNext()", iterator, {fciItrDBScan}, fpieDBItrMode, dbStep);
}

int fciFDScanItrInit(unsigned fd, unsigned typeNumber, fvMode mode, fciIterator *iterator) {
    fciSetContext("fciFDItrInit()");
    if (iterator == nullptr) return fciAssertPointer("pIterator != 0", __LINE__, kUnit);
    if ((fd & 0xFFFF) == 0) return fciRefuse(fpieFDIDNotValid, nullptr, int(fd));
    startRecord(iterator, fciItrFDScan);
    // The same rule as for container scans: 1001 drops the test, and any other number, 0 included,
    // is tested through fciIsKindOf2.
    const bool everyObject = typeNumber == kAnyClass;
    const fomResult r =
        fomIterObjinFD(fd, uint8_t(mode), 1, &iterator->state, &iterator->handle,
                       everyObject ? nullptr : fciIsKindOf2, everyObject ? 0 : typeNumber);
    return started(r, iterator, fpieFDItrInit_C, nullptr, int(fd));
}

int fciFDScanItrNext(fciIterator *iterator) {
    return nextOf<int>("fciFDItrNext()", iterator, {fciItrFDScan}, fpieFDItrMode,
                       [](fciIterator *it) {
                           return step(it, [&] {
                               return fomNextObjinFD(&it->state, &it->handle);
                           });
                       });
}

int fciFDItrInit(unsigned fd, fvMode mode, fciIterator *iterator) {
    fciSetContext("fciFDItrInit()");
    if (iterator == nullptr) return fciAssertPointer("pIterator != 0", __LINE__, kUnit);
    if ((fd & 0xFFFF) == 0) return fciRefuse(fpieFDIDNotValid, nullptr, int(fd));
    startRecord(iterator, fciItrFD);
    const fomResult r = fomIterDB(fd, uint8_t(mode), 1, &iterator->state, &iterator->handle);
    return started(r, iterator, fpieFDItrInit_C, nullptr, int(fd));
}

// Gives the database's number rather than 1. Records of fciFDScanItrInit are refused, since their
// state walks objects and needs fomNextObjinFD.
unsigned fciFDItrNext(fciIterator *iterator) {
    return nextOf<unsigned>("fciFDItrNext()", iterator, {fciItrFD}, fpieFDItrMode,
                            [](fciIterator *it) {
                                return numberOf(it, step(it, [&] {
                                                    return fomNextDB(&it->state, &it->handle);
                                                }));
                            });
}

int fciFDForAPsItrInit(unsigned fd, fvMode mode, fciIterator *iterator) {
    fciSetContext("fciFDForAPsItrInit()");
    if (iterator == nullptr) return fciAssertPointer("pIterator != 0", __LINE__, kUnit);
    if ((fd & 0xFFFF) == 0) return fciRefuse(fpieFDIDNotValid, nullptr, int(fd));
    startRecord(iterator, fciItrFDForAPs);
    const fomResult r = fomIterLFD(fd, uint8_t(mode), 1, &iterator->state, &iterator->handle);
    return started(r, iterator, fpieFDForAPsItrInit_C, nullptr, int(fd));
}

// The partition's number is read from the same handle field that holds a database's number in the
// other walks.
unsigned fciFDForAPsItrNext(fciIterator *iterator) {
    return nextOf<unsigned>("fciFDForAPsItrNext()", iterator, {fciItrFDForAPs},
                            fpieFDForAPsItrMode, [](fciIterator *it) {
                                return numberOf(it, step(it, [&] {
                                                    return fomNextLFD(&it->state, &it->handle);
                                                }));
                            });
}

int fciAPForDBsItrInit(unsigned ap, fvMode mode, fciIterator *iterator) {
    fciSetContext("fciAPForDBsItrInit()");
    if (iterator == nullptr) return fciAssertPointer("pIterator != 0", __LINE__, kUnit);
    if ((ap & 0xFFFF) == 0) return fciRefuse(fpieAPIDNotValid, nullptr, int(ap));
    startRecord(iterator, fciItrAPForDBs);
    // The object manager wants the federation along with the partition. The lookup runs under
    // fciKeepingContext, so that a refusal further down is still reported as fciAPForDBsItrInit().
    const uint32_t fd = uint32_t(fciKeepingContext([&] { return fciAPContainedIn(ap); }));
    const fomResult r = fomIterDBinLFD(fd, uint16_t(ap), uint8_t(mode), 1, &iterator->state,
                                       &iterator->handle);
    return started(r, iterator, fpieAPForDBsItrInit_C, nullptr, int(ap));
}

unsigned fciAPForDBsItrNext(fciIterator *iterator) {
    return nextOf<unsigned>("fciAPForDBsItrNext()", iterator, {fciItrAPForDBs},
                            fpieAPForDBsItrMode, [](fciIterator *it) {
                                return numberOf(it, step(it, [&] {
                                                    // Once started, a partition's database walk is
                                                    // stepped by the same call as the federation's; the
                                                    // restriction to the partition was given at the
                                                    // start.
                                                    return fomNextDB(&it->state, &it->handle);
                                                }));
                            });
}

int fciAPForContsItrInit(unsigned ap, fvMode mode, fciIterator *iterator) {
    fciSetContext("fciAPForContsItrInit()");
    if (iterator == nullptr) return fciAssertPointer("pIterator != 0", __LINE__, kUnit);
    if ((ap & 0xFFFF) == 0) return fciRefuse(fpieAPIDNotValid, nullptr, int(ap));
    startRecord(iterator, fciItrAPForConts);
    const fomResult r =
        fomIterCOinLFD(uint16_t(ap), uint8_t(mode), 1, &iterator->state, &iterator->handle);
    return started(r, iterator, fpieAPForContsItrInit_C, nullptr, int(ap));
}

// Gives 1 or 0 and not a number, because a container is not named by a single number; the caller
// takes it from the iterator's handle.
int fciAPForContsItrNext(fciIterator *iterator) {
    return nextOf<int>("fciAPForContsItrNext()", iterator, {fciItrAPForConts},
                       fpieAPForContsItrMode, [](fciIterator *it) {
                           return step(it, [&] {
                               return fomNextCOinLFD(&it->state, &it->handle);
                           });
                       });
}

int fciNameScopeItrInit(fomHandle *object, fciIterator *iterator) {
    fciSetContext("fciNameScopeItrInit()");
    if (iterator == nullptr) return fciAssertPointer("pIterator != 0", __LINE__, kUnit);
    if (object == nullptr) return fciAssertPointer("object != 0", __LINE__, kUnit);
    if (!fciIsValidObjHandle(object)) return fciRefuse(fpieHandleNotValid, object);
    startRecord(iterator, fciItrNameScope);
    // Remembers whether the reference is this function's own: an object the caller had already
    // open must not be closed on the way out.
    const bool openedHere = object->kind == fomHandleClosed;
    if (openedHere && fomOpenObj2(object, fomOpenRead, fciOM()) != fomSuccess)
        return fciRefuse(fpieGetAssoc, object);
    // Walks the association array of the opened object, which is why the object has to be open
    // first. A handle that came in closed is open after a start that found a scope, and
    // fciNameScopeItrNext does not close it, so that reference is left for the caller to give
    // back.
    const fomResult r = fomIterVia(fomVcbN(object->ocb, 0), fomAssocNameOnObject, 0, 1,
                                   &iterator->state, &iterator->handle, fciOM());
    if (r != fomFailure && iterator->state.status == fomSuccess) {
        /* The object stays open while its association array is walked. */
        convertScope(&iterator->handle);
        return 1;
    }
    // Nothing was found or the walk failed, so no array is in use and the reference taken above
    // goes back. An object without scope names still counts as started and gives 1.
    if (openedHere) fomCloseObj(object, 0, fciOM());
    return started(r, iterator, fpieNameScopeItrInit, object);
}

int fciNameScopeItrNext(fciIterator *iterator) {
    return nextOf<int>("fciNameScopeItrNext()", iterator, {fciItrNameScope},
                       fpieNameScopeItrMode, [](fciIterator *it) {
                           const int stepped = step(
                               it, [&] { return fomNextVia(&it->state, &it->handle); });
                           // On the first Next this meets the element that the start already
                           // converted; its kind is no longer that of an identifier, so it stays
                           // as it is.
                           if (stepped) convertScope(&it->handle);
                           return stepped;
                       });
}

int fciNameObjItrInit(fomHandle *scope, fciIterator *iterator) {
    fciSetContext("fciNameObjItrInit()");
    if (iterator == nullptr) return fciAssertPointer("pIterator != 0", __LINE__, kUnit);
    if (scope == nullptr) return fciAssertPointer("scope != 0", __LINE__, kUnit);
    if (!fciIsValidObjHandle(scope)) return fciRefuse(fpieHandleNotValid, scope);
    // The kind is what fciNameObjItrNext checks. startRecord is not used here; the walk itself is
    // set up by fciAssocItrInit2.
    iterator->kind = fciItrNameObj;
    iterator->classFilter = 0;
    // Mode 0 is neither read (1) nor update (2). The error record is passed in, so that a failure
    // is reported as one of the name walk and not of a general association walk.
    return fciAssocItrInit2(scope, fomAssocNameOnScope, fvMode(0), iterator, &fpieNameObjItrInit);
}

int fciNameObjItrNext(fciIterator *iterator) {
    return nextOf<int>("fciNameObjItrNext()", iterator, {fciItrNameObj}, fpieNameObjItrMode,
                       fciAssocItrNext2);
}

// A version can have several versions made from it, so they are walked as an association, through
// the same two shared functions as the name walk but in the caller's mode.
int fciNextVersItrInit(fomHandle *object, fvMode mode, fciIterator *iterator) {
    fciSetContext("fciNextVersItrInit()");
    if (iterator == nullptr) return fciAssertPointer("pIterator != 0", __LINE__, kUnit);
    if (object == nullptr) return fciAssertPointer("object != 0", __LINE__, kUnit);
    if (!fciIsValidObjHandle(object)) return fciRefuse(fpieHandleNotValid, object);
    iterator->kind = fciItrNextVers;
    iterator->classFilter = 0;
    return fciAssocItrInit2(object, kNextVersions, mode, iterator, &fpieNextVersItrInit);
}

int fciNextVersItrNext(fciIterator *iterator) {
    return nextOf<int>("fciNextVersItrNext()", iterator, {fciItrNextVers}, fpieNextVersItrMode,
                       fciAssocItrNext2);
}

}  // extern "C"
