// The entries of a described class: base classes, data members and
// associations, each storing itself into the class being written,
// comparing itself with a stored member, and recognising its stored
// counterpart.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "fdbps_model.h"
#include "schema/fti_number.h"
#include "schema/fti_search.h"

namespace {

// Opens the class of a class number for read, with its schema.
int findByNumber(ftiClassRef &cls, unsigned classNumber) {
    // Zero stands for "no class", so it is answered before a lookup. findEmbedded relies on this
    // when it has no shape to resolve.
    if (classNumber == 0) return 0;
    // The quiet scope lasts until the return and so covers the find. A failed lookup is just the
    // answer 0 here, and the caller decides whether that deserves a message.
    const fpiQuietScope quiet;
    return cls.find(classNumber) == 1 ? 1 : 0;
}

// The class of a stored embedded member: its shape's class number, then
// the newest class of that number.
int findEmbedded(ftiClassRef &cls, unsigned shape) {
    // Stays 0 when the shape is 0 or cannot be found, which makes the final findByNumber fail as
    // well.
    unsigned number = 0;
    {
        // The shape's class is opened in a block of its own: just its class number outlives the
        // block, and the result in cls comes from the second lookup.
        ftiClassRef s;
        const fpiQuietScope quiet;
        if (shape != 0 && s.findShape(shape) == 1) number = s->classNumber();
    }
    return findByNumber(cls, number);
}

// The name a described class has in the stored schema: the previous name
// of a class being renamed to it, else its own previous name, else its
// name.
const char *expectedStoredName(internal_class *c) {
    // A rename record without a previous name does not end the search; control falls through to
    // the class's own previousName and then to its name. The pointer returned belongs to the class
    // description, so callers must not free it.
    if (pclass *r = pclass::is_renamed_as(c->name, c->schemaName))
        if (r->cls->previousName) return r->cls->previousName;
    return c->previousName ? c->previousName : c->name;
}

// Whether the stored class has a member of its own by that name.
bool hasOwnMember(ftiClassRef &stored, const char *memberName) {
    // Bases do not get in the way of this search, because base::store gives them an empty name.
    const int count = int(stored->memberCount());
    for (int j = 0; j < count; j++)
        if (strcmp(stored->member(j).memberName(), memberName) == 0) return true;
    return false;
}

// Whether the stored member at position is the counterpart of a member or
// association entry named name, renamed from previousName when that is
// set. A renamed entry answers to the stored member of its previous name;
// when the stored class has none, the rename was already applied by an
// earlier run (a description keeps the previous name), and the entry
// answers to the stored member of its new name.
bool answersToStoredName(ftiClassRef &stored, int position, const char *name,
                         const char *previousName) {
    // With an entry `b` renamed from `a`: a stored class holding both `a` and `b` matches at `a`
    // and not at `b`, while a stored class holding `b` without `a` matches at `b`.
    const char *storedName = stored->member(position).memberName();
    if (!previousName) return strcmp(storedName, name) == 0;
    if (strcmp(storedName, previousName) == 0) return true;
    return strcmp(storedName, name) == 0 && !hasOwnMember(stored, previousName);
}

// Inserts a description after the last member of the class being written.
int insertLast(ftiMember &description) {
    // Passing the member count as the position appends, so entries take the order in which their
    // store methods run. Callers read memberID() from the description afterwards, so they must
    // keep the same object and not a copy.
    ftiClass *c = current->cls.description();
    return c->_insertBefore(int(c->memberCount()), description, 0) == 1 ? 1 : 0;
}

// Checked at the top of the three store methods, which return silently when no class is open for
// writing.
bool writing() { return current && !current->cls.handle().isNullHandle(); }

// The stored class of a referenced or associated class, made a forward
// placeholder when it is not stored yet (with the information line
// naming what declared it).
int referencedClass(internal_class *target, ftiClassRef &cls, ftiSchemaRef &schema,
                    const char *what, const char *memberName) {
    // The placeholder and its message are made just for a class that is not stored yet; a stored
    // one ends the call here with cls and schema filled in.
    if (target->getClass(cls, schema, 0)) return 1;
    pclass *forward = new pclass(target, 2, 0);
    // The state is set before the record is put in the session's `rejected` list, so that list
    // holds forward placeholders too.
    forward->state = fdbpsStateForward;
    if (xsession) xsession->rejected.push_back(forward);
    // A class that already has a pclass keeps it; the placeholder fills the slot just when it is
    // empty.
    if (target->pcls == nullptr) target->pcls = forward;
    // Must come before the last getClass, which looks up what this step creates and fills cls and
    // schema for the caller.
    forward->createForward();
    // `what` is compared by its text, so a value other than "reference" gets the association
    // wording.
    if (strcmp(what, "reference") == 0)
        fdbpsInfo(
            "You have declared the forward reference `%s' to class `%s'\n\tRemember to "
            "process the DDL file that contains class `%s'",
            memberName, target->name, target->name);
    else
        fdbpsInfo(
            "You have declared the forward association `%s' to the class `%s'\n\tRemember "
            "to process the DDL file that contains the class `%s'",
            memberName, target->name, target->name);
    // If the class still cannot be opened the result is 0, and the store methods then return
    // without inserting a member.
    return target->getClass(cls, schema, 1);
}

void missingClass(const char *name) {
    // A null name becomes an empty string, since passing null to %s is undefined.
    fdbpsFatal("Internal Error: Missing class of member %s", name ? name : "");
}

}  // namespace

// ---- base ---------------------------------------------------------------------------------------

int base::hasVirtual() {
    // Looks at the two flags of the base class itself and does not walk further up;
    // hasOrParentHasVirtualTable does the walking.
    return baseClass && (baseClass->hasVtable || baseClass->hasVirtualMember);
}

int base::hasOrParentHasVirtualTable() {
    if (!baseClass) return 0;
    if (baseClass->hasVtable) return 1;
    // The flag alone may say no while an ancestor has a table, so the question goes to the class's
    // pclass. One already attached is preferred, otherwise the class is looked up by name and
    // schema. If neither gives a record, the answer is 0.
    pclass *c = baseClass->pcls ? baseClass->pcls
                                : find_or_load_class(baseClass->name, baseClass->schemaName);
    return c ? c->leftMostBaseClassHasVirtualTable() : 0;
}

// Returns 1 when the stored base agrees with the described one. The names are not checked here,
// because a base is stored without a member name; deciding that two bases are the same one is the
// work of isSame.
int base::compare(ftiClassRef &stored, int position) {
    if (!baseClass) {
        missingClass("(base class)");
        return 0;
    }
    ftiMember &m = stored->member(position);
    // The cast to ftiEmbeddedDesc further down is unchecked, so the kind has to be tested first.
    if (m.memberType() != ftiMemberEMBEDDED) {
        fdbpsInfo(
            "Data member mismatch at position %d in class %s - type of member in the DDL file "
            "has a different type than the one in the schema\n",
            position, stored->className());
        return 0;
    }
    ftiClassRef b;
    // The stored member knows a shape, but the comparison runs against the newest class with that
    // shape's class number, which may be later than the shape that was embedded.
    if (!findEmbedded(b, static_cast<ftiEmbeddedDesc &>(m).embeddedShape())) {
        fdbpsFatal("Internal Error: Could not find the base class");
        return 0;
    }
    return baseClass->compare(b, 1);
}

// Decides identity by class name and schema name, not by content. A base whose members changed is
// therefore still the same base, and compare is what reports the difference.
int base::isSame(ftiClassRef &stored, int position) {
    ftiMember &m = stored->member(position);
    // Ordinary embedded members share the kind with bases; the superclass mark tells them apart.
    if (m.memberType() != ftiMemberEMBEDDED || !static_cast<ftiEmbeddedDesc &>(m).isSuperClass())
        return 0;
    ftiClassRef b;
    if (!findEmbedded(b, static_cast<ftiEmbeddedDesc &>(m).embeddedShape())) {
        fdbpsFatal("Internal Error: Could not add the base class");
        return 0;
    }
    ftiSchemaRef schema;
    {
        const fpiQuietScope quiet;
        if (schema.find(b->classNumber(), fvcRead) != 1) {
            fdbpsFatal("Internal Error: Could not find the schema of the embedded class");
            return 0;
        }
    }
    // An entry that replaces an old base answers to the old base's class name. This test ignores
    // the schema and needs no baseClass, so it comes before both.
    if (previousName && strcmp(previousName, b->className()) == 0) return 1;
    if (!baseClass) return 0;
    const char *schemaName = schema->schemaName();
    // A stored class without a schema name belongs to the default schema, which descriptions spell
    // "*". Without this step the strcmp below would compare "" with "*" and fail.
    if (!schemaName || !*schemaName) schemaName = "*";
    // The expected name is the one the store still uses. If `Old` is being renamed to `New`, the
    // stored base is called `Old` and must be matched under that name.
    return strcmp(b->className(), expectedStoredName(baseClass)) == 0 &&
                   strcmp(schemaName, baseClass->schemaName) == 0
               ? 1
               : 0;
}

void base::store() {
    // Once a fatal error has been counted, nothing more is added to the class being written.
    if (fdbps_fatal_errors || !writing()) return;
    if (!baseClass) {
        missingClass("(base class)");
        return;
    }
    ftiClassRef stored;
    ftiSchemaRef schema;
    // Unlike a reference, a base gets no forward placeholder from this method. If getClass fails,
    // the entry is left unstored.
    if (!baseClass->getClass(stored, schema, 1)) return;
    // A base is written as an embedded member with an empty name. The 1 after the class number
    // sits where member::store passes 0 for an ordinary embedded member, and the array size is 0.
    ftiEmbeddedDesc d("", stored->classNumber(), 1, 0, ftiVisibility(mapToFervVisibility(access)),
                      memberId, 0);
    // Has to run before the change record below, which uses the member id that the insertion puts
    // into d.
    if (!insertLast(d)) {
        fdbpsFatal("Internal Error: Could not add the base class");
        return;
    }
    // A base that replaces a stored one is linked to it in the new shape's
    // change record, under the id the insertion gave it, so that objects of
    // the old shape find the old base's bytes inside the new base.
    if (previousName && oldMemberId != 0 &&
        current->cls.setChangeBase(d.memberID(), oldMemberId,
                                   (unsigned char)(newDerivesFromOld), 1, &pathId) != 1)
        fdbpsFatal("Internal Error: Could not add the change base information to base field");
}

// ---- member ------------------------------------------------------------------------------------

member::member(const char *memberName, fdbps_access_kind a, fdbps_type_kind t, unsigned long size,
               fdbps_collection_kind c, unsigned long element, internal_class *cls,
               const char *previous)
    : name(fdbpsCopy(memberName ? memberName : "")), access(a), type(t), arraySize(size),
      collection(c), elementSize(element), typeClass(cls), previousName(previous) {}

// Both strings go to free(), so a defaultValue assigned from outside must be heap memory from
// malloc or a relative. previousName is borrowed and not released, so it has to outlive the entry.
member::~member() {
    free(name);
    free(defaultValue);
}

int member::hasVirtual() {
    // A member without a class, such as one of basic type, has a null typeClass and yields 0.
    return typeClass && (typeClass->hasVtable || typeClass->hasVirtualMember) ? 1 : 0;
}

namespace {

// Sizes of 1 are written as 0.
unsigned kernelSize(unsigned long n) { return n == 1 ? 0 : unsigned(n); }

}  // namespace

// Picks one description type from collection and type, fills it and appends it. Branches that
// reach the insertion leave their result in ok and share the error report at the end; early
// returns skip that report.
void member::store() {
    if (fdbps_fatal_errors || !writing()) return;
    const ftiVisibility vis = ftiVisibility(mapToFervVisibility(access));
    int ok = 0;
    // Set at the top of the branch taken, so the report at the end names the kind of member that
    // failed.
    const char *failure = "";
    // The collection is tested before the type, because for a varray the type describes the
    // elements. Testing fdbps_EMBEDDED first would store a varray of structs as a plain embedded
    // member.
    if (collection == fdbps_VARRAY_COLLECTION) {
        failure = "Internal Error: Could not add fvVArray";
        if (type == fdbps_EMBEDDED) {
            ftiClassRef e;
            ftiSchemaRef s;
            if (!typeClass) {
                missingClass(name);
                return;
            }
            // The element class itself is needed here, so no forward placeholder is made as there
            // is for references.
            if (!typeClass->getClass(e, s, 1)) return;
            // The two sizes are easy to swap: elementSize is the array size within an element,
            // arraySize the number of varrays in the member. An element size of 4 with an array
            // size of 1 is passed as 4 and 0.
            ftiVArrayStructDesc d(name, e->classNumber(), kernelSize(elementSize), 0,
                                  kernelSize(arraySize), vis, memberId, 0);
            ok = insertLast(d);
        } else if (type == fdbps_REF || type == fdbps_SHORT_REF) {
            ftiSchemaRef star;
            {
                const fpiQuietScope quiet;
                // The fallback class `fvObj` is looked up in this schema, so the branch stops if
                // the schema cannot be found.
                if (star.find("*", fvcRead) != 1) {
                    fdbpsFatal("Internal Error: Could not find the default schema");
                    return;
                }
            }
            // A reference that names no class is stored as a reference to `fvObj`. varrayCompare
            // uses the same fallback name, so the two have to change together.
            internal_class *target = typeClass ? typeClass
                                               : fdbpsKept(fdbps_get_class("fvObj", "*"));
            ftiClassRef r;
            ftiSchemaRef rs;
            // The target of a reference may be unknown so far; referencedClass then makes a
            // placeholder, whose class number goes into the description.
            if (!referencedClass(target, r, rs, "reference", name)) return;
            ftiVArrayOidDesc d(name, r->classNumber(), type == fdbps_SHORT_REF,
                               kernelSize(elementSize), 0, kernelSize(arraySize), vis, memberId, 0);
            ok = insertLast(d);
        } else {
            const int32_t element = mapToFervBaseType(type);
            // The flag was clear on entry, so if it is set now the type mapping failed, and
            // element must not be used.
            if (fdbps_fatal_errors) return;
            ftiVArrayBasicDesc d(name, ftiBaseType(element), kernelSize(elementSize), 0,
                                 kernelSize(arraySize), vis, memberId, 0);
            ok = insertLast(d);
        }
    } else if (type == fdbps_EMBEDDED) {
        failure = "Internal Error: Could not add the embedded member field";
        if (!typeClass) {
            missingClass(name);
            return;
        }
        ftiClassRef e;
        ftiSchemaRef s;
        if (!typeClass->getClass(e, s, 1)) return;
        ftiEmbeddedDesc d(name, e->classNumber(), 0, kernelSize(arraySize), vis, memberId, 0);
        ok = insertLast(d);
    } else if (type == fdbps_REF || type == fdbps_SHORT_REF) {
        failure = "Internal Error: Could not add the fvRef/fvShortRef member field";
        // Same fallback to `fvObj` as for a varray of references.
        internal_class *target = typeClass ? typeClass : fdbpsKept(fdbps_get_class("fvObj", "*"));
        ftiClassRef r;
        ftiSchemaRef rs;
        if (!referencedClass(target, r, rs, "reference", name)) return;
        ftiOidDesc d(name, r->classNumber(), type == fdbps_SHORT_REF, kernelSize(arraySize), vis,
                     memberId, 0);
        ok = insertLast(d);
    } else {
        failure = "Internal Error: Could not add the basic member field";
        const int32_t baseType = mapToFervBaseType(type);
        // As for varrays, a type that cannot be mapped shows in the error flag and not in the
        // returned value.
        if (fdbps_fatal_errors) return;
        ftiBasicDesc d(name, ftiBaseType(baseType), kernelSize(arraySize), vis, memberId, 0);
        ok = insertLast(d);
        // Default values are recorded for basic members outside varrays, and just when the session
        // is evolving classes. The member has to be inserted first, because the default is
        // attached to it by id or by name.
        if (ok && xsession && xsession->evolutionKind != fdbps_NO_EVOLUTION && defaultValue) {
            // An entry that already carries a member id finds its member by that id; with id 0 the
            // name is used.
            const int recorded = memberId
                                     ? current->cls.setDefault(d.memberID(), ftiBaseType(baseType),
                                                               defaultValue)
                                     : current->cls.setDefault(name, ftiBaseType(baseType),
                                                               defaultValue);
            if (recorded != 1) {
                fdbpsFatal("Internal Error: Could not add the default value to member field");
                return;
            }
        }
    }
    if (!ok) {
        // The text is passed through %s so that it is not itself read as a format. A failed
        // insertion thus produces two messages, a specific one and a general one.
        fdbpsFatal("%s", failure);
        fdbpsFatal("Internal Error: fdbps_add_class_member failed");
    }
}

namespace {

// compare and varrayCompare share these formats. Arguments start with the position and the class
// name, and the conversions must keep matching the calls.
const char kName[] =
    "Data member mismatch at position %d in class %s - member name (%s) in the DDL "
    "file has a different name than the one in the schema (%s)\n";
// varrayCompare reports the element size with this text as well. The sizes are printed with %d,
// which is why callers cast them to int.
const char kSize[] =
    "Data member mismatch at position %d in class %s - member name (%s) in the DDL "
    "file has a different array size (%d) than the one in the schema (%d)\n";
const char kType[] =
    "Data member mismatch at position %d in class %s - type of member name (%s) in "
    "the DDL file has a different type than the one in the schema\n";
const char kRef[] =
    "Data member mismatch at position %d in class %s - member name (%s) in the DDL "
    "file is a different fvRef type/size than the one in the schema\n";

}  // namespace

// Tests kind, then name, then array size, then the type itself, and stops at the first difference,
// so one mismatch gives at most one message from this method. The kind comes first because the
// casts depend on it.
int member::compare(ftiClassRef &stored, int position) {
    if (collection == fdbps_VARRAY_COLLECTION) return varrayCompare(stored, position);
    ftiMember &m = stored->member(position);
    const char *cname = stored->className();
    auto nameDiffers = [&]() {
        if (strcmp(name, m.memberName()) == 0) return false;
        fdbpsInfo(kName, position, cname, name, m.memberName());
        return true;
    };
    auto sizeDiffers = [&](unsigned storedSize) {
        // Sizes go through repCompare instead of ==, because store writes a described size of 1 as
        // 0 and plain equality would reject that pair.
        if (repCompare(arraySize, storedSize)) return false;
        fdbpsInfo(kSize, position, cname, name, int(arraySize), int(storedSize));
        return true;
    };
    const int kind = m.memberType();
    if (type == fdbps_EMBEDDED) {
        if (kind != ftiMemberEMBEDDED) {
            fdbpsInfo(kType, position, cname, name);
            return 0;
        }
        auto &d = static_cast<ftiEmbeddedDesc &>(m);
        if (nameDiffers() || sizeDiffers(d.arraySize())) return 0;
        // A stored base has the embedded kind too, but it cannot be the counterpart of a data
        // member.
        if (d.isSuperClass()) return 0;
        if (!typeClass) {
            missingClass(name);
            return 0;
        }
        ftiClassRef e;
        // As for bases, the newest class of the embedded shape's class number is the one compared,
        // and its own compare gives the final verdict.
        if (!findEmbedded(e, d.embeddedShape())) {
            fdbpsFatal("Internal Error: Could not find the embedded class");
            return 0;
        }
        return typeClass->compare(e, 1);
    }
    if (type == fdbps_REF || type == fdbps_SHORT_REF) {
        // The referenced class is not compared in this branch; name, array size and the long or
        // short form decide.
        if (kind == ftiMemberOID) {
            auto &o = static_cast<ftiOidDesc &>(m);
            if (nameDiffers() || sizeDiffers(o.arraySize())) return 0;
            // Just this direction is rejected: a short reference in the description against a
            // stored long one returns 1.
            if (type == fdbps_REF && o.isShortOid()) {
                fdbpsInfo(kRef, position, cname, name);
                return 0;
            }
            return 1;
        }
        // A reference can also be stored as an embedded id class: `fvId` for the long form,
        // `fvShortId` for the short one. An embedded member of another class is a mismatch.
        if (kind == ftiMemberEMBEDDED) {
            auto &d = static_cast<ftiEmbeddedDesc &>(m);
            ftiClassRef e;
            if (!findEmbedded(e, d.embeddedShape())) return 0;
            const bool isShortId = strcmp(e->className(), "fvShortId") == 0;
            if (!isShortId && strcmp(e->className(), "fvId") != 0) {
                fdbpsInfo(kRef, position, cname, name);
                return 0;
            }
            if (nameDiffers() || sizeDiffers(d.arraySize())) return 0;
            if (type == fdbps_REF && isShortId) {
                fdbpsInfo(kRef, position, cname, name);
                return 0;
            }
            return 1;
        }
        // Other stored kinds are a mismatch without a message.
        return 0;
    }
    if (kind != ftiMemberBASIC) {
        fdbpsInfo(kType, position, cname, name);
        return 0;
    }
    auto &b = static_cast<ftiBasicDesc &>(m);
    if (nameDiffers() || sizeDiffers(b.arraySize())) return 0;
    // The described type is mapped to the store's base type first, so two described types that map
    // to the same base type compare as equal.
    if (mapToFervBaseType(type) != b.baseType()) {
        fdbpsInfo(kType, position, cname, name);
        return 0;
    }
    return 1;
}

// The counterpart of compare for varrays, reached through it. A stored member of the wrong kind
// returns 0 without a message, while differences in name, size or basic type are reported.
int member::varrayCompare(ftiClassRef &stored, int position) {
    ftiMember &m = stored->member(position);
    const char *cname = stored->className();
    const int kind = m.memberType();
    // Takes the base type of the three varray descriptions so that the branches can share it. The
    // name is read from m, which is the same object. Call it after the kind has been checked and
    // the cast made.
    auto common = [&](ftiVArrayDesc &v) {
        if (strcmp(name, m.memberName()) != 0) {
            fdbpsInfo(kName, position, cname, name, m.memberName());
            return false;
        }
        if (!repCompare(arraySize, v.varrayArraySize())) {
            fdbpsInfo(kSize, position, cname, name, int(arraySize), int(v.varrayArraySize()));
            return false;
        }
        if (!repCompare(elementSize, v.elementArraySize())) {
            fdbpsInfo(kSize, position, cname, name, int(elementSize), int(v.elementArraySize()));
            return false;
        }
        return true;
    };
    if (type == fdbps_EMBEDDED) {
        if (kind != ftiMemberVARRAY_STRUCT) return 0;
        auto &v = static_cast<ftiVArrayStructDesc &>(m);
        if (!common(v)) return 0;
        if (!typeClass) {
            missingClass(name);
            return 0;
        }
        ftiClassRef e;
        // The element class number is tried first; the element shape serves as a fallback when the
        // number is 0 or leads to no class.
        if (!findByNumber(e, v.elementClass()) && !findEmbedded(e, v.elementShape())) {
            fdbpsFatal("Internal Error: Could not find the element class");
            return 0;
        }
        return typeClass->compare(e, 1);
    }
    if (type == fdbps_REF || type == fdbps_SHORT_REF) {
        if (kind == ftiMemberVARRAY_OID) {
            auto &v = static_cast<ftiVArrayOidDesc &>(m);
            if (!common(v)) return 0;
            ftiClassRef r;
            if (!findByNumber(r, v.referencedClass())) {
                fdbpsFatal("Internal Error: Could not find the other referenced class");
                return 0;
            }
            // References are compared by the name of the target class and not by its members, so a
            // change inside the target does not make this member differ. `fvObj` stands for an
            // unnamed target, as in store.
            const char *described = typeClass ? typeClass->name : "fvObj";
            return strcmp(r->className(), described) == 0 ? 1 : 0;
        }
        // A varray of id structs also counts as a varray of references. A short reference accepts
        // `fvShortId` or `fvShortIdBase`, a long one just `fvId`.
        if (kind == ftiMemberVARRAY_STRUCT) {
            auto &v = static_cast<ftiVArrayStructDesc &>(m);
            if (!common(v)) return 0;
            ftiClassRef e;
            if (!findByNumber(e, v.elementClass())) {
                fdbpsFatal("Internal Error: Could not find the other referenced class");
                return 0;
            }
            const char *n = e->className();
            const bool ok = type == fdbps_SHORT_REF
                                ? strcmp(n, "fvShortId") == 0 || strcmp(n, "fvShortIdBase") == 0
                                : strcmp(n, "fvId") == 0;
            if (!ok) fdbpsInfo(kRef, position, cname, name);
            return ok ? 1 : 0;
        }
        return 0;
    }
    if (kind != ftiMemberVARRAY_BASIC) return 0;
    auto &v = static_cast<ftiVArrayBasicDesc &>(m);
    if (!common(v)) return 0;
    if (mapToFervBaseType(type) != v.elementType()) {
        fdbpsInfo(kType, position, cname, name);
        return 0;
    }
    return 1;
}

// The name alone decides, so a member whose type or size changed is still the same member; compare
// is what detects the change.
int member::isSame(ftiClassRef &stored, int position) {
    return answersToStoredName(stored, position, name, previousName) ? 1 : 0;
}

// ---- association -------------------------------------------------------------------------------

association::association(const char *assocName, fdbps_access_kind a, internal_class *other,
                         fdbps_boole inl, fdbps_boole shrt, fdbps_boole many, const char *inverse,
                         fdbps_boole inverseMany, const fdbps_properties *props,
                         unsigned long *slot, const char *previous)
    : name(fdbpsCopy(assocName ? assocName : "")), access(a), otherClass(other), isInline(inl),
      isShort(shrt), toMany(many), inverseName(fdbpsCopy(inverse)), inverseToMany(inverseMany),
      properties(props ? *props : fdbps_properties{0, 0, 0, 0}), numberSlot(slot),
      previousName(previous) {
    // Unset modes become 2, so leaving the mode out and giving 2 describe the same association.
    // compare checks the properties byte by byte and would otherwise see a 0 and a 2 as different.
    if (properties.copyMode == 0) properties.copyMode = 2;
    if (properties.versioning == 0) properties.versioning = 2;
}

// previousName and numberSlot are borrowed: they are not released here and must outlive the entry.
association::~association() {
    free(name);
    free(inverseName);
}

// The number word lives in the slot handed to the constructor, so a change made there by its owner
// is seen here. Without a slot the word reads as 0 and set_code does nothing.
unsigned long association::get_code() { return numberSlot ? *numberSlot : 0; }

void association::set_code(unsigned long word) {
    if (numberSlot) *numberSlot = word;
}

unsigned long association::get_code(ftiClassRef &cls) {
    // The id is filled in by a successful store or compare. Until one of them has run it may be 0,
    // and there is no member to look up.
    if (memberId == 0) return 0;
    // The argument is a member id passed as unsigned, unlike the int positions used elsewhere in
    // these methods.
    ftiMember &m = cls->member(unsigned(memberId));
    if (m.memberType() != ftiMemberUNI_ASSOC && m.memberType() != ftiMemberBI_ASSOC) return 0;
    return static_cast<ftiAssocDesc &>(m).encodedAssocNum();
}

namespace {

// The inverse name recorded for a stored bidirectional end: the name of
// its member object in the other class's name scope (empty when none).
std::string getInverseAssocName(ftiClassRef &cls, ftiBiAssocDesc &desc) {
    fpiHandle<ftiMemberPersist> stored;
    // desc must already have its place in cls, because its position selects the stored member
    // object. Every failure here yields an empty string, so callers cannot tell it from "no name
    // recorded" and treat both as no conflict.
    if (!cls->getMemberPersistByPosition(desc.position(), stored)) return std::string();
    ftiClassRef other;
    if (!findByNumber(other, desc.otherClass())) return std::string();
    const fpiQuietScope quiet;
    const char *n = stored.getObjName(other.handle());
    return n ? std::string(n) : std::string();
}

// Records an inverse by naming this end's member object in the name scope of the other class. If
// `kids` of class A has the inverse `parent` in class B, the object of `kids` gets the name
// `parent` in B's scope, and getInverseAssocName reads it back from there.
void setInverseAssocName(ftiClassRef &cls, ftiBiAssocDesc &desc, const char *inverseName) {
    fpiHandle<ftiMemberPersist> stored;
    if (!cls->getMemberPersistByPosition(desc.position(), stored)) return;
    ftiClassRef other;
    if (!findByNumber(other, desc.otherClass())) return;
    fpiHandle<fvObj> taken;
    int found;
    {
        // Not finding the name is the expected outcome, so the lookup is kept quiet.
        const fpiQuietScope quiet;
        found = taken.lookupObj(other.handle(), inverseName, fvcRead);
    }
    if (found == 1) {
        fdbpsFatal(
            "Bidirectional association mismatch - class %s already has an association named %s\n",
            other->className(), inverseName);
        return;
    }
    // The member object is opened for update before it is named.
    stored.open(fvcUpdate);
    if (stored.nameObj(other.handle(), inverseName) != 1)
        fdbpsFatal(
            "Bidirectional association mismatch - class %s already has an association named %s\n",
            other->className(), inverseName);
}

// 1 unless an association of otherClass already records name (of
// thisClass) as its inverse.
int findBadAssoc(ftiClassRef &otherClass, ftiClassRef &thisClass, const char *name,
                 const char *inverseName) {
    // Runs when the other class has no member called inverseName. If A.x <-> B.y is being stored
    // while B.z already records `x` as its inverse, the two claims clash and the result is 0 after
    // a fatal message.
    const unsigned thisNumber = thisClass->classNumber();
    const int count = int(otherClass->memberCount());
    for (int i = 0; i < count; i++) {
        ftiMember &m = otherClass->member(i);
        if (m.memberType() != ftiMemberBI_ASSOC) continue;
        auto &b = static_cast<ftiBiAssocDesc &>(m);
        if (b.otherClass() != thisNumber) continue;
        const std::string recorded = getInverseAssocName(otherClass, b);
        // An end without a recorded name makes no claim and is passed over.
        if (recorded.empty() || recorded != name) continue;
        fdbpsFatal(
            "Bidirectional association mismatch between class %s [%s <-> %s] and class %s [%s <-> %s]\n",
            thisClass->className(), name, inverseName, otherClass->className(),
            otherClass->member(i).memberName(), recorded.c_str());
        return 0;
    }
    return 1;
}

int most_recent_version(ftiClassRef &cls) {
    fpiItr<fvObj> it;
    const fpiQuietScope quiet;
    // A failed request for later versions is taken to mean that there are none, so the class
    // counts as the newest.
    if (cls.handle().getNextVers(it, fvcRead) != 1) return 1;
    return it.next() ? 0 : 1;
}

}  // namespace

// An entry without inverseName is written as unidirectional, otherwise as bidirectional. In the
// second case an end already stored in the other class is checked against this one before anything
// is inserted.
void association::store() {
    if (fdbps_fatal_errors || !writing()) return;
    if (!otherClass) {
        missingClass(name);
        return;
    }
    const unsigned long word = get_code();
    // The low bits of the word hold the association number; the two bits at ftiAssocEndShift hold
    // the end, which is read separately below.
    const unsigned number = unsigned(word & ftiAssocNumberMask);
    const ftiVisibility vis = ftiVisibility(mapToFervVisibility(access));
    const unsigned char inlineMode = mapToFervInline(isInline, isShort);
    ftiClassRef other;
    ftiSchemaRef otherSchema;
    int ok = 0;
    if (!inverseName) {
        if (!referencedClass(otherClass, other, otherSchema, "association", name)) return;
        ftiUniAssocDesc d(name, number, other->classNumber(), toMany, inlineMode,
                          mapToFervCopy(&properties), mapToFervVersion(&properties),
                          mapToFervPropagation(&properties), mapToFervInhibit(&properties), vis,
                          memberId, 0);
        ok = insertLast(d);
        // Keeping the id lets get_code(cls) find this member in the stored class later.
        if (ok) memberId = d.memberID();
    } else {
        ftiAssocDirection direction = ftiDirUNDECIDED;
        // A known number word can fix the end: 1 gives END1 and 2 gives END2. With 0 or 3 the
        // direction stays undecided and is settled below by which end is stored first.
        if (verdict == 0 && word != 0) {
            const unsigned end = unsigned(word >> ftiAssocEndShift) & 3u;
            if (end == 1) direction = ftiDirEND1;
            if (end == 2) direction = ftiDirEND2;
        }
        if (!referencedClass(otherClass, other, otherSchema, "association", name)) return;
        ftiClass *self = current->cls.description();
        // Overrides an end taken from the word. Both the class and the name must coincide:
        // `spouse` with inverse `spouse` qualifies, while `parent` and `children` in one class
        // remain two separate ends.
        if (self->classNumber() == other->classNumber() && strcmp(name, inverseName) == 0)
            direction = ftiDirSELF_INVERSE;
        // Stays 0 while the other end is not stored; later steps use that to tell the first end
        // from the second.
        unsigned inverseId = 0;
        // The other class may be the class being written: its open
        // description is the one to read.
        ftiClassRef &otherRef = self->classNumber() == other->classNumber() ? current->cls : other;
        // A pointer, because the result is assigned inside the quiet block and used after it.
        ftiMember *found;
        {
            const fpiQuietScope quiet;  // an inverse not stored yet is an answer
            found = &otherRef->member(inverseName);
        }
        ftiMember &inv = *found;
        // An unknown name comes back as a member of kind INVALID, not as null.
        if (inv.memberType() != ftiMemberINVALID) {
            if (inv.memberType() != ftiMemberBI_ASSOC) {
                fdbpsFatal(
                    "Bad bidirectional association declaration for the association %s - "
                    "other side is not a bidirectional association",
                    name);
                return;
            }
            auto &ib = static_cast<ftiBiAssocDesc &>(inv);
            inverseId = ib.memberID();
            // The end stored second becomes END2, matching the END1 given below to the end stored
            // first.
            if (direction == ftiDirUNDECIDED) direction = ftiDirEND2;
            const std::string recorded = getInverseAssocName(otherRef, ib);
            // The stored end must name this association as its inverse. An empty name is let
            // through, since nothing was recorded to contradict.
            if (!recorded.empty() && recorded != name) {
                fdbpsFatal(
                    "Bidirectional association mismatch between class %s [%s <-> %s] and class %s [%s <-> %s]\n",
                    self->className(), name, inverseName, otherRef->className(), inverseName,
                    recorded.c_str());
                return;
            }
            if (ib.inlineMode() != inlineMode) {
                fdbpsFatal("The 'inline' declarations do not match for the association %s", name);
                return;
            }
            if (mapFromFervShort(ib.inlineMode()) != isShort) {
                fdbpsFatal("The 'short' declarations do not match for the association %s", name);
                return;
            }
            // Cardinalities are compared crosswise. If this side is to-many and its inverse
            // to-one, the stored end must be to-one with a to-many other side.
            if (ib.toMany() != inverseToMany || ib.otherToMany() != toMany) {
                fdbpsFatal("The 'cardinality' declarations do not match for the association %s",
                           name);
                return;
            }
        } else {
            if (direction == ftiDirUNDECIDED) direction = ftiDirEND1;
            if (!findBadAssoc(otherRef, current->cls, name, inverseName)) return;
        }
        // A nonzero inverseId marks the inverse as known and links the new member to it.
        ftiBiAssocDesc d(name, number, other->classNumber(), inverseId != 0, inverseId, direction,
                         toMany, inverseToMany, inlineMode, mapToFervCopy(&properties),
                         mapToFervVersion(&properties), mapToFervPropagation(&properties),
                         mapToFervInhibit(&properties), vis, memberId, 0);
        ok = insertLast(d);
        if (ok) {
            memberId = d.memberID();
            // Just the end stored first records the inverse name, as the second can refer to the
            // first by id. The insertion must come first, because the member object is found
            // through the position in d.
            if (inverseId == 0) setInverseAssocName(current->cls, d, inverseName);
        }
    }
    if (!ok) fdbpsFatal("Internal Error: Could not add the association");
}

// On a full match the stored member's id is adopted. NameMatch additionally tells the caller that
// a unidirectional association of this name exists, even when the result is 0.
int association::compare(ftiClassRef &stored, int position) {
    if (fdbps_fatal_errors) return 0;
    NameMatch = 0;
    ftiMember &m = stored->member(position);
    const int kind = m.memberType();
    if (kind != ftiMemberUNI_ASSOC && kind != ftiMemberBI_ASSOC) return 0;
    auto &a = static_cast<ftiAssocDesc &>(m);
    const bool sameName = strcmp(m.memberName(), name) == 0;
    // Set before the tests that can reject, so that it survives a 0 result.
    if (kind == ftiMemberUNI_ASSOC && sameName) NameMatch = 1;
    // Both sides must agree on having an inverse: a stored unidirectional one needs a null
    // inverseName, a bidirectional one needs it set. The later use of inverseName depends on this.
    if (kind == ftiMemberUNI_ASSOC ? inverseName != nullptr : inverseName == nullptr) return 0;
    // A unidirectional association with another name is not rejected here; it goes on with
    // NameMatch left at 0.
    if (kind == ftiMemberBI_ASSOC && !sameName) return 0;
    if (mapFromFervInline(a.inlineMode()) != isInline ||
        mapFromFervShort(a.inlineMode()) != isShort)
        return 0;
    if (a.toMany() != toMany) return 0;
    if (kind == ftiMemberBI_ASSOC &&
        static_cast<ftiBiAssocDesc &>(m).otherToMany() != inverseToMany)
        return 0;
    fdbps_properties p;
    mapFromFervProperties(&p, a.copyMode(), a.versioning(), a.propagation(), a.inhibit());
    // p starts uninitialised and memcmp reads all its bytes, so the mapping above must set every
    // field. A field added to fdbps_properties has to be filled there too.
    if (memcmp(&p, &properties, sizeof p) != 0) return 0;
    const unsigned id = m.memberID();
    ftiClassRef other;
    if (!findByNumber(other, a.otherClass())) {
        fdbpsFatal(kind == ftiMemberUNI_ASSOC
                       ? "Internal Error: Could not find the other associated class"
                       : "Internal Error: Could not find the other associated class(Evol)");
        return 0;
    }
    if (!otherClass) {
        missingClass(name);
        return 0;
    }
    // The associated class must be the newest version and must itself agree with its description.
    if (!most_recent_version(other) || !otherClass->compare(other, 2)) return 0;
    // A defined class on the other side has to contain the inverse member. One still undefined has
    // no members to check, so the test is skipped for it.
    if (kind == ftiMemberBI_ASSOC && !other->isUndefined() &&
        other->member(inverseName).memberType() == ftiMemberINVALID)
        return 0;
    // Assigned after the last test, so a rejected candidate does not leave its id in the entry.
    memberId = id;
    return 1;
}

int association::isSame(ftiClassRef &stored, int position) {
    ftiMember &m = stored->member(position);
    // Either association kind is accepted, so an association that gains or loses its inverse is
    // still recognised as the same one; compare then reports the difference.
    if (m.memberType() != ftiMemberUNI_ASSOC && m.memberType() != ftiMemberBI_ASSOC) return 0;
    return answersToStoredName(stored, position, name, previousName) ? 1 : 0;
}
