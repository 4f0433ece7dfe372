// Evolving a data-member entry: deciding how the stored member it names
// becomes the described member (evolve), checking a member the stored class
// does not have (mark_added), and writing the outcome (store_changes).
//
// The verdicts (fdbps_model.h's mbr): 0 unchanged, 1 renamed or visibility
// changed (written into the stored member in place), 2 a new layout or a
// conversion of stored values, 3 refused after an error report, 5 the
// stored member at the position is another member.
#include <string.h>

#include "fdbps_model.h"
#include "schema/fti_search.h"

namespace {

enum : int { kUnchanged = 0, kInPlace = 1, kReshaped = 2, kRefused = 3, kNotThisMember = 5 };

bool isReference(fdbps_type_kind t) { return t == fdbps_REF || t == fdbps_SHORT_REF; }

bool isVArrayKind(int kind) {
    return kind == ftiMemberVARRAY_BASIC || kind == ftiMemberVARRAY_STRUCT ||
           kind == ftiMemberVARRAY_OID;
}

// Opens the class of a class number for read; 0 when there is none.
int findByNumber(ftiClassRef &cls, unsigned classNumber) {
    if (classNumber == 0) return 0;
    const fpiQuietScope quiet;
    return cls.find(classNumber) == 1 ? 1 : 0;
}

// The class of a stored embedded member: its shape's class number, then
// the newest class of that number.
int findEmbedded(ftiClassRef &cls, unsigned shape) {
    unsigned number = 0;
    {
        ftiClassRef s;
        const fpiQuietScope quiet;
        if (shape != 0 && s.findShape(shape) == 1) number = s->classNumber();
    }
    return findByNumber(cls, number);
}

// The class a member describes, by name: a reference without a class
// refers to fvObj of the default schema, as it is stored.
struct Described {
    const char *name;
    const char *schema;
    const char *previousName;
};

Described describedClass(internal_class *c) {
    if (!c) return Described{"fvObj", "*", nullptr};
    return Described{c->name, c->schemaName, c->previousName};
}

// The name the described class has in the stored schema: the previous name
// of a class of this session being renamed to it, else its own previous
// name, else its name. Embedded and referenced classes renamed in the same
// run are thereby still recognised.
const char *expectedStoredName(const Described &d) {
    if (pclass *r = pclass::is_renamed_as(d.name, d.schema))
        if (r->cls->previousName) return r->cls->previousName;
    return d.previousName ? d.previousName : d.name;
}

bool writing() { return current && !current->cls.handle().isNullHandle(); }

// Type rule: a basic member (or the elements of a VArray of basic) changes
// between integer and floating kinds only; other changes are refused.
int evolveBasicType(member &m, int32_t storedBaseType) {
    const fdbps_type_kind storedKind = mapFromFervBaseType(storedBaseType);
    if (storedKind == m.type) return kUnchanged;
    const int32_t describedBaseType = mapToFervBaseType(m.type);
    const char *from = fdbps_getTypeName(storedBaseType);
    const char *to = fdbps_getTypeName(describedBaseType);
    if (!fdbps_is_convertable(storedKind) || !fdbps_is_convertable(m.type)) {
        fdbpsError("Cannot change the type of member %s from %s to %s", m.name, from, to);
        return kRefused;
    }
    if (fdbps_mk_conv_loss(storedKind, m.type) == 1)
        fdbpsWarning(
            "The type of member %s has been changed from %s to %s. EXISTING VALUES MAY LOSE "
            "PRECISION.",
            m.name, from, to);
    else fdbpsWarning("The type of member %s has been changed from %s to %s.", m.name, from, to);
    return kReshaped;
}

// Identifier-struct rule: references stored as a VArray of identifier
// structs, described as a VArray of references.
int evolveIdentifierStructs(member &m, ftiVArrayStructDesc &stored) {
    ftiClassRef element;
    if (!findByNumber(element, stored.elementClass())) {
        fdbpsFatal("Internal Error: Could not find the embedded class");
        return kRefused;
    }
    const char *n = element->className();
    const bool shortIds = strcmp(n, "fvShortId") == 0;
    if (!shortIds && strcmp(n, "fvShortIdBase") != 0 && strcmp(n, "fvId") != 0) {
        fdbpsError(
            "Could not change the non-primitive (VArray %s) member %s to a (short) reference", n,
            m.name);
        return kRefused;
    }
    if (m.type == fdbps_SHORT_REF && strcmp(n, "fvId") == 0) {
        fdbpsWarning(
            "The Varray(fvRef) member %s has been changed to a VArray(fvShortRef) one. EXISTING "
            "REFERENCES MAY BE DROPPED.",
            m.name);
        return kReshaped;
    }
    if (m.type == fdbps_REF && shortIds) {
        fdbpsWarning("The Varray(fvShortRef) member %s has been changed to a VArray(fvRef) one.",
                     m.name);
        return kReshaped;
    }
    return kUnchanged;
}

// Embedded-class rule: an embedded member (or a VArray of structs) keeps
// its class, found under the name the described class has in the stored
// schema.
int evolveEmbeddedClass(member &m, ftiMember &stored) {
    if (!m.typeClass) {
        fdbpsFatal("Internal Error: Missing class of member %s", m.name);
        return kRefused;
    }
    ftiClassRef found;
    if (stored.memberType() == ftiMemberVARRAY_STRUCT) {
        if (!findByNumber(found, static_cast<ftiVArrayStructDesc &>(stored).elementClass())) {
            fdbpsFatal("Internal Error: Could not find the class of a member field");
            return kRefused;
        }
    } else if (!findEmbedded(found, static_cast<ftiEmbeddedDesc &>(stored).embeddedShape())) {
        fdbpsFatal("Internal Error: Could not add the basic member field");
        return kRefused;
    }
    if (found->is_deleted()) {
        fdbpsError("Error: Class of a member field has been deleted");
        return kRefused;
    }
    if (strcmp(found->className(), expectedStoredName(describedClass(m.typeClass))) != 0) {
        fdbpsError("Could not change the type of non-primitive member %s ", m.name);
        return kRefused;
    }
    return kUnchanged;
}

// Reference rule: a reference (or a VArray of references) keeps its
// domain class; it may change between long and short.
int evolveReference(member &m, ftiMember &stored) {
    ftiClassRef domain;
    unsigned char storedShort;
    if (stored.memberType() == ftiMemberVARRAY_OID) {
        auto &v = static_cast<ftiVArrayOidDesc &>(stored);
        storedShort = v.isShortOid();
        if (!findByNumber(domain, v.referencedClass())) {
            fdbpsFatal(
                "Internal Error: Could not retrieve the domain class of a VArray of "
                "fvRef/fvShortRef member field");
            return kRefused;
        }
    } else {
        auto &o = static_cast<ftiOidDesc &>(stored);
        storedShort = o.isShortOid();
        if (!findByNumber(domain, o.referencedClass())) {
            fdbpsFatal(
                "Internal Error: Could not retrieve the domain class of an fvRef/fvShortRef "
                "member field");
            return kRefused;
        }
    }
    if (domain->is_deleted()) {
        fdbpsError("Error: Class of an fv(Short)Ref field has been deleted");
        return kRefused;
    }
    const Described d = describedClass(m.typeClass);
    if (strcmp(domain->className(), expectedStoredName(d)) != 0) {
        fdbpsError("Could not change the domain class of (VArray) of fvRef/fvShortRef %s ", m.name);
        return kRefused;
    }
    if (pclass::has_been_renamed(d.name, d.schema)) {
        fdbpsError(
            "You need to change fvRef/fvShortRef member %s to a class %s/%s. The class has been "
            "renamed.",
            m.name, d.schema, d.name);
        return kRefused;
    }
    if (pclass::has_been_deleted(d.name, d.schema)) {
        fdbpsError(
            "The class (%s/%s) of fvRef/fvShortRef member %s is invalid. The class has been "
            "deleted",
            d.schema, d.name, m.name);
        return kRefused;
    }
    if (m.type == fdbps_SHORT_REF && !storedShort) {
        fdbpsWarning(
            "The fvRef member %s has been changed to an fvShortRef one. EXISTING REFERENCES MAY "
            "BE DROPPED.",
            m.name);
        return kReshaped;
    }
    if (m.type == fdbps_REF && storedShort) {
        fdbpsWarning("The fvShortRef member %s has been changed to an fvRef one.", m.name);
        return kReshaped;
    }
    return kUnchanged;
}

}  // namespace

int member::evolve(ftiClassRef &stored, int &position) {
    verdict = kNotThisMember;
    if (!isSame(stored, position)) return verdict;
    // Matched under its new name: an earlier run applied the rename, and
    // the entry is evolved as the member it now is.
    if (previousName && strcmp(stored->member(position).memberName(), previousName) != 0)
        previousName = nullptr;

    if (previousName) {
        fpiHandle<ftiMemberPersist> taken;
        int exists;
        {
            const fpiQuietScope quiet;  // a free name is the expected answer
            exists = ftiLevelSearch(stored, taken, nullptr, name);
        }
        if (exists == 1) {
            fdbpsError(
                "Could not change the member name from %s to %s. A member already exists with "
                "the same name",
                previousName, name);
            return verdict = kRefused;
        }
    }

    ftiMember &m = stored->member(position);
    const int kind = m.memberType();
    const int32_t storedVisibility = m.visibility();
    const unsigned storedId = m.memberID();
    // The stored number of elements (a VArray's: its VArray array size) and
    // a VArray's element array size; 1 where the branch takes none.
    unsigned storedSize = 1;
    unsigned storedElementSize = 1;
    auto takeVArraySizes = [&](ftiVArrayDesc &v) {
        storedSize = v.varrayArraySize();
        storedElementSize = v.elementArraySize();
    };

    switch (kind) {
    case ftiMemberBASIC:
    case ftiMemberVARRAY_BASIC:
        if (isReference(type)) {
            fdbpsError("Could not change the primitive member %s to an fvRef/fvShortRef member",
                       name);
            return verdict = kRefused;
        }
        if (type == fdbps_EMBEDDED) {
            fdbpsError("Error: Could not change the primitive member %s to an non-primitive member",
                       name);
            return verdict = kRefused;
        }
        if (kind == ftiMemberBASIC) {
            auto &b = static_cast<ftiBasicDesc &>(m);
            storedSize = b.arraySize();
            verdict = evolveBasicType(*this, b.baseType());
        } else {
            auto &v = static_cast<ftiVArrayBasicDesc &>(m);
            takeVArraySizes(v);
            verdict = evolveBasicType(*this, v.elementType());
        }
        if (verdict == kRefused) return verdict;
        break;
    case ftiMemberEMBEDDED:
    case ftiMemberVARRAY_STRUCT:
        if (kind == ftiMemberEMBEDDED && isReference(type)) {
            fdbpsError("Could not change the non-primitive member %s to a (short) reference", name);
            return verdict = kRefused;
        }
        if (type != fdbps_EMBEDDED && !(kind == ftiMemberVARRAY_STRUCT && isReference(type))) {
            fdbpsError("Could not change the non-primitive (Varray) member %s to a primitive one",
                       name);
            return verdict = kRefused;
        }
        if (kind == ftiMemberEMBEDDED) storedSize = static_cast<ftiEmbeddedDesc &>(m).arraySize();
        else takeVArraySizes(static_cast<ftiVArrayDesc &>(m));
        verdict = type == fdbps_EMBEDDED
                      ? evolveEmbeddedClass(*this, m)
                      : evolveIdentifierStructs(*this, static_cast<ftiVArrayStructDesc &>(m));
        if (verdict == kRefused) return verdict;
        break;
    case ftiMemberVARRAY_OID:
    case ftiMemberOID:
        if (type == fdbps_EMBEDDED) {
            fdbpsError(
                "Could not change the (VArray) of fvRef/fvShortRef %s to a non-primitive "
                "member",
                name);
            return verdict = kRefused;
        }
        if (!isReference(type)) {
            fdbpsError("Could not change the (VArray) of fvRef/fvShortRef %s to a primitive member",
                       name);
            return verdict = kRefused;
        }
        if (kind == ftiMemberOID) storedSize = static_cast<ftiOidDesc &>(m).arraySize();
        else takeVArraySizes(static_cast<ftiVArrayDesc &>(m));
        verdict = evolveReference(*this, m);
        if (verdict == kRefused) return verdict;
        break;
    case ftiMemberUNI_ASSOC:
    case ftiMemberBI_ASSOC:
        if (isReference(type))
            fdbpsError(
                "Error: Could not change the association member %s to an fvRef/fvShortRef "
                "member",
                name);
        else
            fdbpsError("Error: Could not change the assocciation %s to a non-association member",
                       name);
        return verdict = kRefused;
    default:
        // The common checks below still run; the raised flag fails the run.
        fdbpsFatal("Internal Error: Bad member type unexpected %d", kind);
        break;
    }

    // The number of elements: a stored 0 is one element.
    const unsigned long described = arraySize == 0 ? 1 : arraySize;
    if (storedSize == 0 ? described != 1 : described != storedSize) {
        if (verdict != kRefused) verdict = kReshaped;
        fdbpsWarning("The number of elements in member %s has been changed from %d to %d.", name,
                     int(storedSize), int(arraySize));
    }
    if (isVArrayKind(kind)) {
        if (collection == fdbps_VARRAY_COLLECTION) {
            if (storedElementSize != 0 || elementSize > 1) {
                fdbpsError(
                    "Cannot change the number of elements in a VArray member %s has been changed "
                    "from %d to %d",
                    name, int(storedElementSize), int(elementSize));
                verdict = kRefused;
            }
        } else {
            fdbpsError("Cannot change the VArray member %s has been changed to a non-VArray one",
                       name);
            verdict = kRefused;
        }
    } else if (collection == fdbps_VARRAY_COLLECTION) {
        fdbpsError("Error: Cannot change the non-VArray member %s has been changed to a VArray one",
                   name);
        verdict = kRefused;
    }
    // A visibility change alone is written in place; with a new layout the
    // new description carries it.
    if (mapFromFervVisibility(storedVisibility) != access && verdict != kReshaped &&
        verdict != kRefused) {
        verdict = kInPlace;
        fdbpsWarning("The visibility of the member %s has been changed.", name);
    }
    if (verdict == kUnchanged || verdict == kInPlace || verdict == kReshaped) memberId = storedId;
    if (verdict == kUnchanged && previousName) verdict = kInPlace;
    return verdict;
}

int member::mark_added() {
    verdict = kReshaped;
    if (type == fdbps_EMBEDDED) {
        if (!typeClass) {
            fdbpsError("Internal Error: Cannot find the member class %s", name);
            verdict = kRefused;
        }
    } else if (isReference(type)) {
        if (!typeClass) {
            fdbpsError("Internal Error: Cannot find the domain class for fvRef/fvShortRef %s",
                       name);
            verdict = kRefused;
        } else if (!xsession || !xsession->lookup(typeClass->key())) {
            // A class described in this run is checked as itself; any
            // other must be a live persistent class of the stored schema.
            const char *schema = typeClass->schemaName;
            if (pclass::has_been_renamed(typeClass->name, schema)) {
                fdbpsError(
                    "Cannot add an fvRef/fvShortRef member %s to a class %s/%s. The class has "
                    "already renamed.",
                    name, schema, typeClass->name);
                return verdict = kRefused;
            }
            ftiClassRef cls;
            ftiSchemaRef schemaRef;
            if (!typeClass->getClass(cls, schemaRef, 1)) {
                fdbpsError(
                    "Cannot add an fvRef/fvShortRef member %s to an none existing class %s/%s",
                    name, schema, typeClass->name);
                verdict = kRefused;
            } else if (!cls->isPersistent()) {
                fdbpsError(
                    "Cannot add an fvRef/fvShortRef member %s to a none persistent class %s/%s",
                    name, schema, typeClass->name);
                verdict = kRefused;
            } else if (cls->is_deleted()) {
                fdbpsError("Cannot add an fvRef/fvShortRef member %s to a deleted class %s/%s",
                           name, schema, typeClass->name);
                verdict = kRefused;
            }
        }
    } else if (collection == fdbps_VARRAY_COLLECTION && defaultValue) {
        fdbpsError("Cannot have a default value for the Varray member %s", name);
        verdict = kRefused;
    }
    return verdict;
}

int member::store_changes(fdbps_boole inPlace) {
    if (!inPlace) {
        store();
        return fdbps_fatal_errors ? 0 : 1;
    }
    if (memberId == 0 || verdict != kInPlace || fdbps_fatal_errors)
        return fdbps_fatal_errors ? 0 : 1;
    fpiHandle<ftiMemberPersist> stored;
    int found = 0;
    if (writing()) {
        const fpiQuietScope quiet;  // reported below in the back end's words
        found = ftiMemberSearch(current->cls, stored, unsigned(memberId));
    }
    if (found != 1 || stored.isNullHandle()) {
        fdbpsFatal("Internal Error: Could not change the visibility of member class");
        return 0;
    }
    const int32_t visibility = mapToFervVisibility(access);
    if (fdbps_fatal_errors) return 0;
    stored->set_visibility(ftiVisibility(visibility));
    if (previousName) stored->rename(name);
    // Written at commit.
    stored.open(fvcUpdate);
    return fdbps_fatal_errors ? 0 : 1;
}
