// The transient member list of a class description: set-up, the lookups by
// position, name and id, insertion, and the refused deletion.
#include <string.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/feh.h"
#include "schema/fti_class.h"
#include "types/ftm.h"
#include "types/ftm_err.h"

namespace {

// The member lists this process made, each with the description it was
// made for (its address in memory and its identifier). The list pointer is
// stored in the description, where it survives a commit as the low half of
// the address; a pointer not found here for the same description is such a
// leftover and is never followed.
struct ListOwner {
    const ftiClass *description;
    fvId id;
};

// Guard of the registry of member lists below.
std::mutex listsMutex;
// The registry: every list this process made, by its address. Guard: listsMutex.
std::unordered_map<const ftiMemberList *, ListOwner> &lists() {
    // Made on first use and left allocated until the process ends, so a description that drops its
    // list during static destruction still finds the map.
    static auto *map = new std::unordered_map<const ftiMemberList *, ListOwner>();
    return *map;
}

// Looks the pointer up by value only, so a leftover address is compared but never read through.
// Address and identifier must both match: if another description now sits at the same address, the
// identifier tells the two apart.
bool ownedBy(const ftiMemberList *list, const ftiClass *description) {
    std::lock_guard<std::mutex> lock(listsMutex);
    const auto found = lists().find(list);
    return found != lists().end() && found->second.description == description &&
           fpiSameId(found->second.id, description->fvThisId());
}

}  // namespace

static void registerMemberList(const ftiMemberList *list, const ftiClass *description) {
    std::lock_guard<std::mutex> lock(listsMutex);
    // Assignment through operator[] replaces an entry already held for this address, so the newest
    // owner counts.
    lists()[list] = ListOwner{description, description->fvThisId()};
}

static void forgetMemberList(const ftiMemberList *list) {
    std::lock_guard<std::mutex> lock(listsMutex);
    lists().erase(list);
}


// The checked way to read memberList_. A pointer the registry doesn't hold for this description is
// set to null here, after which _setUpMemberList() builds a new list.
ftiMemberList *ftiClass::memberList() {
    if (memberList_ == nullptr) return nullptr;
    if (!ownedBy(memberList_, this)) memberList_ = nullptr;
    return memberList_;
}

void ftiClass::dropMemberList() {
    // Goes through memberList(), so a leftover pointer is cleared but not deleted; only a list
    // registered for this description reaches the delete.
    ftiMemberList *list = memberList();
    memberList_ = nullptr;
    if (list == nullptr) return;
    // The entry goes before the memory does. The other way round, another thread could get the
    // freed address for its own new list, register it, and lose that entry to this erase.
    forgetMemberList(list);
    delete list;
}


/* ---- Set-up and lookups -------------------------------------------------------------------- */

int ftiClass::_setUpMemberList() {
    if (accessMode_ == ftiAccessNONE)
        fciSignal(fvErrorLevelWarning, &ftieCLASS_NOT_OPEN, nullptr, className());
    // A list already built is enough even for a description that isn't open: the warning above is
    // signalled, but the call succeeds. Only building a list needs access.
    if (memberList() != nullptr) return 1;
    if (accessMode_ == ftiAccessNONE) {
        fciSignal(fvErrorLevelFatal, &ftieFTICLASS_INTERNAL_MISMATCH, nullptr);
        return 0;
    }
    auto *list = new ftiMemberList();
    // With no members the resize is skipped and an empty list is registered, which still counts as
    // set up.
    if (memberCount_ != 0 && !list->resize(memberCount_, 0)) {
        delete list;
        return 0;
    }
    fpiItr<ftiMemberPersist> it;
    if (!toMembers(it, fvcRead)) {
        delete list;
        fciSignal(fvErrorLevelFatal, &ftieNO_MEMBERS_FOUND, nullptr, className());
        return 0;
    }
    unsigned count = 0;
    bool fits = true;
    while (it.next()) {
        // Stops before writing past the slots sized above. With memberCount_ at 3 and four stored
        // members, the fourth pass finds count at 3, ends the iteration and fails.
        if (count >= memberCount_) {
            fits = false;
            it.end();
            break;
        }
        (*list)[count++] = it;
    }
    // Catches both directions: too many members clears fits, too few leaves count short, such as 2
    // against 3.
    if (!fits || count != memberCount_) {
        delete list;
        fciSignal(fvErrorLevelFatal, &ftieWRONG_NUMBER_OF_MEMBERS, nullptr, className());
        return 0;
    }
    // Registered only once completely filled, so the failure paths above can delete the list
    // without touching the registry. Without the entry, the next memberList() call would take the
    // pointer for a leftover and clear it.
    registerMemberList(list, this);
    memberList_ = list;
    return 1;
}

// Linear search that returns the first match in position order; a null name, a failed set-up and
// an unknown name all give ftiNoPosition.
int ftiClass::_findMemberByName(const char *name) {
    if (name == nullptr || !_setUpMemberList()) return ftiNoPosition;
    ftiMemberList &list = *memberList_;
    // Bounded by memberCount_, not by the list's size, because _insertBefore() grows the list with
    // spare slots at the end.
    for (unsigned i = 0; i < memberCount_; ++i) {
        if (list[i].isNullHandle()) continue;
        if (strcmp(list[i]->common().memberName(), name) == 0) return int(i);
    }
    return ftiNoPosition;
}

int ftiClass::_findMemberByID(unsigned id) {
    if (!_setUpMemberList()) return ftiNoPosition;
    ftiMemberList &list = *memberList_;
    for (unsigned i = 0; i < memberCount_; ++i) {
        if (list[i].isNullHandle()) continue;
        if (list[i]->common().memberID() == id) return int(i);
    }
    return ftiNoPosition;
}

int ftiClass::getMemberPersistByPosition(int position, fpiHandle<ftiMemberPersist> &handle) {
    // The range is tested first, so a bad position neither builds the list nor touches the handle;
    // the caller's handle is assigned only when 1 is returned.
    if (position < 0 || unsigned(position) >= memberCount_ || !_setUpMemberList()) return 0;
    handle = (*memberList_)[unsigned(position)];
    return 1;
}

namespace {

/* The descriptor behind a stored member, or the invalid one with the text
 * of the record that says why there is none. */
ftiMember &describe(ftiClass &cls, int position, const fvError &missing) {
    // Callers pass the result of a failed search straight in as the position. This works as long
    // as ftiNoPosition lies outside the valid range, and the caller's record then supplies the
    // text that fits the search.
    fpiHandle<ftiMemberPersist> stored;
    if (!cls.getMemberPersistByPosition(position, stored) || *stored == nullptr)
        return ftiMember::getInvalidMember(missing.text);
    return stored->common();
}

}  // namespace

ftiMember &ftiClass::member(int position) { return describe(*this, position, ftieMEMBER_POSITION); }

ftiMember &ftiClass::member(const char *name) {
    return describe(*this, _findMemberByName(name), ftieMEMBER_NAME);
}

ftiMember &ftiClass::member(unsigned id) {
    return describe(*this, _findMemberByID(id), ftieMEMBER_ID);
}

/* ---- Typed lookups ------------------------------------------------------------------------ */

namespace {

ftiMember &typed(ftiClass &cls, int position, ftiMemberType kind, const fvError &missing) {
    ftiMember &m = describe(cls, position, missing);
    // An invalid descriptor is passed on unchanged, so its text still says that the position, name
    // or id was not found. Only a member that exists with another kind gets the type text.
    if (m.memberType() == ftiMemberINVALID || m.memberType() == kind) return m;
    return ftiMember::getInvalidMember(ftieMEMBER_TYPE.text);
}

}  // namespace

ftiMember &ftiClass::_getTypedMember(int position, ftiMemberType kind) {
    return typed(*this, position, kind, ftieMEMBER_POSITION);
}

ftiMember &ftiClass::_getTypedMember(const char *name, ftiMemberType kind) {
    return typed(*this, _findMemberByName(name), kind, ftieMEMBER_NAME);
}

ftiMember &ftiClass::_getTypedMember(unsigned id, ftiMemberType kind) {
    return typed(*this, _findMemberByID(id), kind, ftieMEMBER_ID);
}

// Each use defines three overloads, by position, name and id, that differ from the others only in
// the kind demanded.
#define FTI_DEFINE_TYPED_LOOKUP(F, K) \
    ftiMember &ftiClass::F(int position) { return _getTypedMember(position, K); } \
    ftiMember &ftiClass::F(const char *name) { return _getTypedMember(name, K); } \
    ftiMember &ftiClass::F(unsigned id) { return _getTypedMember(id, K); }
FTI_DEFINE_TYPED_LOOKUP(basic, ftiMemberBASIC)
FTI_DEFINE_TYPED_LOOKUP(embedded, ftiMemberEMBEDDED)
FTI_DEFINE_TYPED_LOOKUP(varrayBasic, ftiMemberVARRAY_BASIC)
FTI_DEFINE_TYPED_LOOKUP(varrayStruct, ftiMemberVARRAY_STRUCT)
FTI_DEFINE_TYPED_LOOKUP(varrayOid, ftiMemberVARRAY_OID)
FTI_DEFINE_TYPED_LOOKUP(uniAssoc, ftiMemberUNI_ASSOC)
FTI_DEFINE_TYPED_LOOKUP(biAssoc, ftiMemberBI_ASSOC)
FTI_DEFINE_TYPED_LOOKUP(oid, ftiMemberOID)
FTI_DEFINE_TYPED_LOOKUP(method, ftiMemberMETHOD)
#undef FTI_DEFINE_TYPED_LOOKUP

int ftiClass::memberType(int position) {
    if (position < 0 || unsigned(position) >= memberCount_) return ftiMemberINVALID;
    fpiHandle<ftiMemberPersist> stored;
    if (!getMemberPersistByPosition(position, stored) || *stored == nullptr)
        return ftiMemberINVALID;
    return stored->common().memberType();
}

int ftiClass::memberType(const char *name) { return memberType(_findMemberByName(name)); }

int ftiClass::memberType(unsigned id) { return memberType(_findMemberByID(id)); }

/* ---- Changes ----------------------------------------------------------------------------- */

int ftiClass::addMemberBefore(ftiMember &m, const char *name) {
    return _insertBefore(_findMemberByName(name), m, 0);
}

int ftiClass::addMemberBefore(ftiMember &m, unsigned id, unsigned char noStub) {
    // An id of 0 stands for the very front, position 0, without a search.
    return _insertBefore(id == 0 ? 0 : _findMemberByID(id), m, noStub);
}

int ftiClass::addMemberAfter(ftiMember &m, const char *name) {
    return _insertBefore(_findMemberByName(name) + 1, m, 0);
}

int ftiClass::addMemberAfter(ftiMember &m, unsigned id, unsigned char noStub) {
    // Here an id of 0 stands for the end. With three members it gives position 3, while an id
    // found at position 1 gives 2.
    return _insertBefore(id == 0 ? int(memberCount_) : _findMemberByID(id) + 1, m, noStub);
}

int ftiClass::deleteMember(unsigned id) { return _deleteMember(_findMemberByID(id)); }

int ftiClass::deleteMember(const char *name) { return _deleteMember(_findMemberByName(name)); }

int ftiClass::modifyMember(ftiMember &m) { return _modifyMember(m); }

// Both deleteMember() overloads end here whatever the search found: a warning is signalled, 0 is
// returned and the list stays as it is.
int ftiClass::_deleteMember(int) {
    fciSignal(fvErrorLevelWarning, &ftieNOT_IMPLEMENTED_YET, nullptr, "deleteMember()");
    return 0;
}

int ftiClass::_modifyMember(ftiMember &) { return 1; }

int ftiClass::_insertBefore(int position, ftiMember &m, unsigned char noStub) {
    if (accessMode_ == ftiAccessREAD) {
        fciSignal(fvErrorLevelError, &ftieREAD_ONLY_CLASS, nullptr, className());
        return 0;
    }
    // Must run before the test for creating below: a still undefined description without members
    // turns into a new class, which lets its first member be a physical one.
    if (isUndefined_ && memberCount_ == 0 && accessMode_ == ftiAccessUPDATE)
        accessMode_ = ftiAccessNEW_CLASS;
    const bool creating = accessMode_ == ftiAccessNEW_VERSION ||
                          accessMode_ == ftiAccessNEW_CLASS || accessMode_ == ftiAccessNEW_SHAPE;
    // Outside creation only a non-physical member placed exactly at the end is accepted. The
    // position is compared before it is clamped further down, so a value past the end is refused
    // here too.
    if (!creating && (m.isPhysical() || position != int(memberCount_))) {
        fciSignal(fvErrorLevelError, &ftieVERSIONING_REQUIRED, nullptr);
        return 0;
    }
    if (!_setUpMemberList()) return 0;
    ftiMemberList &list = *memberList_;
    // The shift and its undoing both use the slot at index memberCount_, so the list needs at
    // least one more slot than there are members. Growth is to 10 slots or by a quarter: 8 members
    // give 10, 12 give 15, and 10 give 12.
    if (list.size() <= memberCount_) {
        const unsigned grown = memberCount_ > 9 ? memberCount_ * 5 / 4 : 10;
        if (!list.resize(grown, 1)) return 0;
    }
    update();
    if (position < 0) position = 0;
    if (unsigned(position) > memberCount_) position = int(memberCount_);
    const unsigned at = unsigned(position);
    // Kept so that a refused insertion can put both values back.
    const uint8_t reorderedBefore = membersReordered_;
    const uint32_t highestBefore = highestID_;
    if (at != memberCount_) {
        membersReordered_ = 1;
        // Runs from the top down so that no handle is overwritten before it is copied. With 4
        // members and at 1, slot 3 moves to 4, 2 to 3 and 1 to 2; upwards, the handle from slot 1
        // would fill them all.
        for (unsigned i = memberCount_; i > at; --i) list[i] = list[i - 1];
    }
    m.clearInsertionFlag();
    // A member that brings its own id keeps it and may raise the highest one; id 0 asks for the
    // next free number. With the highest at 7, id 0 becomes 8, while a member with id 12 makes the
    // next new one 13.
    if (m.memberID() != 0) {
        if (m.memberID() > highestID_) highestID_ = m.memberID();
    } else {
        m.setMemberID(++highestID_);
    }
    m.setPosition(position);
    fpiHandle<ftiClass> self;
    fvObj::fvThis(self, fvcNoOpen);
    if (!m.addThisMember(self, list[at], noStub)) {
        // Nothing of the description changes: the list closes up again
        // and the member ids given out are taken back.
        for (unsigned i = at; i < memberCount_; ++i) list[i] = list[i + 1];
        // After closing up, the last slot still holds a copy of the handle before it, or whatever
        // was put there when appending, so it is cleared.
        list[memberCount_].nullify();
        membersReordered_ = reorderedBefore;
        highestID_ = highestBefore;
        return 0;
    }
    // Counted only after success, since the searches trust every position below memberCount_.
    ++memberCount_;
    if (m.isPhysical()) ++physicalMemberCount_;
    isUndefined_ = 0;
    membersChanged_ = 1;
    return 1;
}

/* ---- Replacing the members ---------------------------------------------------------------- */

int ftiClass::_replace() {
    fpiItr<ftiMemberPersist> it;
    if (!toMembers(it, fvcUpdate)) {
        fciSignal(fvErrorLevelFatal, &ftieNO_MEMBERS_FOUND, nullptr, className());
        return 0;
    }
    // Collected first: deleting a member changes the association being
    // iterated.
    std::vector<fpiHandle<ftiMemberPersist> > stored;
    while (it.next()) stored.push_back(it);
    for (auto &h : stored) {
        // A null handle is skipped here but still counts in the comparison with memberCount_
        // below.
        if (ftiMemberPersist *m = *h) delete m;
    }
    const unsigned count = unsigned(stored.size());
    if (count != memberCount_) {
        fciSignal(fvErrorLevelFatal, &ftieWRONG_NUMBER_OF_MEMBERS, nullptr, className());
        return 0;
    }
    update();
    // These four values are carried across reset(), so the emptied description keeps its shape,
    // version, type and open count.
    const unsigned shape = shapeNumber_;
    const int version = versionNumber_;
    const int type = classType_;
    const int users = openCount_;
    dropMemberList();
    reset();
    shapeNumber_ = shape;
    versionNumber_ = version;
    classType_ = type;
    openCount_ = users;
    auto *list = new ftiMemberList();
    // With an empty list registered, _setUpMemberList() returns at once instead of reading the
    // members from the association again.
    registerMemberList(list, this);
    memberList_ = list;
    setFlag(ftiClassFlagReplaced);
    return 1;
}

/* ---- Size and alignment ------------------------------------------------------------------- */

namespace {

// Whether a schema tool lets a class change its associations in a transitional
// way (setAllowTransitionalAssocChanges). No guard: a switch of one byte that
// the tool sets before it changes classes.
unsigned char allowTransitionalAssocChanges = 0;

// The 10-bit mask of the entry of a type; 0 without one.
unsigned maskOf(const ftmEntry *e) { return e != nullptr ? ftmEntryMask(e) : 0; }

// What one member adds: its element size, alignment, mask and count.
struct MemberRoom {
    // A size of 0 marks a member that takes no room, and sizeAndAlignment() then skips it.
    unsigned size, alignment, mask, count;
};

// Sizes and alignments come from the descriptors (the memory layout); the
// mask and count by kind.
MemberRoom roomOf(ftiMember &m) {
    MemberRoom r{0, 0, 0, 1};
    switch (m.memberType()) {
    case ftiMemberBASIC: {
        auto &b = static_cast<ftiBasicDesc &>(m);
        const unsigned layout = ftiTypeToFtmType(unsigned(b.baseType()));
        // Only layouts 0 to 9 have a bit in the mask; others add none and count through their
        // alignment alone.
        r.mask = layout < 10 ? ftmMaskBit(layout) : 0;
        r.count = b.arraySize();
        break;
    }
    case ftiMemberEMBEDDED: {
        auto &e = static_cast<ftiEmbeddedDesc &>(m);
        r.count = e.arraySize();
        // The type table is asked first, then the class description of the embedded shape. If
        // neither knows it the mask stays 0, but size and alignment still come from the
        // descriptor.
        if (const ftmEntry *entry = ftmFindEntry(e.embeddedShape())) {
            r.mask = maskOf(entry);
        } else {
            ftiClassRef inner;
            if (inner.findShape(e.embeddedShape())) {
                unsigned size, alignment;
                // Only the mask is used from this call. It recurses through embedded classes
                // nested deeper, so their bits are gathered too.
                inner->sizeAndAlignment(size, alignment, r.mask);
            }
        }
        break;
    }
    case ftiMemberVARRAY_BASIC:
    case ftiMemberVARRAY_STRUCT:
    case ftiMemberVARRAY_OID:
        r.mask = maskOf(ftmVArrayEntry());
        r.count = static_cast<ftiVArrayDesc &>(m).varrayArraySize();
        break;
    case ftiMemberUNI_ASSOC:
    case ftiMemberBI_ASSOC: {
        auto &a = static_cast<ftiAssocDesc &>(m);
        // An association that isn't stored inline takes no room in the object.
        if (a.inlineMode() == ftiInlineNONE) return MemberRoom{0, 0, 0, 0};
        // An inline to-many association is laid out as a varray; a to-one association takes the
        // entry for the long or the short reference, the same two entries as an OID member.
        r.mask = a.toMany() ? maskOf(ftmVArrayEntry())
                            : maskOf(ftmFindEntry(a.inlineMode() == ftiInlineLONG ? 5001 : 5002));
        break;
    }
    case ftiMemberOID: {
        auto &o = static_cast<ftiOidDesc &>(m);
        r.mask = maskOf(ftmFindEntry(o.isShortOid() ? 5002 : 5001));
        r.count = o.arraySize();
        break;
    }
    default: return MemberRoom{0, 0, 0, 0};
    }
    r.size = m.size();
    r.alignment = m.align();
    return r;
}

}  // namespace

unsigned char ftiClass::getAllowTransitionalAssocChanges() { return allowTransitionalAssocChanges; }

void ftiClass::setAllowTransitionalAssocChanges(unsigned char flag) {
    allowTransitionalAssocChanges = flag;
}

void ftiClass::sizeAndAlignment(unsigned &size, unsigned &alignment, unsigned &mask) {
    // A shape in the type table is answered from there, and the members are not visited.
    if (const ftmEntry *e = ftmFindEntry(shapeNumber_)) {
        size = e->local_size;
        alignment = e->local_align;
        mask = ftmEntryMask(e);
        return;
    }
    size = 0;
    alignment = 0;
    mask = 0;
    // Every member in position order, so that the member with the highest
    // id counts as well; the alignment is at least every member's (an
    // INT64 has no bit in the mask but aligns to 8 in memory).
    unsigned offset = 0, widest = 1;
    for (unsigned i = 0; i < memberCount_; ++i) {
        const MemberRoom r = roomOf(member(int(i)));
        // Passes over methods, associations not stored inline and members that can't be fetched.
        if (r.size == 0) continue;
        // An alignment of 0 is taken as 1, as the rounding below divides by it.
        const unsigned a = r.alignment != 0 ? r.alignment : 1;
        // Rounds up to the member's alignment. A 1-byte member followed by an 8-byte one aligned
        // to 8 moves the offset from 1 to 8, then to 16.
        offset = (offset + a - 1) / a * a;
        // A count of 0 is given the room of one element.
        offset += r.count != 0 ? r.size * r.count : r.size;
        mask |= r.mask;
        if (a > widest) widest = a;
    }
    alignment = ftmWorstCaseAlign(mask, ftmLocalMachType);
    if (alignment < widest) alignment = widest;
    // Pads the end so that array elements stay aligned: an offset of 20 with alignment 8 gives 24.
    // As widest starts at 1 the divisor is never 0, and a class without members gets size 0.
    size = (offset + alignment - 1) / alignment * alignment;
}

unsigned ftiClass::size() {
    unsigned s, a, m;
    // Nothing is cached: each call walks the members again unless the shape is in the type table.
    sizeAndAlignment(s, a, m);
    return s;
}

unsigned ftiClass::alignment() {
    unsigned s, a, m;
    sizeAndAlignment(s, a, m);
    return a;
}
