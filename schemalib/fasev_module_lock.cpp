/*
 * fasev_module_lock: the schema access lock (the lock class in the default
 * schema, its state word and key) and the repair of the open state that
 * killed processes leave in stored class descriptions.
 *
 * The key is stored in the clear, in the lock class's static-data
 * reference: the lock keeps programs from loading a locked schema through
 * this library by mistake. It is no secret, since any program linking the
 * kernel can read the class.
 */
#include "fasev_module.h"

#include <string.h>

#include <new>

#include "fasev_error.h"
#include "fasev_session.h"
#include <string>

#include "index/fim_session.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "transactions/fsm_lock.h"
#include "platform/fos.h"

namespace fvas {

namespace {

bool isLockedCode(uint32_t code) { return code == fvcLockedCode52 || code == fvcLockedCode60; }

/* The two 32-bit words of a reference, in memory order. */
void referenceWords(const fpiRef<fvObj> &ref, uint32_t words[2]) {
    static_assert(sizeof ref.id == 2 * sizeof(uint32_t), "a reference is two words");
    memcpy(words, &ref.id, sizeof ref.id);
}

void setReferenceWords(fpiRef<fvObj> &ref, const uint32_t words[2]) {
    memcpy(&ref.id, words, sizeof ref.id);
}

}  // namespace

/* ---- Key helpers ------------------------------------------------------------------------ */

void d_Module::readKeyNoReorder(unsigned long long *key, fpiRef<fvObj> *ref) {
    uint32_t w[2];
    referenceWords(*ref, w);
    *key = (static_cast<unsigned long long>(w[1]) << 32) | w[0];
}

void d_Module::readKeyReorder(unsigned long long *key, fpiRef<fvObj> *ref) {
    uint32_t w[2];
    referenceWords(*ref, w);
    *key = (static_cast<unsigned long long>(w[0]) << 32) | w[1];
}

void d_Module::writeKeyNoReorder(fpiRef<fvObj> *ref, unsigned long long *key) {
    const uint32_t w[2] = {static_cast<uint32_t>(*key), static_cast<uint32_t>(*key >> 32)};
    setReferenceWords(*ref, w);
}

void d_Module::writeKeyReorder(fpiRef<fvObj> *ref, unsigned long long *key) {
    const uint32_t w[2] = {static_cast<uint32_t>(*key >> 32), static_cast<uint32_t>(*key)};
    setReferenceWords(*ref, w);
}

/* ---- The lock class --------------------------------------------------------------------- */

namespace {

bool findLockClass(ftiClassRef &ref, ftiSchemaRef &schema, int mode) {
    /* A schema that was never locked has no lock class: not finding it is
     * an answer, not a warning for the caller's handler. */
    const fpiQuietScope quiet;
    return ref.find(fvcLockFtiClassName, schema, 0, mode) == 1 && ref.description() != nullptr;
}

[[noreturn]] void refuseAccess() {
    /* The wait slows down a program that tries keys. */
    fosSleepSeconds(1);
    AccessDenied().ferravantis_error();
}

/* Whether key opens the lock class: the stored key read in the current
 * order, or, for a lock stored in the older order, read in that order. A
 * cleared lock keeps its key, so this is asked of it too. */
bool keyOpens(const ftiClass &lockClass, unsigned long long key) {
    fpiRef<fvObj> stored = lockClass.getStaticData();
    unsigned long long current = 0;
    d_Module::readKeyReorder(&current, &stored);
    if (key == current) return true;
    if (lockClass.stateWord() != fvcLockedCode52) return false;
    unsigned long long older = 0;
    d_Module::readKeyNoReorder(&older, &stored);
    return key == older;
}

}  // namespace

unsigned int d_Module::accessCode(ftiSchemaRef &schema, const unsigned long long *key) {
    ftiClassRef ref;
    /* No lock class: with a key nothing is granted here (the module's own
     * test, finding none either, grants access); without one access is
     * granted at once. */
    if (!findLockClass(ref, schema, ftiAccessREAD))
        return key != nullptr ? unsigned(fvcUnlockedCode) : unsigned(fvcLockedCode60);
    const ftiClass &c = *ref.description();
    const uint32_t state = c.stateWord();
    if (isLockedCode(state) && (key == nullptr || !keyOpens(c, *key))) refuseAccess();
    return key != nullptr ? state : unsigned(fvcLockedCode60);
}

unsigned int d_Module::grantedAccessCode(unsigned int code) {
    if (isLockedCode(code)) return code;
    ftiClassRef ref;
    if (_schemaRef != nullptr && findLockClass(ref, *_schemaRef, ftiAccessREAD) &&
        isLockedCode(ref.description()->stateWord()))
        refuseAccess();
    return fvcLockedCode60;
}

void d_Module::refuseUnlessGranted(unsigned int code) {
    if (!isLockedCode(code)) refuseAccess();
}

/* ---- Setting and clearing --------------------------------------------------------------- */

int d_Module::lock_schema(unsigned long long key) { return lock_schema(key, key); }

int d_Module::lock_schema(unsigned long long newKey, unsigned long long oldKey) {
    asTmMutexBlock lock;
    Top_Level_Module &top = topLevel();
    if (top.reestablishSchemaP(fvcUpdate, lock) != 1) return 0;
    asAutoCleanFtiSchema drop(static_cast<d_Module *>(&top));
    /* Saved (and the description written) before the schema handle goes. */
    ftiClassRef ref;
    if (!findLockClass(ref, *top.schemaRef(), ftiAccessUPDATE)) {
        if (ref.create(fvcLockFtiClassName, *top.schemaRef(), fvcLockTypeNumber, 0) != 1 ||
            ref.description() == nullptr)
            return 0;
    } else if (!keyOpens(*ref.description(), oldKey)) {
        return 0;
    }
    ftiClass *c = ref.description();
    c->setStateWord(fvcLockedCode60);
    fpiRef<fvObj> stored;
    writeKeyReorder(&stored, &newKey);
    c->setStaticData(stored);
    return 1;
}

int d_Module::unlock_schema(unsigned long long key) {
    asTmMutexBlock lock;
    Top_Level_Module &top = topLevel();
    if (top.reestablishSchemaP(fvcUpdate, lock) != 1) return 0;
    asAutoCleanFtiSchema drop(static_cast<d_Module *>(&top));
    ftiClassRef ref;
    if (!findLockClass(ref, *top.schemaRef(), ftiAccessUPDATE)) return 0;
    if (!keyOpens(*ref.description(), key)) return 0;
    ref.description()->setStateWord(fvcUnlockedCode);
    return 1;
}

/* ---- Repair ----------------------------------------------------------------------------- */

int d_Module::sanitizeOneModule(const asTmMutexBlock &lock) {
    if (reestablishSchemaP(fvcUpdate, lock) != 1) return 0;
    asAutoCleanFtiSchema drop(this);
    fpiItr<ftiClass> classes;
    if (_schemaRef->schema().isNullHandle() || (*_schemaRef)->toClasses(classes, fvcUpdate) != 1)
        ModuleInitError(name()).signal();
    while (classes.next()) {
        ftiClassRef ref;
        ref.handle() = static_cast<fpiHandle<ftiClass> &>(classes);
        if (ref.access(ftiAccessUPDATE) != 1) continue;
        ftiClass *c = ref.description();
        /* This handle is the only user now: a count above one is users
         * that ended without closing, and a member-list word is a list of
         * a process that is gone. The handle's save then closes the
         * description for good and writes it. */
        if (c->openCount() != 1 || c->hasMemberListWord()) {
            c->fvUpdate();
            c->setOpenCount(1);
            c->dropMemberList();
        }
    }
    classes.end();
    return 1;
}

namespace {

/* What sanitize and its callers restart the caller's transaction with. */
struct SavedTransaction {
    uint8_t openMode;
    bool noLock;
    int mrowMode;
    int lockWait;
    int indexMode;
    void read() {
        openMode = fomGetTransOpenMode();
        noLock = fomIsLocking() == 0;
        mrowMode = fomGetTransMROWMode();
        lockWait = fsmLockReqCtrl();
        indexMode = fimGetIndexMode();
        if (indexMode == 0) indexMode = fvcIndexAtCommit;
    }
};

}  // namespace

int d_Module::sanitize(fvTrans &trans, fpiHandle<fvFDObj> &fd) {
    const bool wasActive = trans.isActive();
    const std::string name = fd.name() != nullptr ? fd.name() : "";
    asTmMutexBlock lock;
    if (!wasActive) {
        if (trans.start(fvMode(0), fvcKeepLockWait, fvcIndexAtCommit) != 1)
            FailedToRestartTransaction("d_Module::sanitize()").signal();
        if (fd.open(nullptr, fvcUpdate) != 1) FailedToReopenFD(name.c_str(), fvcUpdate).signal();
    }
    SavedTransaction saved;
    saved.read();

    int result = 1;
    Top_Level_Module &top = topLevel();
    const int own = top.sanitizeOneModule(lock);
    if (own != 1) result = own;
    for (auto &m : top.named_modules()) {
        const int r = m.elementP()->sanitizeOneModule(lock);
        if (result == 1 && r != 1) result = r;
    }
    const int committed = trans.commit();
    if (result == 1) result = committed;

    if (wasActive) {
        if (saved.noLock) fvNoLock();
        const int started = trans.start(fvMode(saved.mrowMode), saved.lockWait,
                                        fvIndexMode(saved.indexMode));
        if (result == 1 && started != 1) result = started;
        /* A transaction that never reached the federation has no mode to
         * reopen it in. */
        if (started == 1 && saved.openMode != 0 && fd.open(nullptr, fvMode(saved.openMode)) != 1)
            result = 0;
    }
    return result;
}

}  // namespace fvas
