/*
 * fasev_module_activate: carrying out a module's proposals through the
 * schema evolution back end, and taking in the class shapes that other
 * processes stored.
 *
 * Both operations change what the caller's transaction may see of the
 * stored schema, so both end or start that transaction around their work
 * and leave it, on every way out, active exactly when it was on entry, the
 * federation open in the mode it had. They hold the type manager's
 * recursive critical section for their whole run, and close the schema
 * references they open on every way out.
 */
#include "fasev_module.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include "fasev_class.h"
#include "fasev_proposal.h"
#include "fasev_session.h"
#include "fdbps.h"
#include "fdbps_model.h"
#include "index/fim_session.h"
#include "objects/fom_boot.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "schema/fti_ext.h"
#include "transactions/fsm_lock.h"

namespace fvas {

namespace {

/* The lock wait and index mode that ask to keep the current ones. */
const int kCurrentTransWait = -2;
const int kCurrentMrow = -1;
const int kCurrentSensitivity = -1;

[[noreturn]] void newFailAt(const char *where, size_t bytes) {
    NewFail(where, unsigned(bytes)).ferravantis_error();
}

/* A new cell in front of the list holding number. */
linkedLong *pushNumber(linkedLong *&numbers, unsigned long number, const char *where) {
    linkedLong *cell = new (std::nothrow) linkedLong(numbers);
    if (cell == nullptr) newFailAt(where, sizeof(linkedLong));
    cell->set_number(number);
    numbers = cell;
    return cell;
}

/* The transaction state that a rebuild restores. */
struct SavedTransaction {
    bool active = false;
    fvMode openMode = fvcUpdate;
    bool noLock = false;
    fvMode mrow = fvMode(0);
    int lockWait = fvcKeepLockWait;
    fvIndexMode indexMode = fvcIndexAtCommit;

    /* Read from the session's object manager, storage and index managers
     * while the transaction is active. */
    void read() {
        const int open = fomGetTransOpenMode();
        openMode = open == 1 ? fvcRead : fvcUpdate;
        noLock = fomIsLocking() == 0;
        /* The mode the transaction was started with (0, 2 or 8). */
        mrow = fvMode(fomGetTransMROWMode());
        lockWait = fsmLockReqCtrl();
        indexMode = fvIndexMode(fimGetIndexMode());
    }
};

/* The name under which the session booted the federation ("host::path"
 * of its boot file), which the back end opens again; copied whole. A null
 * handle names no federation and is refused before anything changes. */
std::string federationName(fpiHandle<fvFDObj> &fd, fvMode mode) {
    std::string name;
    if (!fd.isNullHandle()) {
        const fpiHandle<fvFDObj> session(fpiDummyFDPtr);
        char buffer[fomFDNameSize] = "";
        if (fomGetFullFDName(session.id().db, buffer) == fomSuccess) name = buffer;
    }
    if (name.empty()) FailedToReopenFD("", mode).signal();
    return name;
}

/* Commits the transaction a rebuild started when destroyed unless
 * cancelled; a commit that fails aborts it, so that none is left active
 * (the kernel's error stands). */
class RebuildCommit {
public:
    explicit RebuildCommit(fvTrans &trans) : trans_(trans), guard_(&trans) {}
    ~RebuildCommit() { finish(); }
    void cancel() { guard_.cancel(); }
    /* The commit now (once); true when it committed or was cancelled. */
    bool finish() {
        if (done_) return ok_;
        done_ = true;
        if (guard_.cleanup_is_cancelled()) return ok_ = true;
        guard_.commit_now();
        ok_ = guard_.committed();
        if (!ok_ && trans_.isActive()) trans_.abort(fvHandleMode(0));
        return ok_;
    }

private:
    fvTrans &trans_;
    asAutoCleanCommit guard_;
    bool done_ = false;
    bool ok_ = false;
};

/* Drops a back-end session that an error left unended (its phases did
 * not run to their end), so that nothing keeps pointing at the class
 * records the activation is about to free. */
class BackEndSessionDrop {
public:
    BackEndSessionDrop() {}
    ~BackEndSessionDrop() {
        delete xsession;
        xsession = nullptr;
        xcurrent = nullptr;
    }
    BackEndSessionDrop(const BackEndSessionDrop &) = delete;
    BackEndSessionDrop &operator=(const BackEndSessionDrop &) = delete;
};

/* Starts the caller's transaction again, with its settings and the
 * federation open in its mode, when an exception leaves the description
 * of the proposals after the caller's transaction was committed. */
class CallerRestart {
public:
    CallerRestart(fvTrans &trans, const SavedTransaction &saved, fvMode mrow, int wait,
                  fvIndexMode index)
        : trans_(trans), saved_(saved), mrow_(mrow), wait_(wait), index_(index) {}
    ~CallerRestart() {
        if (!armed_ || !saved_.active) return;
        if (fdbps_trans.isActive()) fdbps_trans.abort(fvHandleMode(0));
        if (saved_.noLock) fvNoLock();
        if (trans_.start(mrow_, wait_, index_) != 1) return;
        fpiHandle<fvFDObj> session;
        session.open(nullptr, saved_.openMode, 0, nullptr);
    }
    void disarm() { armed_ = false; }
    CallerRestart(const CallerRestart &) = delete;
    CallerRestart &operator=(const CallerRestart &) = delete;

private:
    fvTrans &trans_;
    const SavedTransaction &saved_;
    fvMode mrow_;
    int wait_;
    fvIndexMode index_;
    bool armed_ = true;
};

/* Sends a failed evolution's text to the evolution message handler, or to
 * standard error followed by a line end. */
void reportEvolutionFailure(const char *text) {
    void (*handler)(const char *) = d_Module::evolution_message_handler();
    if (handler != nullptr) handler(text);
    else fprintf(stderr, "%s\n", text);
}

/* The module that holds the named class, stored or proposed, else the
 * given module's name. */
const char *schemaNameOf(const char *className, const d_Module &here) {
    const char *module = d_Module::moduleNameFromClassName(className);
    return module != nullptr ? module : here.name();
}

}  // namespace

/* ---- Activation ------------------------------------------------------------------------- */

int d_Module::activate_proposals(fvTrans &trans, fpiHandle<fvFDObj> &fd, fvMode mrow, int lockWait,
                                 fvIndexMode indexMode, unsigned char recursive) {
    SavedTransaction saved;
    saved.active = trans.isActive();
    if (saved.active) {
        saved.read();
    } else {
        /* The rebuild's own transaction opens the federation for update. */
        saved.noLock = fomIsLocking() == 0;
    }
    const std::string fdName = federationName(fd, saved.openMode);
    const unsigned char rec = (is_top_level() && recursive == 1) ? 1 : 0;
    asTmMutexBlock lock;
    Top_Level_Module *top = asSession::root.defaultModuleP();

    /* The settings of the restarted transaction. */
    const fvMode restartMrow = int(mrow) == kCurrentMrow ? (saved.active ? saved.mrow : fvMode(0))
                                                         : mrow;
    const int restartWait = lockWait == kCurrentTransWait
                                ? (saved.active ? saved.lockWait : int(fvcKeepLockWait))
                                : lockWait;
    const fvIndexMode restartIndex = int(indexMode) == kCurrentSensitivity
                                         ? (saved.active ? saved.indexMode : fvcIndexAtCommit)
                                         : indexMode;

    bool failed = false;
    {
        /* First phase: describe the proposals and let the back end store
         * them in its own transaction. */
        if (saved.active)
            reestablishSchemaPRecursive(fvcUpdate, rec, lock, "d_Module::activate_proposals()");
        RebuildCommit commitCaller(trans);
        if (!saved.active) commitCaller.cancel();
        asAutoCleanFdbpsClasses dropRecords(this);
        linkedLong *numbers = nullptr;
        asAutoCleanLinkedLong dropNumbers(&numbers);
        /* Destroyed before the class records: a back-end session that an
         * error left behind still points at them. */
        BackEndSessionDrop dropSession;
        pushNumber(numbers, 0, "d_Module::activate_proposals()");

        if (saved.active) {
            commitCaller.cancel();
            const int committed = trans.commit();
            /* The references belonged to the transaction just ended. */
            deleteSchemaPRecursive(rec, "d_Module::activate_proposals()");
            if (committed != 1) {
                /* Nothing was changed. A commit that the kernel ended with
                 * an abort leaves the caller a transaction all the same,
                 * with its settings (its work is lost; the kernel's error
                 * stands). */
                if (!trans.isActive()) {
                    if (saved.noLock) fvNoLock();
                    if (trans.start(restartMrow, restartWait, restartIndex) == 1) {
                        fpiHandle<fvFDObj> session;
                        session.open(nullptr, saved.openMode, 0, nullptr);
                    }
                }
                return 0;
            }
        }

        /* An error that passes while the proposals are described (a
         * proposal the preparation or the description refuses) leaves the
         * caller's transaction as it was on entry. */
        CallerRestart restartOnError(trans, saved, restartMrow, restartWait, restartIndex);
        try {
            set_fdbps_internal_end_invoked(0);
            const int kind = asSession::root.fdbpsState() == fdbps_versioning ? 2 : 4;
            fdbps_begin(fdName.c_str(), kind, saved.noLock ? 1 : 0, asSession::fdbps_error_reporter,
                        1);
            fdbps_begin_comparison_unit();
            constructFDBPSclassesRecursive(numbers, rec);
            if (fdbps_end_comparison_unit_no_sigfpe() != 1)
                EvolutionError("Internal fdbps state inconsistency").signal();
            /* A run that did not commit changed nothing. */
            if (fdbps_end(1) != 1)
                EvolutionError("The schema evolution failed - no persistent data changed").signal();
        } catch (EvolutionError &e) {
            failed = true;
            reportEvolutionFailure(static_cast<const char *>(e));
        }
        restartOnError.disarm();
        if (failed && fdbps_trans.isActive()) fdbps_trans.abort(fvHandleMode(0));
    }
    /* A failed run leaves everything as it was: nothing to rebuild. */
    if (failed && !saved.active) return 0;

    if (saved.noLock) fvNoLock();
    if (trans.start(restartMrow, restartWait, restartIndex) != 1)
        FailedToRestartTransaction("d_Module::activate_proposals()").signal();
    {
        fpiHandle<fvFDObj> session;
        if (session.open(nullptr, saved.openMode, 0, nullptr) != 1)
            FailedToReopenFD(fdName.c_str(), saved.openMode).signal();
    }
    if (failed) return 0;

    /* Second phase: install the new shapes in the metaobject tables. The
     * transaction started for it (when none was active on entry) is
     * committed at the end. */
    RebuildCommit commitRebuild(trans);
    if (saved.active) commitRebuild.cancel();
    {
        asAutoCleanDeleteAllSchemaP closeSchemas(top);
        reestablishSchemaPRecursive(fvcUpdate, rec, lock, "d_Module::activate_proposals()");
        reestablishFtiClassesRecursive(rec, lock, "d_Module::activate_proposals()");
        asAutoCleanEvolState clearProposals(this, rec);
        asAutoCleanClearFtiClasses dropClassRefs(this, rec);
        asAutoCleanFtiMemberCache dropMemberCache;
        unsigned int count = 0;
        populateClassTablesRecursive(count, rec);
        relinkRuntimeTablesRecursive(rec);
    }
    /* The back end's own transaction committed the change: a failed
     * commit here aborts the rebuild's transaction, its error stands, and
     * the result still says the change was made. */
    commitRebuild.finish();
    return 1;
}

void d_Module::constructFDBPSclassesRecursive(linkedLong *&numbers, unsigned char recursive) {
    constructFDBPSclasses(numbers);
    if (recursive == 1 && is_top_level()) {
        for (auto &m : static_cast<Top_Level_Module &>(*this).named_modules())
            m.elementP()->constructFDBPSclasses(numbers);
    }
}

void d_Module::constructFDBPSclasses(linkedLong *&numbers) {
    /* Each pass reads the list's end at every step: the first one may
     * append the dependent classes it proposes, and visits them too. */
    for (auto it = _proposals.begin(); it != _proposals.end(); ++it)
        proposeDependentClasses(*it->elementP());
    for (auto it = _proposals.begin(); it != _proposals.end(); ++it) {
        Proposed_Class &p = *it->elementP();
        checkAssocIntegrity(p);
        if (p.previous_name() != nullptr) integrateRenamedClasses(p);
    }
    for (auto it = _proposals.begin(); it != _proposals.end(); ++it)
        proposedClassToFDBPS(*it->elementP(), numbers);
}

void d_Module::proposedClassToFDBPS(const Proposed_Class &p, linkedLong *&numbers) {
    linkedLong *cell = pushNumber(numbers, p.specified_shape_number(),
                                  "d_Module::proposedClassToFDBPS()");
    internal_class *record = asSession::root.fdbpsClass(p.name(), name());
    fdbps_begin_class(record, 0, 0, 0, p.has_added_virtual_table() == 1 ? 1 : 0,
                      cell->number_address(), p.previous_name());
    for (auto b = p.base_class_list_begin(); b != p.base_class_list_end(); ++b) {
        const Proposed_Base_Class &base = *b;
        internal_class *baseRecord = asSession::root.fdbpsClass(base.name(),
                                                                schemaNameOf(base.name(), *this));
        fdbps_add_class_base(baseRecord, asSession::ODMGaccessToFdbpsAccess(base.access_kind()), 0,
                             base.previous_name());
    }
    for (auto q = p.defines_property_begin(); q != p.defines_property_end(); ++q)
        proposedAttributeToFDBPS(*q, numbers);
    fdbps_end_class();
}

void d_Module::proposedAttributeToFDBPS(const Proposed_Property &q, linkedLong *&numbers) {
    /* Dimensions of a fixed-size array member: {size, 0}. */
    unsigned long dims[2] = {q.array_size(), 0};
    const unsigned long *dimensions = q.array_size() >= 2 ? dims : nullptr;

    internal_class *other = nullptr;
    if (const char *otherName = q.otherClassName())
        other = asSession::root.fdbpsClass(otherName, schemaNameOf(otherName, *this));
    const fdbps_access_kind access = asSession::ODMGaccessToFdbpsAccess(q.access_kind());

    if (q.is_relationship_type()) {
        const Proposed_Relationship &r = static_cast<const Proposed_Relationship &>(q);
        fdbps_properties properties;
        properties.copyMode = asSession::ftiToFdbpsCopy(r.copy_mode());
        properties.versioning = asSession::ftiToFdbpsVersion(r.versioning());
        properties.lockPropagation = asSession::ftiToFdbpsLock(r.propagation());
        properties.deletePropagation = asSession::ftiToFdbpsDelete(r.propagation());
        linkedLong *cell = pushNumber(numbers, r.specified_assoc_number(),
                                      "d_Module::proposedAttributeToFDBPS()");
        const char *inverse = r.previousInverseName() != nullptr ? r.previousInverseName()
                                                                 : r.inverse_name();
        fdbps_add_class_association(r.name(), 0, access, other, r.is_inline() == 1,
                                    r.is_short() == 1, r.is_to_many() == 1, inverse,
                                    r.inverse_is_to_many() == 1, &properties,
                                    cell->number_address(), r.previous_name());
        return;
    }

    /* Defaults of the small integer types go over as 32-bit integers. */
    int32_t smallDefault = 0;
    double floatDefault = 0;
    const void *defaultValue = nullptr;
    if (q.is_basic_type()) {
        const Proposed_Basic_Attribute &b = static_cast<const Proposed_Basic_Attribute &>(q);
        if (b.defaultValueIsValid()) {
            const fvBaseType t = b.base_type();
            if (t >= 1 && t <= 5) {
                const Numeric_Value value(const_cast<void *>(b.defaultValueAddress()), t);
                smallDefault = int32_t(static_cast<long long>(value));
                defaultValue = &smallDefault;
            } else if (t == fvbFloat32) {
                /* The back end reads every float default as a double. */
                const Numeric_Value value(const_cast<void *>(b.defaultValueAddress()), t);
                floatDefault = static_cast<double>(value);
                defaultValue = &floatDefault;
            } else {
                defaultValue = b.defaultValueAddress();
            }
        }
    }
    if (q.is_varray_embedded_class_type()) {
        const Proposed_VArray_Attribute &v = static_cast<const Proposed_VArray_Attribute &>(q);
        const char *element = v.element_embedded_class_name();
        const d_Class &stored = resolve_class(element, 0);
        bool persistent;
        if (unsigned(stored) != 0) {
            persistent = stored.persistent_capable() != 0;
        } else {
            Proposed_Class &proposed = resolve_proposed_class(element);
            persistent = unsigned(proposed) != 0 && proposed.persistent_capable() != 0;
        }
        if (persistent)
            ProposeVArrayPersistentError(const_cast<Proposed_VArray_Attribute &>(v)).signal();
    }
    fdbps_add_class_member(q.name(), 0, 0, access, dimensions,
                           fdbps_collection_kind(q.collectionKind()), q.fdbps_type(), other, 0, 0,
                           0, 0, defaultValue, q.previous_name());
}

/* ---- Remote schema changes -------------------------------------------------------------- */

int d_Module::activate_remote_schema_changes(fvTrans &trans, fpiHandle<fvFDObj> &fd,
                                             unsigned int *count, unsigned char recursive) {
    const bool wasActive = trans.isActive();
    const std::string fdName = federationName(fd, fvcUpdate);
    const unsigned char rec = (is_top_level() && recursive == 1) ? 1 : 0;
    asTmMutexBlock lock;
    if (!wasActive) {
        if (trans.start(fvMode(0), fvcKeepLockWait, fvcIndexAtCommit) != 1)
            FailedToRestartTransaction("d_Module::activate_remote_schema_changes()").signal();
        fpiHandle<fvFDObj> session;
        if (session.open(nullptr, fvcUpdate, 0, nullptr) != 1) {
            /* The transaction started here is not left active. */
            RebuildCommit(trans).finish();
            FailedToReopenFD(fdName.c_str(), fvcUpdate).signal();
        }
    }
    Top_Level_Module *top = asSession::root.defaultModuleP();
    RebuildCommit commitStarted(trans);
    if (wasActive) commitStarted.cancel();
    asAutoCleanDeleteAllSchemaP closeSchemas(top);
    asAutoCleanClearFtiClasses dropClassRefs(this, rec);
    /* The classes installed or re-read here give their kernel references
     * back too. */
    asAutoCleanCloseFtiClasses closeClasses(top);

    if (count != nullptr) *count = 0;
    const bool mrow = fomIsMROW() != 0;
    if (mrow && fomIsLocking() == 0) return 0;

    /* Taking changes in only reads the schemas: where they cannot be had
     * for update (a federation open for read), they are read. */
    if (reestablishSchemaPRecursive(fvcUpdate, rec, lock,
                                    "d_Module::activate_remote_schema_changes()") != 1)
        reestablishSchemaPRecursive(fvcRead, rec, lock,
                                    "d_Module::activate_remote_schema_changes()");
    if (_schemaRef == nullptr) ModuleInitError(name()).signal();
    fpiHandle<ftiSchema> schema = _schemaRef->schema();
    if (mrow) {
        fpiHandle<fvContObj> &container = static_cast<fpiHandle<fvContObj> &>(schema);
        if (!container.isUpdated()) return 1;
        unsigned char changed = 0;
        if (container.refreshOpen(fvcRead, &changed, 1) != 1 || changed == 0) return 0;
    }

    std::list<listElementP<d_Class>> added, known;
    collectNewRemoteShapesRecursive(schema, added, known, lock, rec);
    unsigned int taken = 0;
    for (auto &c : added) {
        d_Class *cls = c.elementP();
        const d_Class &previous = cls->previous_shape();
        if (unsigned(previous) != 0) {
            cls->attachMembers(const_cast<d_Class *>(&previous), 1);
            cls->updateExternalPointers(const_cast<d_Class *>(&previous));
        } else {
            cls->attachMembers(nullptr, 1);
        }
        ++taken;
    }
    for (auto &c : known) c.elementP()->adjustNoninlineRels();
    if (count != nullptr) *count = taken;
    return 1;
}

void d_Module::collectNewRemoteShapesRecursive(fpiHandle<ftiSchema> &schema,
                                               std::list<listElementP<d_Class>> &added,
                                               std::list<listElementP<d_Class>> &known,
                                               asTmMutexBlock &lock, unsigned char recursive) {
    collectNewRemoteShapes(schema, added, known, lock);
    if (recursive == 1 && is_top_level()) {
        for (auto &m : static_cast<Top_Level_Module &>(*this).named_modules()) {
            d_Module *module = m.elementP();
            if (module->schemaRef() == nullptr) ModuleInitError(module->name()).signal();
            fpiHandle<ftiSchema> own = module->schemaRef()->schema();
            module->collectNewRemoteShapes(own, added, known, lock);
        }
    }
}

void d_Module::collectNewRemoteShapes(fpiHandle<ftiSchema> &schema,
                                      std::list<listElementP<d_Class>> &added,
                                      std::list<listElementP<d_Class>> &known,
                                      asTmMutexBlock &lock) {
    fpiItr<ftiClass> classes;
    if (schema.isNullHandle() || schema->toClasses(classes, fvcRead) != 1)
        ModuleInitError(name()).signal();
    unsigned int counter = 0;
    while (classes.next()) {
        fpiHandle<ftiClass> &h = classes;
        const unsigned shape = h->shapeNumber();
        if (_schemaNumber == 0 && shape <= 999999) continue;
        if (_schemaNumber == 0 && shape == fvcLockTypeNumber) continue;
        ftiClassRef ref;
        ref.handle() = h;
        if (ref.access(ftiAccessREAD) != 1) continue;
        unsigned char isNew = 0;
        d_Class *cls = findOrAddShape(ref, counter, isNew);
        if (cls == nullptr || h->exist_toNextState()) continue;
        if (isNew) {
            added.push_back(cls);
        } else {
            cls->reestablishFtiClass(lock);
            known.push_back(cls);
        }
    }
    classes.end();
}

}  // namespace fvas
