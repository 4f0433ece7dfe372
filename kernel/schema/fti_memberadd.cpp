// Inserting the member kinds that reach other classes: object references and
// VArrays of them, embedded members and base classes, and both kinds of
// association with their numbers and association words. They need the class
// handles and the schema's association numbers, so they live here, above
// the descriptors' own module.

#include "platform/feh.h"
#include "schema/fti_class.h"
#include "schema/fti_internal.h"
#include "schema/fti_member.h"
#include "schema/fti_schema.h"
#include "types/ftm.h"
#include "types/ftm_err.h"

// Switches of the schema compiler (fti_member.h), set before it adds members
// and read without a guard: the compiler running (ftmDDLActiveValue), and the
// refusal of a plain embedded member of a persistent class.
uint32_t ftiDDLActiveTest = 0;
uint32_t ftmPerformEmbeddedPersCapClassCheck = 0;

namespace {

// The association word's fields.
enum : uint32_t {
    // The low 26 bits hold a packed association number: the schema in bits 16 to 25, the number in
    // that schema below it. Above it lie the end (bits 26 and 27), the to-one flags (28 and 29)
    // and the propagation flags (30 and 31). In both pairs of flags the lower bit belongs to the
    // end that carries the word and the upper bit to the opposite end.
    kNumberMask = 0x03FFFFFFu,
    kEndShift = 26,
    kToOneShift = 28,
    kPropagationShift = 30,
    // Paired ends carry 1 or 2 in this field and self-inverse members 0, so 3 marks a word as
    // unidirectional.
    kUnidirectionalEnd = 3,
};

// Signals the record at the level; 0, the insertion's failure.
template <typename... Args> int fail(fvErrorLevel level, const fvError &record, Args... args) {
    fti::signal(level, record, args...);
    return 0;
}

bool persistentOrTransitional(const ftiClass *c) {
    return c->isPersistent() || ftiClass::getAllowTransitionalAssocChanges();
}

bool propagates(const ftiAssocDesc &d) { return d.propagation() != 0 || d.inhibit() != 0; }

// The class number of a description: its shape number while it is the
// only version and not yet named.
unsigned numberOf(const ftiClass *c) {
    const unsigned n = c->classNumber();
    return n != 0 ? n : c->shapeNumber();
}

// Opens the schema that holds a class number for update and the class of
// that number in mode: 1, or 0 with the Part's error at level Error.
int openOther(unsigned classNumber, ftiSchemaRef &schema, ftiClassRef &other,
              ftiClassOpenMode mode) {
    // The class is searched for within the schema found here, so the schema must come first. On
    // success the class stays open, and the caller ends that use with save().
    if (!schema.find(classNumber, fvcUpdate))
        return fail(fvErrorLevelError, ftieSCHEMA_NOT_FOUND_BY_NUM, int(classNumber));
    if (!other.find(classNumber, schema, mode))
        return fail(fvErrorLevelError, ftieCLASS_NOT_FOUND_BY_NUM, int(classNumber));
    return 1;
}

// A referenced class joins the owner's referenced classes.
int addReferenced(fpiHandle<ftiClass> &cls, unsigned classNumber) {
    ftiClassRef target;
    if (!target.find(classNumber))
        return fail(fvErrorLevelError, ftieCLASS_NOT_FOUND_BY_NUM, int(classNumber));
    // Testing first keeps a single link to the target when several members refer to the same
    // class.
    if (!cls->exist_toReferencedClasses(target.handle()) &&
        cls->add_toReferencedClasses(target.handle()) != 1)
        return 0;
    return target.save();
}

// The downcast is unchecked. P must be the kind just created by ftiCreateStoredMember, or one
// confirmed through memberType() beforehand.
template <class P> P *storedAs(fpiHandle<ftiMemberPersist> &stored) {
    return static_cast<P *>(static_cast<ftiMemberPersist *>(*stored));
}

}  // namespace

/* ---- Object references ---------------------------------------------------------------------- */

int ftiOidDesc::addThisMember(fpiHandle<ftiClass> &cls, fpiHandle<ftiMemberPersist> &stored,
                              unsigned char) {
    // The stored member is created before the reference is recorded. The unnamed last parameter is
    // the noStub flag, which matters only to bidirectional associations.
    if (!ftiCreateStoredMember<ftiOidPersist>(*this, cls, stored)) return 0;
    return addReferenced(cls, referencedClass());
}

int ftiVArrayOidDesc::addThisMember(fpiHandle<ftiClass> &cls, fpiHandle<ftiMemberPersist> &stored,
                                    unsigned char) {
    if (!ftiCreateStoredMember<ftiVArrayOidPersist>(*this, cls, stored)) return 0;
    return addReferenced(cls, referencedClass());
}

/* ---- Embedded members and base classes ------------------------------------------------------ */

int ftiEmbeddedDesc::addThisMember(fpiHandle<ftiClass> &cls, fpiHandle<ftiMemberPersist> &stored,
                                   unsigned char) {
    ftiSchemaRef schema;
    // A shape number carries its schema in the same bits as a class number, so it can select the
    // schema directly.
    if (!schema.find(embeddedShape(), fvcUpdate))
        return fail(fvErrorLevelError, ftieSCHEMA_NOT_FOUND_BY_NUM, int(embeddedShape()));
    ftiClassRef embedded;
    if (!embedded.findShape(embeddedShape()))
        return fail(fvErrorLevelError, ftieCLASS_NOT_FOUND_BY_NUM, int(embeddedShape()));
    const int type = embedded->classType();
    if (type == ftiClassDATABASE || type == ftiClassFEDERATED_DATABASE ||
        type == ftiClassAUTONOMOUS_PARTITION)
        return fail(fvErrorLevelError, ftieCAN_NOT_EMBED_DB_FD_OR_AP);
    // Database, federated database and partition classes were refused above, so these two types
    // are what counts as persistent in the rest of the method.
    const bool persistent = type == ftiClassBASIC || type == ftiClassCONTAINER;
    if (isSuperClass()) {
        if (arraySize() != 0) return fail(fvErrorLevelError, ftieARRAY_OF_SUPERCLASS);
        // A class without a persistent type takes over the type of its base: a BASIC base turns a
        // NON_PERSISTENT class into a BASIC one. Once the class has another type, a further
        // persistent base is refused if the class already has members, while a non-persistent base
        // leaves the type as it is.
        if (cls->classType() == ftiClassUNKNOWN || cls->classType() == ftiClassNON_PERSISTENT) {
            cls->setClassType(type);
        } else if (cls->memberCount() != 0 && persistent) {
            return fail(fvErrorLevelError, ftieMULTIPLE_PERSISTENCE);
        }
        if (cls->add_toSuperClasses(embedded.handle()) != 1) return 0;
    } else if (ftmPerformEmbeddedPersCapClassCheck != 0 && persistent) {
        return fail(fvErrorLevelError, ftieEMBEDDED_IS_PERSISTENT);
    }
    // Base classes reach this point too, so a base is linked both as a superclass and as an
    // embedded class. The test avoids a second link when the same class is embedded more than
    // once.
    if (!cls->exist_toEmbeddedClasses(embedded.handle()) &&
        cls->add_toEmbeddedClasses(embedded.handle()) != 1)
        return 0;
    // Creation follows all the refusals above, so a rejected member or base leaves no stored
    // member behind.
    if (!ftiCreateStoredMember<ftiEmbeddedPersist>(*this, cls, stored)) return 0;
    return embedded.save();
}

/* ---- Association numbers -------------------------------------------------------------------- */

unsigned ftiAssocDesc::getAssocNum(fpiHandle<ftiClass> &cls) {
    // The signal does not end the method by itself; if control comes back, a number is still
    // requested below.
    if (assocNum() == 0 && ftiDDLActiveTest == uint32_t(ftmDDLActiveValue))
        fail(fvErrorLevelSystemError, ftieNO_ASSOC_FROM_DDL);
    ftiSchemaRef schema;
    if (!schema.find(numberOf(*cls), fvcUpdate)) return 0;
    // The schema is given the number already held, 0 for none, and its answer replaces that
    // number. The callers here take a result of 0 as failure.
    setAssocNum(schema->nextAssocNumber(assocNum()));
    return assocNum();
}

// Gives a member its number and a provisional word while its inverse cannot be paired yet, because
// the other class is undefined or the other member is unknown. The description stays marked
// undefined; adding the inverse later finds this number and end and completes both words.
int ftiBiAssocDesc::createAssocStub(fpiHandle<ftiClass> &cls,
                                    fpiHandle<ftiBiAssocPersist> &stored) {
    ftiSchemaRef schema;
    if (!schema.find(numberOf(*cls), fvcUpdate)) return 0;
    const unsigned number = schema->nextAssocNumber(assocNum());
    if (number == 0) return 0;
    ftiBiAssocDesc &copy = stored->description();
    setAssocNum(number);
    copy.setAssocNum(number);
    // An undecided end settles on end 1, in the passed description and in the stored copy alike,
    // so the inverse added later becomes end 2.
    if (copy.direction() == ftiDirUNDECIDED) {
        direction_ = ftiDirEND1;
        copy.direction_ = ftiDirEND1;
    }
    const unsigned end = copy.direction() == ftiDirEND2 ? 2 : 1;
    // With no inverse to ask, the other end's multiplicity comes from this description. For number
    // 0x00100005, end 1, to-one here and to-many there, toOne is 1 and the word is 0x14100005.
    // Propagation bits stay 0 until the ends are paired.
    const unsigned toOne = unsigned(toMany() == 0) + 2 * unsigned(otherToMany() == 0);
    const unsigned word = (number & kNumberMask) | end << kEndShift | toOne << kToOneShift;
    setEncodedAssocNum(word);
    copy.setEncodedAssocNum(word);
    return 1;
}

/* ---- Unidirectional associations ------------------------------------------------------------ */

int ftiUniAssocDesc::addThisMember(fpiHandle<ftiClass> &cls, fpiHandle<ftiMemberPersist> &stored,
                                   unsigned char) {
    if (!persistentOrTransitional(*cls))
        return fail(fvErrorLevelError, ftieASSOC_ON_NON_PERSISTENT);
    ftiSchemaRef schema;
    ftiClassRef target;
    if (!openOther(otherClass(), schema, target, ftiAccessREAD)) return 0;
    if (!cls->exist_toReferencedClasses(target.handle()) &&
        cls->add_toReferencedClasses(target.handle()) != 1)
        return 0;
    // The member is stored as undefined and without a word; number and word follow once the stored
    // member exists. From then on the description and its stored copy are separate objects, and
    // both must be given the same values.
    setDefined(0);
    setEncodedAssocNum(0);
    if (!ftiCreateStoredMember<ftiUniAssocPersist>(*this, cls, stored)) return 0;
    ftiUniAssocDesc &copy = storedAs<ftiUniAssocPersist>(stored)->description();
    if (getAssocNum(cls) == 0) return 0;
    copy.setAssocNum(assocNum());
    // Only the lower flag of each pair is used, as there is no opposite member. Number 0x00100007,
    // to-one and without propagation, gives 0x1C100007.
    const unsigned word = (assocNum() & kNumberMask) | kUnidirectionalEnd << kEndShift |
                          unsigned(toMany() == 0) << kToOneShift |
                          unsigned(propagates(*this)) << kPropagationShift;
    setEncodedAssocNum(word);
    copy.setEncodedAssocNum(word);
    // An undefined class cannot be tested for persistence yet, so the demand is recorded on it,
    // and the stored member is linked to it. The member keeps its undefined mark.
    if (target->isUndefined()) {
        // Reopened for update through a handle of its own, so that each
        // handle's save gives back exactly the use it took.
        if (!target.save()) return 0;
        ftiClassRef undefined;
        if (!undefined.find(otherClass(), schema, ftiAccessUPDATE)) return 0;
        undefined->markMustBePersistent(1);
        if (storedAs<ftiUniAssocPersist>(stored)->set_toUndefinedClass(undefined.handle()) != 1)
            return 0;
        return undefined.save();
    }
    if (!persistentOrTransitional(*target.handle()))
        return fail(fvErrorLevelError, ftieASSOC_ON_NON_PERSISTENT);
    setDefined(1);
    copy.setDefined(1);
    return target.save();
}

/* ---- Bidirectional associations ------------------------------------------------------------- */

int ftiBiAssocDesc::addThisMember(fpiHandle<ftiClass> &cls, fpiHandle<ftiMemberPersist> &stored,
                                  unsigned char noStub) {
    if (!persistentOrTransitional(*cls))
        return fail(fvErrorLevelError, ftieASSOC_ON_NON_PERSISTENT);
    const unsigned ownNumber = numberOf(*cls);
    const bool selfInverse = direction() == ftiDirSELF_INVERSE;
    // A self-inverse member is its own other end, so number and word are complete before it is
    // stored and no pairing follows. Both flags of a pair are set together: number 0x00100009,
    // to-one without propagation, gives 0x30100009, with the end field 0.
    if (selfInverse) {
        isSelfInverse_ = 1;
        otherMember_ = memberID();
        setOtherClass(ownNumber);
        setDefined(1);
        if (getAssocNum(cls) == 0) return 0;
        const unsigned toOne = toMany() == 0 ? 3u : 0u;
        const unsigned prop = propagates(*this) ? 3u : 0u;
        setEncodedAssocNum((assocNum() & kNumberMask) | toOne << kToOneShift |
                           prop << kPropagationShift);
    } else {
        setDefined(0);
        isSelfInverse_ = 0;
        setEncodedAssocNum(0);
    }
    if (!ftiCreateStoredMember<ftiBiAssocPersist>(*this, cls, stored)) return 0;
    // Without another class there is nothing to pair, and the member is kept with no number drawn
    // here.
    if (otherClass() == 0 || selfInverse) return 1;
    fpiHandle<ftiBiAssocPersist> &mine = reinterpret_cast<fpiHandle<ftiBiAssocPersist> &>(stored);

    // O, the other end's class: this very description, or another one
    // opened for update.
    ftiSchemaRef schema;
    ftiClassRef other;
    ftiClass *o = *cls;
    if (ownNumber != otherClass()) {
        if (!openOther(otherClass(), schema, other, ftiAccessUPDATE)) return 0;
        o = *other.handle();
        // The undefined class gets the demand for persistence in place of the test below. A stub
        // is made here whatever noStub says.
        if (o->isUndefined()) {
            o->markMustBePersistent(1);
            if (!createAssocStub(cls, mine)) return 0;
            return other.save();
        }
        if (!persistentOrTransitional(o))
            return fail(fvErrorLevelError, ftieASSOC_ON_NON_PERSISTENT);
        if (otherMember() == 0) {
            // With noStub set, the member is left undefined and with word 0, and this call draws
            // no number for it.
            if (!noStub && !createAssocStub(cls, mine)) return 0;
            return other.save();
        }
        if (inlineMode() != 0 && !cls->exist_toEmbeddedClasses(other.handle()) &&
            cls->add_toEmbeddedClasses(other.handle()) != 1)
            return 0;
    } else {
        // When both ends lie in one class, the first one added waits without a stub. The second,
        // which names it in otherMember(), finds it in this class and pairs both.
        if (otherMember() == 0) return 1;
        if (inlineMode() != 0 && !cls->exist_toEmbeddedClasses(cls) &&
            cls->add_toEmbeddedClasses(cls) != 1)
            return 0;
    }
    // Within a single class, other was never opened and there is nothing to save.
    auto saveOther = [&]() { return ownNumber != otherClass() ? other.save() : 1; };

    o->_setUpMemberList();
    const int position = o->_findMemberByID(otherMember());
    // An unknown inverse id is signalled, but the result is that of the save, so the new member
    // stays stored, unpaired and with word 0.
    if (position == ftiNoPosition) {
        fail(fvErrorLevelError, ftieMEMBER_ID, int(otherMember()));
        return saveOther();
    }
    fpiHandle<ftiMemberPersist> inverseStored;
    if (!o->getMemberPersistByPosition(position, inverseStored) ||
        inverseStored.open(fvcUpdate) != 1)
        return fail(fvErrorLevelSystemError, ftieCANNOT_FIX_BIASSOC, o->className(), memberName());
    // The kind must be confirmed before the unchecked cast that follows.
    if (inverseStored->common().memberType() != ftiMemberBI_ASSOC)
        return fail(fvErrorLevelError, ftieOTHER_END_NOT_BIASSOC, memberName());
    ftiBiAssocDesc &inverse = storedAs<ftiBiAssocPersist>(inverseStored)->description();

    const unsigned pM = propagates(*this), pI = propagates(inverse);
    // The same two flags seen from either side: if this member is to-one and the inverse to-many,
    // tM is 1 and tI is 2.
    const unsigned tM = unsigned(toMany() == 0) + 2 * unsigned(inverse.toMany() == 0);
    const unsigned tI = unsigned(inverse.toMany() == 0) + 2 * unsigned(toMany() == 0);
    const unsigned e = (inverse.encodedAssocNum() >> kEndShift) & 3u;
    // The end in the inverse's word, where it has one, steers the choice. An inverse stub at end 1
    // with direction END1 makes this member end 2. An inverse at end 2 makes it end 1, unless the
    // directions say END2 here and END1 there. Without a usable end, this member is end 1 only if
    // the inverse's direction is END2.
    const bool mIsEnd1 = (e == 1 && direction() == ftiDirEND1 &&
                          inverse.direction() == ftiDirEND2) ||
                         (e == 2 &&
                          (direction() != ftiDirEND2 || inverse.direction() != ftiDirEND1)) ||
                         ((e == 0 || e == 3) && inverse.direction() == ftiDirEND2);
    const unsigned endM = mIsEnd1 ? 1 : 2, endI = mIsEnd1 ? 2 : 1;

    // Both ends must share one number. A number the inverse already has, from its stub for
    // instance, is adopted, and a different one given here is refused; a new number is drawn only
    // when the inverse has none.
    if (inverse.assocNum() != 0) {
        if (assocNum() != 0 && assocNum() != inverse.assocNum())
            return fail(fvErrorLevelError, ftieOTHER_END_DISAGREES, memberName());
        setAssocNum(inverse.assocNum());
    } else if (getAssocNum(cls) == 0) {
        return 0;
    }
    const unsigned number = assocNum() & kNumberMask;

    inverse.setDefined(1);
    inverse.setOtherClass(ownNumber);
    inverse.otherMember_ = memberID();
    inverse.otherToMany_ = toMany();
    inverse.setAssocNum(assocNum());
    // The operands are unsigned, so the shift into bit 31 is well defined. Take number 0x00100005,
    // this member to-one at end 2, and a to-many inverse that alone propagates: the inverse gets
    // 0x64100005 and this member 0x98100005.
    inverse.setEncodedAssocNum(number | endI << kEndShift | tI << kToOneShift |
                               pI << kPropagationShift | pM << (kPropagationShift + 1));

    ftiBiAssocDesc &copy = mine->description();
    const unsigned word = number | endM << kEndShift | tM << kToOneShift | pM << kPropagationShift |
                          pI << (kPropagationShift + 1);
    // The caller's description and the stored copy receive identical values, so neither lags
    // behind the other.
    for (ftiBiAssocDesc *d : {static_cast<ftiBiAssocDesc *>(this), &copy}) {
        d->setDefined(1);
        d->otherToMany_ = inverse.toMany();
        d->setAssocNum(assocNum());
        d->setEncodedAssocNum(word);
    }
    if (ownNumber != otherClass()) {
        if (!cls->exist_toReferencedClasses(other.handle()) &&
            cls->add_toReferencedClasses(other.handle()) != 1)
            return 0;
    } else if (!cls->exist_toReferencedClasses(cls) && cls->add_toReferencedClasses(cls) != 1) {
        return 0;
    }
    return saveOther();
}
