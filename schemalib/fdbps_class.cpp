// Classes under comparison: the shared lookup, rebuilding a stored class in
// description form, opening and closing the class being written, the
// comparison with the stored shape and the spreading of versioning across
// associations, and the renamed, deleted and dependent classes.
#include <string.h>

#include <memory>

#include "fdbps_model.h"
#include "schema/fti_number.h"

namespace {

// The flags NewAssoc and NameMatch that the association comparison shares
// with the class comparison (one session per process).
int NewAssoc = 0;

// Compares the text from the last underscore on, so a suffix must start with an underscore and
// hold no other one: "Part_fvRef" ends with "_fvRef", while "Part_fvRef_x" yields "_x" and does
// not match. A name without an underscore never matches.
bool endsWith(const char *name, const char *suffix) {
    const char *last = strrchr(name, '_');
    return last && strcmp(last, suffix) == 0;
}

// Opens the class of a class number for read, with its schema.
int findByNumber(ftiClassRef &cls, unsigned classNumber) {
    if (classNumber == 0) return 0;
    const fpiQuietScope quiet;
    return cls.find(classNumber) == 1 ? 1 : 0;
}

// The class number of the description of a shape; 0 when not found.
unsigned classOfShape(unsigned shape) {
    // Shape 0 gives class number 0, which findByNumber in turn reports as not found, so the two
    // can be chained without a test in between.
    if (shape == 0) return 0;
    ftiClassRef s;
    const fpiQuietScope quiet;
    if (s.findShape(shape) != 1) return 0;
    return s->classNumber();
}

// The schema name of a stored class ("*" when it has none).
std::string schemaOf(ftiClass *c) {
    // A null handle, a null name and an empty name all become "*", so bases can compare the result
    // directly with the schemaName of a record.
    fpiHandle<ftiSchema> s = c->toSchema(fvcRead);
    if (s.isNullHandle()) return "*";
    const char *name = s->schemaName();
    return name && *name ? name : "*";
}

// A new record for a stored class, as fdbps_get_class makes one.
internal_class *recordOf(ftiClass *c) {
    // The result is a bare pointer that someone must take over: loadTMIclass hands it to
    // fdbpsKept, while dependents and bases pass it on to their caller in the list.
    fpiHandle<ftiSchema> s = c->toSchema(fvcRead);
    const char *schema = s.isNullHandle() ? nullptr : s->schemaName();
    if (schema && !*schema) schema = nullptr;
    return fdbps_get_class(c->className(), schema);
}

// A record for the class of a class number (null when not found).
internal_class *recordOfNumber(unsigned classNumber) {
    ftiClassRef c;
    if (!findByNumber(c, classNumber)) return nullptr;
    return recordOf(c.description());
}

}  // namespace

// Read by compareNonPhysical after an association failed to match a stored one: a nonzero value
// there clears NewAssoc, which turns "this association is new" into "this association differs".
int NameMatch = 0;

// ---- pclass ---------------------------------------------------------------------------------

pclass::pclass(internal_class *record, int kind, fdbps_boole vtable)
    : cls(record), comparisonKind(kind), declaresVtable(vtable) {}

// The class owns its entries but not its record; a rebuilt class has its record in rebuiltRecords,
// which must stay valid after the class is gone.
pclass::~pclass() {
    for (mbr *e : entries) delete e;
}

// Reads through the slot on every call, so a number that retrieve_codes has stored there is seen
// by later calls. Callers take 0 to mean that no particular number is asked for.
unsigned long pclass::askedTypeNumber() const {
    return cls->typeNumberSlot ? *cls->typeNumberSlot : zerocode;
}

// The kind decides what a mismatch does. Kinds 0 and 1 abort when the stored members do not fit,
// and kind 0 also aborts when the class is not stored at all; kinds 2 and 3 mark the class as
// changed instead. Kind 3 makes createForward replace the stored class, hence the other word.
const char *pclass::changeWord() const { return comparisonKind == 3 ? "Replacing" : "Versioning"; }

// Goes by the name alone and returns the first hit, so the caller must check what kind of entry it
// got. The entry still belongs to this class.
mbr *pclass::matching_BiAssoc(const char *name) {
    for (mbr *e : entries)
        if (e->memberName() && strcmp(e->memberName(), name) == 0) return e;
    return nullptr;
}

// The member type has to be tested first, because the cast to ftiBasicDesc holds only for a BASIC
// member.
int pclass::isVTABLE_PTR(ftiClassRef &stored, int i) {
    ftiMember &m = stored->member(i);
    return m.memberType() == ftiMemberBASIC &&
                   static_cast<ftiBasicDesc &>(m).baseType() == ftiTypeVTABLE_PTR
               ? 1
               : 0;
}

// An own vtable settles the question. Otherwise just the first entry is looked at, and it counts
// only when it is a base; the question is then passed on to that base.
int pclass::leftMostBaseClassHasVirtualTable() {
    if (cls->hasVtable) return 1;
    if (!entries.empty() && entries[0]->isBase())
        return static_cast<base *>(entries[0])->hasOrParentHasVirtualTable();
    return 0;
}

pclass *find_or_load_class(const char *className, const char *schemaName) {
    const std::string key = std::string(schemaName ? schemaName : "*") + "/" + className;
    if (xsession)
        if (pclass *c = xsession->lookup(key)) return c;
    pclass *c = loadTMIclass(className, schemaName);
    if (!c) return nullptr;
    if (!xsession) {
        // Only inside a session does anything own a rebuilt class.
        c->cls->pcls = nullptr;
        // The record lives on in rebuiltRecords, so its pcls must be cleared before this delete or
        // it would point at freed memory.
        delete c;
        return nullptr;
    }
    pclass *replaced = nullptr;
    // A class that the table refuses goes on the rejected list instead of the classes list, and is
    // still returned to the caller after the fatal message.
    if (!xsession->enter(c, &replaced)) {
        fdbpsFatal("Internal Error: Class already in table - %s", c->cls->key().c_str());
        xsession->rejected.push_back(c);
    } else {
        xsession->classes.push_back(c);
    }
    if (c->cls->previousName && !pclass::add_to_renamed(c))
        fdbpsFatal("Internal Error: Class already in  the renamed table - %s", key.c_str());
    if (c->cls->deleted && !pclass::add_to_deleted(c))
        fdbpsFatal("Internal Error: Class already in  the deleted table - %s", key.c_str());
    return c;
}

// ---- Rebuilding a stored class ---------------------------------------------------------------

// The records that rebuilt classes make, for themselves and for the classes
// their entries name: no caller owns them, and entries of later sessions
// may still point at them, so they live as long as the process.
static std::vector<std::unique_ptr<internal_class>> &rebuiltRecords() {
    static std::vector<std::unique_ptr<internal_class>> records;
    return records;
}

// Takes ownership, so a record may be passed here just once; a second time would delete it twice
// at exit. Null is passed through, which lets callers wrap a lookup that may have failed.
internal_class *fdbpsKept(internal_class *r) {
    if (r) rebuiltRecords().emplace_back(r);
    return r;
}

// Turns each stored member into the entry that a DDL description would have, in stored order,
// since comparePhysical depends on positions. Null means an earlier fatal error or a class or
// schema not found. A fatal error inside the loop ends it early, and the partly filled class is
// still returned, so callers have to look at fdbps_fatal_errors as well.
pclass *loadTMIclass(const char *className, const char *schemaName) {
    if (fdbps_fatal_errors) return nullptr;
    ftiSchemaRef schema;
    ftiClassRef stored;
    {
        const fpiQuietScope quiet;
        if (schema.find(schemaName ? schemaName : "*", fvcRead) != 1) return nullptr;
        if (stored.find(className, schema, 0, ftiAccessREAD) != 1) return nullptr;
    }
    internal_class *record = fdbpsKept(fdbps_get_class(className, schemaName));
    // The same flag fills both hasVtable and storedHasVtable, so a rebuilt class starts out
    // without a vtable difference from its stored shape.
    const bool ownVtable = stored->testFlag(fdbpsFlagOwnVtable) != 0;
    record->hasVtable = record->storedHasVtable = ownVtable ? 1 : 0;
    if (stored->testFlag(fdbpsFlagVirtualMember)) record->hasVirtualMember = 1;
    // Kind 2 lets a mismatch be marked rather than abort the run. The fromStore mark set next
    // makes versionBiAssocs give this class the forward state and stops the spreading there.
    pclass *c = new pclass(record, 2, ownVtable ? 1 : 0);
    c->fromStore = 1;
    record->pcls = c;

    const int count = int(stored->memberCount());
    for (int i = 0; i < count && !fdbps_fatal_errors; i++) {
        ftiMember &m = stored->member(i);
        const char *name = m.memberName();
        const fdbps_access_kind access = mapFromFervVisibility(m.visibility());
        // A stored array size of 0 becomes 1 and other sizes stay as they are: 0 gives 1, 5 gives
        // 5.
        auto sizeOr1 = [](unsigned n) { return n ? n : 1u; };
        mbr *entry = nullptr;
        switch (m.memberType()) {
        case ftiMemberBASIC: {
            auto &b = static_cast<ftiBasicDesc &>(m);
            // The break leaves entry null, so nothing is added. The vtable pointer must stay out
            // of the entries because storedPhysical also passes over it on the stored side; an
            // entry for it would shift the positions in comparePhysical.
            if (b.baseType() == ftiTypeVTABLE_PTR) break;
            member *e = new member(name, access, mapFromFervBaseType(b.baseType()),
                                   sizeOr1(b.arraySize()), 0, 0, nullptr, nullptr);
            // The constructor call above has already passed the size through sizeOr1, so the sizes
            // are put back to 0 here for a collection.
            if (e->type == fdbps_VARRAY) {
                e->collection = 1;
                e->arraySize = 0;
                e->elementSize = 0;
            }
            entry = e;
            break;
        }
        case ftiMemberOID: {
            auto &o = static_cast<ftiOidDesc &>(m);
            // A referenced class that is not found leaves a null target without any error, here
            // and for arrays of references, while a missing embedded class is fatal. Code that
            // follows otherClass therefore has to test it.
            entry = new member(name, access, o.isShortOid() ? fdbps_SHORT_REF : fdbps_REF,
                               sizeOr1(o.arraySize()), 0, 0,
                               fdbpsKept(recordOfNumber(o.referencedClass())), nullptr);
            break;
        }
        case ftiMemberEMBEDDED: {
            auto &d = static_cast<ftiEmbeddedDesc &>(m);
            // An embedded member names a shape, so two lookups are needed: shape number to class
            // number, then class number to record. A failure in either one ends up as null here.
            internal_class *target = fdbpsKept(recordOfNumber(classOfShape(d.embeddedShape())));
            if (!target) {
                fdbpsFatal("Internal Error: Could not find the embedded class");
                break;
            }
            // A stored fvId or fvShortId is a reference in its embedded form, so it is rebuilt as
            // a reference to fvObj and not as an embedded member. This test comes before the one
            // for a base class.
            if (strcmp(target->name, "fvId") == 0 || strcmp(target->name, "fvShortId") == 0) {
                const bool isShort = strcmp(target->name, "fvShortId") == 0;
                entry = new member(name, access, isShort ? fdbps_SHORT_REF : fdbps_REF,
                                   sizeOr1(d.arraySize()), 0, 0,
                                   fdbpsKept(fdbps_get_class("fvObj", "*")), nullptr);
            } else if (d.isSuperClass()) {
                entry = new base(target, access, nullptr);
            } else {
                entry = new member(name, access, fdbps_EMBEDDED, sizeOr1(d.arraySize()), 0, 0,
                                   target, nullptr);
            }
            break;
        }
        case ftiMemberVARRAY_BASIC: {
            auto &v = static_cast<ftiVArrayBasicDesc &>(m);
            if (v.elementType() == ftiTypeVTABLE_PTR) {
                fdbpsFatal("Internal Error: Found an fvVArray of VTABLE_PTR");
                break;
            }
            entry = new member(name, access, mapFromFervBaseType(v.elementType()),
                               v.varrayArraySize(), 1, v.elementArraySize(), nullptr, nullptr);
            break;
        }
        case ftiMemberVARRAY_STRUCT: {
            auto &v = static_cast<ftiVArrayStructDesc &>(m);
            internal_class *target = fdbpsKept(recordOfNumber(v.elementClass()));
            if (!target) {
                fdbpsFatal("Internal Error: Could not find the embedded class");
                break;
            }
            entry = new member(name, access, fdbps_EMBEDDED, v.varrayArraySize(), 1, 0, target,
                               nullptr);
            break;
        }
        case ftiMemberVARRAY_OID: {
            auto &v = static_cast<ftiVArrayOidDesc &>(m);
            entry = new member(name, access, v.isShortOid() ? fdbps_SHORT_REF : fdbps_REF, 1, 1, 0,
                               fdbpsKept(recordOfNumber(v.referencedClass())), nullptr);
            break;
        }
        case ftiMemberUNI_ASSOC:
        case ftiMemberBI_ASSOC: {
            auto &a = static_cast<ftiAssocDesc &>(m);
            internal_class *other = fdbpsKept(recordOfNumber(a.otherClass()));
            if (!other) {
                fdbpsFatal("Internal Error: Could not find the other associated class");
                break;
            }
            fdbps_properties p;
            mapFromFervProperties(&p, a.copyMode(), a.versioning(), a.propagation(), a.inhibit());
            std::string inverse;
            fdbps_boole inverseToMany = 0;
            if (m.memberType() == ftiMemberBI_ASSOC) {
                // The store gives the inverse as a member index in the other class, so that class
                // has to be opened to turn the index into a name. A one-way association passes a
                // null inverse instead of a name.
                auto &bi = static_cast<ftiBiAssocDesc &>(m);
                inverseToMany = bi.otherToMany();
                ftiClassRef o;
                if (findByNumber(o, a.otherClass()))
                    inverse = o->member(bi.otherMember()).memberName();
            }
            // The rebuilt association has a number word of its own, holding 0.
            static std::vector<std::unique_ptr<unsigned long>> words;
            // Each word is allocated on its own because the association keeps its address; words
            // held directly in the vector would move when it grows.
            words.emplace_back(new unsigned long(0));
            entry = new association(name, access, other, mapFromFervInline(a.inlineMode()),
                                    mapFromFervShort(a.inlineMode()), a.toMany(),
                                    m.memberType() == ftiMemberBI_ASSOC ? inverse.c_str() : nullptr,
                                    inverseToMany, &p, words.back().get(), nullptr);
            break;
        }
        default: break;
        }
        if (entry) c->entries.push_back(entry);
    }
    return c;
}

// ---- Writing a class ---------------------------------------------------------------------------

void pclass::createForward() {
    // Makes sure that the schema and a class to refer to exist before the class itself is written.
    // A class that is found is kept, replaced or saved, depending on its kind and state; one that
    // is not found is created under the asked number, or 0 when none is asked for.
    if (fdbps_fatal_errors) return;
    ftiSchemaRef schema;
    {
        const fpiQuietScope quiet;
        // The schema is created only when the lookup fails, and it is fatal only when both
        // attempts fail.
        if (schema.find(cls->schemaName, fvcUpdate) != 1 && schema.create(cls->schemaName) != 1) {
            fdbpsFatal("Internal Error: Could not create the schema - %s", cls->schemaName);
            return;
        }
    }
    const unsigned long n = askedTypeNumber();
    ftiClassRef found;
    int have;
    {
        const fpiQuietScope quiet;
        // An asked number takes precedence over the name: with a number the class is looked up by
        // that number, and without one by its name.
        have = n == 0 ? found.find(cls->name, schema, 0, ftiAccessUPDATE)
                      : found.find(unsigned(n), schema, ftiAccessUPDATE);
    }
    if (have == 1) {
        // An undefined class already serves as a forward declaration, so nothing is written. With
        // storedForward set, versionUniAssocs and internal_class::compare do not count the changed
        // state of this class as a real change.
        if (found->isUndefined()) {
            storedForward = 1;
            return;
        }
        if (comparisonKind == 3) {
            if (found.replace() != 1)
                fdbpsFatal("Internal Error: Could not replace class %s/%s", cls->schemaName,
                           cls->name);
            return;
        }
        // In a named schema an existing class is left alone unless it is being versioned. In
        // schema "*" it is saved whatever its state.
        if (strcmp(cls->schemaName, "*") != 0 && state != fdbpsStateChange) return;
        if (found.save() != 1) {
            fdbpsFatal("Internal Error: Could not ftiClassRef::save the class");
            return;
        }
    }
    ftiClassRef made;
    if (made.create(cls->name, schema, unsigned(n), 1) != 1 || made.save() != 1)
        fdbpsFatal("Internal Error: Could not create/version the class for forwarding - %s",
                   cls->name);
}

// Opens the stored class for update and keeps it in current until end. A second call without end
// drops the earlier one unsaved. After a failed lookup current still exists, so end must run to
// free it.
void pclass::begin() {
    if (fdbps_fatal_errors) return;
    delete current;
    current = new fdbps_current_class;
    current->record = cls;
    const fpiQuietScope quiet;
    if (current->schema.find(cls->schemaName, fvcRead) != 1) {
        fdbpsFatal("Internal Error: Could not find the schema - %s", cls->schemaName);
        return;
    }
    // A renamed class is still stored under its old name at this point, so the previous name is
    // used for the lookup when there is one.
    if (current->cls.find(cls->previousName ? cls->previousName : cls->name, current->schema, 0,
                          ftiAccessUPDATE) != 1)
        fdbpsFatal("Internal Error: Could not update the class - %s", cls->name);
}

// Writes only when no fatal error has occurred and begin did open the class, but frees current in
// either case. Without a begin before it, the call does nothing.
void pclass::end() {
    if (!current) return;
    if (!fdbps_fatal_errors && !current->cls.handle().isNullHandle()) {
        ftiClass *c = current->cls.description();
        if (cls->hasVirtualMember) c->setFlag(fdbpsFlagVirtualMember);
        // Without evolution the flag follows hasVtable. In the other case, which also applies when
        // there is no session, vtableChange decides. No branch clears the flag, so one that is
        // already set on the description stays set.
        if (xsession && xsession->evolutionKind == fdbps_NO_EVOLUTION) {
            if (cls->hasVtable) c->setFlag(fdbpsFlagOwnVtable);
        } else if (vtableChange == 0 ||
                   ((vtableChange == 2 || vtableChange == 3) && cls->hasVtable == 1)) {
            c->setFlag(fdbpsFlagOwnVtable);
        }
        // The stored class has no auxiliary flag: it reads 0.
        if (strcmp(cls->name, "fvAbstractObj") == 0) c->setUndefined(0);
        else if (c->isUndefined() && c->classType() != ftiClassBASIC &&
                 c->classType() != ftiClassCONTAINER)
            c->setUndefined(0);
        // The save comes after the flags and the undefined mark so that it covers them.
        if (current->cls.save() != 1)
            fdbpsFatal("Internal Error: Could not ftiClassRef::save the class");
    }
    delete current;
    current = nullptr;
}

// Copies the numbers of the stored class into the slots of the description. The type slot is
// overwritten each time, whereas an association slot is filled only while it holds 0, so a code
// that is already there is kept. Added associations are passed over.
void pclass::retrieve_codes() {
    ftiClassRef stored;
    ftiSchemaRef schema;
    if (!cls->getClass(stored, schema, 1)) return;
    if (cls->typeNumberSlot) *cls->typeNumberSlot = stored->shapeNumber();
    for (mbr *e : entries) {
        if (!e->isAssoc()) continue;
        auto *a = static_cast<association *>(e);
        if (a->is_added() || !a->numberSlot || *a->numberSlot != 0) continue;
        a->set_code(a->get_code(stored));
    }
}

// ---- Comparing with the stored shape ----------------------------------------------------------

int pclass::compare() {
    // The return value says whether to go on: 0 after a fatal error, 1 otherwise. The outcome
    // itself is left in state, which becomes new for a class that is not stored and changed when
    // the comparison finds a difference.
    if (fdbps_fatal_errors) return 0;
    if (state == fdbpsStateChange) return 1;
    ftiClassRef stored;
    ftiSchemaRef schema;
    if (!cls->getClass(stored, schema, 0)) {
        if (comparisonKind == 0) {
            fdbpsFatal("Aborting - attempt to add class %s/%s", cls->schemaName, cls->name);
            return 0;
        }
        const unsigned long n = askedTypeNumber();
        ftiClassRef byNumber;
        // A new class may not take a number that already belongs to a stored class, whatever name
        // that class has.
        if (n != 0 && findByNumber(byNumber, unsigned(n))) {
            fdbpsFatal("Aborting - attempt to add class %s/%s with an existing type number (%d)",
                       cls->schemaName, cls->name, int(n));
            return 0;
        }
        state = fdbpsStateNew;
        return 1;
    }
    return compare(stored, 2);
}

// With how 2 a difference is reported and changes state; with another value it just sets differs,
// so that internal_class::compare can ask about a shape without versioning the class. A return of
// 0 means a fatal error and not a difference, so callers must look at state or differs for the
// result.
int pclass::compare(ftiClassRef &stored, int how) {
    if (fdbps_fatal_errors) return 0;
    if (state == fdbpsStateChange) return 1;
    if (stored->isUndefined()) {
        // A forward declaration has no shape to compare with, so it counts as a difference at
        // once.
        storedForward = 1;
        if (how == 2) state = fdbpsStateChange;
        else differs = 1;
        return 1;
    }
    // Reference classes are accepted without looking at members; internal_class::compare matches
    // their names with fvId and fvShortId.
    if (endsWith(cls->name, "_fvRef") || endsWith(cls->name, "_fvShortRef")) return 1;
    if (!comparePhysical(stored, how)) return 0;
    // Once the class is marked as changed, its dynamic associations need no comparison, because it
    // will be versioned anyway.
    if (state != fdbpsStateChange && !compareNonPhysical(stored, how)) return 0;
    const unsigned long n = askedTypeNumber();
    if (n != 0) {
        ftiClassRef byNumber;
        // A changed class needs an unused number, while an unchanged one must already have the
        // asked number. Asking for 120 when the stored class has 118 marks an unchanged class as
        // changed; asking for 120 on a changed class aborts when some class already has 120.
        if (state == fdbpsStateChange && findByNumber(byNumber, unsigned(n))) {
            fdbpsFatal("Aborting - attempt to add class %s/%s with an existing type number (%d)",
                       cls->schemaName, cls->name, int(n));
            return 0;
        }
        if (state == fdbpsStateUnchanged && stored->classNumber() != n) {
            fdbpsInfo("%s class %s/%s due to new type number (%d)", changeWord(), cls->schemaName,
                      cls->name, int(n));
            if (how == 2) state = fdbpsStateChange;
            else differs = 1;
        }
    }
    const int storedVtable = stored->testFlag(fdbpsFlagOwnVtable) ? 1 : 0;
    if (state != fdbpsStateChange && cls->hasVtable != storedVtable) {
        if (how == 2) {
            fdbpsInfo("%s class %s/%s due to loss or gain of a vtable", changeWord(),
                      cls->schemaName, cls->name);
            state = fdbpsStateChange;
        } else {
            differs = 1;
        }
    }
    // Spreading waits until here because each check above can still change state.
    if (state == fdbpsStateChange) versionBiAssocs();
    return 1;
}

namespace {

bool storedPhysical(pclass &c, ftiClassRef &stored, int j) {
    return stored->member(j).isPhysical() && !c.isVTABLE_PTR(stored, j);
}

}  // namespace

// Walks the entries and the stored members side by side, with j as the stored position. Take
// stored members vtable, a, a dynamic association and b, with entries a, the association and b:
// the vtable is skipped, a matches at 1, the association moves j from 2 to 3, and b matches at 3.
// Without the entry b, position 3 stays unaccounted and is found by the last loop.
int pclass::comparePhysical(ftiClassRef &stored, int how) {
    if (fdbps_fatal_errors) return 0;
    const int m = int(stored->memberCount());
    std::vector<char> accounted(size_t(m), 0);
    int j = 0;
    enum { None, TooMany, Differ } fault = None;
    for (mbr *e : entries) {
        if (e->isPhysical()) {
            while (j < m && !storedPhysical(*this, stored, j)) accounted[size_t(j++)] = 1;
            if (j >= m) {
                fault = TooMany;
                break;
            }
            if (!e->compare(stored, j)) {
                // An entry also returns 0 when its own comparison hit a fatal error, so that case
                // is told apart before the result is taken as a difference.
                if (fdbps_fatal_errors) return 0;
                fault = Differ;
                break;
            }
            accounted[size_t(j++)] = 1;
        } else if (j < m) {
            accounted[size_t(j)] = 1;
            if (!storedPhysical(*this, stored, j)) j++;
        } else {
            j++;
        }
    }
    if (fault != None) {
        const bool many = fault == TooMany;
        if (comparisonKind == 0 || comparisonKind == 1) {
            if (many)
                fdbpsFatal(
                    "Aborting - compare failed for class %s/%s - mismatch of data members - too many non 'dynamic association' data members in the DDL file version of the class",
                    cls->schemaName, cls->name);
            else
                fdbpsFatal(
                    "Aborting - compare failed for class %s/%s - mismatch of data members - members at the same position differ",
                    cls->schemaName, cls->name);
            return 0;
        }
        if (how == 2) {
            if (many)
                fdbpsInfo(
                    "%s - compare failed for class %s/%s - mismatch of data members - too many non 'dynamic association' data members in the DDL file version of the class",
                    changeWord(), cls->schemaName, cls->name);
            else
                fdbpsInfo(
                    "%s - compare failed for class %s/%s - mismatch of data members - members at same position differ",
                    changeWord(), cls->schemaName, cls->name);
            state = fdbpsStateChange;
        } else {
            differs = 1;
        }
        return 1;
    }
    // Reached only when all physical entries found their partner. A physical stored member that is
    // still unaccounted is missing from the DDL file, and each one gets its own report.
    for (int k = 0; k < m; k++) {
        if (accounted[size_t(k)] || !storedPhysical(*this, stored, k)) continue;
        if (comparisonKind == 0 || comparisonKind == 1) {
            fdbpsFatal(
                "Aborting - compare failed for class %s/%s - mismatch of data members - too few non 'dynamic association' data members in the DDL file version of the class",
                cls->schemaName, cls->name);
            return 0;
        }
        if (how == 2) {
            fdbpsInfo(
                "%s - compare failed for class %s/%s - mismatch of data members - too few non 'dynamic association' data members in DDL file version of the class",
                changeWord(), cls->schemaName, cls->name);
            state = fdbpsStateChange;
        } else {
            differs = 1;
        }
    }
    return 1;
}

// Matches dynamic associations regardless of position, in two passes: first each association entry
// looks for a stored partner, then the stored associations that nobody matched are treated as
// missing.
int pclass::compareNonPhysical(ftiClassRef &stored, int how) {
    if (fdbps_fatal_errors) return 0;
    const int m = int(stored->memberCount());
    std::vector<char> matched(size_t(m), 0);
    for (mbr *e : entries) {
        if (e->isPhysical() || !e->isAssoc()) continue;
        // Assumes a new association until a failed comparison leaves NameMatch set. After the
        // loop, 1 means that no stored association matched in name, and 0 with nothing found means
        // that one did but differs in its properties.
        NewAssoc = 1;
        bool found = false;
        for (int j = 0; j < m; j++) {
            const int kind = stored->memberType(j);
            if (kind != ftiMemberUNI_ASSOC && kind != ftiMemberBI_ASSOC) continue;
            if (e->compare(stored, j)) {
                matched[size_t(j)] = 1;
                NewAssoc = 0;
                found = true;
                break;
            }
            if (NameMatch) NewAssoc = 0;
        }
        if (fdbps_fatal_errors) return 0;
        if (found) continue;
        // A differing association aborts under kinds 0 and 1, while a new one goes on to be added
        // even under these kinds.
        if ((comparisonKind == 0 || comparisonKind == 1) && !NewAssoc) {
            fdbpsFatal(
                "Aborting - compare failed for class %s/%s - mismatch of dynamic association members (new member [%s] in DDL file)",
                cls->schemaName, cls->name, e->memberName());
            return 0;
        }
        // When the caller only asks for equality, one unmatched association is enough, and the
        // entry must not be marked as added.
        if (how != 2) {
            differs = 1;
            return 1;
        }
        if (!NewAssoc) {
            fdbpsInfo(
                "%s - compare failed for class %s/%s - mismatch of dynamic association members (new member [%s] in DDL file)",
                changeWord(), cls->schemaName, cls->name, e->memberName());
            state = fdbpsStateChange;
            return 1;
        }
        fdbpsInfo("Adding association to class %s/%s (new member [%s] in DDL file)",
                  cls->schemaName, cls->name, e->memberName());
        e->setNewAssoc();
        // Adding an association leaves state alone, so the class is extended and not versioned.
        // The value 3 records an addition; 1 is set below for a missing association.
        assocChange = 3;
        NewAssoc = 0;
    }
    for (int j = 0; j < m; j++) {
        const int kind = stored->memberType(j);
        if (matched[size_t(j)] || (kind != ftiMemberUNI_ASSOC && kind != ftiMemberBI_ASSOC))
            continue;
        ftiMember &sm = stored->member(j);
        // Inline associations are left out, so only a dynamic one can be reported as missing in
        // this pass.
        if (mapFromFervInline(static_cast<ftiAssocDesc &>(sm).inlineMode())) continue;
        const char *name = sm.memberName();
        if (comparisonKind == 2 || comparisonKind == 3) {
            if (how == 2) {
                fdbpsInfo("%s class %s/%s - missing association [%s] in DDL file", changeWord(),
                          cls->schemaName, cls->name, name);
                state = fdbpsStateChange;
            } else {
                differs = 1;
            }
            assocChange = 1;
            return 1;
        }
        fdbpsFatal(
            "Aborting - attempt to version class %s/%s - missing association [%s] in DDL file",
            cls->schemaName, cls->name, name);
        assocChange = 1;
        return 0;
    }
    return 1;
}

// Marks the classes at the other end of two-way associations. State is set before the recursion,
// and marked classes are skipped, so a cycle ends: A marks B, and B then finds A already changed.
// A class rebuilt from the store gets the forward state and spreads no further. Replacing does not
// spread at all.
void pclass::versionBiAssocs() {
    if (comparisonKind == 3) return;
    for (size_t i = 0; i < entries.size(); i++) {
        mbr *e = entries[i];
        if (!e->isAssoc()) continue;
        auto *a = static_cast<association *>(e);
        if (!a->inverseName || !a->otherClass) continue;
        pclass *other = find_or_load_class(a->otherClass->name, a->otherClass->schemaName);
        if (!other) continue;
        if (other->state == fdbpsStateChange || other->state == fdbpsStateForward) continue;
        if (!other->fromStore) {
            other->state = fdbpsStateChange;
            other->versionBiAssocs();
        } else {
            other->state = fdbpsStateForward;
        }
    }
}

void pclass::versionUniAssocs() {
    // Works against the direction of versionBiAssocs: this class changes because a class it points
    // to one way has changed. A single call sees the states as they are at that moment, so a
    // target that changes later goes unnoticed until the next call.
    if (fromStore || state == fdbpsStateChange || state == fdbpsStateForward || comparisonKind == 3)
        return;
    for (size_t i = 0; i < entries.size(); i++) {
        mbr *e = entries[i];
        if (!e->isAssoc()) continue;
        auto *a = static_cast<association *>(e);
        if (a->inverseName || !a->otherClass) continue;
        pclass *other = find_or_load_class(a->otherClass->name, a->otherClass->schemaName);
        if (!other) continue;
        // A target that is stored only as a forward declaration has the changed state too, but
        // gives no reason to version the classes that point to it.
        if (other->state == fdbpsStateChange && !other->storedForward) {
            state = fdbpsStateChange;
            versionBiAssocs();
            return;
        }
    }
}

// Tells whether this record and a stored class are the same, first by name, then by schema and,
// when full is 1, by shape as well. The result is 1 or 0, and a class that is being versioned
// equals no stored class.
int internal_class::compare(ftiClassRef &stored, int full) {
    pclass *c = pcls ? pcls : find_or_load_class(name, schemaName);
    // A class neither in the session nor stored is not the same as any
    // stored class.
    if (!c) return 0;
    if (c->state == fdbpsStateChange && !c->storedForward) return 0;
    const char *storedName = stored->className();
    if (strcmp(name, storedName) != 0) {
        // A stored name of "FV__" followed by a digit from 1 to 9, such as "FV__12", is accepted
        // for any record name, and the schema and shape decide instead. The length test comes
        // first so that position 4 exists.
        const bool generated = strlen(storedName) >= 5 && strncmp(storedName, "FV__", 4) == 0 &&
                               storedName[4] >= '1' && storedName[4] <= '9';
        if (!generated) {
            // An array class goes on to the schema test despite its different name. The two
            // reference forms are decided right here by the stored name, without looking at the
            // schema.
            if (endsWith(name, "_fvVArray")) {
            } else if (endsWith(name, "_fvRef")) {
                return strcmp(storedName, "fvId") == 0 ? 1 : 0;
            } else if (endsWith(name, "_fvShortRef")) {
                return strcmp(storedName, "fvShortId") == 0 ? 1 : 0;
            } else {
                return 0;
            }
        }
    }
    ftiSchemaRef schema;
    {
        const fpiQuietScope quiet;
        if (schema.find(stored->classNumber(), fvcRead) != 1) return 0;
    }
    const char *storedSchema = schema->schemaName();
    if (!storedSchema || !*storedSchema) storedSchema = "*";
    if (strcmp(storedSchema, schemaName) != 0) return 0;
    if (full != 1) return 1;
    if (!c->compare(stored, 1)) return 0;
    if (c->differs) {
        // The mark is reset once it has been read, or the next comparison of this class would
        // report a difference it did not find.
        c->differs = 0;
        return 0;
    }
    return 1;
}

// ---- Renamed, deleted and validated classes ----------------------------------------------

namespace {

// The map serves the lookups, and order keeps the sequence of insertion for callers that list the
// contents.
template <class V> struct Table {
    std::unordered_map<std::string, V> map;
    std::vector<V> order;
    // False when the key was there: the value is replaced, as the
    // platform's table does.
    bool insert(const std::string &key, V value) {
        auto [at, fresh] = map.emplace(key, value);
        if (!fresh) {
            // The old value is located in order by comparing with at->second, so the map entry
            // must be overwritten after this loop. The new value takes the old one's place in the
            // sequence.
            for (V &v : order)
                if (v == at->second) v = value;
            at->second = value;
            return false;
        }
        order.push_back(value);
        return true;
    }
    // A missing key gives V(), which is null for the pointer types used here.
    V find(const std::string &key) const {
        auto at = map.find(key);
        return at == map.end() ? V() : at->second;
    }
};

// Both tables lead to the same class: renamed by the previous name, renamedNew by the present one.
// They are null outside init_renamed and remove_renamed; registering then counts as success, and
// lookups find nothing.
std::unique_ptr<Table<pclass *>> renamed, renamedNew;
std::unique_ptr<Table<internal_class *>> deletedTable, validatedTable;

std::string keyOf(const char *schema, const char *name) {
    return std::string(schema ? schema : "*") + "/" + (name ? name : "");
}

}  // namespace

// Starts with empty tables, dropping what an earlier call collected. The validated table is
// touched only when validate is 1.
int pclass::init_renamed(fdbps_boole validate) {
    renamed.reset(new Table<pclass *>);
    renamedNew.reset(new Table<pclass *>);
    deletedTable.reset(new Table<internal_class *>);
    if (validate == 1) validatedTable.reset(new Table<internal_class *>);
    return 1;
}

void pclass::remove_renamed() {
    renamed.reset();
    renamedNew.reset();
    deletedTable.reset();
    validatedTable.reset();
}

int pclass::add_to_renamed(internal_class *record) {
    if (!renamed) return 1;
    if (!renamed->insert(keyOf(record->schemaName, record->previousName), record->pcls)) return 0;
    return renamedNew->insert(keyOf(record->schemaName, record->name), record->pcls) ? 1 : 0;
}

int pclass::add_to_deleted(internal_class *record) {
    if (!deletedTable) return 1;
    // A class that is both renamed and deleted is entered under its previous name, so
    // has_been_deleted has to be asked with that one.
    const char *name = record->previousName ? record->previousName : record->name;
    return deletedTable->insert(keyOf(record->schemaName, name), record) ? 1 : 0;
}

int pclass::has_been_deleted(const char *name, const char *schema) {
    return deletedTable && deletedTable->find(keyOf(schema, name)) ? 1 : 0;
}

pclass *pclass::has_been_renamed(const char *name, const char *schema) {
    return renamed ? renamed->find(keyOf(schema, name)) : nullptr;
}

pclass *pclass::is_renamed_as(const char *name, const char *schema) {
    return renamedNew ? renamedNew->find(keyOf(schema, name)) : nullptr;
}

bool pclass::add_to_validated(internal_class *record) {
    if (!validatedTable) return true;
    return validatedTable->insert(keyOf(record->name, record->schemaName), record);
}

// Separates "no validation under way" from "nothing validated yet", as validatedClasses returns an
// empty list for both.
bool pclass::validatedExists() { return validatedTable != nullptr; }

std::vector<internal_class *> pclass::validatedClasses() {
    return validatedTable ? validatedTable->order : std::vector<internal_class *>();
}

std::vector<internal_class *> pclass::deletedClasses() {
    return deletedTable ? deletedTable->order : std::vector<internal_class *>();
}

// ---- Dependent classes ------------------------------------------------------------------------

namespace {

enum class Dependents { Referencing, Embedding };

// Appends a new record for each dependent class and leaves what was already in the list. No
// dependents is a success with nothing added; 0 comes after a fatal message, before anything has
// been appended.
int dependents(internal_class *record, Dependents which, std::vector<internal_class *> &list) {
    ftiClassRef stored;
    ftiSchemaRef schema;
    if (!record->getClass(stored, schema, 1)) {
        fdbpsFatal("Internal Error: Cannot retrieve schema of class %s/%s", record->schemaName,
                   record->name);
        return 0;
    }
    ftiClass *c = stored.description();
    const bool any = which == Dependents::Referencing ? c->exist_toReferencedIn() != 0
                                                      : c->exist_toEmbeddingClasses() != 0;
    if (!any) return 1;
    fpiItr<ftiClass> it;
    const int opened = which == Dependents::Referencing ? c->toReferencedIn(it, fvcRead)
                                                        : c->toEmbeddingClasses(it, fvcRead);
    if (opened != 1) {
        fdbpsFatal(
            which == Dependents::Referencing
                ? "Internal Error: Cannot retrieve schema of class %s/%s (referenced classes)"
                : "Internal Error: Cannot retrieve schema of class %s/%s (derived classes)",
            record->schemaName, record->name);
        return 0;
    }
    while (it.next()) list.push_back(recordOf(*static_cast<fpiHandle<ftiClass> &>(it)));
    return 1;
}

}  // namespace

int referencing_classes(internal_class *cls, std::vector<internal_class *> &list) {
    return dependents(cls, Dependents::Referencing, list);
}

int pclass::referencing_classes(std::vector<internal_class *> &list) {
    return dependents(cls, Dependents::Referencing, list);
}

int pclass::derived(std::vector<internal_class *> &list) {
    return dependents(cls, Dependents::Embedding, list);
}

// Breadth-first walk that uses the list itself as its queue, beginning with the class itself. If D
// has bases B and C, which both derive from A, the list becomes D, B, C, A, A with parents -1, 0,
// 0, 1, 2. Entries already in the list stay in front, and after a failure the ones found so far
// remain.
int pclass::bases(std::vector<internal_class *> &list) {
    const size_t first = list.size();
    list.push_back(cls);
    // Each element carries the path of elements that led to it, so that a
    // class already on its own path (a damaged schema's cycle) stops the
    // walk there; a base reached along two paths is still listed twice.
    std::vector<size_t> parent{size_t(-1)};
    for (size_t i = first; i < list.size(); i++) {
        ftiClassRef stored;
        ftiSchemaRef schema;
        if (!list[i]->getClass(stored, schema, 1)) {
            fdbpsFatal("Internal Error: Cannot retrieve schema of class %s/%s", cls->schemaName,
                       cls->name);
            return 0;
        }
        if (!stored->exist_toSuperClasses()) continue;
        fpiItr<ftiClass> it;
        if (stored->toSuperClasses(it, fvcRead) != 1) {
            fdbpsFatal("Internal Error: Cannot retrieve schema of class %s/%s(subclasses)",
                       cls->schemaName, cls->name);
            return 0;
        }
        while (it.next()) {
            ftiClass *b = *static_cast<fpiHandle<ftiClass> &>(it);
            // Other class types and fvObj are neither listed nor followed further up.
            if (b->classType() != ftiClassBASIC && b->classType() != ftiClassCONTAINER) continue;
            if (strcmp(b->className(), "fvObj") == 0) continue;
            const std::string bSchema = schemaOf(b);
            bool onPath = false;
            // Climbs from the current element to the starting class. Parents are positions in the
            // whole list, whereas parent itself starts at first, hence the subtraction.
            for (size_t k = i; k != size_t(-1); k = parent[k - first])
                if (strcmp(list[k]->name, b->className()) == 0 && bSchema == list[k]->schemaName)
                    onPath = true;
            if (onPath) continue;
            list.push_back(recordOf(b));
            parent.push_back(i);
        }
    }
    return 1;
}

// Returns the member ID of the base part when baseName is a direct base, and 0 when it is not or
// on an error. Bases of bases are not searched, and the base is matched by class name without its
// schema.
unsigned fdb_derived_from(const char *name, const char *baseName, const char *schemaName) {
    if (fdbps_fatal_errors) return 0;
    ftiSchemaRef schema;
    ftiClassRef c;
    {
        const fpiQuietScope quiet;
        if (schema.find(schemaName, fvcRead) != 1) return 0;
        if (c.find(name, schema, 0, ftiAccessREAD) != 1) return 0;
    }
    const int count = int(c->memberCount());
    for (int i = 0; i < count; i++) {
        ftiMember &m = c->member(i);
        if (m.memberType() != ftiMemberEMBEDDED) continue;
        auto &d = static_cast<ftiEmbeddedDesc &>(m);
        if (!d.isSuperClass()) continue;
        const unsigned id = d.memberID();
        ftiClassRef b;
        if (!findByNumber(b, classOfShape(d.embeddedShape()))) {
            fdbpsFatal("Internal Error: Could not find the embedded class");
            return 0;
        }
        if (strcmp(b->className(), baseName) == 0) return id;
    }
    return 0;
}
