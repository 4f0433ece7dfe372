// Evolving a base-class entry: judging the stored base member it matches
// (a change of the derivation's access, or the base replaced by a class
// related to it by direct derivation), checking a base that matches no
// stored member, and writing in-place changes into the class being
// written.
#include <string.h>

#include <string>
#include <vector>

#include "fdbps_model.h"
#include "schema/fti_search.h"

namespace {

const char kNotInRun[] =
    "The base class (%s/%s) is derived from the old base %s class which is not included in the "
    "same run.";

// Frees the records a dependent-class walk appended from index from on.
void freeRecords(std::vector<internal_class *> &list, size_t from) {
    for (size_t i = from; i < list.size(); i++) delete list[i];
    list.clear();
}

// When the old base derives from the new one, the objects of the evolved
// class lose the old base's own part: every live class that refers to the
// old base or to one of its persistent bases may then hold references into
// that part. Without the upgrade flag this is refused; with it the class is
// entered for validation by an upgrade application. Answers the verdict
// (2, or 3 after a report).
int checkIndirectReferences(base &b, const char *newName, const char *schemaName) {
    pclass *old = xsession ? xsession->lookup(std::string(schemaName) + "/" + b.previousName)
                           : nullptr;
    if (!old) {
        fdbpsError(kNotInRun, schemaName, b.baseClass->name, b.previousName);
        return 3;
    }
    std::vector<internal_class *> bases;
    if (!old->bases(bases)) {
        freeRecords(bases, 1);
        return 3;
    }
    int verdict = 2;
    // The first element is the old base's own record; the rest are ours.
    for (size_t i = 0; i < bases.size() && verdict != 3; i++) {
        internal_class *bc = bases[i];
        pclass *described = xsession->lookup(bc->key());
        if (!described) {
            fdbpsError(kNotInRun, schemaName, b.baseClass->name, b.previousName);
            verdict = 3;
            break;
        }
        if (described->cls->deleted) continue;
        std::vector<internal_class *> referencing;
        if (!described->referencing_classes(referencing)) {
            freeRecords(referencing, 0);
            continue;
        }
        for (size_t k = 0; k < referencing.size() && verdict != 3; k++) {
            internal_class *r = referencing[k];
            pclass *rc = xsession->lookup(r->key());
            bool live;
            if (rc) {
                live = !rc->cls->deleted;
            } else {
                ftiClassRef stored;
                ftiSchemaRef schema;
                if (!r->getClass(stored, schema, 1)) {
                    verdict = 3;
                    break;
                }
                live = !stored->is_deleted();
            }
            if (!live) continue;
            if (xsession->evolutionKind != fdbps_EVOLVE_UPGRADE) {
                fdbpsFatal(
                    "The base class being changed from %s to %s is being indirectly referenced "
                    "from the class %s/%s. The -upgrade flag is required for this operation.",
                    b.previousName, newName, r->name, r->schemaName);
                verdict = 3;
                break;
            }
            fdbpsWarning(
                "The base class being changed from %s to %s is being indirectly referenced from "
                "the class %s/%s. An upgrade application is required for this operation.",
                b.previousName, newName, r->name, r->schemaName);
            // The validated table keeps the record until the session ends:
            // a class of the session keeps its own, a stored one is kept.
            if (rc) {
                pclass::add_to_validated(rc->cls);
            } else {
                pclass::add_to_validated(fdbpsKept(r));
                referencing[k] = nullptr;
            }
        }
        freeRecords(referencing, 0);
    }
    freeRecords(bases, 1);
    return verdict;
}

// The name of the class a stored base member holds by shape ("" when it
// cannot be found).
std::string storedBaseName(ftiMember &m) {
    const unsigned shape = static_cast<ftiEmbeddedDesc &>(m).embeddedShape();
    const fpiQuietScope quiet;
    ftiClassRef s, c;
    if (shape == 0 || s.findShape(shape) != 1) return std::string();
    if (c.find(s->classNumber()) != 1) return std::string();
    return c->className();
}

}  // namespace

int base::evolve(ftiClassRef &stored, int &position) {
    if (!baseClass) {
        fdbpsFatal("Internal Error: Missing class of member (base class)");
        return verdict = 3;
    }
    if (!isSame(stored, position)) return verdict = 5;
    ftiMember &s = stored->member(position);
    const unsigned storedId = s.memberID();
    const fdbps_access_kind storedAccess = mapFromFervVisibility(s.visibility());
    const char *schemaName = baseClass->schemaName;
    const char *className = baseClass->name;
    verdict = 0;
    // The old name is the stored base only while the replacement is still
    // to be made: a run that repeats an applied replacement meets the new
    // base stored, unchanged.
    const bool replacing = previousName && storedBaseName(s) == previousName;
    if (replacing) {
        const char *newName = baseClass->previousName ? baseClass->previousName : className;
        pathId = fdb_derived_from(newName, previousName, schemaName);
        if (pathId == 0) {
            pathId = fdb_derived_from(previousName, newName, schemaName);
            if (pathId == 0) {
                fdbpsError(
                    "The base class (%s/%s) is neither derived from nor a base of the old base "
                    "class %s",
                    schemaName, className, previousName);
                return verdict = 3;
            }
            newDerivesFromOld = 0;
            oldMemberId = storedId;
            if (checkIndirectReferences(*this, newName, schemaName) == 3) return verdict = 3;
        } else {
            oldMemberId = storedId;
        }
    }
    if (baseClass->deleted) {
        fdbpsError("The base class has been deleted (%s/%s)", schemaName, className);
        return verdict = 3;
    }
    if (!replacing) {
        memberId = storedId;
        if (storedAccess != access) {
            fdbpsWarning("The visibility of the base class %s/%s has been changed.", schemaName,
                         className);
            verdict = 1;
        }
    } else {
        if (storedAccess != access)
            fdbpsWarning("The visibility of the base class has been changed.");
        verdict = 2;
    }
    return verdict;
}

int base::mark_added() {
    if (!baseClass) {
        fdbpsFatal("Internal Error: Missing class of member (base class)");
        return verdict = 3;
    }
    if (baseClass->deleted) {
        fdbpsError("Error: The base class has been deleted (%s/%s)", baseClass->schemaName,
                   baseClass->name);
        return verdict = 3;
    }
    // A new base class always changes the layout.
    return verdict = 2;
}

int base::store_changes(fdbps_boole inPlace) {
    if (!inPlace) {
        store();
    } else if (memberId != 0 && verdict == 1 && !fdbps_fatal_errors) {
        // Only the derivation's access changed: the stored member takes it.
        fpiHandle<ftiMemberPersist> stored;
        if (!current || current->cls.handle().isNullHandle() ||
            !ftiMemberSearch(current->cls, stored, memberId)) {
            fdbpsFatal("Internal Error: Could not change the visibility of base class");
        } else {
            stored.open(fvcUpdate);
            stored->set_visibility(ftiVisibility(mapToFervVisibility(access)));
        }
    }
    return fdbps_fatal_errors ? 0 : 1;
}
