// Two persistent classes whose accessors call the association functions as
// generated code does, on the booted federated database of tests/support
// (the default container of the system database and a second container).
//
//   Node::mate      default array, to-one, its own inverse
//   Node::items     default array, to-many  <->  Item::node    to-one
//   Node::seen      default array, to-many, one-way
//   Node::favourite default array, to-one, one-way
//   Node::left      inline long to-one      <->  Item::leftOf  inline long to-many
//   Node::buddy     inline short to-one     <->  Item::buddyOf inline short to-one
//   Node::tags      inline short to-many, one-way
//   Node::pin       inline long to-one, one-way
#ifndef FV_TESTS_API_ASSOC_FIXTURE_H
#define FV_TESTS_API_ASSOC_FIXTURE_H

#include <gtest/gtest.h>

#include <cstddef>

#include "api/c/fci_init.h"
#include "fv.h"
#include "api/fpi_assoc.h"
#include "assoc_shapes.h"
#include "ftm_entries.h"
#include "objects/fom_obj.h"
#include "sysdb_fixture.h"

namespace assoctest {

// Gives the tests two persistent classes whose links are kept in three ways: in the default array,
// in an inline long field or in an inline short field. An accessor passes its end's word to the
// function that fits the end's storage and direction, with fvDysoc() for the default array or a
// member for an inline end. declareClasses enters the same words as shapes and lays the classes
// out field by field, so words, members and field lists have to change together. Assocs boots the
// database, then declares the classes, and create makes the objects.
constexpr uint32_t kNodeType = 1830001;
constexpr uint32_t kItemType = 1830002;

using Handle = fpiHandle<fvObj>;

class Node : public fvObj {
public:
    // create passes this number to fomNewObj, and it has to agree with fvGetTypeN and with the
    // entry that declareClasses completes.
    static const uint32_t fpiTypeN = kNodeType;
    // Bit 28 of a word makes this end to-one, bit 29 the other end; bits 26 and 27 hold the end
    // number, 3 for one-way. items, 0x240007A2, has bits 29 and 26 set: a to-many end 1 with a
    // to-one inverse. Item::node, 0x180007A2, shares the low number, is end 2 and has the two
    // cardinality bits swapped.
    static constexpr uint32_t mate_fvAssocN = 0x300007A1;
    static constexpr uint32_t items_fvAssocN = 0x240007A2;
    static constexpr uint32_t seen_fvAssocN = 0x0C0007A3;
    static constexpr uint32_t favourite_fvAssocN = 0x1C0007A4;
    static constexpr uint32_t left_fvAssocN = 0x140007A5;
    static constexpr uint32_t buddy_fvAssocN = 0x340007A6;
    static constexpr uint32_t tags_fvAssocN = 0x0C0007A7;
    static constexpr uint32_t pin_fvAssocN = 0x1C0007A8;

    // Sets no member itself; declareClasses uses it to make a bare instance that lends its virtual
    // table.
    explicit Node(fvInternalObj tag) : fvObj(tag) {}
    int fvIsKindOf(unsigned int t) const override { return t == kNodeType || fvObj::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kNodeType; }

    // mate: a to-one end whose other end is itself.
    int set_mate(const Handle &h) {
        // The cardinality of the inverse is worked out from the same word, so the two arguments
        // cannot disagree.
        return fpiSetAssoc(fvDysoc(), h, mate_fvAssocN, fpiAssocInverseIsToOne(mate_fvAssocN));
    }
    int del_mate() { return fpiDelAssoc_1(fvDysoc(), mate_fvAssocN); }
    Handle &mate(Handle &r, fvMode mode = fvcRead) const {
        fpiGetAssoc(fvDysoc(), r, mate_fvAssocN, mode);
        return r;
    }
    // items: to-many, the other end to-one.
    int add_items(const Handle &h) {
        return fpiAddAssoc(fvDysoc(), h, items_fvAssocN, fpiAssocInverseIsToOne(items_fvAssocN));
    }
    int sub_items(const Handle &h, unsigned count = 1) {
        return fpiSubAssoc(fvDysoc(), h, items_fvAssocN, count);
    }
    int del_items() { return fpiDelAssoc(fvDysoc(), items_fvAssocN); }
    uint8_t exist_items(const Handle &h = Handle()) const {
        return fpiExistAssoc(fvDysoc(), items_fvAssocN, h);
    }
    int items(fvIterator &itr, fvMode mode = fvcRead) const {
        return fpiInitAssocItr(itr, fvDysoc(), items_fvAssocN, mode);
    }
    // seen and favourite: one-way.
    int add_seen(const Handle &h) { return fpiAddUssoc(fvDysoc(), h, seen_fvAssocN); }
    int sub_seen(const Handle &h, unsigned count = 0) {
        return fpiSubUssoc(fvDysoc(), h, seen_fvAssocN, count);
    }
    int del_seen() { return fpiDelUssoc(fvDysoc(), seen_fvAssocN); }
    uint8_t exist_seen(const Handle &h = Handle()) const {
        // Testing and reading use the same functions for one-way and bidirectional default-array
        // ends; the calls that change links differ.
        return fpiExistAssoc(fvDysoc(), seen_fvAssocN, h);
    }
    // The Ussoc calls take no inverse argument, because a one-way target stores nothing about its
    // source.
    int set_favourite(const Handle &h) { return fpiSetUssoc(fvDysoc(), h, favourite_fvAssocN); }
    Handle &favourite(Handle &r, fvMode mode = fvcRead) const {
        fpiGetAssoc(fvDysoc(), r, favourite_fvAssocN, mode);
        return r;
    }
    // left: inline long to-one, the other end to-many.
    static constexpr uint8_t left_code = fpiRelationCodeOf(left_fvAssocN, true);
    int set_left(const Handle &h) {
        // The relation code joins direction, both cardinalities and link width in one number, here
        // 3: bidirectional, to-one, inverse to-many, long. The source is passed beside the field
        // because the inverse link in the target has to name this object.
        return fpiSetEAssoc(this, &left_, h, left_fvAssocN, left_code);
    }
    int del_left() { return fpiDelEAssoc(this, &left_, left_fvAssocN, left_code); }
    Handle &left(Handle &r, fvMode mode = fvcRead) const {
        // A long link names its target in full, so no source is passed. A short link cannot reach
        // another container, so the buddy calls pass fvDysoc() as well.
        fpiGetEAssoc(nullptr, &left_, r, mode);
        return r;
    }
    uint8_t exist_left(const Handle &h = Handle()) const {
        return fpiExistEAssoc(nullptr, &left_, h);
    }
    // buddy: inline short to-one, the other end to-one.
    static constexpr uint8_t buddy_code = fpiRelationCodeOf(buddy_fvAssocN, false);
    int set_buddy(const Handle &h) {
        return fpiSetEAssoc(this, &buddy_, h, buddy_fvAssocN, buddy_code);
    }
    int del_buddy() { return fpiDelEAssoc(this, &buddy_, buddy_fvAssocN, buddy_code); }
    Handle &buddy(Handle &r, fvMode mode = fvcRead) const {
        fpiGetEAssoc(fvDysoc(), &buddy_, r, mode);
        return r;
    }
    uint8_t exist_buddy(const Handle &h = Handle()) const {
        return fpiExistEAssoc(fvDysoc(), &buddy_, h);
    }
    // tags: inline short to-many, one-way.
    int add_tags(const Handle &h) {
        // The literal 0 in the tags calls goes with short links, as the 1 in the leftOf calls goes
        // with long ones; it has to match the element type of the array.
        return fpiAddIUssoc(fpiInlineArray(tags_), h, tags_fvAssocN, 0);
    }
    int sub_tags(const Handle &h, unsigned count = 0) {
        return fpiSubIUssoc(fpiInlineArray(tags_), h, 0, count);
    }
    uint8_t exist_tags(const Handle &h = Handle()) const {
        return fpiExistIAssoc(fpiInlineArray(tags_), 0, h);
    }
    int tags(fvIterator &itr, fvMode mode = fvcRead) const {
        return fpiInitIAssocItr(itr, fpiInlineArray(tags_), mode, 0);
    }
    // pin: inline long to-one, one-way.
    int set_pin(const Handle &h) { return fpiSetEUssoc(this, &pin_, h, 1); }
    Handle &pin(Handle &r, fvMode mode = fvcRead) const {
        fpiGetEAssoc(nullptr, &pin_, r, mode);
        return r;
    }

    // These members stand in the order of the field list that declareClasses gives to complete.
    // Moving, adding or retyping one means changing that list too. The default-array ends have no
    // member here.
    fvId left_;
    fvShortId buddy_;
    fpiVArray<fvShortId> tags_;
    fvId pin_;
    int32_t value;
};

class Item : public fvObj {
public:
    static const uint32_t fpiTypeN = kItemType;
    static constexpr uint32_t node_fvAssocN = 0x180007A2;
    static constexpr uint32_t leftOf_fvAssocN = 0x280007A5;
    static constexpr uint32_t buddyOf_fvAssocN = 0x380007A6;

    explicit Item(fvInternalObj tag) : fvObj(tag) {}
    int fvIsKindOf(unsigned int t) const override { return t == kItemType || fvObj::fvIsKindOf(t); }
    unsigned int fvGetTypeN() const override { return kItemType; }

    int set_node(const Handle &h) {
        return fpiSetAssoc(fvDysoc(), h, node_fvAssocN, fpiAssocInverseIsToOne(node_fvAssocN));
    }
    int del_node() { return fpiDelAssoc_1(fvDysoc(), node_fvAssocN); }
    Handle &node(Handle &r, fvMode mode = fvcRead) const {
        fpiGetAssoc(fvDysoc(), r, node_fvAssocN, mode);
        return r;
    }
    uint8_t exist_node(const Handle &h = Handle()) const {
        return fpiExistAssoc(fvDysoc(), node_fvAssocN, h);
    }
    static constexpr uint8_t leftOf_code = fpiRelationCodeOf(leftOf_fvAssocN, true);
    int add_leftOf(const Handle &h) {
        // Each end describes the pair from its own side, so the code here is 2 (to-many, inverse
        // to-one) while Node::left has 3.
        return fpiAddIAssoc(fpiInlineArray(leftOf_), h, leftOf_fvAssocN, leftOf_code);
    }
    int sub_leftOf(const Handle &h, unsigned count = 1) {
        return fpiSubIAssoc(fpiInlineArray(leftOf_), h, leftOf_fvAssocN, leftOf_code, count);
    }
    int del_leftOf() { return fpiDelIAssoc(fpiInlineArray(leftOf_), leftOf_fvAssocN, leftOf_code); }
    uint8_t exist_leftOf(const Handle &h = Handle()) const {
        return fpiExistIAssoc(fpiInlineArray(leftOf_), 1, h);
    }
    int leftOf(fvIterator &itr, fvMode mode = fvcRead) const {
        return fpiInitIAssocItr(itr, fpiInlineArray(leftOf_), mode, 1);
    }
    static constexpr uint8_t buddyOf_code = fpiRelationCodeOf(buddyOf_fvAssocN, false);
    // buddyOf has no setter in this class: Node::set_buddy fills it as the inverse end, and this
    // shows whether it did.
    uint8_t exist_buddyOf(const Handle &h = Handle()) const {
        return fpiExistEAssoc(fvDysoc(), &buddyOf_, h);
    }

    fpiVArray<fvId> leftOf_;
    fvShortId buddyOf_;
    int32_t value;
};

// The classes, their associations and their real virtual tables, once per
// process.
inline void declareClasses() {
    // A static local of an inline function is one object for the whole program, so the lambda runs
    // once even when several test files include this header.
    static const bool once = [] {
        const auto shape = assocShape;
        const auto pair = pairAssocShapes;
        ftmAssocShape *mate = shape(Node::mate_fvAssocN, 0, false);
        // mate has no partner entry, so its shape is made its own inverse instead of being paired.
        mate->inverse = mate;
        pair(shape(Node::items_fvAssocN, 0, true), shape(Item::node_fvAssocN, 0, false));
        shape(Node::seen_fvAssocN, 0, true);
        shape(Node::favourite_fvAssocN, 0, false);
        // The second argument is the inline mode: 0 for the default array, 2 for short links, 3
        // for long ones. The shapes are kept in variables because the field lists below point to
        // them.
        ftmAssocShape *left = shape(Node::left_fvAssocN, 3, false);
        ftmAssocShape *leftOf = shape(Item::leftOf_fvAssocN, 3, true);
        pair(left, leftOf);
        ftmAssocShape *buddy = shape(Node::buddy_fvAssocN, 2, false);
        ftmAssocShape *buddyOf = shape(Item::buddyOf_fvAssocN, 2, false);
        pair(buddy, buddyOf);
        ftmAssocShape *tags = shape(Node::tags_fvAssocN, 2, true);
        ftmAssocShape *pin = shape(Node::pin_fvAssocN, 3, false);

        ftmEntry *idBase = ftmFindEntry(5001);
        ftmEntry *shortIdBase = ftmFindEntry(5002);
        auto longField = [&](ftmAssocShape *a) {
            // Storing the shape in the field is what connects an inline end with a member of the
            // class.
            ftmAlignData r = rec(ftmAtInline | ftmAtLongOid | ftmAtStruct, idBase);
            r.assoc = a;
            return r;
        };
        auto shortField = [&](ftmAssocShape *a) {
            ftmAlignData r = rec(ftmAtInline | ftmAtShortOid | ftmAtStruct, shortIdBase);
            r.assoc = a;
            return r;
        };
        auto array = [](ftmAlignData r) {
            // Adds the array flag to a finished link field, so the field keeps its link width and
            // its shape.
            r.type |= ftmAtVArray;
            return r;
        };
        ftmEntry *object = ftmFindEntry(fpiTypeObj);
        complete(kNodeType, {base(object), longField(left), shortField(buddy),
                             array(shortField(tags)), longField(pin), rec(ftmAtInt32)});
        complete(kItemType,
                 {base(object), array(longField(leftOf)), shortField(buddyOf), rec(ftmAtInt32)});
        // The instances serve as the source of the virtual tables and are gone when the lambda
        // returns.
        const Node n(fvcInternalObj);
        ftmStealVtbls(kNodeType, &n);
        const Item i(fvcInternalObj);
        ftmStealVtbls(kItemType, &i);
        return true;
    }();
    (void)once;
}

class Assocs : public SystemDatabase {
protected:
    void SetUp() override {
        // Without a booted database the rest of the set-up would make no sense, so a fatal failure
        // in the base ends it here.
        ASSERT_NO_FATAL_FAILURE(SystemDatabase::SetUp());
        declareClasses();
        fciSetIsSMInit(1);
    }

    // A new object in the container (the default one when 0), open for
    // update; the handle holds its open reference.
    template <class C> C *create(Handle &h, uint16_t oc = fomDefaultContainer) {
        fomHandle nearH{};
        nearH.kind = fomHandleClosed;
        // Page and slot stay 0, so the handle names the container itself and not an object in it.
        nearH.oid = fsmOID{kSysDb, oc, 0, 0};
        fomHandle out{};
        // An ASSERT cannot be used in a function that returns a value, so a failure is recorded
        // and the test runs on.
        EXPECT_EQ(fomNewObj(C::fpiTypeN, &nearH, &out, 0, 0, 0, nullptr), fomSuccess) << errors();
        h = static_cast<const fvObj *>(out.data);
        return static_cast<C *>(out.data);
    }
    // An identifier handle of the object.
    static Handle idHandle(const Handle &h) {
        Handle id;
        id = h.id();
        return id;
    }
    static int openCount(const Handle &h) {
        return h.isOpen() ? int(h.h.ocb->handle.openCount) : -1;
    }
};

}  // namespace assoctest

#endif
