// The transient member list of a class description: set-up, the lookups by
// position, name and id, insertion, and the refused deletion.
#include <string.h>

#include <mutex>
#include <unordered_map>

#include "platform/feh.h"
#include "schema/fti_class.h"
#include "schema/ftm_err.h"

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

std::mutex listsMutex;
std::unordered_map<const ftiMemberList *, ListOwner> &lists() {
    static auto *map = new std::unordered_map<const ftiMemberList *, ListOwner>();
    return *map;
}

bool ownedBy(const ftiMemberList *list, const ftiClass *description) {
    std::lock_guard<std::mutex> lock(listsMutex);
    const auto found = lists().find(list);
    return found != lists().end() && found->second.description == description &&
           fpiSameId(found->second.id, description->fvThisId());
}

}  // namespace

static void registerMemberList(const ftiMemberList *list, const ftiClass *description) {
    std::lock_guard<std::mutex> lock(listsMutex);
    lists()[list] = ListOwner{description, description->fvThisId()};
}

static void forgetMemberList(const ftiMemberList *list) {
    std::lock_guard<std::mutex> lock(listsMutex);
    lists().erase(list);
}


ftiMemberList *ftiClass::memberList() {
    if (memberList_ == nullptr) return nullptr;
    if (!ownedBy(memberList_, this)) memberList_ = nullptr;
    return memberList_;
}

void ftiClass::dropMemberList() {
    ftiMemberList *list = memberList();
    memberList_ = nullptr;
    if (list == nullptr) return;
    forgetMemberList(list);
    delete list;
}


/* ---- Set-up and lookups -------------------------------------------------------------------- */

int ftiClass::_setUpMemberList() {
    if (accessMode_ == ftiAccessNONE)
        fciSignal(fvErrorLevelWarning, &ftieCLASS_NOT_OPEN, nullptr, className());
    if (memberList() != nullptr) return 1;
    if (accessMode_ == ftiAccessNONE) {
        fciSignal(fvErrorLevelFatal, &ftieFTICLASS_INTERNAL_MISMATCH, nullptr);
        return 0;
    }
    auto *list = new ftiMemberList();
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
        if (count >= memberCount_) {
            fits = false;
            it.end();
            break;
        }
        (*list)[count++] = it;
    }
    if (!fits || count != memberCount_) {
        delete list;
        fciSignal(fvErrorLevelFatal, &ftieWRONG_NUMBER_OF_MEMBERS, nullptr, className());
        return 0;
    }
    registerMemberList(list, this);
    memberList_ = list;
    return 1;
}

int ftiClass::_findMemberByName(const char *name) {
    if (name == nullptr || !_setUpMemberList()) return ftiNoPosition;
    ftiMemberList &list = *memberList_;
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
    if (position < 0 || unsigned(position) >= memberCount_ || !_setUpMemberList()) return 0;
    handle = (*memberList_)[unsigned(position)];
    return 1;
}

namespace {

/* The descriptor behind a stored member, or the invalid one with the text
 * of the record that says why there is none. */
ftiMember &describe(ftiClass &cls, int position, const fvError &missing) {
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
    return _insertBefore(id == 0 ? 0 : _findMemberByID(id), m, noStub);
}

int ftiClass::addMemberAfter(ftiMember &m, const char *name) {
    return _insertBefore(_findMemberByName(name) + 1, m, 0);
}

int ftiClass::addMemberAfter(ftiMember &m, unsigned id, unsigned char noStub) {
    return _insertBefore(id == 0 ? int(memberCount_) : _findMemberByID(id) + 1, m, noStub);
}

int ftiClass::deleteMember(unsigned id) { return _deleteMember(_findMemberByID(id)); }

int ftiClass::deleteMember(const char *name) { return _deleteMember(_findMemberByName(name)); }

int ftiClass::modifyMember(ftiMember &m) { return _modifyMember(m); }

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
    if (isUndefined_ && memberCount_ == 0 && accessMode_ == ftiAccessUPDATE)
        accessMode_ = ftiAccessNEW_CLASS;
    const bool creating = accessMode_ == ftiAccessNEW_VERSION ||
                          accessMode_ == ftiAccessNEW_CLASS || accessMode_ == ftiAccessNEW_SHAPE;
    if (!creating && (m.isPhysical() || position != int(memberCount_))) {
        fciSignal(fvErrorLevelError, &ftieVERSIONING_REQUIRED, nullptr);
        return 0;
    }
    if (!_setUpMemberList()) return 0;
    ftiMemberList &list = *memberList_;
    if (list.size() <= memberCount_) {
        const unsigned grown = memberCount_ > 9 ? memberCount_ * 5 / 4 : 10;
        if (!list.resize(grown, 1)) return 0;
    }
    update();
    if (position < 0) position = 0;
    if (unsigned(position) > memberCount_) position = int(memberCount_);
    const unsigned at = unsigned(position);
    const uint8_t reorderedBefore = membersReordered_;
    const uint32_t highestBefore = highestID_;
    if (at != memberCount_) {
        membersReordered_ = 1;
        for (unsigned i = memberCount_; i > at; --i) list[i] = list[i - 1];
    }
    m.clearInsertionFlag();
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
        list[memberCount_].nullify();
        membersReordered_ = reorderedBefore;
        highestID_ = highestBefore;
        return 0;
    }
    ++memberCount_;
    if (m.isPhysical()) ++physicalMemberCount_;
    isUndefined_ = 0;
    membersChanged_ = 1;
    return 1;
}
