// Indexes and scans for the Smalltalk side: the stores of key descriptions
// ("fvDBKeyDescs" in a database, "fvFDKeyDescs" in the database "FvFDRoots"
// for the federated database), index creation, deletion and tests by name,
// predicate scans and the heap iterators they return.
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "api/fpi_assoc.h"
#include "api/fpi_cont.h"
#include "api/fpi_db.h"
#include "api/fpi_err.h"
#include "api/fpi_fd.h"
#include "api/fpi_index.h"
#include "api/fpi_lookup.h"
#include "api/fpi_new.h"
#include "fvst.h"
#include "fvst_check.h"
#include "fvst_heapitr.h"
#include "index/fim_session.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "platform/fos.h"

namespace {

/* The federated database's store container: hash setting, initial pages
 * and growth percent as the database stores'. */
const char kFDStoreDB[] = "FvFDRoots";
const char kFDStore[] = "fvFDKeyDescs";
enum : unsigned { kStoreHash = 10, kStorePages = 5, kStoreGrowth = 10 };
/* Key fields: no truncation, string keys of at most 24 characters. */
enum : int { kFieldMaxLength = 24 };
/* Field lists are split at these. */
const char kFieldDelimiters[] = " ,";

/* The database's store: the C++ interface's key-description store. */
int findOrCreateDBStore(const fpiHandle<fvDBObj> &database, fpiHandle<fvContObj> &store,
                        bool *created) {
    int made = 0;
    const int found = fpiKeyDescStore(database, store, &made);
    *created = made != 0;
    return found;
}

/* The store container named name in the database, opened for update into
 * store; created when the database has none. created tells which. 1, or 0
 * when it could be neither opened nor created. */
int findOrCreateStore(const fpiHandle<fvDBObj> &database, const char *name,
                      fpiHandle<fvContObj> &store, bool *created) {
    *created = false;
    if (store.exist(database, name, fvcUpdate)) return 1;
    store = new (name, kStoreHash, kStorePages, kStoreGrowth, database) fvContObj;
    *created = true;
    return store.isOpen() ? 1 : 0;
}

/* The federated database's store: "FvFDRoots" (created when missing, a
 * database of default sizes, image weight 1, the next free number), then
 * its "fvFDKeyDescs". */
int findOrCreateFDStore(uint32_t fdNumber, fpiHandle<fvContObj> &store, bool *created) {
    fpiHandle<fvFDObj> federation;
    federation.setNumber(uint16_t(fdNumber));
    fpiHandle<fvDBObj> roots;
    bool rootsCreated = false;
    if (!roots.exist(federation, kFDStoreDB, fvcUpdate)) {
        roots = new (federation) fvDBObj(kFDStoreDB, 0, 0, nullptr, nullptr, 1, 0);
        rootsCreated = true;
        if (!roots.isValidDB()) return 0;
    }
    const int found = findOrCreateStore(roots, kFDStore, store, created);
    *created = *created || rootsCreated;
    return found;
}

/* Scopes of the three forms. */
enum class Scope { Container, Database, Federation };

/* The store of a scope (number is the database or federated-database
 * number, container the container handle). */
int storeOf(Scope scope, fvstHandle *container, uint32_t number, fpiHandle<fvContObj> &store,
            bool *created) {
    switch (scope) {
    case Scope::Container: {
        const fpiHandle<fvContObj> copy(
            *static_cast<fpiHandle<fvContObj> *>(fvstHandleOf(container)));
        fpiHandle<fvDBObj> database;
        copy.containedIn(database);
        return findOrCreateDBStore(database, store, created);
    }
    case Scope::Database: {
        fpiHandle<fvDBObj> database;
        database.setNumber(uint16_t(number));
        return findOrCreateDBStore(database, store, created);
    }
    case Scope::Federation: return findOrCreateFDStore(number, store, created);
    }
    return 0;
}

/* The scope as createIndex takes it. */
fpiHandle<fvObj> scopeHandle(Scope scope, fvstHandle *container, uint32_t number) {
    if (scope == Scope::Container) return *fvstHandleOf(container);
    fpiHandle<fvObj> h;
    h.h.kind = scope == Scope::Database ? fpiKindDB : fpiKindFD;
    h.h.oid.db = uint16_t(number);
    return h;
}

bool scopeMissing(Scope scope, fvstHandle *container, uint32_t number) {
    switch (scope) {
    case Scope::Container: return container == nullptr || fvstHandleOf(container)->isNullHandle();
    case Scope::Database: return (number & 0xFFFFu) == 0;
    case Scope::Federation: return number == 0;
    }
    return true;
}

/* Deletes a key description made here with everything it takes along (its
 * key fields and any index it built), so that a refused creation leaves
 * the store as it was. */
void discard(fpiHandle<fvKeyDesc> &desc) {
    if (desc.isNullHandle()) return;
    fvDelete(desc);
}

/* Creates the key description of typeN in the scope's store with one key
 * field per name of fieldList, builds the index and names the description
 * indexName in the store. 1 when the index was built and named; 0 for a
 * missing argument (nothing signalled) or a refusal (signalled by the
 * kernel: a key field, the index or the name), everything made here
 * removed again. */
int createIndex(Scope scope, fvstHandle *container, uint32_t number, const char *indexName,
                uint32_t typeN, const char *fieldList, int unique) {
    if (scopeMissing(scope, container, number) || fieldList == nullptr || typeN == 0) return 0;
    if (!checkNull(indexName)) return 0;
    fpiHandle<fvContObj> store;
    bool created = false;
    if (!storeOf(scope, container, number, store, &created)) return 0;

    // The tokenizer writes into the text it splits: a copy of the list.
    const size_t length = strlen(fieldList);
    std::unique_ptr<char[]> fields(new char[length + 1]);
    memcpy(fields.get(), fieldList, length + 1);

    fpiHandle<fvKeyDesc> desc(new (store) fvKeyDesc(typeN, unique));
    if (desc.isNullHandle()) return 0;
    for (char *token = fv_linux_strtok_r(fields.get(), kFieldDelimiters); token != nullptr;
         token = fv_linux_strtok_r(nullptr, kFieldDelimiters)) {
        fpiHandle<fvKeyField> field(new (desc) fvKeyField(typeN, token, 0, kFieldMaxLength));
        if (field.isNullHandle() || !desc.open(fvcRead) || desc->addField(field) != 1) {
            discard(desc);
            return 0;
        }
    }
    const fpiHandle<fvObj> target = scopeHandle(scope, container, number);
    if (!desc.open(fvcRead) || desc->createIndex(target) == 0) {
        discard(desc);
        return 0;
    }
    // A description without its name could be neither found nor dropped
    // by it: a name the store holds already undoes the creation.
    if (desc.nameObj(store, indexName) != 1) {
        discard(desc);
        return 0;
    }
    return 1;
}

void deleteIndex(Scope scope, fvstHandle *container, uint32_t number, const char *indexName) {
    if (scope == Scope::Container && !checkNull(container)) return;
    if (!checkNull(indexName)) return;
    fpiHandle<fvContObj> store;
    bool created = false;
    if (!storeOf(scope, container, number, store, &created)) return;
    fpiHandle<fvKeyDesc> desc;
    if (desc.lookupObj(store, indexName, fvcUpdate) == 1) fvDelete(desc);
}

int hasIndex(Scope scope, fvstHandle *container, uint32_t number, const char *indexName) {
    if (scope == Scope::Container && !checkNull(container)) return 0;
    if (!checkNull(indexName)) return 0;
    fpiHandle<fvContObj> store;
    bool created = false;
    if (!storeOf(scope, container, number, store, &created)) return 0;
    // A store made just now holds nothing to look at.
    if (created && scope != Scope::Federation) return 0;
    fpiHandle<fvKeyDesc> desc;
    const fpiQuietScope quiet;
    return desc.lookupObj(store, indexName, fvcNoOpen) == 1 ? 1 : 0;
}

/* Starts a predicate scan of typeN over the scope; the iterator, or null
 * (freed) when the kernel did not start it. */
void *scanOver(const fvHandleBase &scope, uint32_t typeN, const char *predicate,
               uint32_t accessMode, uint32_t mode) {
    std::unique_ptr<fvstObjItr> itr(new fvstObjItr(typeN));
    if (itr->itr.scan(scope, fvMode(mode), fvAccessMode(accessMode), predicate) != 1)
        return nullptr;
    return static_cast<fvstHeapItr *>(itr.release());
}

}  // namespace

extern "C" {

/* ---- Heap iterators ------------------------------------------------------------------------- */

int fsgNextIndexIterator(void *iterator) {
    if (!checkNull(iterator)) return 0;
    return static_cast<fvstHeapItr *>(iterator)->step() ? 1 : 0;
}

int stglueNextIndexIterator(void *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgNextIndexIterator(iterator);
}

int fsgGetIndexIteratorHandle(void *iterator, fvstHandle *h) {
    if (!checkNull(iterator) || !checkNull(h)) return 0;
    // The caller's record takes its own reference to an open element, so
    // that it stays valid when the iterator moves on or is freed.
    static_cast<fvstHeapItr *>(iterator)->currentInto(*fvstHandleOf(h));
    return 1;
}

int stglueGetIndexIteratorHandle(void *iterator, fvstHandle *h, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgGetIndexIteratorHandle(iterator, h);
}

int fsgDeleteIndexIterator(void *iterator) {
    delete static_cast<fvstHeapItr *>(iterator);
    return 1;
}

int stglueDeleteIndexIterator(void *iterator, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fsgDeleteIndexIterator(iterator);
}

/* ---- Scans ---------------------------------------------------------------------------------- */

void *fsgInitScanContainerIndex(fvstHandle *h, unsigned typeN, const char *predicate,
                                unsigned accessMode, unsigned mode) {
    if (!checkNull(h)) return nullptr;
    const fpiHandle<fvContObj> container(*static_cast<fpiHandle<fvContObj> *>(fvstHandleOf(h)));
    container.open(fvcRead);
    return scanOver(container, typeN, predicate, accessMode, mode);
}

void *stglueInitScanContainerIndex(fvstHandle *h, unsigned typeN, const char *predicate,
                                   unsigned accessMode, unsigned mode, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fsgInitScanContainerIndex(h, typeN, predicate, accessMode, mode);
}

void *fsgInitScanDbIndex(unsigned dbNumber, unsigned typeN, const char *predicate,
                         unsigned accessMode, unsigned mode) {
    fpiHandle<fvDBObj> database;
    database.setNumber(uint16_t(dbNumber));
    database.open(fvcRead);
    return scanOver(database, typeN, predicate, accessMode, mode);
}

void *stglueInitScanDbIndex(unsigned dbNumber, unsigned typeN, const char *predicate,
                            unsigned accessMode, unsigned mode, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fsgInitScanDbIndex(dbNumber, typeN, predicate, accessMode, mode);
}

void *fsgInitScanFDIndex(unsigned fdNumber, unsigned typeN, const char *predicate,
                         unsigned accessMode, unsigned mode) {
    fpiHandle<fvFDObj> federation;
    federation.setNumber(uint16_t(fdNumber));
    federation.open(nullptr, fvcRead);
    return scanOver(federation, typeN, predicate, accessMode, mode);
}

void *stglueInitScanFDIndex(unsigned fdNumber, unsigned typeN, const char *predicate,
                            unsigned accessMode, unsigned mode, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fsgInitScanFDIndex(fdNumber, typeN, predicate, accessMode, mode);
}

void *stglueFDScanItrInitNew(unsigned fdNumber, unsigned typeN, unsigned mode, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    fpiHandle<fvFDObj> federation;
    federation.setNumber(uint16_t(fdNumber));
    federation.open(nullptr, fvcRead);
    std::unique_ptr<fvstObjItr> itr(new fvstObjItr(typeN));
    if (itr->itr.scan(federation, fvMode(mode)) != 1) return nullptr;
    return static_cast<fvstHeapItr *>(itr.release());
}

void *fsgInitPredicateScanAssociation(fvstHandle *h, unsigned assoc, unsigned typeN,
                                      const char *predicate, unsigned accessMode, unsigned mode) {
    if (!checkNull(h)) return nullptr;
    fpiHandle<fvObj> &object = *fvstHandleOf(h);
    // An identifier record is opened for read in place: the walk needs the
    // object's association storage.
    if (object.kind() == fpiKindId && object.sysOpen(fvcRead) != 1) {
        fvSignal(fvErrorLevelError, fpieGetAssoc, &object);
        return nullptr;
    }
    if (!object.isOpen()) {
        fvSignal(fvErrorLevelError, fpieGetAssoc, &object);
        return nullptr;
    }
    std::unique_ptr<fvstObjItr> itr(new fvstObjItr(typeN));
    if (fpiInitAssocVPredItr(itr->itr, fomVcbN(object.h.ocb, 0), assoc, predicate,
                             fvAccessMode(accessMode), fvMode(mode)) != 1)
        return nullptr;
    return static_cast<fvstHeapItr *>(itr.release());
}

void *stglueInitPredicateScanAssociation(fvstHandle *h, unsigned assoc, unsigned typeN,
                                         const char *predicate, unsigned accessMode, unsigned mode,
                                         void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return fsgInitPredicateScanAssociation(h, assoc, typeN, predicate, accessMode, mode);
}

/* ---- Key descriptions and indexes ----------------------------------------------------------- */

int stglueCreateContainerIndex(fvstHandle *h, const char *indexName, unsigned typeN,
                               const char *fieldList, int unique, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return createIndex(Scope::Container, h, 0, indexName, typeN, fieldList, unique);
}

int stglueCreateDBIndex(unsigned dbNumber, const char *indexName, unsigned typeN,
                        const char *fieldList, int unique, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return createIndex(Scope::Database, nullptr, dbNumber, indexName, typeN, fieldList, unique);
}

int stglueCreateFDIndex(unsigned fdNumber, const char *indexName, unsigned typeN,
                        const char *fieldList, int unique, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return createIndex(Scope::Federation, nullptr, fdNumber, indexName, typeN, fieldList, unique);
}

void stglueDeleteContainerIndex(fvstHandle *h, const char *indexName, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    deleteIndex(Scope::Container, h, 0, indexName);
}

void stglueDeleteDBIndex(unsigned dbNumber, const char *indexName, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    deleteIndex(Scope::Database, nullptr, dbNumber, indexName);
}

void stglueDeleteFDIndex(unsigned fdNumber, const char *indexName, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    deleteIndex(Scope::Federation, nullptr, fdNumber, indexName);
}

int stglueHasContainerIndex(fvstHandle *h, const char *indexName, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return hasIndex(Scope::Container, h, 0, indexName);
}

int stglueHasDBIndex(unsigned dbNumber, const char *indexName, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return hasIndex(Scope::Database, nullptr, dbNumber, indexName);
}

int stglueHasFDIndex(unsigned fdNumber, const char *indexName, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return hasIndex(Scope::Federation, nullptr, fdNumber, indexName);
}

void stglueUpdateIndexes(unsigned dbOc, unsigned pageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    fpiHandle<fvObj> object(fvstIdOf(dbOc, pageSlot));
    fvUpdateIndexes(object, fvIndexObjChanged);
}

int stglueUseIndex(int flag, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    fvUseIndex(flag);
    return 1;
}

int stglueKeepGlobalIndicesOpen(void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return fvKeepGlobalIndicesOpen();
}

}  // extern "C"
