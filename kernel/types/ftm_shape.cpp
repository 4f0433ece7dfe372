// Shaping programs: the build of the programs that bring objects of an
// older shape up to the latest one.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "platform/fos.h"
#include "types/ftm.h"
#include "types/ftm_err.h"
#include "types/ftm_internal.h"

using namespace ftm;

/* ---- Building programs ---------------------------------------------------------------------- */

namespace {

// The longest chain of versions followed: a corrupt chain must not loop.
constexpr int kMaxVersions = 65536;
// Steps are counted in 16 bits.
constexpr uint32_t kMaxSteps = 65535;

bool isVArrayMember(const ftmAlignData &a) { return (a.type & ftmAtVArray) != 0; }
bool isBaseMember(const ftmAlignData &a) { return (a.type & ftmAtSuperClass) != 0; }
bool isBasicCode(uint32_t c) { return c <= ftmAtFloat64 || c == ftmAtInt64; }
// Keeps the unsigned bit beside the type code, so a signed and an unsigned member of the same
// width compare as different types and get a conversion step instead of a plain copy.
uint32_t typeWordOf(uint32_t type) { return type & (ftmAtTypeMask | ftmAtUnsigned); }

// Gives null at the end of the chain and for an entry without a classChange, which is what ends
// the version loops below.
ftmEntry *newerOf(const ftmEntry *e) {
    return e != nullptr && e->classChange != nullptr ? e->classChange->newer : nullptr;
}

// A null entry has no members here, so walkPath may carry on from a null struct_ref and simply get
// null back.
const ftmAlignData *memberOf(const ftmEntry *e, uint32_t id) {
    for (uint32_t i = 0; e != nullptr && i < e->nAligns; ++i)
        if (e->aligns[i].id == id) return &e->aligns[i];
    return nullptr;
}

// The record of a VArray member's first control word: its element type,
// element class and object-identifier base.
const ftmVArrayAlignData *varrayRecordOf(const ftmEntry *e, const ftmAlignData &a) {
    // shape.offset and varrays run in parallel: the k-th VArray offset belongs to the k-th record.
    // The member is matched by its offset because these records are not looked up by member id.
    for (uint32_t k = 0; k < e->shape.nVArray && e->varrays != nullptr; ++k)
        if (e->shape.offset[k] == a.offset) return &e->varrays[k];
    return nullptr;
}

// What a member holds, for comparing two shapes: for a VArray member its
// elements (the member record itself names only the VArray header).
struct Held {
    bool varray;
    bool isInline;
    uint32_t typeWord;
    ftmEntry *structRef;
    ftmEntry *oidBase;
};

// The result starts zeroed, so a VArray member without a record comes back with a zero type word
// and null entries instead of values taken from its header.
Held heldBy(const ftmEntry *e, const ftmAlignData &a) {
    Held h{};
    h.varray = isVArrayMember(a);
    h.isInline = (a.type & ftmAtInline) != 0;
    if (!h.varray) {
        h.typeWord = typeWordOf(a.type);
        h.structRef = a.struct_ref;
        h.oidBase = a.oidBase;
    } else if (const ftmVArrayAlignData *r = varrayRecordOf(e, a)) {
        h.typeWord = typeWordOf(r->align.type);
        h.structRef = r->align.struct_ref;
        h.oidBase = r->align.oidBase;
    }
    return h;
}

// The local element size of a VArray member's elements.
uint32_t localElementSize(const ftmEntry *e, const ftmAlignData &a) {
    // Gives 0 when the member has no VArray record.
    const ftmVArrayAlignData *r = varrayRecordOf(e, a);
    if (r == nullptr) return 0;
    uint32_t local = 0;
    ftmGetVArrayEntrySize(const_cast<ftmVArrayAlignData *>(r), &local);
    return local;
}

// Some newer version of p has a member of that id holding a short reference.
bool shortLater(const ftmEntry *p, uint32_t id) {
    // The walk begins at the version after p, so p's own reference kind does not count, while the
    // latest version does. A member that is long in p, short in the next version and long again in
    // the latest one answers true.
    int steps = 0;
    for (const ftmEntry *v = newerOf(p); v != nullptr && steps < kMaxVersions;
         v = newerOf(v), ++steps) {
        const ftmAlignData *m = memberOf(v, id);
        if (m != nullptr && m->oidBase == shortIdBaseEntry) return true;
    }
    return false;
}

// q's non-inline association that took over the inline member of that id.
ftmAssocShape *becameNonInline(const ftmEntry *q, uint32_t memberId) {
    for (ftmAssocShape *a = q->assocList; a != nullptr; a = a->next)
        if (a->inline_mode == 0 && a->memberId == memberId) return a;
    return nullptr;
}

// q's non-inline association of the same association id as a.
ftmAssocShape *keptNonInline(const ftmEntry *q, const ftmAssocShape *a) {
    // Compares the association id alone and leaves the end bits out, so an association whose end
    // has changed is still found here. endChange then tells the two apart.
    for (ftmAssocShape *b = q->assocList; b != nullptr; b = b->next)
        if (b->inline_mode == 0 && (b->number & ftmAssocIdMask) == (a->number & ftmAssocIdMask))
            return b;
    return nullptr;
}

// q's inline association that took over the non-inline association a.
ftmAssocShape *becameInline(const ftmEntry *q, const ftmAssocShape *a) {
    // Member id, association id and end bits must agree. The inlineField test is a precondition of
    // assocSteps, which reads the field's offset from the shape returned here.
    constexpr uint32_t kEndBits = 3u << ftmAssocEndShift;
    for (ftmAssocShape *c = q->assocList; c != nullptr; c = c->next)
        if (c->inline_mode != 0 && c->memberId == a->memberId &&
            (c->number & ftmAssocIdMask) == (a->number & ftmAssocIdMask) &&
            (c->number & kEndBits) == (a->number & kEndBits) && c->inlineField != nullptr)
            return c;
    return nullptr;
}

// True when exactly one side has a property or inhibit mode set and neither side is inline. Going
// from one non-zero mode to another is not a change here: prop_mode 1 against prop_mode 2 gives
// false.
bool propertyChange(const ftmAssocShape *a, const ftmAssocShape *b) {
    const bool pa = a->prop_mode != 0 || a->inhibit_mode != 0;
    const bool pb = b->prop_mode != 0 || b->inhibit_mode != 0;
    return a->inline_mode == 0 && b->inline_mode == 0 && pa != pb;
}
bool endChange(const ftmAssocShape *a, const ftmAssocShape *b) {
    constexpr uint32_t kEndBits = 3u << ftmAssocEndShift;
    return (a->number & kEndBits) != (b->number & kEndBits);
}

// The default value a newer version gives a member, nearest version first.
const ftmChangeDefault *defaultOf(const ftmEntry *p, uint32_t id) {
    // Starts at the version after p and returns the first matching record, so when two later
    // versions both give the member a default, the one closer to p wins.
    int steps = 0;
    for (const ftmEntry *v = newerOf(p);
         v != nullptr && v->classChange != nullptr && steps < kMaxVersions;
         v = newerOf(v), ++steps) {
        const ftmChangeList *list = v->classChange->changes;
        for (const ftmChangeRecord *r = list != nullptr ? list->head : nullptr; r != nullptr;
             r = r->next)
            if (r->kind == ftmChangeKindDefault && r->memberId == id)
                return reinterpret_cast<const ftmChangeDefault *>(r);
    }
    return nullptr;
}

// The base-change records of a version for a base member id of the older one.
std::vector<const ftmChangeBase *> baseChanges(const ftmEntry *v, uint32_t oldId) {
    // One old base can be named by several records of the same version, for example when two new
    // bases take its place, so the result is a list. It is empty when the version has no change
    // list.
    std::vector<const ftmChangeBase *> out;
    const ftmChangeList *list = v->classChange != nullptr ? v->classChange->changes : nullptr;
    for (const ftmChangeRecord *r = list != nullptr ? list->head : nullptr; r != nullptr;
         r = r->next) {
        if (r->kind != ftmChangeKindBase) continue;
        const auto *c = reinterpret_cast<const ftmChangeBase *>(r);
        if (c->referenced_member == oldId) out.push_back(c);
    }
    return out;
}

// The members that replace a base member of p in the latest version.
uint32_t replacingCount(const ftmEntry *p, const ftmAlignData &s) {
    // Follows a set of ids from version to version. An id still present stays, a replaced one
    // becomes the ids of its change records, and one with neither vanishes. Base 7 replaced by 9
    // and 10, with 10 dropped a version later without a record, goes {7}, {9, 10}, {9} and yields
    // 1. replacedBase must fill exactly this many steps.
    std::vector<uint32_t> ids{s.id};
    int steps = 0;
    for (const ftmEntry *v = newerOf(p);
         v != nullptr && v->classChange != nullptr && steps < kMaxVersions;
         v = newerOf(v), ++steps) {
        std::vector<uint32_t> next;
        for (uint32_t id : ids) {
            if (memberOf(v, id) != nullptr) {
                next.push_back(id);
                continue;
            }
            for (const ftmChangeBase *c : baseChanges(v, id)) next.push_back(c->header.memberId);
        }
        ids.swap(next);
        if (ids.empty()) break;
    }
    return uint32_t(ids.size());
}

// One half of a replaced base class's path: member ids from the object,
// the class they reach, and the member id the path ends in.
struct PathDesc {
    std::vector<uint32_t> ids;
    ftmEntry *target = nullptr;
    uint32_t endId = 0;
};
// Where the old base's bytes are in the old shape, and where in the new.
struct ClassBaseFromTo {
    PathDesc from;
    PathDesc to;
};

// Walks member ids from an entry: the sum of their offsets and the class
// reached; false when some id is not a member on the way.
bool walkPath(const ftmEntry *e, const std::vector<uint32_t> &ids, uint32_t *offset,
              ftmEntry **reached) {
    // Each id is looked up in the class reached by the previous one, so the offsets add up to a
    // position in the outermost object: member 3 at offset 8, holding member 5 at offset 4, gives
    // 12 for the path {3, 5}. An empty path reaches no class and returns false. If an id is
    // missing on the way, the outputs are left untouched.
    uint32_t sum = 0;
    const ftmEntry *cur = e;
    ftmEntry *last = nullptr;
    for (uint32_t id : ids) {
        const ftmAlignData *m = memberOf(cur, id);
        if (m == nullptr || code(m->type) != ftmAtStruct || isVArrayMember(*m)) return false;
        sum += m->offset;
        last = m->struct_ref;
        cur = last;
    }
    if (offset != nullptr) *offset = sum;
    if (reached != nullptr) *reached = last;
    return last != nullptr;
}

// Starts with the base standing for itself on both sides and carries that pair through the newer
// versions until one of them replaces the base. The walk ends after that version, so replacedBase
// checks the resulting paths against the latest shape again before it uses them.
std::vector<ClassBaseFromTo> basePaths(const ftmEntry *p, const ftmAlignData &s) {
    ClassBaseFromTo first;
    first.from.ids = first.to.ids = {s.id};
    first.from.target = first.to.target = s.struct_ref;
    first.from.endId = first.to.endId = s.id;
    std::vector<ClassBaseFromTo> list{first};
    bool used = false;
    int steps = 0;
    for (const ftmEntry *v = newerOf(p);
         v != nullptr && v->classChange != nullptr && !used && steps < kMaxVersions;
         v = newerOf(v), ++steps) {
        std::vector<ClassBaseFromTo> next;
        for (const ClassBaseFromTo &d : list) {
            // A base still present under the same id keeps its paths unchanged; the change records
            // are consulted only once it is gone. With no record for it, the pair drops out of the
            // list.
            if (memberOf(v, d.to.endId) != nullptr) {
                next.push_back(d);
                continue;
            }
            for (const ftmChangeBase *c : baseChanges(v, d.to.endId)) {
                used = true;
                ClassBaseFromTo r;
                r.from = d.from;
                const std::vector<uint32_t> cpath(c->path, c->path + c->pathLength);
                if (c->changeClass == 4) {
                    const size_t m = cpath.size();
                    // The length test comes first because std::equal takes its length from cpath
                    // and would otherwise read past the end of d.to.ids.
                    const bool prefix = m <= d.to.ids.size() &&
                                        std::equal(cpath.begin(), cpath.end(), d.to.ids.begin());
                    if (prefix) {
                        r.to.ids.push_back(d.to.ids[0]);
                        for (size_t k = m + 1; k < d.to.ids.size(); ++k)
                            r.to.ids.push_back(d.to.ids[k]);
                        r.to.target = d.to.target;
                        r.to.endId = d.to.endId;
                    } else {
                        ftmEntry *reached = nullptr;
                        if (m < 2 || !walkPath(p, d.from.ids, nullptr, &reached) ||
                            memberOf(reached, cpath[1]) == nullptr)
                            continue;
                        r.from.ids.push_back(cpath[1]);
                        r.to.ids = d.to.ids;
                        r.to.ids.push_back(cpath[1]);
                        if (!walkPath(p, r.from.ids, nullptr, &r.from.target) ||
                            !walkPath(v, r.to.ids, nullptr, &r.to.target))
                            continue;
                        r.to.endId = d.to.endId;
                    }
                } else {
                    // The new location is the replacing member followed by the recorded path
                    // inside it. If base 7 now sits within a new base 9 and the record's path is
                    // {7}, the path becomes {9, 7}; with 9 at offset 0 and 7 at offset 16 inside
                    // it, the old bytes belong at 16. A path that cannot be walked in this version
                    // is left out, and a filler step later takes its place.
                    r.to.ids.push_back(c->header.memberId);
                    r.to.ids.insert(r.to.ids.end(), cpath.begin(), cpath.end());
                    if (!walkPath(v, r.to.ids, nullptr, &r.to.target)) continue;
                    r.to.endId = c->header.memberId;
                }
                next.push_back(r);
            }
        }
        list.swap(next);
    }
    return list;
}

// Builds one program; the caller holds the critical section.
class Builder {
public:
    Builder(ftmEntry *p, ftmEntry *q) : p_(p), q_(q) {}

    // The program, or null after the build failed (signalled where the
    // failure has a record).
    ftmShapingProg *build();

private:
    uint32_t count() const;
    uint32_t countAssocSteps() const;
    bool put(const ftmShapingElement &step);
    bool oldMembers();
    bool keptMember(const ftmAlignData &s, const ftmAlignData &t);
    bool droppedMember(const ftmAlignData &s);
    bool replacedBase(const ftmAlignData &s);
    bool newMembers();
    bool assocSteps();
    bool varrayMoves(ftmShapingProg *prog);
    bool collectAssocs(ftmShapingProg *prog);
    bool noConversion(uint32_t memberId) const;

    // p_ is the older shape and q_ the latest; neither is owned. steps_ holds n_ zeroed steps, of
    // which written_ are filled, and passes to the program once the build succeeds.
    ftmEntry *p_;
    ftmEntry *q_;
    ftmShapingElement *steps_ = nullptr;
    uint32_t n_ = 0;
    uint32_t written_ = 0;
};

// Always returns false, so a caller can signal the missing conversion and give up the build in one
// return statement.
bool Builder::noConversion(uint32_t memberId) const {
    signalRecord(fvErrorLevelSystemError, ftmeShapingNoConvProg, int(memberId), p_->id.name);
    return false;
}

// Must take the same branches as assocSteps. A kept association can need two steps, one for a
// short reference in a later version and one for a changed property or end; one that is not kept
// needs exactly one, whether it became inline or was dropped.
uint32_t Builder::countAssocSteps() const {
    uint32_t n = 0;
    for (const ftmAssocShape *a = p_->assocList; a != nullptr; a = a->next) {
        if (a->inline_mode != 0) continue;
        if (const ftmAssocShape *b = keptNonInline(q_, a)) {
            if (shortLater(p_, a->memberId)) n++;
            if (b->memberId == a->memberId && (propertyChange(a, b) || endChange(a, b))) n++;
        } else {
            n++;
        }
    }
    return n;
}

// Predicts how many steps the fill methods will write, since the array is allocated once from this
// number and build rejects a difference. A new case in keptMember, droppedMember, newMembers or
// assocSteps therefore needs its counterpart here. Dropped members that are neither VArrays, bases
// nor references taken over by an association count nothing.
uint32_t Builder::count() const {
    uint64_t n = 0;
    for (uint32_t i = 0; i < p_->nAligns; ++i) {
        const ftmAlignData &s = p_->aligns[i];
        if (memberOf(q_, s.id) != nullptr) {
            n++;
        } else if (isVArrayMember(s)) {
            n++;
        } else if (code(s.type) == ftmAtStruct &&
                   (s.oidBase == idBaseEntry || s.oidBase == shortIdBaseEntry) &&
                   !isBaseMember(s)) {
            if (becameNonInline(q_, s.id) != nullptr) n++;
        } else if (isBaseMember(s)) {
            n += replacingCount(p_, s);
        }
    }
    for (uint32_t i = 0; i < q_->nAligns; ++i) {
        const ftmAlignData &t = q_->aligns[i];
        if (isVArrayMember(t) || !isBasicCode(code(t.type)) || memberOf(p_, t.id) != nullptr)
            continue;
        if (defaultOf(p_, t.id) != nullptr) n++;
    }
    n += countAssocSteps();
    // The sum is kept in 64 bits and clamped before narrowing. Otherwise a total of 2^32 + 3 would
    // become 3 and pass the limit; clamped, it is 65536, which build refuses.
    return n > kMaxSteps ? kMaxSteps + 1 : uint32_t(n);
}

// Refuses to write beyond the counted steps, so a disagreement with count cannot overrun the
// array.
bool Builder::put(const ftmShapingElement &step) {
    if (written_ >= n_) return false;
    steps_[written_++] = step;
    return true;
}

// Starts from a plain copy, or from a kept control word for a VArray, and replaces the opcode and
// sizes only where the two shapes differ. What oldSize and newSize mean depends on the opcode:
// byte sizes for copies and structs, type words for primitive conversions.
bool Builder::keptMember(const ftmAlignData &s, const ftmAlignData &t) {
    const Held hs = heldBy(p_, s);
    const Held ht = heldBy(q_, t);
    ftmShapingElement e{};
    e.memberId = s.id;
    e.opcode = hs.varray ? ftmShapeVArrayKept : ftmShapeCopy;
    e.oldOffset = s.offset;
    e.newOffset = t.offset;
    // Takes the smaller array length, so neither side is overrun: 4 elements growing to 6 convert
    // 4, and 6 shrinking to 4 also convert 4.
    e.count = s.array_size < t.array_size ? s.array_size : t.array_size;
    if (hs.varray != ht.varray) return noConversion(s.id);
    const uint32_t control = ftmVArrayEntry()->local_size;
    if (code(s.type) == ftmAtStruct && (!hs.varray || code(hs.typeWord) == ftmAtStruct)) {
        if (hs.varray && code(ht.typeWord) != ftmAtStruct) return noConversion(s.id);
        e.oldSize = e.newSize = hs.varray ? control : s.struct_ref->local_size;
        // Nothing changed between the two ends, but a version in between may have held short
        // references. A long reference that went short and came back to long gets its own opcode
        // instead of the copy.
        if (hs.structRef == ht.structRef && hs.oidBase == ht.oidBase) {
            if (hs.oidBase == idBaseEntry && shortLater(p_, s.id))
                e.opcode = !hs.varray    ? ftmShapeLongLater
                           : hs.isInline ? ftmShapeILongLater
                                         : ftmShapeVLongLater;
        } else if (hs.oidBase == shortIdBaseEntry) {
            // Two short references whose structRef differs also arrive here and are refused,
            // because the only conversion offered from short is to long. The long case below
            // mirrors this.
            if (ht.oidBase != idBaseEntry) return noConversion(s.id);
            e.opcode = !hs.varray    ? ftmShapeShortToLong
                       : hs.isInline ? ftmShapeIShortToLong
                                     : ftmShapeVShortToLong;
            // Only a single reference changes its own size. A VArray keeps the control word's size
            // set above, since its references lie outside the object.
            if (!hs.varray) {
                e.oldSize = shortIdBaseEntry->local_size;
                e.newSize = idBaseEntry->local_size;
            }
        } else if (hs.oidBase == idBaseEntry) {
            if (ht.oidBase != shortIdBaseEntry) return noConversion(s.id);
            e.opcode = !hs.varray    ? ftmShapeLongToShort
                       : hs.isInline ? ftmShapeILongToShort
                                     : ftmShapeVLongToShort;
            if (!hs.varray) {
                e.oldSize = idBaseEntry->local_size;
                e.newSize = shortIdBaseEntry->local_size;
            }
        } else {
            if (hs.structRef == nullptr || ht.structRef == nullptr || ht.oidBase == idBaseEntry ||
                ht.oidBase == shortIdBaseEntry)
                return noConversion(s.id);
            ftmShapingProg *nested = nullptr;
            // Recurses for the embedded class, so its program is built and cached on first use. A
            // result other than ftmOK fails the outer build as well, while ftmOK with a null
            // program means the bytes need no conversion.
            if (ftmGetShapingProg(hs.structRef, ht.structRef, &nested) != ftmOK) return false;
            if (hs.varray) {
                e.oldSize = localElementSize(p_, s);
                e.newSize = localElementSize(q_, t);
            } else {
                e.newSize = t.struct_ref->local_size;
            }
            if (nested != nullptr) {
                e.opcode = hs.varray ? ftmShapeVStruct : ftmShapeStruct;
                e.sub = nested;
            } else if (hs.varray) {
                // Converted between the string classes: the elements are
                // kept as they are.
                e.oldSize = e.newSize = control;
            }
        }
    } else if (hs.varray) {
        // A VArray of basic values.
        e.oldSize = e.newSize = control;
        if (code(ht.typeWord) == ftmAtStruct) return noConversion(s.id);
        // For differing element types, oldSize and newSize carry the type words of the two sides
        // in place of byte sizes. Equal types leave the step as a kept control word.
        if (hs.typeWord != ht.typeWord) {
            e.opcode = ftmShapeVPrimitive;
            e.oldSize = hs.typeWord;
            e.newSize = ht.typeWord;
        }
    } else if (typeWordOf(s.type) == typeWordOf(t.type)) {
        e.oldSize = e.newSize = _at_sizes[code(s.type)];
    } else {
        if (code(t.type) == ftmAtStruct) return noConversion(s.id);
        // As with VArray elements, the size fields hold type words here: a member going from INT16
        // to INT32 gets those two codes, not 2 and 4.
        e.opcode = ftmShapePrimitive;
        e.oldSize = typeWordOf(s.type);
        e.newSize = typeWordOf(t.type);
    }
    return put(e);
}

// Handles a member absent from the latest shape. A VArray gets a step in each case because its
// elements are held apart from the object; a plain member or embedded struct simply is not carried
// over. The branches must agree with count.
bool Builder::droppedMember(const ftmAlignData &s) {
    ftmShapingElement e{};
    e.memberId = s.id;
    e.oldOffset = s.offset;
    e.count = s.array_size;
    if (isVArrayMember(s)) {
        const Held hs = heldBy(p_, s);
        const bool refs = hs.oidBase == idBaseEntry || hs.oidBase == shortIdBaseEntry;
        if (!refs) {
            e.opcode = ftmShapeDropVArray;
            e.sub = ftmVArrayEntry();
        } else if (ftmAssocShape *b = becameNonInline(q_, s.id)) {
            // A VArray of references that turned into a non-inline association is handed to it;
            // the opcode records whether the references are short, long, or long with a short
            // version in between.
            e.opcode = hs.oidBase == shortIdBaseEntry ? ftmShapeVShortToAssoc
                       : shortLater(p_, s.id)         ? ftmShapeVLongLaterToAssoc
                                                      : ftmShapeVLongToAssoc;
            // Carries the association number in the size field, not a size.
            e.oldSize = b->number;
            e.sub = b;
        } else {
            e.opcode = ftmShapeDropOidVArray;
        }
        return put(e);
    }
    if (isBaseMember(s)) return replacedBase(s);
    if (code(s.type) == ftmAtStruct &&
        (s.oidBase == idBaseEntry || s.oidBase == shortIdBaseEntry)) {
        ftmAssocShape *b = becameNonInline(q_, s.id);
        // No association took the reference over, so it needs no step, and count has not reserved
        // one.
        if (b == nullptr) return true;
        e.opcode = s.oidBase == shortIdBaseEntry ? ftmShapeShortToAssoc
                   : shortLater(p_, s.id)        ? ftmShapeLongLaterToAssoc
                                                 : ftmShapeLongToAssoc;
        e.sub = b;
        return put(e);
    }
    return true;
}

// Writes exactly k steps for a base that is gone: a struct or copy step for each path valid in
// both shapes, at most one purge step for VArrays left behind, and fillers for the rest. With k =
// 2 and one usable path, the output is one real step and one filler.
bool Builder::replacedBase(const ftmAlignData &s) {
    const uint32_t k = replacingCount(p_, s);
    if (k == 0) return true;
    ftmShapingElement filler{};
    filler.memberId = s.id;
    filler.opcode = ftmShapeFiller;
    std::vector<ftmShapingElement> out;
    struct Range {
        uint32_t from, length;
    };
    std::vector<Range> covered;
    for (const ClassBaseFromTo &d : basePaths(p_, s)) {
        ftmShapingElement e{};
        e.memberId = s.id;
        ftmEntry *oldTarget = nullptr, *newTarget = nullptr;
        if (!walkPath(p_, d.from.ids, &e.oldOffset, &oldTarget) ||
            !walkPath(q_, d.to.ids, &e.newOffset, &newTarget))
            continue;
        ftmShapingProg *nested = nullptr;
        // ftmGetShapingProg answers 0 when both targets are the same entry, so a base class that
        // merely moved lands in the plain copy.
        if (ftmGetShapingProg(oldTarget, newTarget, &nested) == ftmOK && nested != nullptr) {
            e.opcode = ftmShapeStruct;
            e.sub = nested;
        } else {
            e.opcode = ftmShapeCopy;
        }
        e.count = 1;
        e.oldSize = oldTarget->local_size;
        e.newSize = newTarget->local_size;
        // Remembers which bytes of the old object have a new home, as offsets from the start of
        // the object.
        covered.push_back({e.oldOffset, e.oldSize});
        out.push_back(e);
    }
    if (!out.empty()) {
        std::vector<uint16_t> purge;
        const ftmEntry *b = s.struct_ref;
        for (uint32_t v = 0; b != nullptr && v < b->shape.nVArray; ++v) {
            // The base lists its VArrays relative to itself, so s.offset is added before comparing
            // with the covered ranges. With the base at 16 and a VArray at 8 inside it, the
            // position is 24; a covered range of 8 bytes from 16 ends just before it, so that
            // VArray is purged.
            const uint32_t at = s.offset + b->shape.offset[v];
            bool inPath = false;
            for (const Range &r : covered) inPath |= at >= r.from && at < r.from + r.length;
            if (!inPath) purge.push_back(uint16_t(at));
        }
        if (!purge.empty()) {
            auto *list = static_cast<ftmPurgeList *>(fosCalloc(1, sizeof(ftmPurgeList)));
            auto *offsets = static_cast<uint16_t *>(fosCalloc(purge.size(), sizeof(uint16_t)));
            if (list == nullptr || offsets == nullptr) {
                fosFree(list);
                fosFree(offsets);
                signalRecord(fvErrorLevelFatal, ftmeOutOfMemory);
                return false;
            }
            std::copy(purge.begin(), purge.end(), offsets);
            list->count = uint32_t(purge.size());
            list->offsets = offsets;
            ftmShapingElement e{};
            e.memberId = s.id;
            e.opcode = ftmShapePurge;
            e.sub = list;
            out.push_back(e);
        }
    }
    // The purge step uses up one of the k places too, so a result longer than k contradicts the
    // count and fails the build.
    if (out.size() > k) {
        signalRecord(fvErrorLevelSystemError, ftmeShapingProgError);
        return false;
    }
    while (out.size() < k) out.push_back(filler);
    for (const ftmShapingElement &e : out)
        if (!put(e)) return false;
    return true;
}

// Steps follow the member order of the old shape. Stopping once n_ steps are written loses
// nothing, because members that need a step were counted.
bool Builder::oldMembers() {
    for (uint32_t i = 0; i < p_->nAligns && written_ < n_; ++i) {
        const ftmAlignData &s = p_->aligns[i];
        const ftmAlignData *t = memberOf(q_, s.id);
        if (!(t != nullptr ? keptMember(s, *t) : droppedMember(s))) return false;
    }
    return true;
}

// Only new members of basic type with a recorded default get a step. The tests repeat those in
// count and must stay the same.
bool Builder::newMembers() {
    for (uint32_t i = 0; i < q_->nAligns && written_ < n_; ++i) {
        const ftmAlignData &t = q_->aligns[i];
        if (isVArrayMember(t) || !isBasicCode(code(t.type)) || memberOf(p_, t.id) != nullptr)
            continue;
        const ftmChangeDefault *d = defaultOf(p_, t.id);
        if (d == nullptr) continue;
        // A default whose stored type is not a basic value cannot be converted, so the build fails
        // instead of copying its bytes.
        if (!isBasicCode(code(d->layoutType)) || code(d->layoutType) == ftmAtEmptyBaseClass)
            return false;
        // The program keeps its own copy: a change list may be loaded again.
        auto *value = static_cast<uint8_t *>(fosCalloc(1, sizeof d->value));
        if (value == nullptr) {
            signalRecord(fvErrorLevelFatal, ftmeOutOfMemory);
            return false;
        }
        memcpy(value, d->value, sizeof d->value);
        ftmShapingElement e{};
        e.memberId = t.id;
        e.opcode = ftmShapeDefault;
        e.newOffset = t.offset;
        e.count = t.array_size;
        // Type words again, not sizes: the type the default was recorded in and the type of the
        // new member, which may differ.
        e.oldSize = typeWordOf(d->layoutType);
        e.newSize = typeWordOf(t.type);
        e.sub = value;
        if (!put(e)) return false;
    }
    return true;
}

bool Builder::assocSteps() {
    for (ftmAssocShape *a = p_->assocList; a != nullptr; a = a->next) {
        if (a->inline_mode != 0) continue;
        if (ftmAssocShape *b = keptNonInline(q_, a)) {
            if (shortLater(p_, a->memberId)) {
                ftmShapingElement e{};
                e.memberId = a->memberId;
                e.opcode = ftmShapeAssocShortLater;
                e.oldOffset = a->number;
                e.sub = a;
                if (!put(e)) break;
            }
            if (b->memberId == a->memberId && (propertyChange(a, b) || endChange(a, b))) {
                ftmShapingElement e{};
                e.memberId = a->memberId;
                // An end change takes precedence, so an association with both a new end and a new
                // property gets one step, matching the single step counted for it.
                e.opcode = endChange(a, b) ? ftmShapeAssocEnd : ftmShapeAssocProp;
                e.oldOffset = a->number;
                e.sub = b;
                if (!put(e)) break;
            }
            continue;
        }
        if (written_ >= n_) {
            signalRecord(fvErrorLevelSystemError, ftmeShapingDAProgError);
            return false;
        }
        ftmShapingElement e{};
        e.memberId = a->memberId;
        e.oldOffset = a->number;
        if (ftmAssocShape *c = becameInline(q_, a)) {
            e.newOffset = c->inlineField->offset;
            e.sub = c;
            // inline_mode 2 selects the short reference opcodes and other non-zero modes the long
            // ones; to_many then picks the VArray form. Mode 2 with to_many set gives
            // ftmShapeAssocToVShort.
            if (c->inline_mode == 2)
                e.opcode = c->to_many ? ftmShapeAssocToVShort : ftmShapeAssocToShort;
            else if (shortLater(p_, c->memberId))
                e.opcode = c->to_many ? ftmShapeAssocToVLongLater : ftmShapeAssocToLongLater;
            else e.opcode = c->to_many ? ftmShapeAssocToVLong : ftmShapeAssocToLong;
        } else {
            e.opcode = ftmShapeAssocDropped;
            // The latest shape has no counterpart, so the step points to the old association
            // shape.
            e.sub = a;
        }
        put(e);
    }
    return true;
}

// Finds the old shape's VArrays whose control words lie inside a plain copy step, such as one
// within an unchanged embedded struct, and lists where each ends up. VArrays with a step of their
// own are not included. It reads steps_, so the steps must be complete first.
bool Builder::varrayMoves(ftmShapingProg *prog) {
    auto holds = [](const ftmShapingElement &s, uint32_t v) {
        // The end of the copied range is computed in 64 bits, so a large count times size cannot
        // wrap around and hide a VArray.
        return s.opcode == ftmShapeCopy && v >= s.oldOffset &&
               uint64_t(v) < uint64_t(s.oldOffset) + uint64_t(s.count) * s.oldSize;
    };
    uint32_t counted = 0;
    for (uint32_t i = 0; i < p_->shape.nVArray; ++i)
        for (uint32_t j = 0; j < n_; ++j)
            if (holds(steps_[j], p_->shape.offset[i])) {
                counted++;
                break;
            }
    if (counted == 0) return true;
    auto *moves = static_cast<ftmShapingElement *>(fosCalloc(counted, sizeof(ftmShapingElement)));
    if (moves == nullptr) {
        signalRecord(fvErrorLevelFatal, ftmeOutOfMemory);
        return false;
    }
    const uint32_t control = ftmVArrayEntry()->local_size;
    uint32_t found = 0;
    for (uint32_t i = 0; i < p_->shape.nVArray; ++i) {
        const uint32_t v = p_->shape.offset[i];
        for (uint32_t j = 0; j < n_; ++j) {
            const ftmShapingElement &s = steps_[j];
            if (!holds(s, v)) continue;
            if (found < counted) {
                ftmShapingElement &m = moves[found];
                // memberId holds the index into the old shape's VArray offsets here, not a member
                // id.
                m.memberId = i;
                m.opcode = ftmShapeVArrayKept;
                m.oldOffset = v;
                // The control word keeps its distance from the start of the block: a VArray at 40
                // in a copy from 32 to 48 ends up at 56.
                m.newOffset = v + s.newOffset - s.oldOffset;
                m.count = 1;
                m.oldSize = m.newSize = control;
            }
            found++;
        }
    }
    // The first pass counts a VArray once, while the second visits every copy step holding it. Two
    // overlapping copies therefore make found larger than counted and fail the build.
    if (found != counted) {
        fosFree(moves);
        signalRecord(fvErrorLevelSystemError, ftmeShapingProgError);
        return false;
    }
    prog->nVArrayMoves = counted;
    prog->varrayMoves = moves;
    return true;
}

// The association steps of a program, in step order, nested programs of
// embedded structs included; visit is called for each.
template <typename Visit> void eachAssocStep(const ftmShapingProg *prog, Visit visit, int depth) {
    // The depth limit bounds the recursion. Both passes of collectAssocs start at 0, so a cut-off
    // applies equally to each.
    if (prog == nullptr || depth > 64) return;
    for (uint32_t j = 0; j < prog->nElements; ++j) {
        const ftmShapingElement &s = prog->elements[j];
        switch (s.opcode) {
        case ftmShapeAssocDropped:
        case ftmShapeAssocShortLater:
        case ftmShapeAssocEnd:
        case ftmShapeAssocProp: visit(s); break;
        // Only programs of embedded structs are entered; those of VArray elements, under
        // ftmShapeVStruct, fall to the default and their association steps are not gathered.
        case ftmShapeStruct:
            eachAssocStep(static_cast<const ftmShapingProg *>(s.sub), visit, depth + 1);
            break;
        default: break;
        }
    }
}

// Flattens the association steps, nested ones included, into one list on the outer program. It
// runs two passes, one to size the array and one to fill it, and attaches the array only when both
// agree.
bool Builder::collectAssocs(ftmShapingProg *prog) {
    uint32_t counted = 0;
    eachAssocStep(
        prog, [&](const ftmShapingElement &) { counted++; }, 0);
    if (counted == 0) return true;
    auto *assocs = static_cast<ftmShapingAssoc *>(fosCalloc(counted, sizeof(ftmShapingAssoc)));
    if (assocs == nullptr) {
        signalRecord(fvErrorLevelFatal, ftmeOutOfMemory);
        return false;
    }
    uint32_t found = 0;
    eachAssocStep(
        prog,
        [&](const ftmShapingElement &s) {
            if (found < counted)
                assocs[found] = {s.opcode, s.oldOffset, static_cast<ftmAssocShape *>(s.sub)};
            // Counts even when the array is full, so that a surplus shows up in the comparison
            // below.
            found++;
        },
        0);
    if (found != counted) {
        fosFree(assocs);
        signalRecord(fvErrorLevelError, ftmeShapingDAProgError);
        return false;
    }
    prog->nAssocs = counted;
    prog->assocs = assocs;
    return true;
}

// Counts, allocates, fills, then derives the VArray moves and association list from the finished
// steps. With no steps needed it still returns a program, with zero elements, so null is left to
// mean failure.
ftmShapingProg *Builder::build() {
    n_ = count();
    if (n_ > kMaxSteps) {
        signalRecord(fvErrorLevelSystemError, ftmeShapingProgError);
        return nullptr;
    }
    auto *prog = static_cast<ftmShapingProg *>(fosCalloc(1, sizeof(ftmShapingProg)));
    if (prog == nullptr) {
        signalRecord(fvErrorLevelFatal, ftmeOutOfMemory);
        return nullptr;
    }
    prog->target = q_;
    prog->nElements = n_;
    // The association list needs no release here, because collectAssocs comes last and attaches it
    // only on success.
    auto fail = [&]() -> ftmShapingProg * {
        fosFree(steps_);
        fosFree(prog->varrayMoves);
        fosFree(prog);
        return nullptr;
    };
    if (n_ != 0) {
        steps_ = static_cast<ftmShapingElement *>(fosCalloc(n_, sizeof(ftmShapingElement)));
        if (steps_ == nullptr) {
            signalRecord(fvErrorLevelFatal, ftmeOutOfMemory);
            return fail();
        }
        if (!oldMembers() || !newMembers() || !assocSteps()) return fail();
        // A shortfall would leave zeroed steps at the end of the array that were never meant as
        // steps.
        if (written_ != n_) {
            signalRecord(fvErrorLevelSystemError, ftmeShapingProgError);
            return fail();
        }
    }
    // Must come before collectAssocs, which reads the steps through the program.
    prog->elements = steps_;
    if (!varrayMoves(prog) || !collectAssocs(prog)) return fail();
    return prog;
}

bool isStringPair(const ftmEntry *p, const ftmEntry *q) {
    const char *a = p->id.name, *b = q->id.name;
    if (a == nullptr || b == nullptr) return false;
    return (strcmp(a, "fvVString") == 0 && strcmp(b, "fvUtf8String") == 0) ||
           (strcmp(a, "fvUtf8String") == 0 && strcmp(b, "fvVString") == 0);
}

}  // namespace

extern "C" int ftmGetShapingProg(ftmEntry *p, ftmEntry *q, ftmShapingProg **prog) {
    if (prog == nullptr) return 0;
    *prog = nullptr;
    // Identical entries return 0, not ftmOK, so callers must treat an unchanged class themselves,
    // as keptMember does by comparing structRef first.
    if (p == nullptr || q == nullptr || p == q) return 0;
    // Without a newer version there is no chain to convert along. The two string classes are the
    // exception: ftmOK with *prog left null tells the caller to keep the bytes as they are.
    if (p->latest || p->classChange == nullptr) return isStringPair(p, q) ? ftmOK : 0;
    // Building a nested program enters this section again on the same thread, so it has to allow
    // nested entry.
    CritSection section;
    if (ftmGet_latest_shape(p) != q) return 0;
    ftmClassChange *link = p->classChange;
    // The target is compared because the latest shape may have moved on since the cached program
    // was built.
    if (link->shapingProg != nullptr && link->shapingProg->target == q) {
        *prog = link->shapingProg;
        return ftmOK;
    }
    // A program for another target stays allocated: a session may be
    // running it.
    ftmShapingProg *built = Builder(p, q).build();
    if (built == nullptr) return 0;
    // Stored only after a complete build, so a failed attempt leaves the previous program in place
    // and the next call tries again.
    link->shapingProg = built;
    *prog = built;
    return ftmOK;
}
