// The back end's C entry points, its process globals and reporters, the
// session, and the phases that one ending call runs.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fdbps_model.h"
#include "fv.h"

// ---- Process globals ------------------------------------------------------------------------

session *xsession = nullptr;
// The class that the fdbps_add_ calls describe. It is a borrowed pointer: the session frees the
// class, through its classes or its rejected list, so this is cleared whenever a session goes.
pclass *xcurrent = nullptr;
fdbps_current_class *current = nullptr;
int global_class_comparison_kind = 0;
// Set to 1 by fdbpsFatal and cleared when a session is constructed. The phases test it before
// going on, and session::end aborts the transaction when it is set.
int fdbps_fatal_errors = 0;
// One buffer shared by the formatted messages. A reporter that wants to keep the text must copy
// it, because the next message overwrites it.
char fdbps_errbuf[fdbpsErrbufSize];
fdbps_reporter fdbps_client_ereporter = nullptr;
// Guards the ending phases so that several ending calls run them once; the result of that run is
// kept beside it.
int fdbps_internal_end_invoked = 0;
int fdbps_internal_end_result = 0;
unsigned long zerocode = 0;

// Constructed after the kernel's start-up object of this unit (fv.h), and
// destroyed in the reverse order: the handle first, then the transaction,
// whose destructor aborts one still open.
fvTrans fdbps_trans;
fpiHandle<fvFDObj> fdbps_fdbH;

namespace {

void tmp_ereporter(const char *text) {
    // The first argument tells the client an error (1) from a warning (0). Without a client
    // reporter the message is dropped.
    if (fdbps_client_ereporter) fdbps_client_ereporter(1, nullptr, text);
}
void tmp_wreporter(const char *text) {
    if (fdbps_client_ereporter) fdbps_client_ereporter(0, nullptr, text);
}
void report(const char *text) { fprintf(stderr, "FVDDL: %s\n", text); }

void format(const char *fmt, va_list args) {
    // A message longer than the buffer is cut off but still ends in a zero.
    vsnprintf(fdbps_errbuf, sizeof fdbps_errbuf, fmt, args);
}

// The comparison and evolution kinds of each fdbps_begin kind.
struct KindMap {
    int comparison;
    fdbps_evolution_kind evolution;
};
// Indexed by the kind given to fdbps_begin. Kind 3, for instance, gives comparison 2 with
// evolution 1, while kind 0 gives comparison 0, which makes a session that does not update.
constexpr KindMap kKinds[] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {3, 0}};
constexpr int kKindCount = int(sizeof kKinds / sizeof kKinds[0]);

// The class entry points work on the session and the class being
// described; outside them a call is refused with an internal error and
// changes nothing (the fatal flag included).
bool inSession(const char *entry) {
    if (xsession) return true;
    snprintf(fdbps_errbuf, sizeof fdbps_errbuf, "Internal Error: %s called outside a session",
             entry);
    fdbps_ereporter(fdbps_errbuf);
    return false;
}
bool inClass(const char *entry) {
    if (!inSession(entry)) return false;
    if (xcurrent) return true;
    // Reported as a plain error, so the misplaced call is ignored and the session can still
    // succeed.
    fdbpsError("Internal Error: %s called before a class was begun", entry);
    return false;
}

// Steps 2 to 5 of fdbps_begin_class, shared with fdbps_delete_class.
void enterClass(internal_class *cls, int comparisonKind, fdbps_boole declaresVtable) {
    // The pclass is linked to its record and made current before the table is tried. Even a
    // rejected duplicate is therefore current, and the members that follow go to it and not to the
    // class already accepted.
    pclass *c = new pclass(cls, comparisonKind, declaresVtable);
    cls->pcls = c;
    xcurrent = c;
    const std::string key = cls->key();
    pclass *replaced = nullptr;
    // On a duplicate key enter() has already put the new class in the table, so the branch below
    // puts the first one back.
    if (!xsession->enter(c, &replaced)) {
        // The first class keeps its place in classes; the rejected one is
        // freed with the session, never compared or stored.
        fdbpsFatal("Internal Error: Class already in table - %s", key.c_str());
        xsession->classTable[key] = replaced;
        xsession->rejected.push_back(c);
    } else {
        xsession->classes.push_back(c);
    }
    // Only a class with a previous name takes part in the renamed table. A second entry there is
    // fatal.
    if (cls->previousName && !pclass::add_to_renamed(cls))
        fdbpsFatal("Internal Error: Class already in  the renamed table - %s", key.c_str());
    if (cls->deleted && !pclass::add_to_deleted(cls))
        fdbpsFatal("Internal Error: Class already in  the deleted table - %s", key.c_str());
}

}  // namespace

// Messages go through these three pointers, so replacing one redirects every message of its kind.
// By default errors and warnings go to the client reporter and information to standard error.
void (*fdbps_ereporter)(const char *) = tmp_ereporter;
void (*fdbps_wreporter)(const char *) = tmp_wreporter;
void (*fdbps_ireporter)(const char *) = report;

// Reports without raising the fatal flag. Use it for a follow-up message when the flag is already
// set or when the run may go on.
void fdbpsError(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    format(fmt, args);
    va_end(args);
    fdbps_ereporter(fdbps_errbuf);
}
void fdbpsFatal(const char *fmt, ...) {
    // Raised before the message is delivered, so a reporter that looks at the flag already sees
    // the failure.
    fdbps_fatal_errors = 1;
    va_list args;
    va_start(args, fmt);
    format(fmt, args);
    va_end(args);
    fdbps_ereporter(fdbps_errbuf);
}
void fdbpsWarning(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    format(fmt, args);
    va_end(args);
    fdbps_wreporter(fdbps_errbuf);
}
void fdbpsInfo(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    format(fmt, args);
    va_end(args);
    fdbps_ireporter(fdbps_errbuf);
}

// Null stays null, which lets optional names pass through. The copy comes from strdup and must be
// released with free, not delete.
char *fdbpsCopy(const char *text) { return text ? strdup(text) : nullptr; }

// ---- internal_class ---------------------------------------------------------------------

internal_class::internal_class(const char *className, const char *schema)
    : name(fdbpsCopy(className ? className : "")), schemaName(fdbpsCopy(schema ? schema : "*")) {}

internal_class::~internal_class() {
    free(name);
    free(schemaName);
    free(previousName);
}

std::string internal_class::key() const { return std::string(schemaName) + "/" + name; }

int internal_class::getClass(ftiClassRef &cls, ftiSchemaRef &schema, fdbps_boole report) {
    {
        const fpiQuietScope quiet;  // a missing schema is an answer here
        // The schema must be found first, since the class is looked up inside it. With report 0 a
        // miss just returns 0, without a message or the fatal flag.
        if (schema.find(schemaName, fvcRead) != 1) {
            if (report) fdbpsFatal("Internal Error: Could not find the schema - %s", schemaName);
            return 0;
        }
        // A renamed class is still stored under its former name, so that name is searched when
        // there is one.
        if (cls.find(previousName ? previousName : name, schema, 0, ftiAccessREAD) != 1) {
            if (report) fdbpsFatal("Internal Error: Could not find the class - %s", name);
            return 0;
        }
    }
    // These flags are only ever raised here. What the description has already set stays set when
    // the stored class lacks it.
    if (cls->testFlag(fdbpsFlagVirtualMember)) hasVirtualMember = 1;
    if (cls->testFlag(fdbpsFlagOwnVtable)) hasVtable = 1;
    if (cls->is_deleted()) deleted = 1;
    return 1;
}

// ---- session ------------------------------------------------------------------------------

session::session(const char *name, fdbps_boole upd, fdbps_boole nl, fdbps_evolution_kind kind,
                 fdbps_boole kernel, fdbps_reporter reporter)
    : fdName(fdbpsCopy(name)), update(upd), noLock(nl), kernelInitialised(kernel),
      evolutionKind(kind) {
    // The reporter is installed and the fatal flag cleared at construction, so failures of an
    // earlier run do not count against this one. Errors meant for the new session must be raised
    // after this point.
    fdbps_client_ereporter = reporter;
    fdbps_fatal_errors = 0;
}

session::~session() {
    // The records outlive the session: none may keep pointing at its
    // classes.
    for (std::vector<pclass *> *list : {&classes, &rejected})
        for (pclass *c : *list) {
            // One record can be entered twice, and its pcls then names the later class. The link
            // is cleared only where it still points at the class being deleted. Reading c->cls
            // here means a record may be freed only after its session.
            if (c->cls->pcls == c) c->cls->pcls = nullptr;
            delete c;
        }
    classes.clear();
    free(fdName);
    delete protectedClasses;
    delete verificationClasses;
}

bool session::enter(pclass *c, pclass **replaced) {
    // emplace leaves an existing entry alone. On a duplicate the old class is handed back through
    // replaced and the new one takes its place; the caller decides whether to restore the old.
    // When the key is new, replaced is not written.
    auto [at, fresh] = classTable.emplace(c->cls->key(), c);
    if (fresh) return true;
    *replaced = at->second;
    at->second = c;
    return false;
}

pclass *session::lookup(const std::string &key) const {
    // Uses find rather than the index operator, so a miss returns null and adds no empty entry.
    auto at = classTable.find(key);
    return at == classTable.end() ? nullptr : at->second;
}

int session::is_protected(unsigned classNumber) {
    // Both lists are created together in begin(), and only for a pending evolution with a change
    // summary. Without them no class counts as protected.
    if (!protectedClasses) return 0;
    for (unsigned n : *protectedClasses)
        if (n == classNumber) return 1;
    if (verificationClasses)
        for (unsigned n : *verificationClasses)
            if (n == classNumber) return 1;
    return 0;
}

// Prepares the kernel, the transaction and the federation, then the extra checks of an evolution.
// It returns no status: a failure sets the fatal flag and leaves early, and the later phases see
// the flag.
void session::begin() {
    if (!kernelInitialised) {
        if (fvInit(12, 200, 500, 1) != 1) {
            fdbpsFatal("Internal Error: Could not initialise the kernel");
            return;
        }
        // Applied only when the kernel is initialised here; a caller that did so itself keeps its
        // own locking.
        if (noLock) fvNoLock();
        kernelInitialised = 1;
    }
    // A transaction that is already active is joined. session::end then commits or aborts that
    // same transaction.
    if (!fdbps_trans.isActive()) fdbps_trans.start(fvcNoOpen, fvcKeepLockWait, fvcIndexAtCommit);
    {
        const fpiQuietScope quiet;  // a missing federation is an answer here
        // Existence is tested first, so that a missing federation gets its own message instead of
        // a general open failure.
        if (fdbps_fdbH.exist(fdName, fvcNoOpen) != 1) {
            fdbpsFatal("The Federated Database %s does not exist - run fvnewfd", fdName);
            return;
        }
    }
    if (fdbps_fdbH.open(fdName, update ? fvcUpdate : fvcRead) != 1) {
        fdbpsFatal("Cannot open the Federated Database Boot File");
        fdbpsFatal("Cannot open the Federated Database %s", fdName);
        return;
    }
    // A plain comparison needs no more. What follows concerns only schema changes still pending
    // from an earlier evolution.
    if (evolutionKind == fdbps_NO_EVOLUTION) return;
    ftiSchemaRef star;
    {
        const fpiQuietScope quiet;
        if (star.find("*", update ? fvcUpdate : fvcRead) != 1) {
            fdbpsFatal("Can not open the default schema (*)");
            return;
        }
    }
    fpiHandle<ftmSchema> master = star->toSystemSchema(fvcUpdate);
    if (master.isNullHandle()) {
        fdbpsFatal("Can not open the default schema (*)");
        return;
    }
    fpiHandle<ftmSchemaChange> summary;
    // The handle stays null when no change summary exists, and both tests below read that as
    // nothing pending.
    if (master->exist_toChangeSummary()) summary = master->toChangeSummary(fvcRead);
    if (evolutionKind == fdbps_EVOLVE_UPGRADE && !summary.isNullHandle()) {
        fdbpsFatal(
            "Cannot use -upgrade flag while there exist pending changes. Run the upgrade "
            "application before attempting to evolve your schema.");
        return;
    }
    if (evolutionKind == fdbps_EVOLVE_PENDING && !summary.isNullHandle()) {
        fpiTVArray<unsigned> *p = summary->protected_classes();
        fpiTVArray<unsigned> *v = summary->verification_classes();
        // The numbers are copied into lists the session owns, because the arrays obtained from the
        // summary are deleted below. Either array may be null, which gives an empty list.
        protectedClasses = new std::vector<unsigned>;
        verificationClasses = new std::vector<unsigned>;
        for (unsigned i = 0; p && i < p->size(); i++) protectedClasses->push_back((*p)[i]);
        for (unsigned i = 0; v && i < v->size(); i++) verificationClasses->push_back((*v)[i]);
        delete p;
        delete v;
    }
}

// Returns 1 only after a successful commit. The transaction is tested first, then the fatal flag,
// so a failed run never reaches the commit.
int session::end() {
    if (!fdbps_trans.isActive()) {
        fdbpsFatal("Internal Error: Not inside of a transaction");
        return 0;
    }
    if (fdbps_fatal_errors) {
        fdbps_trans.abort(fvcClearHandles);
        return 0;
    }
    // A commit that fails has changed nothing: the run fails with it, so
    // that the caller does not take the words written into its slots.
    if (fdbps_trans.commit() != 1) {
        fdbpsFatal("Commit Failed - no persistent data changed");
        // A failed commit may leave the transaction open, and it is aborted so that the next
        // session does not join it.
        if (fdbps_trans.isActive()) fdbps_trans.abort(fvcClearHandles);
        return 0;
    }
    return 1;
}

void session::store() {
    // Does nothing in a session that does not update or has already failed. There is no result;
    // callers test the fatal flag afterwards.
    if (fdbps_fatal_errors || !update) return;
    for (size_t i = 0; i < classes.size(); i++) {
        pclass *c = classes[i];
        // Unchanged classes and mere forwards have nothing to write, unless assocChange is 3.
        if ((c->state == fdbpsStateUnchanged || c->state == fdbpsStateForward) &&
            c->assocChange != 3)
            continue;
        c->begin();
        // A class that is unchanged apart from assocChange 3 writes only its new associations. In
        // every other case that gets here all entries are written.
        for (mbr *e : c->entries)
            if (c->assocChange != 3 || c->state != fdbpsStateUnchanged || e->isNewAssoc())
                e->store();
        c->end();
    }
}

// ---- The phases ------------------------------------------------------------------------------

namespace {

// The loops over the session's classes go by index: the lookups they make
// may append classes rebuilt from the stored schema.
void retrieveAll(session &s) {
    for (size_t i = 0; i < s.classes.size(); i++)
        if (!s.classes[i]->cls->deleted) s.classes[i]->retrieve_codes();
}

int comparisonPath(session &s) {
    bool compared = true;
    for (size_t i = 0; i < s.classes.size(); i++) {
        pclass *c = s.classes[i];
        // A class rebuilt from the stored schema has no new description to compare with it.
        if (c->fromStore) continue;
        if (!c->compare()) {
            compared = false;
            break;
        }
    }
    if (!compared || fdbps_fatal_errors) {
        fdbpsError("Comparison Phase Failed - no persistent data changed");
        compared = false;
    }
    int count = 0;
    // Counts the classes with something to write. In a session that does not update the count
    // stays 0, so such a run goes on to fetch the codes and stores nothing.
    if (compared && s.update)
        for (size_t i = 0; i < s.classes.size(); i++)
            if (s.classes[i]->state != fdbpsStateUnchanged || s.classes[i]->assocChange == 3)
                count++;
    if (!compared) {
        // nothing more: the end aborts the transaction
    } else if (count == 0) {
        fdbps_ireporter("No changes detected - no persistent data changed");
        if (!fdbps_fatal_errors) retrieveAll(s);
    } else {
        if (!fdbps_fatal_errors && s.update) {
            // Versioning spreads along unidirectional associations until a
            // pass changes no class. The list grows when a pass loads a
            // stored-only class; new entries are fromStore and skipped.
            bool changed = true;
            // Several passes are needed because a change can reach a class the pass has already
            // gone by. If A comes before B in the list and changes only because of B, pass 1 marks
            // B, pass 2 marks A and pass 3 finds nothing. A marked class is skipped from then on,
            // so the loop ends.
            while (changed && !fdbps_fatal_errors) {
                changed = false;
                for (size_t i = 0; i < s.classes.size(); i++) {
                    pclass *c = s.classes[i];
                    if (c->state == fdbpsStateChange || c->fromStore) continue;
                    c->versionUniAssocs();
                    if (c->state == fdbpsStateChange) changed = true;
                }
            }
        }
        bool forwarded = !fdbps_fatal_errors;
        if (forwarded && s.update) {
            // The forwards of all changed classes are created before anything is stored, so a
            // failure here stops the run ahead of the store phase.
            for (size_t i = 0; i < s.classes.size(); i++)
                if (s.classes[i]->state != fdbpsStateUnchanged) s.classes[i]->createForward();
            forwarded = !fdbps_fatal_errors;
        }
        if (!forwarded) {
            fdbpsError("Forwarding Phase Failed - no persistent data changed");
        } else {
            s.store();
            // store() gives no result, so the flag decides. Codes are fetched only after a store
            // that succeeded.
            if (fdbps_fatal_errors) fdbpsError("Store Phase Failed - no persistent data changed");
            else retrieveAll(s);
        }
    }
    s.end();
    // The flag is read after end(), because a failed commit raises it there and must turn the
    // result to 0.
    return compared && !fdbps_fatal_errors ? 1 : 0;
}

// Evolution kinds 1 and 2: evolve, prepare and store, each phase only when
// the one before succeeded; the renamed tables and the transaction end in
// every case.
int evolutionPath(session &s) {
    int r = s.evolve();
    if (r == 0 || fdbps_fatal_errors) {
        // Fatal rather than a plain error: evolve() can return 0 without raising the flag, and
        // end() would then commit. The later messages follow a flag that is already set.
        fdbpsFatal("Evolution Phase Failed - no persistent data changed");
    } else {
        r = s.prepare_changes();
        if (fdbps_fatal_errors) {
            fdbpsError("Evolution Prepare Failed - no persistent data changed");
        } else {
            r = s.store_changes();
            if (fdbps_fatal_errors) {
                fdbpsError("Evolution Store Phase Failed - no persistent data changed");
            } else {
                // Fetching the codes can fail as well, so the flag is tested once more before the
                // transaction ends.
                retrieveAll(s);
                if (fdbps_fatal_errors)
                    fdbpsError("Evolution Store Phase Failed - no persistent data changed");
            }
        }
    }
    pclass::remove_renamed();
    s.end();
    return r != 0 && !fdbps_fatal_errors ? 1 : 0;
}

}  // namespace

int fdbps_internal_end() {
    session *s = xsession;
    if (!s) {
        // Set by hand since no session exists. The caller gets 0 and an error, and no phase runs.
        fdbps_fatal_errors = 1;
        fdbps_ereporter("Internal Error: The session has not begun");
        return 0;
    }
    // A failure in here is not tested on the spot; it stays in the fatal flag, which makes the
    // chosen path fail and abort.
    s->begin();
    for (size_t i = 0; i < s->classes.size(); i++) {
        pclass *c = s->classes[i];
        // A class owns a virtual table only when it declares one and its leftmost base does not
        // already bring one. This needs the bases complete, so it is settled at the end and not in
        // fdbps_begin_class.
        c->cls->hasVtable = c->declaresVtable && !c->leftMostBaseClassHasVirtualTable() ? 1 : 0;
        for (mbr *e : c->entries)
            if (e->hasVirtual()) {
                c->cls->hasVirtualMember = 1;
                break;
            }
    }
    const int result = s->evolutionKind == fdbps_NO_EVOLUTION ? comparisonPath(*s)
                                                              : evolutionPath(*s);
    // Both globals are cleared after the delete, since xcurrent points into the session's classes.
    // A late fdbps_add_ call is then refused instead of reaching freed memory.
    delete s;
    xsession = nullptr;
    xcurrent = nullptr;
    return result;
}

// ---- Entry points ------------------------------------------------------------------------

extern "C" {

void fdbps_init(void) {}

void fdbps_begin(const char *fdName, int kind, fdbps_boole noLock, fdbps_reporter reporter,
                 fdbps_boole kernelInitialised) {
    // Checked before the table is indexed. An unknown kind still gets a session with no evolution,
    // so that its failure can be recorded.
    const bool known = kind >= 0 && kind < kKindCount;
    if (known) global_class_comparison_kind = kKinds[kind].comparison;
    const fdbps_evolution_kind evolution = known ? kKinds[kind].evolution : 0;
    // A session that was never ended is discarded with all its classes, and xcurrent with it.
    delete xsession;
    xcurrent = nullptr;
    xsession = new session(fdName, global_class_comparison_kind != 0, noLock, evolution,
                           kernelInitialised, reporter);
    if (!known) {
        // Must come after the construction above, which clears the fatal flag and installs the
        // reporter; raised earlier, the error would be lost.
        fdbpsFatal("Internal Error: Bad evolution kind - %d", kind);
        return;
    }
    // The renamed tables are needed only by the evolving kinds. evolutionPath removes them again.
    if (evolution != fdbps_NO_EVOLUTION && !pclass::init_renamed(evolution == fdbps_EVOLVE_UPGRADE))
        fdbpsFatal("Evolution Initialization Error - no persistent data changed");
}

void fdbps_begin_comparison_unit(void) {}

// The caller owns the record and releases it with fdbps_free_class. A null schema name is accepted
// with a notice and stands for "*".
internal_class *fdbps_get_class(const char *className, const char *schemaName) {
    internal_class *c = new internal_class(className, schemaName);
    if (!schemaName) fdbpsInfo("Passed NULL schema name for class %s", c->name);
    return c;
}

// Call this only after the session has ended: the session's classes still point at their records
// until then.
void fdbps_free_class(internal_class *cls) { delete cls; }

void fdbps_begin_class(internal_class *cls, int, int, int, fdbps_boole addsVtable,
                       unsigned long *typeNumberSlot, const char *previousName) {
    if (!inSession("fdbps_begin_class")) return;
    // A null previous name keeps the one set before. The old copy is freed first, as the record
    // owns its names.
    if (previousName) {
        free(cls->previousName);
        cls->previousName = fdbpsCopy(previousName);
    }
    // Stored as a pointer, not a value, so the slot must stay valid until the ending call has run.
    cls->typeNumberSlot = typeNumberSlot;
    enterClass(cls, global_class_comparison_kind, addsVtable);
}

void fdbps_delete_class(internal_class *cls) {
    if (!inSession("fdbps_delete_class")) return;
    enterClass(cls, 2, 1);
    cls->deleted = 1;
}

void fdbps_end_class(void) {}

void fdbps_add_class_base(internal_class *baseClass, fdbps_access_kind access,
                          fdbps_boole isVirtual, const char *previousName) {
    if (!inClass("fdbps_add_class_base")) return;
    // Virtual bases are left out silently; only ordinary ones become entries.
    if (isVirtual) return;
    // Bases, members and associations share one list, in the order in which they were described.
    xcurrent->entries.push_back(new base(baseClass, access, previousName));
}

void fdbps_add_class_member(const char *name, int, int ignoreMember, fdbps_access_kind access,
                            const unsigned long *dimensions, fdbps_collection_kind collection,
                            fdbps_type_kind type, internal_class *typeClass, int, int, int, int,
                            const void *defaultValue, const char *previousName) {
    if (!inClass("fdbps_add_class_member")) return;
    // Members marked to be ignored and collection kinds above 1 add no entry and raise no error.
    // The listed type kinds are dropped in the same way.
    if (ignoreMember || collection > 1) return;
    switch (type) {
    case 8:
    case 9:
    case 12:
    case 16:
    case 17:
    case 21:
    case 22: return;
    default: break;
    }
    unsigned long size = 1;
    // A zero ends the dimensions, and a null pointer means no array. For example {2, 3, 0} gives 6
    // elements, and null leaves the size at 1.
    for (const unsigned long *d = dimensions; d && *d; d++) size *= *d;
    member *m = new member(name, access, type, size, collection, 1, typeClass, previousName);
    if (defaultValue) {
        unsigned bytes = 0;
        // The byte count comes from the type, as the caller passes only a pointer. Types not
        // listed keep 0, and their default value is left out.
        switch (type) {
        case fdbps_INT8:
        case fdbps_UINT8: bytes = 1; break;
        case fdbps_INT16:
        case fdbps_UINT16: bytes = 2; break;
        case fdbps_INT32:
        case fdbps_UINT32: bytes = 4; break;
        case fdbps_INT64:
        case fdbps_UINT64:
        case fdbps_FLOAT64: bytes = 8; break;
        case fdbps_FLOAT32: bytes = 4; break;
        default: break;
        }
        if (bytes) {
            m->defaultValue = malloc(bytes);
            m->defaultSize = bytes;
            // A float default arrives as a double. It has to be read as 8 bytes and narrowed;
            // copying 4 bytes directly would take half of the double.
            if (type == fdbps_FLOAT32) {
                double d;
                memcpy(&d, defaultValue, sizeof d);
                const float f = float(d);
                memcpy(m->defaultValue, &f, sizeof f);
            } else {
                memcpy(m->defaultValue, defaultValue, bytes);
            }
        }
    }
    if (collection == fdbps_VARRAY_COLLECTION && m->defaultValue)
        fdbpsFatal("Could not specify a default value for the VArray member name %s.", name);
    // A plain member whose type is itself a VArray is recorded as a VArray collection, with its
    // sizes set to 0.
    if (type == fdbps_VARRAY && collection == fdbps_PLAIN) {
        m->collection = fdbps_VARRAY_COLLECTION;
        m->arraySize = 0;
        m->elementSize = 0;
    }
    // The member is added even after the fatal error above, so the description stays complete
    // while the flag stops the run.
    xcurrent->entries.push_back(m);
}

void fdbps_add_class_association(const char *name, int, fdbps_access_kind access,
                                 internal_class *otherClass, fdbps_boole isInline,
                                 fdbps_boole isShort, fdbps_boole toMany, const char *inverseName,
                                 fdbps_boole inverseToMany, const fdbps_properties *properties,
                                 unsigned long *numberSlot, const char *previousName) {
    if (!inClass("fdbps_add_class_association")) return;
    // The properties and the number slot are passed on as the caller's pointers.
    xcurrent->entries.push_back(new association(name, access, otherClass, isInline, isShort, toMany,
                                                inverseName, inverseToMany, properties, numberSlot,
                                                previousName));
}

void fdbps_add_class_rel_path(void) {}

void fdbps_end_comparison_unit(void) {
    if (fdbps_internal_end_invoked) return;
    // Set before the phases run, so an ending call made while they are running does not start them
    // again.
    fdbps_internal_end_invoked = 1;
    fdbps_internal_end_result = fdbps_internal_end();
}

int fdbps_end_comparison_unit_no_sigfpe(void) {
    // The result says whether this call ran the phases, not whether they succeeded; fdbps_end
    // returns that.
    if (fdbps_internal_end_invoked) return 0;
    fdbps_internal_end_invoked = 1;
    fdbps_internal_end_result = fdbps_internal_end();
    return 1;
}

int fdbps_end(int) {
    // Runs the phases if no earlier call did. Otherwise it returns the stored result, so repeated
    // calls agree.
    if (!fdbps_internal_end_invoked) {
        fdbps_internal_end_invoked = 1;
        fdbps_internal_end_result = fdbps_internal_end();
    }
    return fdbps_internal_end_result;
}

int get_fdbps_internal_end_invoked(void) { return fdbps_internal_end_invoked; }
// fdbps_begin does not touch this flag. To run a second session in one process, set it to 0 first,
// or the ending calls do nothing and fdbps_end returns the earlier result.
void set_fdbps_internal_end_invoked(int value) { fdbps_internal_end_invoked = value; }

}  // extern "C"
