// The metaobject root: names and comments, the designated null metaobject,
// copying only during start-up, refused assignment, and a metaobject that
// goes alone leaving its scope's chain intact.
#include <gtest/gtest.h>

#include <string.h>

#include "fasev_class.h"
#include "fasev_meta.h"
#include "fasev_session.h"

namespace {

using fvas::asSession;
using fvas::d_Meta_Object;
using fvas::d_Scope;

// Restores the start-up flag that a test changes.
class StartUpFlag {
public:
    // saved_ is initialised before the body overwrites the flag, so it holds the earlier value.
    // The destructor writes that back on every way out of the block, a thrown exception or an
    // early return from FAIL() included.
    explicit StartUpFlag(char value) : saved_(asSession::_staticInitializersCalled) {
        asSession::_staticInitializersCalled = value;
    }
    ~StartUpFlag() { asSession::_staticInitializersCalled = saved_; }

private:
    char saved_;
};

TEST(MetaObject, NamesCommentsAndIdentity) {
    d_Meta_Object unnamed(nullptr, nullptr, nullptr);
    EXPECT_STREQ(unnamed.name(), "<unnamed>");
    EXPECT_EQ(unnamed.comment(), nullptr);

    char comment[] = "kept";
    d_Meta_Object named(nullptr, "Emp", comment);
    // Changing the caller's buffer shows up a metaobject that kept only the pointer: its comment
    // would now read "Xept".
    comment[0] = 'X';  // the metaobject holds its own copy
    EXPECT_STREQ(named.comment(), "kept");
    named.set_comment(nullptr);
    EXPECT_EQ(named.comment(), nullptr);

    EXPECT_EQ(d_Meta_Object::null.id(), 0u);
    EXPECT_EQ(static_cast<unsigned>(d_Meta_Object::null), 0u);
    EXPECT_EQ(named.id(), ~0u);
    // The conversion to unsigned gives the hash of the name, not the id: this object has id ~0u
    // but converts to the hash of "Emp". Zero is what the null metaobject converts to, so a named
    // one must differ from it.
    EXPECT_EQ(static_cast<unsigned>(named),
              static_cast<unsigned>(asSession::stringHashObj()("Emp")));
    EXPECT_NE(static_cast<unsigned>(named), 0u);
    EXPECT_EQ(named.descriptor_kind(), fvas::d_Meta_Object_t);
    EXPECT_FALSE(named.is_type() || named.is_class() || named.is_module());
}

TEST(MetaObject, CopiedOnlyDuringStartUp) {
    // Declared before the metaobjects that point to it, so it is destroyed after them.
    d_Scope scope;
    d_Meta_Object source(&scope, "Emp", "comment");
    {
        // 0 stands for start-up still running. The inner block ends this guard before the next one
        // sets the flag to 1.
        StartUpFlag starting(0);
        d_Meta_Object copy(source);
        EXPECT_STREQ(copy.name(), "Emp");
        // A copy takes over the name and the scope, but not the comment.
        EXPECT_EQ(copy.comment(), nullptr);
        EXPECT_EQ(copy.defined_in(), &scope);
        d_Meta_Object nullCopy(d_Meta_Object::null);
        EXPECT_STREQ(nullCopy.name(), "<unnamed>");
    }
    StartUpFlag started(1);
    try {
        d_Meta_Object copy(source);
        FAIL() << "copied after start-up";
    } catch (const fvas::AssignToMO &e) {
        EXPECT_EQ(e.code(), 15607u);
    }
}

TEST(MetaObject, AssignmentIsRefused) {
    d_Meta_Object target(nullptr, "Target", nullptr), source(nullptr, "Source", nullptr);
    try {
        target = source;
        FAIL();
    } catch (const fvas::AssignToMO &e) {
        EXPECT_EQ(e.code(), 15607u);
        // The exception carries the address of the left-hand side, the object that refused, not of
        // the source.
        EXPECT_EQ(e.meta_object_of(), &target);
    }
    EXPECT_STREQ(target.name(), "Target");
    try {
        d_Meta_Object::null = source;
        FAIL();
    } catch (const fvas::AssignToNullMO &e) {
        EXPECT_EQ(e.code(), 15566u);
    }
}

// A chain first <-> middle <-> last in a scope: whichever goes alone, its
// neighbours are joined; while the scope is being destroyed nothing is
// touched.
TEST(MetaObject, DestroyedAloneLeavesItsScopesChainJoined) {
    // chain lists the names expected after the deletion. With destroyed = 1, first and last must
    // point at each other; with 0, the scope's head must also move on to middle.
    struct Case {
        int destroyed;
        const char *chain;
    } cases[] = {{0, "middle last"}, {1, "first last"}, {2, "first middle"}};
    for (const Case &c : cases) {
        d_Scope scope;
        d_Meta_Object *objects[3] = {new d_Meta_Object(&scope, "first"),
                                     new d_Meta_Object(&scope, "middle"),
                                     new d_Meta_Object(&scope, "last")};
        for (int i = 0; i < 3; ++i) {
            // The links and the scope's head are set by hand here. The outer ends stay unset, and
            // the walks below rely on them being null.
            if (i > 0) objects[i]->set_prevP(objects[i - 1]);
            if (i < 2) objects[i]->set_nextP(objects[i + 1]);
        }
        scope.set_first(objects[0]);
        delete objects[c.destroyed];
        // Deleting a null pointer does nothing, so the clean-up loop can run over all three slots
        // without freeing this one twice.
        objects[c.destroyed] = nullptr;

        std::string forward, backward;
        const d_Meta_Object *tail = nullptr;
        for (const d_Meta_Object *m = scope.first(); m != nullptr; m = m->nextP()) {
            forward += forward.empty() ? m->name() : std::string(" ") + m->name();
            tail = m;
        }
        for (const d_Meta_Object *m = tail; m != nullptr; m = m->prevP()) {
            // Each name goes in front, so the walk from the tail builds "last", then "middle
            // last", and can be compared with the same text as the forward walk.
            backward = backward.empty() ? m->name() : std::string(m->name()) + " " + backward;
        }
        EXPECT_EQ(forward, c.chain) << "destroyed " << c.destroyed;
        EXPECT_EQ(backward, c.chain) << "destroyed " << c.destroyed;
        for (d_Meta_Object *m : objects) delete m;
    }

    d_Scope going;
    d_Meta_Object *a = new d_Meta_Object(&going, "a");
    d_Meta_Object b(&going, "b");
    a->set_nextP(&b);
    b.set_prevP(a);
    // Must be set before the delete, since a's destructor would otherwise join the neighbours and
    // change b's link.
    going.set_destructing(1);
    delete a;
    EXPECT_EQ(b.prevP(), a);  // left alone: the scope is going away
    // b still holds the address of the freed a, so the link is cleared before b itself is
    // destroyed.
    b.set_prevP(nullptr);
}

// A method member has no type: nothing of the member or its module is read,
// and only the checks that demand no kind pass.
TEST(Attributes, AMethodHasNoTypeAndFailsEveryKindCheck) {
    const fvas::d_Class &cls = fvas::d_Class::nullClass();
    fpiHandle<ftiMemberPersist> method;
    // The 2 and the 9 come back below as position() and id(). The handle passed in is empty, so
    // the test depends on nothing being read through it.
    fvas::d_Attribute m("run", const_cast<fvas::d_Class *>(&cls), ftiMemberMETHOD, &method, 0, 2, 9,
                        0, 0, 1);
    EXPECT_EQ(m.type_of(), nullptr);
    EXPECT_EQ(m.defined_in_class(), &cls);
    EXPECT_EQ(m.id(), 9u);
    EXPECT_EQ(m.position(), 2u);
    EXPECT_EQ(m.dimension(), 0u);  // array size 0
    EXPECT_FALSE(m.has_default_value());
    EXPECT_NO_THROW(m.assertAttributeType(fvas::d_Attribute_t, cls));
    for (fvas::fvAsType kind : {fvas::d_Class_t, fvas::d_Ref_Type_t, fvas::Basic_Type_t,
                                fvas::d_Class_or_d_Ref_Type_t, fvas::VArray_Ref_Type_t}) {
        try {
            m.assertAttributeType(kind, cls);
            // Unlike FAIL(), this does not return from the test, so the remaining kinds are still
            // tried.
            ADD_FAILURE() << "kind " << int(kind) << " passed";
        } catch (const fvas::AttributeTypeError &e) {
            EXPECT_EQ(e.required(), kind);
            EXPECT_EQ(e.attribute_of(), &m);
            EXPECT_NE(strstr(e, "::run is not "), nullptr) << static_cast<const char *>(e);
        }
    }
}

}  // namespace
