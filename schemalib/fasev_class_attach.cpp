/*
 * fasev_class_attach: attaching a class's stored members as attribute and
 * relationship metaobjects, inheritance records and the layout of this
 * machine (see fasev_class.h).
 *
 * Offsets come from the type manager's entry of the shape when it has one;
 * otherwise each member is placed at the running offset rounded up to its
 * alignment. A known offset also corrects the element size of the member
 * before it when the two overlap (an empty base class takes no room).
 */
#include <new>
#include <vector>

#include "fasev_class.h"
#include "fasev_error.h"
#include "fasev_module.h"
#include "fasev_session.h"
#include "schema/fti_ext.h"
#include "types/ftm.h"

namespace fvas {

namespace {

// The offset the entry records for the member id, if any.
bool knownOffset(const ftmEntry *e, unsigned memberId, unsigned &offset) {
    if (e == nullptr) return false;
    for (uint32_t i = 0; i < e->nAligns; ++i) {
        if (e->aligns[i].id == memberId) {
            offset = e->aligns[i].offset;
            return true;
        }
    }
    return false;
}

// The class's size: the entry's, else the stored layout's.
unsigned classSize(const ftmEntry *e, ftiClass *s) {
    if (e != nullptr) return e->local_size;
    unsigned size = 0, alignment = 0, mask = 0;
    s->sizeAndAlignment(size, alignment, mask);
    return size;
}

unsigned orOne(unsigned n) { return n == 0 ? 1 : n; }

// The stored members of a description in iteration order; false when the
// iteration cannot be started.
bool storedMembers(ftiClass *s, std::vector<fpiHandle<ftiMemberPersist>> &out) {
    if (!s->exist_toMembers()) return false;
    fpiItr<ftiMemberPersist> it;
    if (s->toMembers(it, fvcRead) != 1) return false;
    while (it.next()) out.push_back(it);
    return true;
}

const char *schemaNameOf(ftiClass *s) {
    fpiHandle<ftiSchema> schema;
    s->toSchema(schema, fvcRead);
    ftiSchema *p = *schema;
    return p != nullptr ? p->schemaName() : "";
}

}  // namespace

void d_Class::layoutMember(d_Attribute *a, unsigned p, bool known, unsigned knownOffsetValue,
                           unsigned &offset, unsigned &classAlign) {
    unsigned n = a->dimension();
    unsigned al = a->align();
    if (known) {
        offset = knownOffsetValue;
        if (p >= 1 && attrArray_[p - 1] != nullptr) {
            d_Attribute *q = attrArray_[p - 1];
            unsigned gap = knownOffsetValue - q->offset();
            if (gap < q->element_size()) q->set_elementSize(gap / orOne(q->array_size()));
        }
    } else {
        if (n != 0 && al != 0) offset = (offset + al - 1) / al * al;
        a->set_offset(offset);
    }
    offset += n;
    if (al > classAlign) classAlign = al;
}

void d_Class::attachMembers(d_Class *previous, unsigned char registerInBases) {
    if (attaching_) return;
    asAutoCleanCurrentlyAttaching attaching(this);
    if (classRef_ == nullptr) return;
    ftiClassRef &ref = *classRef_;
    ref.access(ftiAccessREAD);
    ftiClass *s = ref.description();

    ftmEntry *e = ftmFindEntry(shapeNumber_);
    if (e == nullptr) {
        // Bring the kernel's type tables up to date for this shape, then
        // use the entry they now hold: its offsets are this machine's
        // layout, which the running rules alone cannot reproduce (virtual
        // table pointers, base-class placement).
        if (s->exist_toPreviousState()) {
            ftiExt::activateEvolvedSchema(ref);
        } else {
            UpdateList list;
            ftiExt::updateRuntimeSchema(ref, list);
        }
        e = ftmFindEntry(shapeNumber_);
    }

    const unsigned count = s->memberCount();
    d_Attribute **array = new (std::nothrow) d_Attribute *[count == 0 ? 1 : count]();
    if (array == nullptr)
        NewFail("d_Class::attachMembers()", sizeof(d_Attribute *) * count).ferravantis_error();
    attributes_.clear();
    relationships_.clear();
    freeAttributeArray(attrArray_, attrArrayCount_);
    attrArray_ = array;
    attrArrayCount_ = count;

    unsigned offset = 0, classAlign = 1;
    std::vector<fpiHandle<ftiMemberPersist>> members;
    if (storedMembers(s, members)) {
        d_Scope *scope = defined_in();
        for (size_t i = 0; i < members.size(); ++i) {
            fpiHandle<ftiMemberPersist> &member = members[i];
            ftiMemberPersist *mp = *member;
            if (mp == nullptr) ModuleInitError(schemaNameOf(s)).signal();
            ftiMember &d = mp->common();
            int pos = d.position();
            unsigned p = pos >= 0 && unsigned(pos) < count ? unsigned(pos) : unsigned(i);
            if (p >= count) continue;
            unsigned known = 0;
            bool isKnown = knownOffset(e, d.memberID(), known);
            unsigned start = isKnown ? known : offset;
            d_Attribute *a = createAttribute(d, member, ref, p, &attrArray_[p], start, *scope);
            if (a == nullptr) continue;  // a method or an unknown kind
            if (d.memberType() == ftiMemberEMBEDDED &&
                installInheritance(member, ref, p, previous, registerInBases)) {
                a->set_isBaseClass(1);
                unsigned sz = a->element_size();
                d_Type *t = a->type_of();
                if (t != nullptr && t->is_class()) {
                    const d_Class *b = static_cast<const d_Class *>(t);
                    // A base class without members is empty only when it
                    // takes no more room than an empty class: a kernel root
                    // class has no stored members but a header and a
                    // virtual table pointer, which its size shows.
                    if (b->classNumber() != 0 && b->areMembersAttached() &&
                        b->number_of_attributes() == 0 && b->dimension() <= 1) {
                        unsigned z = static_cast<unsigned>(ftmLocalAligns[9].size);
                        if (z == 0 && sz != 0) a->set_elementSize(0);
                        if (z != 0 && sz == 0) a->set_elementSize(z);
                    }
                }
            }
            layoutMember(a, p, isKnown, known, offset, classAlign);
        }
    }
    set_size(classSize(e, s));
    numberOfAttributes_ = count;
    align_ = classAlign;
    ref.save();
}

d_Attribute *d_Class::createAttribute(ftiMember &member, fpiHandle<ftiMemberPersist> &persistent,
                                      ftiClassRef &classRef, unsigned position, d_Attribute **slot,
                                      unsigned &offset, d_Scope &) {
    const unsigned k = static_cast<unsigned>(member.memberType());
    std::string name = asSession::memberOrInheritedClassName(classRef, member, int(position));
    const unsigned p = member.position() >= 0 ? unsigned(member.position()) : position;
    const unsigned id = member.memberID();
    const unsigned size = member.size();
    const unsigned al = member.align();
    d_Attribute *a = nullptr;
    switch (k) {
    case ftiMemberBASIC:
        a = new d_Attribute(name.c_str(), this, k, &persistent, offset, p, id, size,
                            orOne(static_cast<ftiBasicDesc &>(member).arraySize()), al);
        break;
    case ftiMemberEMBEDDED:
        a = new d_Attribute(name.c_str(), this, k, &persistent, offset, p, id, size,
                            orOne(static_cast<ftiEmbeddedDesc &>(member).arraySize()), al);
        break;
    case ftiMemberVARRAY_BASIC:
    case ftiMemberVARRAY_STRUCT:
    case ftiMemberVARRAY_OID:
        a = new d_Attribute(name.c_str(), this, k, &persistent, offset, p, id, size,
                            orOne(static_cast<ftiVArrayDesc &>(member).varrayArraySize()), al);
        break;
    case ftiMemberOID:
        a = new d_Attribute(name.c_str(), this, k, &persistent, offset, p, id, size,
                            orOne(static_cast<ftiOidDesc &>(member).arraySize()), al);
        break;
    case ftiMemberUNI_ASSOC:
    case ftiMemberBI_ASSOC: {
        ftiAssocDesc &assoc = static_cast<ftiAssocDesc &>(member);
        unsigned inverse = k == ftiMemberBI_ASSOC
                               ? static_cast<ftiBiAssocDesc &>(member).otherMember()
                               : ~0u;
        d_Relationship *r = new d_Relationship(name.c_str(), this, k, &persistent, offset, p, id,
                                               size, 1, al, assoc.encodedAssocNum(),
                                               assoc.inlineMode(), assoc.copyMode(),
                                               assoc.versioning(), assoc.propagation(),
                                               assoc.toMany(), inverse);
        relationships_.push_back(r);
        a = r;
        break;
    }
    default:
        // A method or an unknown kind: no metaobject; the slot stays empty.
        return nullptr;
    }
    a->set_accessKind(asSession::ftiVisToODMGaccess(persistent->visibility()));
    delete *slot;
    *slot = a;
    attributes_.push_back(a);
    return a;
}

bool d_Class::installInheritance(fpiHandle<ftiMemberPersist> &persistent, ftiClassRef &,
                                 unsigned position, d_Class *previous,
                                 unsigned char registerInBases) {
    ftiEmbeddedDesc &d = static_cast<ftiEmbeddedDesc &>(persistent->common());
    if (!d.isSuperClass()) return false;
    unsigned n = d.embeddedClass();
    if (n == 0) n = d.embeddedShape();
    const d_Class &found = d_Module::topLevel().resolve_class(n);
    if (static_cast<unsigned>(found) == 0) FailedToFindClassByNumberError(n).signal();
    d_Class *b = const_cast<d_Class *>(&found);

    if (previous != nullptr) {
        for (const auto &e : previous->baseClasses_) {
            d_Inheritance *rec = e.elementP();
            const d_Class &from = rec->derives_from();
            if (from.type_number() != b->type_number() || !from.is_class()) continue;
            rec->set_toDerivedP(this);
            baseClasses_.push_back(rec);
            if (from.nextShapeP() != nullptr) from.nextShapeP()->subClasses_.push_back(rec);
            // The newer shape owns the record from now on.
            for (auto o = previous->ownedInheritances_.begin();
                 o != previous->ownedInheritances_.end(); ++o) {
                if (o->elementP() == rec) {
                    previous->ownedInheritances_.erase(o);
                    ownedInheritances_.push_back(rec);
                    break;
                }
            }
            return true;
        }
    }
    d_Inheritance *rec = new (std::nothrow)
        d_Inheritance(*b, *this, position, asSession::ftiVisToODMGaccess(persistent->visibility()));
    if (rec == nullptr)
        NewFail("d_Class::installInheritance()", sizeof(d_Inheritance)).ferravantis_error();
    baseClasses_.push_back(rec);
    ownedInheritances_.push_back(rec);
    if (registerInBases == 1) b->subClasses_.push_back(rec);
    return true;
}

void d_Class::replaceAttributeArray(d_Attribute **&old, unsigned count, int keep) {
    old = attrArray_;
    unsigned oldCount = attrArrayCount_;
    d_Attribute **array = new (std::nothrow) d_Attribute *[count == 0 ? 1 : count]();
    if (array == nullptr)
        NewFail("d_Class::replaceAttributeArray()", sizeof(d_Attribute *) * count)
            .ferravantis_error();
    attributes_.clear();
    relationships_.clear();
    // Kept slots move over with their metaobjects, which stay where they
    // are; the rest of the old array is the caller's to free.
    for (int i = 0; i < keep && unsigned(i) < count && unsigned(i) < oldCount; ++i) {
        array[i] = old[i];
        old[i] = nullptr;
        if (array[i] == nullptr) continue;
        attributes_.push_back(array[i]);
        if (array[i]->is_relationship())
            relationships_.push_back(static_cast<d_Relationship *>(array[i]));
    }
    attrArray_ = array;
    attrArrayCount_ = count;
    oldArrayCount_ = oldCount;
}

void d_Class::adjustNoninlineRels() {
    if (attaching_) return;
    asAutoCleanCurrentlyAttaching attaching(this);
    if (classRef_ == nullptr) return;
    ftiClassRef &ref = *classRef_;
    ref.access(ftiAccessREAD);
    ftiClass *s = ref.description();
    ftmEntry *e = ftmFindEntry(shapeNumber_);
    const unsigned m = s->memberCount();

    d_Attribute **old = nullptr;
    bool replaced = false;
    if (m != numberOfAttributes_) {
        replaceAttributeArray(old, m, 0);
        replaced = true;
    }
    // The alignment and the running offset count every member, the ones
    // left in place too, so that a re-made member without a known offset
    // lands where attachMembers would have put it.
    unsigned offset = 0, classAlign = 1;
    std::vector<fpiHandle<ftiMemberPersist>> members;
    if (storedMembers(s, members)) {
        d_Scope *scope = defined_in();
        for (size_t i = 0; i < members.size(); ++i) {
            fpiHandle<ftiMemberPersist> &member = members[i];
            ftiMemberPersist *mp = *member;
            if (mp == nullptr) ModuleInitError(schemaNameOf(s)).signal();
            ftiMember &d = mp->common();
            int pos = d.position();
            unsigned p = pos >= 0 && unsigned(pos) < m ? unsigned(pos) : unsigned(i);
            if (p >= m) continue;
            if (!replaced) {
                d_Attribute *in = attrArray_[p];
                if (in != nullptr && in->id() == d.memberID()) {
                    offset = in->offset() + in->dimension();
                    if (in->align() > classAlign) classAlign = in->align();
                    continue;
                }
                replaceAttributeArray(old, m, int(p));
                replaced = true;
            }
            unsigned known = 0;
            bool isKnown = knownOffset(e, d.memberID(), known);
            unsigned start = isKnown ? known : offset;
            d_Attribute *a = createAttribute(d, member, ref, p, &attrArray_[p], start, *scope);
            if (a == nullptr) continue;
            layoutMember(a, p, isKnown, known, offset, classAlign);
        }
    }
    set_size(classSize(e, s));
    numberOfAttributes_ = m;
    align_ = classAlign;
    if (old != nullptr) freeAttributeArray(old, oldArrayCount_);
    if (classNumber_ != fvcLockTypeNumber) staticRef_ = fpiRef<fvObj>(s->getStaticData().id);
    ref.save();
}

}  // namespace fvas
