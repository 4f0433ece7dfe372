/*
 * suupgrade: creating and evolving stored classes from dump records, the
 * kernel member descriptors of the member records, and the recording and
 * carrying over of change details and counters (see suupgrade.h).
 */
#include "suupgrade.h"

#include <string.h>

#include <new>

#include "api/fpi_err.h"
#include "platform/fnl.h"
#include "schema/fti_number.h"
#include "suclass.h"
#include "sutil.h"

/* ---- Queries ----------------------------------------------------------------------------- */

int suShapeNumberUsed(unsigned int shapeNumber, ftiSchemaRef &schema) {
    // A null schema handle, a class iterator that cannot be started and a class that cannot be
    // opened all count as no match, so 0 means that no class with this shape number was seen.
    if (schema.schema().isNullHandle()) return 0;
    fpiItr<ftiClass> it;
    if (schema->toClasses(it, fvcRead) != 1) return 0;
    int found = 0;
    while (!found && it.next()) {
        // The class is opened through a handle of its own made from the iterator's current id, so
        // the iterator itself is used only for stepping.
        fpiHandle<ftiClass> cls(static_cast<fpiHandle<ftiClass> &>(it).id());
        if (cls.open(fvcRead) != 1) continue;
        found = cls->shapeNumber() == shapeNumber;
    }
    // The loop stops at the first match, possibly before the iterator is exhausted, so the
    // iteration is ended explicitly here.
    it.end();
    return found;
}

// Answers one of two questions. With memberID 0xFFFFFFFF the result tells whether the class
// exists; with any other id it tells whether the class has that member, and classFound, when
// given, separates a missing class from a missing member.
int suClassMemberExists(unsigned int classNumber, ftiSchemaRef &schema, unsigned int memberID,
                        unsigned char *classFound) {
    ftiClassRef cls;
    // A missing class is an answer here, not a warning for the caller.
    const fpiQuietScope quiet;
    // Class number 0 is answered as not found without a lookup.
    const int found = classNumber != 0 && cls.find(classNumber, schema, ftiAccessREAD) == 1;
    // This return comes before classFound is written, so a caller asking only about the class must
    // use the result and not that flag.
    if (memberID == 0xFFFFFFFFu) return found ? 1 : 0;
    if (classFound != nullptr) *classFound = found ? 1 : 0;
    // The description may be used only after a successful find, so found is tested first. The
    // member search yields an index, and 0 is a valid one, hence the comparison with >= 0.
    return found && cls->_findMemberByID(memberID) >= 0 ? 1 : 0;
}

/* ---- Creating or evolving the stored class ---------------------------------------------- */

namespace {

/* The class number of an open description, by the records' rule: the
 * kernel's class number, or the shape number when that is 0. */
unsigned classNumberOf(ftiClassRef &cls) {
    const unsigned number = cls->classNumber();
    return number != 0 ? number : cls->shapeNumber();
}

} // namespace

// Mode 2 evolves the class open in oldClass; every other mode looks the record's name up in the
// schema and decides from what it finds whether to evolve, create, add a version or refuse. The
// order of those tests matters, because each one relies on the earlier cases having returned.
// oldClass is read only in mode 2 and must be open then.
int suClass::newFtiClass(ftiClassRef &newClass, ftiClassRef &oldClass, ftiSchemaRef &schema,
                         int mode, FILE *log) {
    const char *name = className != nullptr ? className : "";
    // Used for the log lines only: the schema name held by the record comes first, then that of
    // the open schema, then an empty text.
    const char *schemaText = this->schema != nullptr && this->schema->schemaName != nullptr
                                 ? this->schema->schemaName
                                 : (schema.schema().isNullHandle() ? "" : schema->schemaName());
    // The record's class-level values, copied into the new description.
    // The highest member id and the members come later (effectHighestID,
    // suAddMember).
    auto copyInto = [this](ftiClassRef &made) {
        ftiClass *c = made.description();
        c->setVersionNumber(versionNumber);
        c->setClassType(int(classType));
        c->setUndefined(0);
        // Each of the 32 bits is written either way, so a flag that the description already
        // carries but the record lacks is cleared. With flags 0x5, bits 0 and 2 are set and the
        // other 30 are reset.
        for (unsigned bit = 0; bit < 32; ++bit) {
            if (flags & (1u << bit))
                c->setFlag(bit);
            else
                c->resetFlag(bit);
        }
        c->markMustBePersistent(mustBePersistent);
        if (isDeleted) c->mark_deleted();
    };
    // Nothing is added to this array before it is passed to upgrade, on either path that evolves a
    // class.
    fpiVArray<unsigned> memberIds;
    if (mode == 2) {
        if (log != nullptr)
            fvfprintf(suLogEvolvingClass, log,
                      "Evolving class %s to shape number %d in schema %s\n", name,
                      int(shapeNumber), schemaText);
        // The new description keeps the class number of the old one and takes the record's shape
        // number. On success control goes on to the common copyInto at the end.
        if (newClass.upgrade(classNumberOf(oldClass), schema, shapeNumber, memberIds) != 1) {
            suError(suErrEvolveClass, name);
            return 0;
        }
    } else {
        // Tells create whether the name is new (0) or whether a stored class of that name gets a
        // further version (1).
        unsigned char versioning = 0;
        {
            ftiClassRef found;
            int isFound;
            {
                // Not finding the name is the normal case for a new class, so only the lookup is
                // quiet. The scope ends before the steps below, whose errors must reach the
                // caller.
                const fpiQuietScope quiet;
                isFound = found.find(name, schema, 0, ftiAccessUPDATE) == 1;
            }
            // Tested before the deletion and version checks, so with evolveExisting set a stored
            // class of this name is evolved whatever its version number or deletion state.
            if (isFound && evolveExisting) {
                // The number is taken before save, because found is released there and its
                // description must not be read afterwards.
                const unsigned number = classNumberOf(found);
                found.save();
                if (newClass.upgrade(number, schema, shapeNumber, memberIds) != 1) {
                    suError(suErrEvolveClass, name);
                    return 0;
                }
                // This path returns by itself, so the values are copied here and not by the common
                // call at the end.
                copyInto(newClass);
                return 1;
            }
            // A record of a deleted class adds nothing when the name is already stored. The result
            // is 1 but newClass stays as it was passed in, so success does not imply an open
            // description.
            if (isFound && isDeleted) return 1;
            if (isFound && found->is_deleted()) {
                found.mark_deleted(schema);
                found.save();
                if (newClass.create(name, schema, shapeNumber, 0) != 1) {
                    suError(suErrCreateClass, name);
                    return 0;
                }
                return 1;
            }
            // The same name is accepted again only with a different version number. If version 3
            // is stored, a record of version 3 is refused with 15040, while one of version 4 goes
            // on with versioning set to 1.
            if (isFound && found->versionNumber() == versionNumber) {
                suError(suErrNameConflict, name);
                return 0;
            }
            versioning = isFound ? 1 : 0;
            // The stored class is released before its new version is made.
            if (isFound) found.save();
        }
        if (log != nullptr)
            fvfprintf(suLogCreatingClass, log, "Creating class %s in schema %s\n", name,
                      schemaText);
        if (newClass.create(name, schema, shapeNumber, versioning) != 1) {
            suError(suErrCreateClass, name);
            return 0;
        }
    }
    // Reached by mode 2 and by ordinary creation, once newClass holds the new description.
    copyInto(newClass);
    return 1;
}

int suClass::existsInSchema(ftiSchemaRef &schema, unsigned int memberID,
                            unsigned char *classFound) const {
    return suClassMemberExists(classNumber, schema, memberID, classFound);
}

/* ---- Dump side: change details and shapes ------------------------------------------------ */

int suClass::recordChangeDetails(ftiClassRef &cls) {
    // Change details hang on the link to the previous state. A class without one, or without
    // readable details, has nothing to record, and that counts as success.
    fpiHandle<ftiClassChangeInfo> info;
    cls->toPreviousState(info, fvcRead);
    if (info.isNullHandle()) return 1;
    fpiItr<ftiChangeDetail> details;
    if (info->toChanges(details, fvcRead) != 1) return 1;
    int result = 1;
    while (result == 1 && details.next()) {
        fpiHandle<ftiChangeDetail> &detail = details;
        const unsigned type = detail->change_type();
        // Only default values and base-class changes are kept in the records; other kinds of
        // change are passed over.
        if (type != ftiChangeDEFAULT && type != ftiChangeBASE_CLASS) continue;
        unsigned id = detail->member_id();
        suMember *member = static_cast<suMember *>(members.find(&id, suMemIDequals));
        // A detail of a member no record has is not applied to anything:
        // it is reported and skipped.
        if (member == nullptr) {
            suError(suErrService, "suMemberList::find()");
            continue;
        }
        // A default value that the member refuses sets result to 0, which ends the loop and
        // becomes the return value. The details recorded before it stay.
        if (type == ftiChangeDEFAULT) {
            if (recordDefaultValue(detail, member) != 1) result = 0;
        } else if (member->memberType() == ftiMemberEMBEDDED) {
            // The member type test above makes this cast valid. A base-class detail for any other
            // kind of member is dropped without an error.
            static_cast<suEmbedded *>(member)->set_changeBase(new suChangeBase(detail, member));
        }
    }
    details.end();
    return result;
}

// The stored data type selects the class the detail is cast to, and the type of the argument then
// selects the set_defaultVal overload. The casts are therefore part of the logic: removing one
// could pick another overload and record the value with the wrong width.
int suClass::recordDefaultValue(fpiHandle<ftiChangeDetail> &detail, suMember *member) {
    const ftiDefault *stored = static_cast<const ftiDefault *>(*detail);
    int set = 1;
    switch (stored->data_type()) {
    case ftiTypeINT8:
    case ftiTypeUINT8:
        // Signed and unsigned types share one accessor, and the cast keeps the bits. A stored -1
        // is recorded as 255 here, as 65535 in the 16-bit case and as 4294967295 in the 32-bit
        // case.
        set = member->set_defaultVal(
            static_cast<unsigned char>(static_cast<const ftiDefault_int8 *>(stored)->value()));
        break;
    case ftiTypeINT16:
    case ftiTypeUINT16:
        set = member->set_defaultVal(
            static_cast<unsigned short>(static_cast<const ftiDefault_int16 *>(stored)->value()));
        break;
    case ftiTypeINT32:
    case ftiTypeUINT32:
        set = member->set_defaultVal(
            static_cast<unsigned int>(static_cast<const ftiDefault_int32 *>(stored)->value()));
        break;
    case ftiTypeFLOAT32: {
        const float f = static_cast<const ftiDefault_float32 *>(stored)->value();
        unsigned int bits;
        // The float travels as its bit pattern through the 32-bit overload. 1.0f becomes
        // 0x3F800000, whereas a plain conversion would record the integer 1.
        memcpy(&bits, &f, sizeof bits);
        set = member->set_defaultVal(bits);
        break;
    }
    case ftiTypeFLOAT64:
        set = member->set_defaultVal(static_cast<const ftiDefault_float64 *>(stored)->value());
        break;
    case ftiTypeINT64:
    case ftiTypeUINT64: {
        // The 8 bytes move unchanged: carried in a double's storage, never
        // converted through one.
        const int64_t v = static_cast<const ftiDefault_int64 *>(stored)->value();
        double carrier;
        memcpy(&carrier, &v, sizeof carrier);
        set = member->set_defaultVal(carrier);
        break;
    }
    // A type without a case leaves set at 1, so nothing is recorded and the result is still
    // success.
    default:
        break;
    }
    return set == 1 ? 1 : 0;
}

namespace {

// The shape number itself is stored in the item pointer, so nothing is allocated or freed for it.
// Duplicates are dropped, and so is 0, which would be a null item and look like the end of the
// list to a loop over first and next.
void appendShape(suList &shapes, unsigned shape) {
    void *key = reinterpret_cast<void *>(uintptr_t(shape));
    if (shapes.find(key, suClassNumEq) == nullptr && shape != 0) shapes.append(key);
}

} // namespace

// Collects the shapes of superclasses and embedded classes in one list, so a class that appears in
// both roles is listed once. A relation that cannot be iterated is treated as empty, and the
// result is 1 in every case.
int suClass::recordEmbeddeds(ftiClassRef &cls) {
    fpiItr<ftiClass> it;
    if (cls->toSuperClasses(it, fvcRead) == 1) {
        while (it.next()) {
            fpiHandle<ftiClass> &base = it;
            // Shape numbers up to 999999 are left out; 1000000 is the first that is kept.
            if (base->shapeNumber() > 999999) appendShape(embeddedShapes, base->shapeNumber());
        }
        it.end();
    }
    fpiItr<ftiClass> em;
    if (cls->toEmbeddedClasses(em, fvcRead) == 1) {
        while (em.next()) {
            fpiHandle<ftiClass> &inner = em;
            const unsigned shape = inner->shapeNumber();
            // The same limit applies here, and the record's own shape is left out as well, so this
            // loop never makes the class list itself.
            if (shape > 999999 && shape != shapeNumber) appendShape(embeddedShapes, shape);
        }
        em.end();
    }
    return 1;
}

/* ---- Upgrade side: change details and the highest id -------------------------------------- */

int suClass::effectChangeDetails(ftiClassRef &cls) {
    // Counterpart of recordChangeDetails: it takes what the records hold and writes it to cls. The
    // walk uses the cursor of members, so nothing called inside the loop may move that cursor.
    for (suMember *member = static_cast<suMember *>(members.first()); member != nullptr;
         member = static_cast<suMember *>(members.next())) {
        if (!member->hasDefaultVal() && !member->hasChangedBase()) continue;
        // Change details belong to a version that has a previous one.
        if (!cls->exist_toPreviousState()) return 1;
        if (member->hasDefaultVal()) {
            if (effectDefaultValue(member, cls) != 1) return 0;
            continue;
        }
        // Only members with a changed base get this far. recordChangeDetails attaches one to
        // embedded members only, and this cast relies on that rule.
        suChangeBase *change = static_cast<suEmbedded *>(member)->changeBase();
        // The path list keeps its numbers in the item pointers. They are unpacked into a
        // contiguous array because setChangeBase takes a pointer to the first element.
        fpiTVArray<unsigned> path;
        for (void *item = change->path.first(); item != nullptr; item = change->path.next())
            path.extend(unsigned(reinterpret_cast<uintptr_t>(item)));
        // An empty array has no element whose address could be taken, so null is passed in that
        // case. The changeClass value 2 becomes 1 in the call and any other value becomes 0.
        const unsigned count = path.size();
        cls.setChangeBase(member->memberID(), change->referencedMember,
                          change->changeClass == 2 ? 1 : 0, change->pathLength,
                          count != 0 ? &path[0] : nullptr);
    }
    return 1;
}

int suClass::effectDefaultValue(suMember *member, ftiClassRef &cls) {
    const ftiBaseType type = member->baseType();
    switch (type) {
    case ftiTypeINT8:
    case ftiTypeUINT8:
    case ftiTypeINT16:
    case ftiTypeUINT16:
    case ftiTypeINT32:
    case ftiTypeUINT32:
    case ftiTypeFLOAT32:
    case ftiTypeFLOAT64:
    case ftiTypeINT64:
    case ftiTypeUINT64:
        // The value is passed as an untyped pointer, so type must describe the storage behind it.
        // The const is cast away only to fit the parameter.
        cls.setDefault(member->memberID(), type,
                       const_cast<void *>(static_cast<suBasic *>(member)->defaultValue()));
        break;
    default:
        // A base type without a default form carries nothing over.
        break;
    }
    return 1;
}

int suClass::effectHighestID(ftiClassRef &cls) {
    cls->setHighestID(highestID);
    return 1;
}

/* ---- Kernel member descriptors ------------------------------------------------------------ */

namespace {

/* The descriptor's name: the record's, or an empty text. The descriptor
 * only points at it, so the record must outlive the descriptor. */
const char *descName(const suMember *m) {
    return m->memberName() != nullptr ? m->memberName() : "";
}

/* Ends a descriptor of kind D made by new (D has no virtual destructor, so
 * it is destroyed through its own type). */
template <class D> void destroyAs(ftiMember *descriptor) {
    // D must be exactly the type the descriptor was created with, since the cast is not checked.
    // The destructor is called by its qualified name and the memory is then released separately,
    // matching the plain new in the newFtiMem functions.
    D *d = static_cast<D *>(descriptor);
    d->D::~D();
    ::operator delete(d);
}

// Turns a failed allocation into error 15037, naming the descriptor type, and a null result for
// the caller.
template <class D> D *checked(D *d, const char *what) {
    return suCheckCreated(d, "new", what) ? d : nullptr;
}

} // namespace

// The nothrow form reports lack of memory as null, which checked can signal, and not as an
// exception. The caller owns the result and gives it back through suDeleteFtiMem. The same holds
// for the other newFtiMem functions.
ftiMember *suBasic::newFtiMem() {
    return checked(new (std::nothrow) ftiBasicDesc(descName(this), baseType(), arraySize(),
                                                   visibility(), memberID(), isInternal()),
                   "ftiBasicDesc");
}

ftiMember *suEmbedded::newFtiMem() {
    return checked(new (std::nothrow) ftiEmbeddedDesc(descName(this), embeddedClass(),
                                                      isSuperClass(), arraySize(), visibility(),
                                                      memberID(), isInternal()),
                   "ftiEmbeddedDesc");
}

// Two array sizes are passed: the element's before the isLVArray flag and the varray's own after
// it. The other two varray descriptors keep this order.
ftiMember *suVArrayBasic::newFtiMem() {
    return checked(new (std::nothrow) ftiVArrayBasicDesc(
                       descName(this), elementType(), elementArraySize(), isLVArray(),
                       varrayArraySize(), visibility(), memberID(), isInternal()),
                   "ftiVArrayBasicDesc");
}

ftiMember *suVArrayStruct::newFtiMem() {
    return checked(new (std::nothrow) ftiVArrayStructDesc(
                       descName(this), elementClass(), elementArraySize(), isLVArray(),
                       varrayArraySize(), visibility(), memberID(), isInternal()),
                   "ftiVArrayStructDesc");
}

ftiMember *suVArrayOid::newFtiMem() {
    return checked(new (std::nothrow) ftiVArrayOidDesc(
                       descName(this), referencedClass(), isShortOid(), elementArraySize(),
                       isLVArray(), varrayArraySize(), visibility(), memberID(), isInternal()),
                   "ftiVArrayOidDesc");
}

ftiMember *suOid::newFtiMem() {
    return checked(new (std::nothrow) ftiOidDesc(descName(this), referencedClass(), isShortOid(),
                                                 arraySize(), visibility(), memberID(),
                                                 isInternal()),
                   "ftiOidDesc");
}

ftiMember *suUniAssoc::newFtiMem() {
    return checked(new (std::nothrow) ftiUniAssocDesc(
                       descName(this), rawAssocNum(), otherClass(), toMany(), inlineMode(),
                       copy(), versioning(), propagation(), inhibit(), visibility(), memberID(),
                       isInternal()),
                   "ftiUniAssocDesc");
}

// The descriptor is built with the raw association number; the coded number is written separately
// by effectCodedAssocNum.
ftiMember *suBiAssoc::newFtiMem() {
    return checked(new (std::nothrow) ftiBiAssocDesc(
                       descName(this), rawAssocNum(), otherClass(), 1, otherMember(),
                       ftiAssocDirection(direction()), toMany(), otherToMany(), inlineMode(),
                       copy(), versioning(), propagation(), inhibit(), visibility(), memberID(),
                       isInternal()),
                   "ftiBiAssocDesc");
}

// Frees what a newFtiMem function returned, and accepts null. The descriptor's own member type
// picks the class to destroy it as, so a new kind of descriptor needs a case here as well.
void suDeleteFtiMem(ftiMember *descriptor) {
    if (descriptor == nullptr) return;
    switch (descriptor->memberType()) {
    case ftiMemberBASIC: destroyAs<ftiBasicDesc>(descriptor); break;
    case ftiMemberEMBEDDED: destroyAs<ftiEmbeddedDesc>(descriptor); break;
    case ftiMemberVARRAY_BASIC: destroyAs<ftiVArrayBasicDesc>(descriptor); break;
    case ftiMemberVARRAY_STRUCT: destroyAs<ftiVArrayStructDesc>(descriptor); break;
    case ftiMemberVARRAY_OID: destroyAs<ftiVArrayOidDesc>(descriptor); break;
    case ftiMemberUNI_ASSOC: destroyAs<ftiUniAssocDesc>(descriptor); break;
    case ftiMemberBI_ASSOC: destroyAs<ftiBiAssocDesc>(descriptor); break;
    case ftiMemberOID: destroyAs<ftiOidDesc>(descriptor); break;
    // Without a known type there is no right destructor to call, so 15027 is signalled and the
    // descriptor is not freed.
    default: suError(suErrUnknownMemberType); break;
    }
}

/* ---- Single values into descriptors -------------------------------------------------------- */

int suEmbedded::effectOtherClass(ftiEmbeddedDesc &d) {
    // The number is written unchanged: the record holds the shape.
    d.setEmbeddedShape(otherClass());
    return 1;
}

int suVArrayStruct::effectOtherClass(ftiVArrayStructDesc &d) {
    d.setElementShape(otherClass());
    return 1;
}

int suVArrayOid::effectOtherClass(ftiVArrayOidDesc &d) {
    d.setReferencedClass(otherClass());
    return 1;
}

int suOid::effectOtherClass(ftiOidDesc &d) {
    d.setReferencedClass(otherClass());
    return 1;
}

// An association record can be one-way or two-way, so there is one overload for each descriptor
// type; both write the same class number.
int suAssoc::effectOtherClass(ftiUniAssocDesc &d) {
    d.setOtherClass(otherClass());
    return 1;
}

int suAssoc::effectOtherClass(ftiBiAssocDesc &d) {
    d.setOtherClass(otherClass());
    return 1;
}

int suBiAssoc::effectOtherMember(ftiBiAssocDesc &d) {
    d.setOtherMember(otherMember());
    return 1;
}

int suBiAssoc::effectCodedAssocNum(ftiBiAssocDesc &d) {
    d.setEncodedAssocNum(codedNumber());
    return 1;
}

/* ---- Schema counters ----------------------------------------------------------------------- */

namespace {

/* Raises a counter that holds the next number to give out so that it
 * reaches value; a lower value leaves it, as numbers below the stored
 * counter may already be in use. */
void raiseCounter(ftiSchemaRef &schema, unsigned value, bool assoc) {
    // A value of 0 means there is nothing to carry over. Returning here also keeps value - 1 below
    // from wrapping around.
    if (schema.schema().isNullHandle() || value == 0) return;
    ftiSchema *s = *schema.schema();
    const unsigned current = assoc ? s->currentAssocNumber() : s->currentClassNumber();
    if (value <= current) return;
    // The counter is moved by naming the last number in use, combined with the schema number. With
    // a current value of 10 and a wanted value of 12, the number is built from 11, so that 12 is
    // the next to be given out. Association numbers are built in the same way.
    const unsigned last = ftiBuildClassNumber(s->schemaNumber(), value - 1);
    if (assoc)
        s->nextAssocNumber(last);
    else
        s->nextClassNumber(last);
}

} // namespace

// Class and association counters are raised independently, each from its own field of the record.
// Calling either function again with the same record changes nothing once the counter has reached
// the value.
void suSchema::effectMaxTypeNumberInSchema(ftiSchemaRef &schema) {
    raiseCounter(schema, currentClassNumber, false);
}

void suSchema::effectMaxAssocNumberInSchema(ftiSchemaRef &schema) {
    raiseCounter(schema, currentAssocNumber, true);
}
