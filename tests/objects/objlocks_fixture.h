// Objects of tests/support's SystemDatabase for the tests of object locks,
// propagation and versions: plain objects (a class derived from fvObj),
// associations that propagate locks and deletes, and links between
// objects. The lock-server side is the deriving fixture's.
#ifndef FV_TESTS_OBJECTS_OBJLOCKS_FIXTURE_H
#define FV_TESTS_OBJECTS_OBJLOCKS_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftm_entries.h"
#include "sysdb_fixture.h"
#include "objects/fom_assoc.h"
#include "objects/fom_life.h"
#include "objects/fom_obj.h"
#include "storage/objects/fsm_obj.h"
#include "types/ftm.h"

namespace objlocks {

// Test classes derived from fvObj: Plain has an int32 n; Inline holds
// one-way inline associations that propagate locks: a long to-one, a
// short to-one and a long to-many member.
constexpr uint32_t kPlain = 1820001, kInline = 1820002;
enum { inLong = 1, inShort, inMany };  // aligns[] indexes of Inline's members
constexpr uint32_t kInLong = 0x40000000u | 0x0C000E11u;
constexpr uint32_t kInShort = 0x40000000u | 0x0C000E12u;
constexpr uint32_t kInMany = 0x40000000u | 0x0C000E13u;

// Two-way associations, to-many at both ends, each end flagged to
// propagate (bits 30 and 31 of the number; the inverse exchanges them):
// kLockDel propagates locks and deletes, kLockOnly locks, kDelOnly
// deletes, kQuiet nothing (its ends flagged, its shape without bits).
constexpr uint32_t kEndFlags = 0xC0000000u;
constexpr uint32_t kLockDel = kEndFlags | 0x04000E01u;
constexpr uint32_t kLockOnly = kEndFlags | 0x04000E02u;
constexpr uint32_t kDelOnly = kEndFlags | 0x04000E03u;
constexpr uint32_t kQuiet = kEndFlags | 0x04000E04u;
// One-way and propagating locks and deletes.
constexpr uint32_t kOneWay = 0x40000000u | 0x0C000E05u;

inline void declareAssociations() {
    static const bool once = [] {
        const struct {
            uint32_t number;
            uint8_t prop;
        } rows[] = {{kLockDel, ftmAssocPropLock | ftmAssocPropDelete},
                    {kLockOnly, ftmAssocPropLock},
                    {kDelOnly, ftmAssocPropDelete},
                    {kQuiet, 0}};
        for (const auto &r : rows) {
            for (uint32_t number : {r.number, fomInverseAssoc(r.number)}) {
                ftmAssocShape *a = ftmAddAssocEntry(number);
                a->is_bidirectional = 1;
                a->to_many = 1;
                a->prop_mode = r.prop;
            }
        }
        ftmAssocShape *w = ftmAddAssocEntry(kOneWay);
        w->to_many = 1;
        w->prop_mode = ftmAssocPropLock | ftmAssocPropDelete;
        auto inlineAssoc = [](uint32_t number, uint8_t mode, bool toMany) {
            ftmAssocShape *a = ftmAddAssocEntry(number);
            a->inline_mode = mode;
            a->to_many = toMany;
            a->prop_mode = ftmAssocPropLock;
            ftmAlignData r = rec((toMany ? ftmAtVArray : 0) |
                                 (mode == 2 ? ftmAtInt32 : ftmAtInt64) | ftmAtInline);
            r.assoc = a;
            return r;
        };
        ftmEntry *fvObj = ftmFindEntry(1001);
        complete(kPlain, {::base(fvObj), rec(ftmAtInt32)});
        complete(kInline, {::base(fvObj), inlineAssoc(kInLong, 3, false),
                           inlineAssoc(kInShort, 2, false), inlineAssoc(kInMany, 3, true)});
        return true;
    }();
    (void)once;
}

inline fomHandle closedHandle(const fsmOID &oid) {
    fomHandle h{};
    h.kind = fomHandleClosed;
    h.oid = oid;
    return h;
}

inline bool same(const fsmOID &a, const fsmOID &b) {
    return a.db == b.db && a.oc == b.oc && a.page == b.page && a.slot == b.slot;
}

class ObjectsFixture : public SystemDatabase {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        declareAssociations();
    }

    // A new object in (db, container), closed; its identifier.
    fsmOID create(uint16_t db = kSysDb, uint16_t container = fomDefaultContainer,
                  uint32_t type = kPlain) {
        fomHandle nearH = closedHandle(fsmOID{db, container, 0, 0});
        fomHandle h{};
        EXPECT_EQ(fomNewObj(type, &nearH, &h, 0, 0, 0, nullptr), fomSuccess) << errors();
        if (h.ocb == nullptr) return fsmOID{};
        const fsmOID oid = fomOCBOid(h.ocb);
        EXPECT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
        return oid;
    }

    // A new container of db made by creating its container object (class
    // fvContObj); the container object's identifier (its container id in
    // .oc).
    fsmOID newContainer(uint16_t db, const char *name) {
        fomHandle nearH = closedHandle(fsmOID{db, fomDefaultContainer, 0, 0});
        fomHandle h{};
        EXPECT_EQ(fomNewObj(1002, &nearH, &h, 0, 0, 0, name), fomSuccess) << errors();
        if (h.ocb == nullptr) return fsmOID{};
        const fsmOID oid = fomOCBOid(h.ocb);
        EXPECT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
        return oid;
    }

    // Links from to through number (both sides, as the association
    // says).
    void link(const fsmOID &from, uint32_t number, const fsmOID &to) {
        fomHandle h = closedHandle(from);
        ASSERT_EQ(fomOpenObj2(&h, fomOpenUpdate, om), fomSuccess) << errors();
        const fomHandle target = closedHandle(to);
        EXPECT_EQ(fomAssocObj(number, fomVcbN(h.ocb, 0), &target), fomSuccess) << errors();
        EXPECT_EQ(fomCloseObj(&h, 0, om), fomSuccess);
    }

    bool exists(const fsmOID &oid) {
        const fomHandle h = closedHandle(oid);
        return fomIsValidObj3(&h) == fomSuccess;
    }
};

}  // namespace objlocks

#endif
