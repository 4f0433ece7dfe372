// Evolving one class: matching its entries with the stored members, the
// deleted members and their notices, the verdict, and then making and
// filling what the verdict needs (the added class, a new shape, or the
// stored class changed in place, renamed or marked deleted).
#include <stdlib.h>
#include <string.h>

#include "fdbps_model.h"
#include "schema/fti_number.h"

namespace {

// Opens the class of a class number for read, with its schema.
int findByNumber(ftiClassRef &cls, unsigned classNumber) {
    // Class number 0 stands for no class, so it is answered without a lookup.
    if (classNumber == 0) return 0;
    // The lookup runs quietly because the caller decides what a miss means: deletedMemberNotice
    // reports it in its own words, while evolve wants a miss when it tests a number for a new
    // class.
    const fpiQuietScope quiet;
    return cls.find(classNumber) == 1 ? 1 : 0;
}

// The class of a stored embedded member: its shape's class number, then
// the newest description of that number.
int findOfShape(ftiClassRef &cls, unsigned shape) {
    // The number stays 0 when the shape is 0 or cannot be found, and findByNumber then answers 0,
    // so both lookups fail through the same return.
    unsigned number = 0;
    {
        ftiClassRef s;
        const fpiQuietScope quiet;
        if (shape != 0 && s.findShape(shape) == 1) number = s->classNumber();
    }
    return findByNumber(cls, number);
}

// Tells stored object references, which are held as embedded identifier structs, from other
// embedded classes. Only the wording of a deletion notice depends on it.
bool isIdClass(const char *name) {
    return strcmp(name, "fvId") == 0 || strcmp(name, "fvShortId") == 0;
}

// A type number asked for that the schema has not given out yet: its
// number within the schema at or above the schema's counter. The counter
// holds numbers within the schema, so the asked number is compared in the
// same terms; a number of another schema is never new here.
bool askedBeyondCounter(unsigned long asked, ftiSchemaRef &schema) {
    // 0 means that no type number was asked for.
    if (asked == 0) return false;
    const unsigned n = unsigned(asked);
    if (ftiClassNumberToSchemaNumber(n) != schema->schemaNumber()) return false;
    // The counter's own value still counts as free: with the counter at 12, an asked number that
    // is 12 within the schema is new, and 11 is not.
    return ftiClassNumberInSchema(n) >= schema->currentClassNumber();
}

// Announces the stored member j that no entry matches; answers whether the
// class needs a new shape for it.
bool deletedMemberNotice(pclass &c, ftiClassRef &stored, int j) {
    ftiMember &m = stored->member(j);
    const char *schema = c.cls->schemaName, *name = c.cls->name, *member = m.memberName();
    // Each kind is announced in its own words. The cases that end in a fatal report answer true as
    // well; what stops the run there is the raised fdbps_fatal_errors, which createShape and
    // store_changes test before they write.
    switch (m.memberType()) {
    case ftiMemberBASIC:
        fdbpsWarning("Primitive member %s/%s::%s has been deleted.", schema, name, member);
        return true;
    case ftiMemberEMBEDDED: {
        auto &d = static_cast<ftiEmbeddedDesc &>(m);
        ftiClassRef e;
        if (!findOfShape(e, d.embeddedShape())) {
            fdbpsFatal("Internal Error: Could not find the embedded/base class in %s/%s.", schema,
                       name);
            return true;
        }
        // Base classes are stored as embedded members too, so both arrive here. A base is
        // announced by its class name, the others by their member name.
        if (d.isSuperClass())
            fdbpsWarning("Base class %s has been deleted from %s/%s class.", e->className(), schema,
                         name);
        else if (isIdClass(e->className()))
            fdbpsWarning("Object reference %s/%s::%s has been deleted.", schema, name, member);
        else fdbpsWarning("Embedded member %s/%s::%s has been deleted.", schema, name, member);
        return true;
    }
    case ftiMemberVARRAY_BASIC:
        fdbpsWarning("VArray %s/%s::%s has been deleted.", schema, name, member);
        return true;
    case ftiMemberVARRAY_STRUCT: {
        auto &v = static_cast<ftiVArrayStructDesc &>(m);
        ftiClassRef e;
        if (!findOfShape(e, v.elementShape())) {
            // This one goes to the warning reporter, as callers know it.
            fdbps_fatal_errors = 1;
            fdbpsWarning("Internal Error: Could not find the embedded/base class in %s/%s", schema,
                         name);
            return true;
        }
        if (isIdClass(e->className()))
            fdbpsWarning("VArray of object refrence %s/%s::%s has been deleted.", schema, name,
                         member);
        else fdbpsWarning("VArray %s/%s::%s has been deleted.", schema, name, member);
        return true;
    }
    case ftiMemberVARRAY_OID:
        fdbpsWarning("VArray of object refrence %s/%s::%s has been deleted.", schema, name, member);
        return true;
    case ftiMemberUNI_ASSOC:
        fdbpsWarning("Unidirectional association %s/%s::%s has been deleted.", schema, name,
                     member);
        return true;
    case ftiMemberBI_ASSOC: {
        ftiClassRef other;
        // The stored association holds only the class number of its other end, so the name needed
        // for the session lookup has to come from the stored class.
        if (!findByNumber(other, static_cast<ftiAssocDesc &>(m).otherClass())) {
            fdbpsFatal(
                "Internal Error: Could not find the schema of the other class in association.");
            return true;
        }
        // The other end loses its inverse: that class must change in the
        // same run.
        if (!xsession || !xsession->lookup(std::string(schema) + "/" + other->className())) {
            fdbpsFatal(
                "Could not find the schema of the other class (%s/%s) in association in the "
                "current run.",
                schema, other->className());
            return true;
        }
        fdbpsWarning("Bidirectional association %s/%s::%s has been deleted.", schema, name, member);
        return true;
    }
    case ftiMemberOID:
        fdbpsWarning("Object refrence %s/%s::%s has been deleted.", schema, name, member);
        return true;
    default:
        fdbpsError("Internal Error: Unknown member type in class %s/%s.", schema, name);
        return false;
    }
}

}  // namespace

// Judges the class against its stored description and leaves the outcome in evolution, which
// prepare_to_change and store_changes act on; the schema itself is only read here. Answers 0 when
// the change is refused. A class already judged answers 1 at once, so its notices are not
// repeated.
int pclass::evolve(fdbps_evolution_kind kind) {
    if (fdbps_fatal_errors) return 0;
    if (evolution != fdbpsEvolutionNone) return 1;
    const unsigned long asked = askedTypeNumber();
    // A class being renamed is still stored under its old name, so that is the name to look for.
    const char *lookupName = cls->previousName ? cls->previousName : cls->name;
    ftiSchemaRef schema;
    ftiClassRef stored;
    bool found;
    {
        const fpiQuietScope quiet;  // a class not stored yet is an answer here
        found = schema.find(cls->schemaName, fvcRead) == 1 &&
                stored.find(lookupName, schema, 0, ftiAccessREAD) == 1;
    }
    // A class that is not stored counts as added, except when it is to be renamed or deleted: both
    // need a stored class to work on.
    if (!found) {
        if (cls->previousName) {
            fdbpsFatal(
                "Changing the name of a class  from %s/%s to %s failed. A class found with the "
                "existing class named %s.",
                cls->schemaName, cls->previousName, cls->name, cls->previousName);
            return 0;
        }
        if (cls->deleted) {
            fdbpsFatal("Dropping class  %s/%s failed. Could not find it in the schema",
                       cls->schemaName, cls->name);
            return 0;
        }
        ftiClassRef byNumber;
        // An added class may ask for its own type number, but not for one that already belongs to
        // a stored class.
        if (asked != 0 && findByNumber(byNumber, unsigned(asked))) {
            fdbpsFatal("Attempt to add class %s/%s with an existing type number (%d)",
                       cls->schemaName, cls->name, int(asked));
            return 0;
        }
        evolution = fdbpsEvolutionAdded;
        fdbpsWarning("The class %s/%s has been added.", cls->schemaName, cls->name);
        return 1;
    }

    const int e = int(entries.size());
    const int m = int(stored->memberCount());
    // Deletion is settled before any entry is compared, so a deleted class gives no notices about
    // its members.
    if (cls->deleted) {
        if (e > 1) {
            fdbpsFatal("Attempt to delete a class %s/%s with existing members", cls->schemaName,
                       cls->name);
            return 0;
        }
        evolution = fdbpsEvolutionDeleted;
        if (comparisonKind == 0) {
            fdbpsFatal("Attempt to delete a class %s/%s declared in a header file", cls->schemaName,
                       cls->name);
            return 0;
        }
        if (kind == fdbps_EVOLVE_UPGRADE) {
            // The upgrade's change summary protects the deleted class's
            // objects by this number.
            cls->classNumber = stored->classNumber();
            if (!add_to_deleted(this)) {
                fdbpsFatal("Internal Error: Class already in  the deleted table - %s",
                           cls->key().c_str());
                return 0;
            }
        }
        fdbpsWarning("The class %s/%s has been deleted.", cls->schemaName, cls->name);
        return 1;
    }

    bool ok = true, newShape = false, inPlace = false, reordered = false, unchangedSeen = false;
    int added = 0, physical = 0;
    // Each entry scans the stored members from the start until one gives a verdict other than 5.
    // The entry verdicts are then folded into flags, and a refusal does not end the loop, so one
    // run reports the problems of all entries.
    for (mbr *entry : entries) {
        if (entry->isPhysical()) physical++;
        // Starting at 5 lets an entry of a class with no stored members skip the scan and still
        // reach the added case below.
        int v = 5, j = 0, passed = 0;
        while (j < m && v == 5) {
            ftiMember &s = stored->member(j);
            // The stored virtual table pointer is not matched with any entry and is left out of
            // passed; counting it would shift the places of the members after it and make them
            // look reordered. Its own change is judged further down.
            if (s.isPhysical() && isVTABLE_PTR(stored, j)) {
                j++;
                continue;
            }
            if (s.isPhysical()) passed++;
            // evolve takes the position by reference, so it gets a copy and the scan keeps its own
            // j.
            int position = j;
            v = entry->evolve(stored, position);
            j++;
        }
        switch (v) {
        // With a, b stored and b, a described, b is the first physical entry but matches after two
        // stored ones (1 against 2), so reordered is set. A deleted or added member before it
        // shifts the count too, but then newShape is already set and the order notice is not
        // given.
        case 0:
            // Matched unchanged, but at another place among the physical
            // members: the layout changes.
            if (entry->isPhysical() && physical != passed) reordered = true;
            else unchangedSeen = true;
            break;
        case 1: inPlace = true; break;
        case 2: newShape = true; break;
        case 3: ok = false; break;
        case 5: break;
        default:
            fdbpsFatal("Internal Error: Bad Member comparison - %d", v);
            ok = false;
            break;
        }
        // Verdict 5 after the last stored member means that nothing matched, so the entry is new.
        // An entry that matched the last member also has j equal to m, hence the test of v.
        if (j == m && v == 5) {
            added++;
            switch (entry->mark_added()) {
            case 1: inPlace = true; break;
            case 2: newShape = true; break;
            default: ok = false; break;
            }
        }
    }

    // Stored members that no entry claims were deleted; the search stops
    // once the counts say every missing member was found.
    int deletedCount = 0;
    // e - added is the number of entries that matched. With 3 stored members and 3 entries of
    // which 1 is new, 2 matched and 1 was deleted; after that one is found, 2 < 3 - 1 fails and
    // the loop ends. A stored virtual table pointer is counted in m but never in deletedCount, so
    // the search then runs to the end.
    if (ok && e - added < m) {
        for (int j = 0; j < m && e - added < m - deletedCount; j++) {
            if (stored->member(j).isPhysical() && isVTABLE_PTR(stored, j)) continue;
            bool claimed = false;
            // isSame only compares, whereas evolve would judge the entry again and repeat its
            // reports.
            for (mbr *entry : entries)
                if (entry->isSame(stored, j) == 1) {
                    claimed = true;
                    break;
                }
            if (claimed) continue;
            if (deletedMemberNotice(*this, stored, j)) newShape = true;
            deletedCount++;
            unchangedSeen = false;
        }
    }

    // 2 means no change of the virtual table pointer, 0 that it was added and 1 that it was
    // removed.
    vtableChange = 2;
    const int storedVtable = stored->testFlag(fdbpsFlagOwnVtable) ? 1 : 0;
    if (cls->hasVtable != storedVtable && strcmp(cls->name, "fvAbstractObj") != 0) {
        newShape = true;
        if (cls->hasVtable == 1) {
            vtableChange = 0;
            fdbpsWarning("A Virtual Table pointer has been added to %s/%s class.", cls->schemaName,
                         cls->name);
        } else {
            vtableChange = 1;
            fdbpsWarning("Virtual Table pointer has been removed from %s/%s class.",
                         cls->schemaName, cls->name);
        }
    }
    // A rename by itself keeps the layout, so it asks only for an in-place change; a new shape
    // still takes precedence below.
    if (cls->previousName) inPlace = true;
    // Order and an asked type number matter only when nothing else has called for a new shape.
    if (!newShape) {
        if (reordered) {
            fdbpsWarning("Members/Bases of class %s/%s have changed their order.", cls->schemaName,
                         cls->name);
            newShape = true;
        } else if (askedBeyondCounter(asked, schema)) {
            fdbpsWarning(
                "Explicitly evolving class %s/%s to shape number %d though physically "
                "unchanged.",
                cls->schemaName, cls->name, int(asked));
            newShape = true;
        }
    }
    // The strongest outcome wins: one changed layout makes the whole class a new shape, even if
    // other entries need only an in-place change.
    evolution = newShape        ? fdbpsEvolutionNewShape
                : inPlace       ? fdbpsEvolutionInPlace
                : unchangedSeen ? fdbpsEvolutionUnchanged
                                : fdbpsEvolutionNone;

    if (comparisonKind == 0 && evolution != fdbpsEvolutionUnchanged) {
        fdbpsFatal("Attempt to evolve a class %s/%s declared in a header file", cls->schemaName,
                   cls->name);
        return 0;
    }
    // A pending evolution may not touch a class whose stored shape is still protected by an
    // earlier upgrade; an unchanged class passes.
    if (kind == fdbps_EVOLVE_PENDING && evolution != fdbpsEvolutionUnchanged && xsession &&
        xsession->is_protected(stored->shapeNumber())) {
        fdbpsFatal(
            "Attempt to evolve a class %s/%s that has been previously evolved with -upgrade. You "
            "need to run the upgrade application before evolving the class.",
            cls->schemaName, cls->name);
        return 0;
    }
    // Refused entries raise the fatal flag only here, after the whole class has been judged. The
    // flag keeps the later steps from writing.
    if (!ok) fdbps_fatal_errors = 1;
    return ok ? 1 : 0;
}

// Makes the class or shape that store_changes then fills. The codes are retrieved after the
// creation; an in-place change has nothing to create. Deleted and unchanged classes also answer 0,
// so 0 alone does not mean that something failed.
int pclass::prepare_to_change() {
    switch (evolution) {
    case fdbpsEvolutionAdded:
        createForward();
        retrieve_codes();
        return fdbps_fatal_errors ? 0 : 1;
    case fdbpsEvolutionNewShape:
        createShape();
        retrieve_codes();
        return fdbps_fatal_errors ? 0 : 1;
    case fdbpsEvolutionInPlace: retrieve_codes(); return 1;
    default: return 0;
    }
}

void pclass::createShape() {
    if (fdbps_fatal_errors) return;
    ftiSchemaRef schema;
    {
        const fpiQuietScope quiet;
        // The schema is opened for update because making a shape can move its class counter.
        if (schema.find(cls->schemaName, fvcUpdate) != 1 && schema.create(cls->schemaName) != 1) {
            fdbpsFatal("Internal Error: Could not create the schema - %s", cls->schemaName);
            return;
        }
    }
    // The rename is made later, in store_changes, so the schema still knows the class by its old
    // name here.
    const char *lookupName = cls->previousName ? cls->previousName : cls->name;
    unsigned classNumber;
    {
        ftiClassRef found;
        const fpiQuietScope quiet;
        if (found.find(lookupName, schema, 0, ftiAccessREAD) != 1) {
            fdbpsFatal("Internal Error: Could not create the class - %s/%s", cls->schemaName,
                       lookupName);
            return;
        }
        classNumber = found->classNumber();
    }
    const unsigned long asked = askedTypeNumber();
    fpiVArray<unsigned> memberIds;
    ftiClassRef made;
    int done;
    // With the counter at 12, an asked 15 of this schema moves the counter and becomes the new
    // shape's number. An asked 9, or none, goes to change, which is given no number.
    if (askedBeyondCounter(asked, schema)) {
        // The schema's counter moves past the number taken, so that it is
        // never given out again.
        done = schema->nextClassNumber(unsigned(asked)) != 0 &&
               made.upgrade(classNumber, schema, unsigned(asked), memberIds) == 1;
    } else {
        done = made.change(classNumber, schema, memberIds) == 1;
    }
    // save is reached only when the shape was made, since the test stops at a failed done.
    if (!done || made.save() != 1)
        fdbpsFatal("Could not create a new shape of class (%s)\n", cls->name);
}

// Writes the outcome evolve found, after prepare_to_change has made what it needs. begin sets up
// current, through which the entries write, and end finishes it once they are done; the deletion
// and failed-rename paths free current themselves and return without end.
int pclass::store_changes() {
    if (evolution == fdbpsEvolutionNone || evolution == fdbpsEvolutionUnchanged) return 1;
    if (fdbps_fatal_errors) return 0;
    begin();
    if (fdbps_fatal_errors || !current) return 0;
    if (evolution == fdbpsEvolutionDeleted || cls->previousName) {
        // Marking and renaming change the schema's name scopes.
        ftiSchemaRef schema;
        {
            const fpiQuietScope quiet;
            if (schema.find(cls->schemaName, fvcUpdate) != 1) {
                fdbpsFatal("Internal Error: Could not find the schema - %s", cls->schemaName);
                return 0;
            }
        }
        if (evolution == fdbpsEvolutionDeleted) {
            // The result is kept so that current can be freed on success and failure alike before
            // it is tested.
            const int marked = current->cls.mark_deleted(schema);
            delete current;
            current = nullptr;
            if (marked != 1) {
                fdbpsFatal("Internal Error: Cannot mark class %s/%s as deleted", cls->schemaName,
                           cls->name);
                return 0;
            }
            return 1;
        }
        if (current->cls.rename(cls->name, schema) != 1) {
            fdbpsFatal("Internal Error: Cannot change the name of class %s/%s to %s",
                       cls->schemaName, cls->previousName, cls->name);
            delete current;
            current = nullptr;
            return 0;
        }
        // The name was allocated with malloc, hence free. Once it is null, later lookups in evolve
        // and createShape use the new name, which is now the stored one.
        free(cls->previousName);
        cls->previousName = nullptr;
    }
    // In place, an entry writes only if its own verdict was 1; otherwise every entry stores itself
    // in full into the new class or shape.
    const fdbps_boole inPlace = evolution == fdbpsEvolutionInPlace ? 1 : 0;
    int result = 1;
    for (mbr *entry : entries)
        if (entry->store_changes(inPlace) == 0) {
            result = 0;
            break;
        }
    // Runs after a failed entry as well, so current is not left open; the failure is carried in
    // result.
    end();
    return result;
}
