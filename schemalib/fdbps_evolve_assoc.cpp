// Evolving an association entry: deciding how the stored association it
// matches becomes the described one (fourteen checks in a fixed order),
// checking an association that matches no stored member, and writing
// in-place changes into the class being written.
#include <string.h>

#include <string>

#include "fdbps_model.h"
#include "schema/fti_search.h"

namespace {

// The stored schema's name of a schema handle ("*" for the default one).
const char *schemaNameOf(ftiSchemaRef &schema) {
    const char *n = schema->schemaName();
    return n && *n ? n : "*";
}

// Reports a mismatch between this end and its inverse, one text per
// property that differs; 1 when any did.
int inverseMismatch(const char *name, const char *inverseName, bool inlineDiffers,
                    bool shortDiffers, bool cardinalityDiffers) {
    if (inlineDiffers)
        fdbpsError(
            "The 'inline' declarations do not match for the association %s that of its inverse %s",
            name, inverseName);
    if (shortDiffers)
        fdbpsError(
            "The 'short' declarations do not match for the association %s that of its inverse %s",
            name, inverseName);
    if (cardinalityDiffers)
        fdbpsError(
            "The 'cardinality' declarations do not match for the association %s that of its "
            "inverse %s",
            name, inverseName);
    return inlineDiffers || shortDiffers || cardinalityDiffers ? 1 : 0;
}

// 1 when the run deletes the class: entered as deleted, or described to
// the session as a class to delete (which enters the deleted table only
// when its record was marked before).
int deletedInRun(internal_class *c) {
    if (pclass::has_been_deleted(c->name, c->schemaName) || c->deleted) return 1;
    pclass *described = xsession ? xsession->lookup(c->key()) : nullptr;
    return described && described->cls->deleted ? 1 : 0;
}

// Before a bidirectional end whose inverse is not stored yet is written
// into a new shape: the inverse name recorded in the other class's scope
// names this association's member object of the shape before, and is
// released so that the new member object records it (the name would
// otherwise be taken, by the same association).
void releaseRecordedInverse(association &a, const char *storedName) {
    ftiClassRef other;
    ftiSchemaRef otherSchema;
    if (!a.otherClass || !a.otherClass->getClass(other, otherSchema, 0)) return;
    fpiHandle<ftiMemberPersist> holder;
    {
        const fpiQuietScope quiet;
        if (holder.lookupObj(other.handle(), a.inverseName, fvcRead) != 1) return;
    }
    ftiMember &held = holder->common();
    if (held.memberType() != ftiMemberBI_ASSOC || held.memberID() != a.memberId ||
        strcmp(held.memberName(), storedName) != 0)
        return;
    if (holder->exist_toClass()) {
        fpiHandle<ftiClass> owner = holder->toClass(fvcRead);
        if (!owner.isNullHandle() && current &&
            strcmp(owner->className(), current->cls->className()) != 0)
            return;
    }
    holder.unnameObj(other.handle(), a.inverseName);
}

}  // namespace

int association::evolve(ftiClassRef &stored, int &position) {
    verdict = 5;
    if (!isSame(stored, position)) return verdict;
    // Matched under its new name: an earlier run applied the rename, and
    // the entry is evolved as the association it now is.
    if (previousName && strcmp(stored->member(position).memberName(), previousName) != 0)
        previousName = nullptr;
    if (!otherClass) {
        fdbpsFatal("Internal Error: Missing class of member %s", name);
        return verdict = 3;
    }
    const char *otherName = otherClass->name;
    const char *otherSchema = otherClass->schemaName;

    // A rename onto a name the class (or a base) already uses.
    if (previousName) {
        fpiHandle<ftiMemberPersist> taken;
        int found;
        {
            const fpiQuietScope quiet;
            found = ftiLevelSearch(stored, taken, nullptr, name);
        }
        if (found == 1) {
            fdbpsError(
                "Could not change the association name from %s to %s. A member already exists "
                "with the same name",
                previousName, name);
            return verdict = 3;
        }
    }
    // The described other class renamed away or deleted in this run.
    if (pclass::has_been_renamed(otherName, otherSchema)) {
        fdbpsError(
            "You need to change the association member %s to a %s/%s. The class has been "
            "renamed.",
            name, otherSchema, otherName);
        return verdict = 3;
    }
    if (deletedInRun(otherClass)) {
        fdbpsError(
            "Change the association member %s failed. The domain class (%s/%s) has been "
            "deleted",
            name, otherSchema, otherName);
        return verdict = 3;
    }

    // The stored association.
    ftiMember &m = stored->member(position);
    const bool storedBidirectional = m.memberType() == ftiMemberBI_ASSOC;
    auto &a = static_cast<ftiAssocDesc &>(m);
    const ftiVisibility storedVisibility = m.visibility();
    const unsigned storedId = m.memberID();
    const unsigned storedOther = a.otherClass();
    const fdbps_boole storedInline = mapFromFervInline(a.inlineMode());
    const fdbps_boole storedShort = mapFromFervShort(a.inlineMode());
    const fdbps_boole storedToMany = a.toMany() ? 1 : 0;
    const unsigned long storedWord = a.encodedAssocNum();
    fdbps_properties storedProperties;
    mapFromFervProperties(&storedProperties, a.copyMode(), a.versioning(), a.propagation(),
                          a.inhibit());
    fdbps_boole storedInverseToMany = 0;
    unsigned storedInverseId = 0;
    if (storedBidirectional) {
        auto &b = static_cast<ftiBiAssocDesc &>(m);
        storedInverseToMany = b.otherToMany() ? 1 : 0;
        storedInverseId = b.otherMember();
    }

    ftiClassRef other;
    int found;
    {
        const fpiQuietScope quiet;
        found = storedOther != 0 && other.find(storedOther) == 1;
    }
    if (!found) {
        fdbpsFatal("Internal Error: Could not find the other associated class");
        return verdict = 3;
    }
    ftiSchemaRef otherStoredSchema;
    {
        const fpiQuietScope quiet;
        found = otherStoredSchema.find(storedOther, fvcRead) == 1;
    }
    if (!found) {
        fdbpsFatal("Internal Error: Could not find the schema of the other class");
        return verdict = 3;
    }
    if (other->is_deleted()) {
        fdbpsError(
            "Change the association member %s failed. The domain class (%s/%s) has been "
            "deleted",
            name, otherSchema, otherName);
        return verdict = 3;
    }
    // The domain: the stored other class is the described one, under the
    // name it has before a rename of this run.
    pclass *renamedTo = pclass::is_renamed_as(otherName, otherSchema);
    const char *expected = renamedTo && renamedTo->cls->previousName ? renamedTo->cls->previousName
                                                                     : otherName;
    const char *storedSchemaName = schemaNameOf(otherStoredSchema);
    if (!expected || strcmp(other->className(), expected) != 0 ||
        strcmp(storedSchemaName, otherSchema) != 0) {
        fdbpsError("Could not change the domain of association %s to class %s/%s", name,
                   storedSchemaName, other->className());
        return verdict = 3;
    }

    if (mapFromFervVisibility(storedVisibility) != access) {
        verdict = 1;
        fdbpsWarning("The visibility of the association %s has been changed", name);
    }
    if (memcmp(&storedProperties, &properties, sizeof properties) != 0) {
        verdict = 2;
        fdbpsWarning("The properties of the association %s have been modified.", name);
    }
    if (storedInline != isInline) {
        if (isInline)
            fdbpsWarning("The non-inline association %s has been changed to an inline one.", name);
        else fdbpsWarning("The inline association %s has been changed to a non-inline.", name);
        verdict = 2;
    }
    if (!storedBidirectional && inverseName) {
        fdbpsError("Could not change a bidirectional association %s to a unidrectional", name);
        return verdict = 3;
    }
    if (storedBidirectional && !inverseName) {
        fdbpsError("Could not change a unidirectional association %s to a bidrectional one", name);
        return verdict = 3;
    }
    if (storedInline && isInline && storedShort != isShort) {
        if (isShort)
            fdbpsWarning(
                "Change an inline association %s from long to short. Existing Inter-container "
                "associations will be nullified.",
                name);
        else fdbpsWarning("Change an inline association %s from short to long.", name);
        verdict = 2;
    }
    if (storedToMany != (toMany ? 1 : 0)) {
        if (storedToMany) fdbpsError("Could not change a To-Many association %s to a To-One", name);
        else fdbpsError("Could not change a To-One association %s to a To-Many", name);
        return verdict = 3;
    }
    if (storedBidirectional) {
        if (storedInverseToMany != (inverseToMany ? 1 : 0)) {
            if (storedInverseToMany)
                fdbpsError("Could not change the inverse of association %s from To-Many to To-One",
                           name);
            else
                fdbpsError("Could not change the inverse of association %s from To-One to To-Many",
                           name);
            return verdict = 3;
        }
        // The inverse as stored: the member its id names in the other
        // class. An end whose inverse is not stored yet has no such id; its
        // inverse is the name recorded in the other class's scope.
        std::string storedInverse;
        if (storedInverseId != 0) {
            const fpiQuietScope quiet;
            storedInverse = other->member(storedInverseId).memberName();
        } else {
            fpiHandle<ftiMemberPersist> persist;
            const char *recorded = nullptr;
            const fpiQuietScope quiet;
            if (stored->getMemberPersistByPosition(position, persist) == 1)
                recorded = persist.getObjName(other.handle());
            storedInverse = recorded ? recorded : "<UNKNOWN>";
        }
        if (storedInverse != inverseName) {
            fdbpsError(
                "Could not change a bidirectional association %s inverse member name %s to %s",
                name, inverseName, storedInverse.c_str());
            return verdict = 3;
        }
    }

    if (verdict == 5) verdict = 0;
    memberId = storedId;
    // The association keeps its number (and its end) across the evolution.
    set_code(storedWord);
    if (verdict == 0 && previousName) verdict = 1;
    return verdict;
}

int association::mark_added() {
    if (!otherClass) {
        fdbpsError("Internal Error: Cannot find domain class of the assocition member %s", name);
        return verdict = 3;
    }
    const char *otherName = otherClass->name;
    const char *otherSchema = otherClass->schemaName;
    pclass *described = xsession ? xsession->lookup(otherClass->key()) : nullptr;
    ftiClassRef stored;
    ftiSchemaRef storedSchema;
    // A class this run deletes is described too (with no entries): an
    // association added to it would outlive it.
    if (described && deletedInRun(otherClass)) {
        fdbpsError(
            "Adding the association member %s failed. The domain class (%s/%s) has been deleted",
            name, otherSchema, otherName);
        return verdict = 3;
    }
    if (!described) {
        if (pclass::has_been_renamed(otherName, otherSchema)) {
            fdbpsError(
                "Adding the association member %s failed. The domain class (%s/%s) has "
                "been renamed",
                name, otherSchema, otherName);
            return verdict = 3;
        }
        if (pclass::has_been_deleted(otherName, otherSchema)) {
            fdbpsError(
                "Adding the association member %s failed. The domain class (%s/%s) has "
                "been deleted",
                name, otherSchema, otherName);
            return verdict = 3;
        }
        if (!otherClass->getClass(stored, storedSchema, 1)) {
            fdbpsError(
                "Cannot add an association member %s to the class %s/%s, which does not "
                "exist",
                name, otherSchema, otherName);
            return verdict = 3;
        }
        if (!stored->isPersistent()) {
            fdbpsError("Cannot add an association member %s to a none persistent class %s/%s", name,
                       otherSchema, otherName);
            return verdict = 3;
        }
        if (stored->is_deleted()) {
            fdbpsError("Cannot add an association member %s to a the deleted class (%s/%s)", name,
                       otherSchema, otherName);
            return verdict = 3;
        }
    }
    if (inverseName) {
        if (described) {
            // An inverse the other class's description lacks is reported
            // as one missing from its stored class is: the refusal would
            // otherwise go unexplained.
            mbr *found = described->matching_BiAssoc(inverseName);
            if (!found) {
                fdbpsError(
                    "The inverse member %s to the bidirectional association %s does not exist",
                    inverseName, name);
                return verdict = 3;
            }
            if (!found->isAssoc()) {
                fdbpsError(
                    "The inverse member %s to the bidirectional association %s is not a "
                    "bidirectional association",
                    inverseName, name);
                return verdict = 3;
            }
            auto *inv = static_cast<association *>(found);
            if (inverseMismatch(name, inverseName, inv->isInline != isInline,
                                inv->isShort != isShort,
                                inv->toMany != inverseToMany || inv->inverseToMany != toMany))
                return verdict = 3;
        } else {
            ftiMember *found;
            {
                const fpiQuietScope quiet;
                found = &stored->member(inverseName);
            }
            if (found->memberType() == ftiMemberINVALID) {
                fdbpsError(
                    "The inverse member %s to the bidirectional association %s does not exist",
                    inverseName, name);
                return verdict = 3;
            }
            if (found->memberType() != ftiMemberBI_ASSOC) {
                fdbpsError(
                    "The inverse member %s to the bidirectional association %s is not a "
                    "bidirectional association",
                    inverseName, name);
                return verdict = 3;
            }
            auto &inv = static_cast<ftiBiAssocDesc &>(*found);
            if (inverseMismatch(name, inverseName, mapFromFervInline(inv.inlineMode()) != isInline,
                                mapFromFervShort(inv.inlineMode()) != isShort,
                                (inv.toMany() ? 1 : 0) != (inverseToMany ? 1 : 0) ||
                                    (inv.otherToMany() ? 1 : 0) != (toMany ? 1 : 0)))
                return verdict = 3;
        }
    }
    const char *direction = inverseName ? "bidirectional" : "unidirectional";
    if (isInline) {
        fdbpsWarning("The inline %s association %s has been added.", direction, name);
        verdict = 2;
    } else {
        fdbpsWarning("The non-inline %s association %s has been added.", direction, name);
        verdict = 1;
    }
    // Stored under a new id.
    memberId = 0;
    return verdict;
}

int association::store_changes(fdbps_boole inPlace) {
    if (!inPlace || memberId == 0) {
        // A new shape is filled from the entries; an added non-inline
        // association joins a description changed in place.
        if (!inPlace && inverseName && memberId != 0 && !fdbps_fatal_errors)
            releaseRecordedInverse(*this, previousName ? previousName : name);
        store();
    } else if (verdict == 1 && !fdbps_fatal_errors) {
        fpiHandle<ftiMemberPersist> stored;
        if (!current || current->cls.handle().isNullHandle() ||
            !ftiMemberSearch(current->cls, stored, memberId)) {
            fdbpsFatal("Internal Error: Could not change the properties of an association");
        } else {
            stored.open(fvcUpdate);
            const ftiVisibility visibility = ftiVisibility(mapToFervVisibility(access));
            if (stored->visibility() != visibility) stored->set_visibility(visibility);
            if (previousName) stored->rename(name);
        }
    }
    return fdbps_fatal_errors ? 0 : 1;
}
