// Reflective objects over classes stored by a driver run: objects created
// and read without generated code in forked children (class objects, their
// copies, parts and reopening; attributes; VArrays; relationships).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "fvas.h"
#include "schema/fti_member.h"
#include "su_federation.h"

namespace {

using namespace fvas;
using ::testing::HasSubstr;
using ::testing::Not;

// Pt is 5 bytes aligned to 4 as laid out (int32 then int8), so its array
// elements lie 8 apart.
const char kStored[] = R"(class s/Pt
member x int32
member t int8
class s/B
base */fvObj
member n int32
class s/A
base */fvObj
member i8 int8
member u8 uint8
member i16 int16
member u16 uint16
member i32 int32
member u32 uint32
member i64 int64
member u64 uint64
member f32 float32
member f64 float64
member arr int32 dims=3
member lr ref class=s/B
member sr shortref class=s/B
member pts embedded class=s/Pt dims=2
member vi int16 collection=1
member vp embedded class=s/Pt collection=1
member vs shortref class=s/B collection=1
member vl ref class=s/B collection=1
member cp charptr
assoc one s/B
assoc many s/C many inverse=back
assoc ione s/B inline
assoc imany s/D inline many inverse=iback inversemany
assoc simany s/D inline short many inverse=siback inversemany
class s/Counter
base */fvObj
member count int32
member next shortref class=s/Counter
member v int16 collection=1
class s/fvString_8
member c int8 dims=8
class s/Str
base */fvObj
member os embedded class=s/fvString_8
class s/Seg
member id int32
member p embedded class=s/Pt dims=2
class s/Poly
base */fvObj
member segs embedded class=s/Seg dims=3
member vsegs embedded class=s/Seg collection=1
class s/Box
base */fvContObj
member n int32
class s/C
base */fvObj
assoc back s/A inverse=many inversemany
class s/D
base */fvObj
assoc iback s/A inline many inverse=imany inversemany
assoc siback s/A inline short many inverse=simany inversemany
)";


// A class of schema "*" with a char[8] "text" and an int32 "n", entered by
// the fixture.
constexpr unsigned kCharsClass = 9700;

// Checks made in the child: every failure is a "FAIL" line on standard
// output, and the child ends with "done" when it got through.
#define CHILD_CHECK(cond) \
    do { \
        if (!(cond)) printf("FAIL line %d: %s\n", __LINE__, #cond); \
    } while (0)

// The code of the library error that body raises, or 0.
unsigned codeOf(const std::function<void()> &body, std::string *text = nullptr) {
    try {
        body();
    } catch (asException &e) {
        if (text != nullptr) *text = static_cast<const char *>(e);
        return e.code();
    }
    return 0;
}

#define CHILD_RAISES(code, stmt) \
    do { \
        const unsigned got_ = codeOf([&] { stmt; }); \
        if (got_ != (code)) printf("FAIL line %d: %s gave %u\n", __LINE__, #stmt, got_); \
    } while (0)

bool same(const fvId &a, const fvId &b) { return memcmp(&a, &b, sizeof a) == 0; }

const d_Class &cls(const char *name) { return d_Module::topLevel().resolve_class(name, 0); }

unsigned pos(const Class_Object &o, const char *name) {
    return static_cast<unsigned>(o.position_in_class(name));
}

// The default container of the boot partition's system database.
fpiHandle<fvObj> nearHandle() { return fpiHandle<fvObj>(fvId{1, 0, 0, 0}); }

class ReflectiveObjects : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        boot = dir.file("test.boot");
        ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), ""));
        // Entered through the kernel's schema interface, for what the
        // schema back end cannot describe: the container base class (as the
        // kernel's own class describes it: fvObj and nothing more), so that
        // a stored class can derive from it, and a class of char members.
        const fvtest::ChildResult entered = fvtest::runInChild([&] {
            sutest::Session s(boot, fvcUpdate);
            ftiSchemaRef star;
            ftiClassRef c, chars;
            ftiEmbeddedDesc base("fvObj", fpiTypeObj, 1, 0, ftiVisPUBLIC, 0, 0);
            ftiBasicDesc text("text", ftiTypeCHAR, 8, ftiVisPUBLIC, 0, 0);
            ftiBasicDesc n("n", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
            if (star.create("*") != 1 || c.create("fvContObj", star, fpiTypeContObj, 0) != 1 ||
                c->addMemberAfter(base, 0u, 0) != 1 || c.save() != 1 ||
                chars.create("fvtestChars", star, kCharsClass, 0) != 1 ||
                chars->addMemberAfter(base, 0u, 0) != 1 ||
                chars->addMemberAfter(text, 0u, 0) != 1 || chars->addMemberAfter(n, 0u, 0) != 1 ||
                chars.save() != 1 || s.t.commit() != 1)
                _exit(1);
            _exit(0);
        });
        ASSERT_TRUE(entered.exited && entered.exitStatus == 0) << entered.err;
        const std::string file = dir.file("stored.txt");
        std::ofstream(file) << kStored;
        const fvtest::ChildResult stored = sutest::runProgram(
            {FDBPS_DRIVER_PATH, boot, "1", file, "--nolock"});
        ASSERT_TRUE(stored.exited && stored.exitStatus == 0) << stored.out << stored.err;
    }
    // body in a new process with an update session; its output, which must
    // end with "done" and hold no FAIL line.
    void inChild(const std::function<void(sutest::Session &)> &body) {
        const fvtest::ChildResult r = fvtest::runInChild([&] {
            setvbuf(stdout, nullptr, _IONBF, 0);
            sutest::Session s(boot, fvcUpdate);
            try {
                body(s);
            } catch (asException &e) {
                printf("FAIL: uncaught %u %s\n", e.code(), static_cast<const char *>(e));
                _exit(1);
            }
            printf("done\n");
            fflush(stdout);
            _exit(0);
        });
        EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr("done")) << r.err;
        EXPECT_THAT(r.out, Not(HasSubstr("FAIL"))) << r.out;
    }
    // A new transaction in mode with the federation opened again.
    bool restart(sutest::Session &s, fvMode mode) {
        return s.t.start(mode) == 1 && s.fd.open(boot.c_str(), mode) == 1;
    }
    std::string boot;
};

// ---- Class objects ------------------------------------------------------------------------

TEST_F(ReflectiveObjects, CreationBindingAndConversions) {
    inChild([](sutest::Session &) {
        CHILD_CHECK(Persistent_Data_Object::auto_update_is_enabled());
        const d_Class &a = cls("A");
        Class_Object o = Class_Object::new_persistent_object(a, nearHandle());
        CHILD_CHECK(&o.type_of() == &a && o.dataP() != nullptr && o.isLocalHandle());
        CHILD_CHECK(o.object_handle().get_openMode() == 2);
        CHILD_CHECK(o.is_class_object() && !o.is_varray_object() && !o.is_relationship_object());
        // An origin is contained in nothing.
        CHILD_CHECK(static_cast<unsigned>(o.contained_in()) == 0);
        CHILD_CHECK(o.origCOP() == &o);

        // Bound to a caller's handle, by class, by number and by reference.
        fpiHandle<fvObj> h = o;
        const fpiRef<fvObj> ref = o;
        CHILD_CHECK(same(ref.id, h.id()) && !(ref.id.isNull()));
        Class_Object byHandle(h);
        Class_Object byClass(h, a);
        Class_Object byNumber(h, a.shape_number(), d_Module::topLevel());
        Class_Object byRef(ref);
        CHILD_CHECK(&byHandle.type_of() == &a && &byClass.type_of() == &a &&
                    &byNumber.type_of() == &a && &byRef.type_of() == &a);
        CHILD_CHECK(!byHandle.isLocalHandle() && &byHandle.object_handle() == &h);
        CHILD_CHECK(byRef.isLocalHandle() && byRef.dataP() == o.dataP());

        // Another family is refused; a bad reference or class number too.
        CHILD_RAISES(asErrInvalidShape, Class_Object(h, cls("B")));
        CHILD_RAISES(asErrInvalidHandle, Class_Object(fpiRef<fvObj>()));
        CHILD_RAISES(asErrFailedToFindClassByNumber,
                     Class_Object(h, 987654u, d_Module::topLevel()));

        // A part: shares the handle, knows its origin, is no reference.
        Class_Object part = o.get_class_obj(pos(o, "pts"));
        CHILD_CHECK(&part.object_handle() == &o.object_handle());
        CHILD_CHECK(&part.contained_in() == &o && part.origCOP() == &o);
        std::string text;
        CHILD_CHECK(codeOf(
                        [&] {
                            fpiRef<fvObj> r = part;
                            (void)r;
                        },
                        &text) == asErrNonHandleClassObject);
        CHILD_RAISES(asErrNonHandleClassObject, (void)static_cast<fpiHandle<fvObj>>(part));
        CHILD_RAISES(asErrInvalidHandle, (void)static_cast<fpiRef<fvObj>>(Class_Object()));

        // Objects and containers each through their own creator.
        CHILD_CHECK(codeOf(
                        [&] {
                            Class_Object::new_persistent_container_object(a, "c", nearHandle(), 1,
                                                                          4, 10);
                        },
                        &text) == asErrWrongCategoryOfNewObject);
        CHILD_CHECK(text.find("fvContObj object") != std::string::npos);
        CHILD_RAISES(asErrNonPersistentClassObject,
                     Class_Object::new_persistent_object(cls("Pt"), nearHandle()));
    });
}

TEST_F(ReflectiveObjects, ObjectsAndContainersEachThroughTheirOwnCreator) {
    inChild([](sutest::Session &) {
        const d_Class &a = cls("A");
        const d_Class &box = cls("Box");
        CHILD_CHECK(box.has_base_class("fvContObj") && !a.has_base_class("fvContObj"));
        struct Row {
            const char *what;
            std::function<void()> create;
            const char *made;      // the kind of object asked for
            const char *category;  // the class's category
        } rows[] = {
            {"a container of a plain class",
             [&] { Class_Object::new_persistent_container_object(a, "c", nearHandle(), 1, 4, 10); },
             "fvContObj", "fvObj"},
            {"a plain object of a container class",
             [&] { Class_Object::new_persistent_object(box, nearHandle()); }, "fvObj", "fvContObj"},
        };
        for (Row &r : rows) {
            std::string text;
            const unsigned got = codeOf(r.create, &text);
            const std::string want = std::string("create ") + r.made +
                                     " object for a class of category " + r.category;
            if (got != asErrWrongCategoryOfNewObject || text.find(want) == std::string::npos)
                printf("FAIL %s gave %u \"%s\"\n", r.what, got, text.c_str());
        }
        // Through its own creator a container class makes a container.
        Class_Object c = Class_Object::new_persistent_container_object(box, "box", nearHandle(), 1,
                                                                       4, 10);
        CHILD_CHECK(&c.type_of() == &box && c.object_handle().get_openMode() == 2);
        CHILD_CHECK(c.set(pos(c, "n"), Numeric_Value(3ll, fvbInt32)) == 1 &&
                    int(c.get(pos(c, "n"))) == 3);
    });
}

TEST_F(ReflectiveObjects, CopiesAssignmentAndOrphanedParts) {
    inChild([](sutest::Session &) {
        Class_Object o = Class_Object::new_persistent_object(cls("A"), nearHandle());
        const unsigned pts = pos(o, "pts");

        // Self-assignment changes nothing.
        void *data = o.dataP();
        Persistent_Data_Object *next = o.nextDependsP();
        o = o;
        CHILD_CHECK(o.dataP() == data && o.nextDependsP() == next && o.isLocalHandle());

        auto *copy = new Class_Object(o);
        CHILD_CHECK(o.nextDependsP() == copy && copy->prevDependsP() == &o);
        CHILD_CHECK(copy->isLocalHandle() && &copy->object_handle() != &o.object_handle());
        auto *parent = new Class_Object(o);
        Class_Object partOfParent = parent->get_class_obj(pts, 1);
        Class_Object partOfCopy = copy->get_class_obj(pts, 1);
        Class_Object copyOfPart(partOfParent);
        CHILD_CHECK(copyOfPart.embeddingDataP() == partOfParent.embeddingDataP());
        CHILD_CHECK(partOfParent.embeddingDataP()->refCount() == 1);

        // Destroying the parent marks its parts (and their copies) only.
        delete parent;
        CHILD_RAISES(asErrDeletedClassObjectDependency, partOfParent.contained_in());
        CHILD_RAISES(asErrDeletedClassObjectDependency, copyOfPart.origCOP());
        CHILD_CHECK(&partOfCopy.contained_in() == copy);
        CHILD_CHECK(partOfCopy.set(0, Numeric_Value(5ll, fvbInt32)) == 1);
        CHILD_CHECK(int(o.get_class_obj(pts, 1).get(0)) == 5);

        // Assigning another one unlinks the target and links it behind the
        // source.
        Class_Object target;
        Class_Object other(o);
        target = other;
        CHILD_CHECK(other.nextDependsP() == &target && target.dataP() == o.dataP());
        target = *copy;
        CHILD_CHECK(other.nextDependsP() != &target && copy->nextDependsP() == &target);
        delete copy;
        CHILD_CHECK(int(target.get_class_obj(pts, 1).get(0)) == 5);
    });
}

TEST_F(ReflectiveObjects, ReopeningAfterCommitAndWithoutTransaction) {
    inChild([&](sutest::Session &s) {
        Class_Object o = Class_Object::new_persistent_object(cls("A"), nearHandle());
        const unsigned i32 = pos(o, "i32");
        Class_Object part = o.get_class_obj(pos(o, "pts"), 1);
        VArray_Object v = o.get_varray(pos(o, "vi"));
        CHILD_CHECK(o.set(i32, Numeric_Value(41ll, fvbInt32)) == 1);
        CHILD_CHECK(part.set(0, Numeric_Value(9ll, fvbInt32)) == 1);
        CHILD_CHECK(v.extend(Numeric_Value(3ll, fvbInt16)) == 1);
        CHILD_CHECK(s.t.commit() == 1);
        // No transaction: the next access cannot reopen.
        CHILD_RAISES(asErrInactiveTransactionOpen, o.get(i32));
        CHILD_RAISES(asErrInactiveTransactionOpen, part.get(0));
        CHILD_CHECK(restart(s, fvcUpdate));
        // The next access reopens: the origin, and with it every view.
        CHILD_CHECK(int(o.get(i32)) == 41);
        CHILD_CHECK(o.dataP() == o.object_handle().h.data);
        CHILD_CHECK(int(part.get(0)) == 9);
        CHILD_CHECK(v.size() == 1 && int(v.get(0)) == 3);
        CHILD_CHECK(s.t.commit() == 1);
        CHILD_CHECK(restart(s, fvcUpdate));
        // A part reopens first, bringing its origin along.
        CHILD_CHECK(part.set(0, Numeric_Value(10ll, fvbInt32)) == 1);
        CHILD_CHECK(o.object_handle().isGoodPTR() &&
                    int(o.get_class_obj(pos(o, "pts"), 1).get(0)) == 10);
    });
}

TEST_F(ReflectiveObjects, PartsOfLaterArrayElementsReopenAtTheirElement) {
    inChild([&](sutest::Session &s) {
        Class_Object o = Class_Object::new_persistent_object(cls("Poly"), nearHandle());
        const unsigned segs = pos(o, "segs");
        VArray_Object vsegs = o.get_varray(pos(o, "vsegs"));
        CHILD_CHECK(vsegs.resize(3) == 1);
        // Every point of every segment holds its own number, so that a part
        // reopened at another element reads a wrong one.
        for (unsigned i = 0; i < 3; ++i) {
            for (unsigned j = 0; j < 2; ++j) {
                Class_Object seg = o.get_class_obj(segs, i);
                seg.get_class_obj(pos(seg, "p"), j).set(0, Numeric_Value(10ll * i + j, fvbInt32));
                Class_Object vseg = vsegs.get_class_obj(i);
                vseg.get_class_obj(pos(vseg, "p"), j)
                    .set(0, Numeric_Value(100ll + 10 * i + j, fvbInt32));
            }
        }
        // Parts of parts, each taken from a later element at every level.
        Class_Object seg2 = o.get_class_obj(segs, 2);
        Class_Object seg1 = o.get_class_obj(segs, 1);
        Class_Object vseg2 = vsegs.get_class_obj(2);
        struct Row {
            const char *what;
            Class_Object part;
            int value;
        } rows[] = {
            {"segs[2].p[1]", seg2.get_class_obj(pos(seg2, "p"), 1), 21},
            {"segs[2].p[0]", seg2.get_class_obj(pos(seg2, "p"), 0), 20},
            {"segs[1].p[1]", seg1.get_class_obj(pos(seg1, "p"), 1), 11},
            {"vsegs[2].p[1]", vseg2.get_class_obj(pos(vseg2, "p"), 1), 121},
        };
        for (Row &r : rows)
            if (int(r.part.get(0)) != r.value)
                printf("FAIL %s taken reads %d\n", r.what, int(r.part.get(0)));
        CHILD_CHECK(s.t.commit() == 1 && restart(s, fvcUpdate));
        // Other objects activated first take the memory the old copies had.
        std::vector<Class_Object> others;
        for (int i = 0; i < 4; ++i)
            others.push_back(Class_Object::new_persistent_object(cls("Poly"), nearHandle()));
        for (Row &r : rows) {
            const int got = int(r.part.get(0));
            if (got != r.value) printf("FAIL %s reopened reads %d\n", r.what, got);
        }
        Class_Object fresh = o.get_class_obj(segs, 2);
        CHILD_CHECK(rows[0].part.dataP() == fresh.get_class_obj(pos(fresh, "p"), 1).dataP());
        CHILD_CHECK(rows[0].part.set(0, Numeric_Value(7ll, fvbInt32)) == 1);
        CHILD_CHECK(int(fresh.get_class_obj(pos(fresh, "p"), 1).get(0)) == 7);
    });
}

// ---- Attributes ---------------------------------------------------------------------------

TEST_F(ReflectiveObjects, NumbersRoundTripAndConvert) {
    inChild([](sutest::Session &) {
        Class_Object o = Class_Object::new_persistent_object(cls("A"), nearHandle());
        struct Row {
            const char *name;
            Numeric_Value stored;
            double expected;
        } rows[] = {
            {"i8", Numeric_Value(-5ll, fvbInt8), -5},
            {"u8", Numeric_Value(250ll, fvbUInt8), 250},
            {"i16", Numeric_Value(3.9, fvbFloat64), 3},  // converted
            {"u16", Numeric_Value(65535ll, fvbUInt16), 65535},
            {"i32", Numeric_Value(-70000ll, fvbInt32), -70000},
            {"u32", Numeric_Value(4000000000ull, fvbUInt32), 4000000000.0},
            {"i64", Numeric_Value(-5000000000ll, fvbInt64), -5000000000.0},
            {"u64", Numeric_Value(9000000000ull, fvbUInt64), 9000000000.0},
            {"f32", Numeric_Value(1.5, fvbFloat32), 1.5},
            {"f64", Numeric_Value(2.25, fvbFloat64), 2.25},
        };
        for (const Row &r : rows) {
            if (o.set(pos(o, r.name), r.stored) != 1) printf("FAIL set %s\n", r.name);
            const Numeric_Value back = o.get(pos(o, r.name));
            if (double(back) != r.expected) printf("FAIL %s read %g\n", r.name, double(back));
        }
        // Element bounds: size - 1 is the last, size is out of range.
        const unsigned arr = pos(o, "arr");
        CHILD_CHECK(o.set(arr, 2, Numeric_Value(8ll, fvbInt32)) == 1);
        CHILD_CHECK(int(o.get(arr, 2)) == 8);
        std::string text;
        CHILD_CHECK(codeOf([&] { o.get(arr, 3); }, &text) == asErrArrayBounds);
        CHILD_CHECK(text.find("[0-2]") != std::string::npos);
        CHILD_RAISES(asErrArrayBounds, o.set(arr, 3, Numeric_Value(1ll, fvbInt32)));
        // Wrong kinds and positions; nothing is stored.
        CHILD_RAISES(asErrAttributeType, o.get(pos(o, "lr")));
        CHILD_RAISES(asErrAttributeType, o.set(pos(o, "pts"), Numeric_Value(1ll, fvbInt32)));
        CHILD_RAISES(asErrAttributeOutOfRange, o.get(999));
        // A pointer value does not convert to int16.
        int dummy;
        void *pointer = &dummy;
        CHILD_RAISES(asErrIllegalNumericConvert,
                     o.set(pos(o, "i16"), Numeric_Value(&pointer, fvbPointer)));
        CHILD_CHECK(int(o.get(pos(o, "i16"))) == 3);
        // A basic member whose base type is no number (a char pointer): no
        // Numeric_Value holds it, and a store is refused.
        CHILD_RAISES(asErrConstructNumericValue, o.get(pos(o, "cp")));
        CHILD_RAISES(asErrBasicModify, o.set(pos(o, "cp"), Numeric_Value(1ll, fvbInt32)));
    });
}

TEST_F(ReflectiveObjects, CharMembersReadAndRefuseStores) {
    inChild([](sutest::Session &) {
        Class_Object o = Class_Object::new_persistent_object(cls("fvtestChars"), nearHandle());
        const unsigned text = pos(o, "text");
        const d_Attribute &a = o.type_of().attribute_at_position(text);
        CHILD_CHECK(a.array_size() == 8);
        // What the object holds, put there without the library.
        char *held = static_cast<char *>(o.dataP()) + a.offset();
        memcpy(held, "fervent", 8);
        const Numeric_Value c = o.get(text, 2);
        CHILD_CHECK(c.type() == fvbChar && char(c) == 'r');
        CHILD_CHECK(char(o.get(text, 7)) == '\0');
        CHILD_RAISES(asErrArrayBounds, o.get(text, 8));
        // A char is never stored, converted or not; nothing changes.
        CHILD_RAISES(asErrBasicModify, o.set(text, 2, Numeric_Value(88ll, fvbInt32)));
        CHILD_RAISES(asErrBasicModify, o.set(text, 2, Numeric_Value(c)));
        CHILD_CHECK(memcmp(held, "fervent", 8) == 0);
        // The member beside it is stored as usual.
        CHILD_CHECK(o.set(pos(o, "n"), Numeric_Value(5ll, fvbInt32)) == 1);
        CHILD_CHECK(memcmp(held, "fervent", 8) == 0 && int(o.get(pos(o, "n"))) == 5);
    });
}

TEST_F(ReflectiveObjects, AnOlderShapeGivesWayToTheNewest) {
    const std::string file = dir.file("evolve.txt");
    std::ofstream(file) << "class s/B\nbase */fvObj\nmember n int32\nmember m int16\n";
    const fvtest::ChildResult evolved = sutest::runProgram(
        {FDBPS_DRIVER_PATH, boot, "3", file, "--nolock"});
    ASSERT_TRUE(evolved.exited && evolved.exitStatus == 0) << evolved.out << evolved.err;
    inChild([](sutest::Session &) {
        const d_Class &newest = cls("B");
        const d_Class *older = newest.previousShapeP();
        CHILD_CHECK(older != nullptr && newest.nextShapeP() == nullptr);
        if (older == nullptr) return;
        Class_Object o = Class_Object::new_persistent_object(newest, nearHandle());
        fpiHandle<fvObj> h = o;
        Class_Object byOlder(h, *older);
        CHILD_CHECK(&byOlder.type_of() == &newest);
        CHILD_CHECK(byOlder.set(pos(byOlder, "m"), Numeric_Value(4ll, fvbInt16)) == 1);
        CHILD_RAISES(asErrInvalidShape, Class_Object(h, cls("C")));
    });
}

TEST_F(ReflectiveObjects, ReferencesPartsAndChains) {
    inChild([](sutest::Session &) {
        Class_Object o = Class_Object::new_persistent_object(cls("A"), nearHandle());
        Class_Object b = Class_Object::new_persistent_object(cls("B"), nearHandle());
        b.set(pos(b, "n"), Numeric_Value(12ll, fvbInt32));
        const fvId bid = static_cast<fpiRef<fvObj>>(b).id;
        const fvId oid = static_cast<fpiRef<fvObj>>(o).id;

        // Long: the whole identifier. Short: page and slot only, read back
        // with the holder's database and container.
        CHILD_CHECK(o.set_fvref(pos(o, "lr"), fpiRef<fvObj>(bid)) == 1);
        CHILD_CHECK(same(o.get_fvref(pos(o, "lr")).id, bid));
        CHILD_CHECK(o.set_fvref(pos(o, "sr"), fpiRef<fvObj>(fvId{9, 9, bid.page, bid.slot})) == 1);
        const fvId shortBack = o.get_fvref(pos(o, "sr")).id;
        CHILD_CHECK(shortBack.db == oid.db && shortBack.oc == oid.oc &&
                    shortBack.page == bid.page && shortBack.slot == bid.slot);

        // A reference gives a new origin with its own handle.
        Class_Object target = o.get_class_obj(pos(o, "sr"));
        CHILD_CHECK(target.isLocalHandle() && target.embeddingDataP() == nullptr);
        CHILD_CHECK(int(target.get(pos(target, "n"))) == 12);
        CHILD_RAISES(asErrAttributeType, o.get_class_obj(pos(o, "i32")));

        // Embedded elements lie at the element size rounded to the class's
        // alignment; the part shares the handle and is linked behind o.
        const d_Class &pt = cls("Pt");
        const unsigned stride = asEmbeddedStride(pt);
        CHILD_CHECK(pt.align() == 4 && stride % pt.align() == 0 && stride >= pt.dimension());
        Class_Object e0 = o.get_class_obj(pos(o, "pts"), 0);
        Class_Object e1 = o.get_class_obj(pos(o, "pts"), 1);
        CHILD_CHECK(static_cast<char *>(e1.dataP()) - static_cast<char *>(e0.dataP()) ==
                    long(stride));
        CHILD_CHECK(&e1.object_handle() == &o.object_handle() && e1.arrayIndex() == 1);
        CHILD_RAISES(asErrArrayBounds, o.get_class_obj(pos(o, "pts"), 2));
        CHILD_CHECK(e1.set(pos(e1, "t"), Numeric_Value(-3ll, fvbInt8)) == 1);

        // The same element through a chain from o's class.
        Class_Position chain(pos(o, "pts"), new Class_Position(pos(e1, "t"), nullptr));
        CHILD_CHECK(int(o.get(chain)) == 0);  // element 0 through the chain
        CHILD_CHECK(o.set(chain, Numeric_Value(6ll, fvbInt8)) == 1);
        CHILD_CHECK(int(e0.get(pos(e0, "t"))) == 6 && int(e1.get(pos(e1, "t"))) == -3);
        // A chain through an attribute that is not an embedded class.
        Class_Position bad(pos(o, "i32"), new Class_Position(0, nullptr));
        CHILD_RAISES(asErrAttributeType, o.get(bad));
    });
}

// ---- VArrays ------------------------------------------------------------------------------

TEST_F(ReflectiveObjects, VArraysGrowShrinkAndCheck) {
    inChild([](sutest::Session &) {
        Class_Object o = Class_Object::new_persistent_object(cls("A"), nearHandle());
        Class_Object b = Class_Object::new_persistent_object(cls("B"), nearHandle());
        VArray_Object vi = o.get_varray(pos(o, "vi"));
        CHILD_CHECK(vi.is_varray_object() && vi.size() == 0 && vi.is_empty());
        std::string text;
        CHILD_CHECK(codeOf([&] { vi.get(0); }, &text) == asErrVArrayBounds);
        CHILD_CHECK(vi.resize(0) == 1);

        // Extending converts as set does: the low bits of an int32 in range
        // of nothing, a double truncated.
        CHILD_CHECK(vi.extend(Numeric_Value(70000ll, fvbInt32)) == 1);
        CHILD_CHECK(vi.extend(Numeric_Value(3.0, fvbFloat64)) == 1);
        CHILD_CHECK(vi.extend(Numeric_Value(-2ll, fvbInt32)) == 1);
        CHILD_CHECK(vi.size() == 3 && int(vi.get(0)) == 4464 && int(vi.get(1)) == 3 &&
                    int(vi.get(2)) == -2);
        CHILD_CHECK(vi.set(1, Numeric_Value(7.9, fvbFloat64)) == 1 && int(vi.get(1)) == 7);
        CHILD_RAISES(asErrVArrayBounds, vi.set(3, Numeric_Value(1ll, fvbInt16)));
        CHILD_RAISES(asErrBadVArrayType, vi.get_fvref(0));
        CHILD_RAISES(asErrBadVArrayType, vi.extend(fpiRef<fvObj>()));

        // Resizing to the count opens for update and answers 1; 0 deletes.
        CHILD_CHECK(vi.resize(3) == 1 && vi.size() == 3);
        CHILD_CHECK(vi.resize(5) == 1 && vi.size() == 5 && int(vi.get(2)) == -2);
        CHILD_CHECK(vi.remove_all() == 1 && vi.size() == 0);
        CHILD_CHECK(o.get_varray(pos(o, "vi")).size() == 0);

        // Iterators: a current element is needed.
        vi.extend(Numeric_Value(1ll, fvbInt16));
        d_Iterator<fvObj> it = vi.create_iterator();
        CHILD_CHECK(it.not_done() && it.end() == 1);
        vi.replace_element_at(Numeric_Value(5ll, fvbInt16), it);
        CHILD_CHECK(int(vi.get(0)) == 5);
        d_Iterator<fvObj> none(nullptr, -1, 1);
        CHILD_RAISES(asErrBadVArrayIterator,
                     vi.replace_element_at(Numeric_Value(5ll, fvbInt16), none));

        // Short references: page and slot are stored.
        VArray_Object vs = o.get_varray(pos(o, "vs"));
        const fvId bid = static_cast<fpiRef<fvObj>>(b).id;
        const fvId oid = static_cast<fpiRef<fvObj>>(o).id;
        CHILD_CHECK(vs.extend(fpiRef<fvObj>(fvId{9, 9, bid.page, bid.slot})) == 1);
        const fvId back = vs.get_fvref(0).id;
        CHILD_CHECK(back.db == oid.db && back.oc == oid.oc && back.page == bid.page &&
                    back.slot == bid.slot);
        CHILD_CHECK(vs.get_class_obj(0).isLocalHandle());
        VArray_Object vl = o.get_varray(pos(o, "vl"));
        CHILD_CHECK(vl.extend(fpiRef<fvObj>(bid)) == 1 && same(vl.get_fvref(0).id, bid));

        // Embedded elements: parts of the VArray, at the rounded stride.
        VArray_Object vp = o.get_varray(pos(o, "vp"));
        CHILD_CHECK(vp.resize(2) == 1);
        Class_Object p1 = vp.get_class_obj(1);
        CHILD_CHECK(static_cast<char *>(p1.dataP()) - static_cast<char *>(vp.indexDataStartP(0)) ==
                    long(asEmbeddedStride(cls("Pt"))));
        CHILD_CHECK(p1.containingVarP() == &vp && p1.set(0, Numeric_Value(77ll, fvbInt32)) == 1);
        CHILD_RAISES(asErrBadVArrayType, vi.get_class_obj(0));

        // An assigned VArray_Object stays one and follows its source.
        VArray_Object copy = vs;
        copy = vp;
        CHILD_CHECK(copy.is_varray_object() && copy.size() == 2 && vp.nextDependsP() == &copy);
    });
}

TEST_F(ReflectiveObjects, ResizingAVArrayToItsCountOpensTheObjectForUpdate) {
    inChild([&](sutest::Session &s) {
        Class_Object o = Class_Object::new_persistent_object(cls("Counter"), nearHandle());
        VArray_Object v = o.get_varray(pos(o, "v"));
        CHILD_CHECK(v.extend(Numeric_Value(4ll, fvbInt16)) == 1);
        CHILD_CHECK(s.t.commit() == 1 && restart(s, fvcUpdate));
        CHILD_CHECK(v.size() == 1 && o.object_handle().get_openMode() == 1);
        CHILD_CHECK(v.resize(1) == 1);
        CHILD_CHECK(o.object_handle().get_openMode() == 2 && v.size() == 1 && int(v.get(0)) == 4);
    });
}

TEST_F(ReflectiveObjects, VArrayElementPartsFollowTheirArrayAcrossTransactions) {
    inChild([&](sutest::Session &s) {
        Class_Object o = Class_Object::new_persistent_object(cls("A"), nearHandle());
        VArray_Object vp = o.get_varray(pos(o, "vp"));
        CHILD_CHECK(vp.resize(3) == 1);
        Class_Object p2 = vp.get_class_obj(2);
        CHILD_CHECK(p2.set(0, Numeric_Value(31ll, fvbInt32)) == 1);
        CHILD_CHECK(s.t.commit() == 1 && restart(s, fvcUpdate));
        // Other objects activated first take the memory the old control
        // blocks had.
        std::vector<Class_Object> others;
        for (int i = 0; i < 4; ++i) {
            others.push_back(Class_Object::new_persistent_object(cls("A"), nearHandle()));
            others.back().get_varray(pos(others.back(), "vp")).resize(5);
        }
        CHILD_CHECK(int(p2.get(0)) == 31);
        CHILD_CHECK(p2.dataP() == vp.indexDataStartP(2));
    });
}

// The worked example of the library's README, as written there.
void createAndRead() {
    using namespace fvas;
    const d_Class &a = d_Module::topLevel().resolve_class("Counter", 0);
    fpiHandle<fvObj> near(fvId{1, 0, 0, 0});  // database 1, default container
    Class_Object o = Class_Object::new_persistent_object(a, near);

    const unsigned count = o.position_in_class("count");
    o.set(count, Numeric_Value(41ll, fvbInt32));  // converted to int32
    VArray_Object v = o.get_varray(o.position_in_class("v"));
    v.extend(Numeric_Value(70000ll, fvbInt32));  // stored as int16: 4464
    v.extend(Numeric_Value(3.0, fvbFloat64));    // 3

    Class_Object b = Class_Object::new_persistent_object(a, near);
    o.set_fvref(o.position_in_class("next"), static_cast<fpiRef<fvObj>>(b));  // page, slot

    // Reading back: the referenced object is a new origin with its handle.
    Class_Object next = o.get_class_obj(o.position_in_class("next"));
    printf("count %d, v %u elements [%d %d], next count %d\n", int(o.get(count)), v.size(),
           int(v.get(0)), int(v.get(1)), int(next.get(count)));
}

TEST_F(ReflectiveObjects, TheReadmeExamplePrintsWhatItSays) {
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        sutest::Session s(boot, fvcUpdate);
        createAndRead();
        fflush(stdout);
        _exit(0);
    });
    EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.err;
    EXPECT_EQ(r.out, "count 41, v 2 elements [4464 3], next count 0\n");
}

TEST_F(ReflectiveObjects, StringsAndStoresWithoutAutoUpdate) {
    inChild([&](sutest::Session &s) {
        // An optimized string hands over the inline string object.
        Class_Object str = Class_Object::new_persistent_object(cls("Str"), nearHandle());
        const unsigned os = pos(str, "os");
        const String_Value v = str.get_string(os);
        CHILD_CHECK(v.is_optimized_string() && v.fixedLength() == 8);
        CHILD_CHECK(v.stringP() == static_cast<char *>(str.dataP()) +
                                       str.type_of().attribute_at_position(os).offset());

        // Auto update off: a store into an object open for read changes the
        // session's copy only and opens nothing.
        Class_Object o = Class_Object::new_persistent_object(cls("Counter"), nearHandle());
        const unsigned count = pos(o, "count");
        CHILD_CHECK(o.set(count, Numeric_Value(5ll, fvbInt32)) == 1);
        CHILD_CHECK(s.t.commit() == 1 && restart(s, fvcRead));
        Persistent_Data_Object::disable_auto_update();
        CHILD_CHECK(int(o.get(count)) == 5 && o.object_handle().get_openMode() == 1);
        CHILD_CHECK(o.set(count, Numeric_Value(6ll, fvbInt32)) == 1);
        CHILD_CHECK(int(o.get(count)) == 6 && o.object_handle().get_openMode() == 1);
        Persistent_Data_Object::enable_auto_update();
        CHILD_CHECK(Persistent_Data_Object::auto_update_is_enabled());
    });
}

// ---- Relationships ------------------------------------------------------------------------

TEST_F(ReflectiveObjects, RelationshipsRefuseTheWrongCardinality) {
    inChild([](sutest::Session &) {
        Class_Object o = Class_Object::new_persistent_object(cls("A"), nearHandle());
        Relationship_Object one = o.get_relationship(pos(o, "one"));
        Relationship_Object many = o.get_relationship(pos(o, "many"));
        CHILD_CHECK(one.is_relationship_object() && !one.exist() && !many.exist());
        fpiHandle<fvObj> h = o;
        fpiItr<fvObj> itr;
        struct Row {
            const char *what;
            std::function<void()> call;
            unsigned code;
        } rows[] = {
            {"get_class_obj of to-many", [&] { many.get_class_obj(); }, 15578},
            {"get_iterator of to-one", [&] { one.get_iterator(itr); }, 15579},
            {"set of to-many", [&] { many.set(h); }, 15580},
            {"add to to-one", [&] { one.add(h); }, 15581},
            {"sub from to-one", [&] { one.sub(h); }, 15600},
        };
        for (Row &r : rows) {
            const unsigned got = codeOf(r.call);
            if (got != r.code) printf("FAIL %s gave %u\n", r.what, got);
        }
        CHILD_RAISES(asErrAttributeType, o.get_relationship(pos(o, "i32")));
        // An inline to-one that is not set has no target object.
        CHILD_RAISES(asErrInvalidHandle, o.get_relationship(pos(o, "ione")).get_class_obj());
        // Inline kinds: to-many with a to-many inverse, long 4 and short 10.
        CHILD_CHECK(o.get_relationship(pos(o, "imany")).inlineKind() == 4);
        CHILD_CHECK(o.get_relationship(pos(o, "simany")).inlineKind() == 10);
        CHILD_CHECK(o.get_relationship(pos(o, "ione")).inlineKind() == 5);
        Relationship_Object copy = one;
        copy = many;
        CHILD_CHECK(copy.is_relationship_object() && many.nextDependsP() == &copy);
    });
}

TEST_F(ReflectiveObjects, RelationshipsLinkAndUnlink) {
    inChild([](sutest::Session &) {
        Class_Object a = Class_Object::new_persistent_object(cls("A"), nearHandle());
        Class_Object c1 = Class_Object::new_persistent_object(cls("C"), nearHandle());
        Class_Object c2 = Class_Object::new_persistent_object(cls("C"), nearHandle());
        Class_Object d1 = Class_Object::new_persistent_object(cls("D"), nearHandle());
        Class_Object d2 = Class_Object::new_persistent_object(cls("D"), nearHandle());
        Class_Object b = Class_Object::new_persistent_object(cls("B"), nearHandle());
        fpiHandle<fvObj> hc1 = c1, hc2 = c2, hd1 = d1, hd2 = d2, hb = b;

        // Bidirectional to-many in the system array, with its inverse.
        Relationship_Object many = a.get_relationship(pos(a, "many"));
        CHILD_CHECK(many.add(hc1) == 1 && many.add(hc2) == 1);
        CHILD_CHECK(many.exist() && many.exist(hc1) && many.exist(hc2));
        Relationship_Object back = c1.get_relationship(pos(c1, "back"));
        CHILD_CHECK(same(back.get_fvref().id, static_cast<fpiRef<fvObj>>(a).id));
        fpiItr<fvObj> itr;
        int n = 0;
        CHILD_CHECK(many.get_iterator(itr) == 1);
        while (itr.next()) ++n;
        CHILD_CHECK(n == 2);
        CHILD_CHECK(many.sub(hc1) == 1 && !many.exist(hc1) && many.exist(hc2));
        CHILD_CHECK(many.del() == 1 && !many.exist());

        // To-one in the system array.
        Relationship_Object one = a.get_relationship(pos(a, "one"));
        CHILD_CHECK(one.set(hb) == 1 && one.exist(hb));
        CHILD_CHECK(int(one.get_class_obj().get(pos(b, "n"))) == 0);
        CHILD_CHECK(one.del() == 1 && !one.exist());

        // Inline to-many: its own link array's test.
        Relationship_Object imany = a.get_relationship(pos(a, "imany"));
        CHILD_CHECK(imany.add(hd1) == 1);
        imany = a.get_relationship(pos(a, "imany"));  // the member now holds its array
        CHILD_CHECK(imany.exist(hd1) && !imany.exist(hd2));
        CHILD_CHECK(imany.del() == 1);

        // Inline to-many of short links: deleting unlinks both ends.
        Relationship_Object simany = a.get_relationship(pos(a, "simany"));
        CHILD_CHECK(simany.add(hd1) == 1 && simany.add(hd2) == 1);
        simany = a.get_relationship(pos(a, "simany"));
        Relationship_Object siback = d2.get_relationship(pos(d2, "siback"));
        CHILD_CHECK(simany.exist(hd1) && simany.exist(hd2) && siback.exist());
        CHILD_CHECK(simany.del() == 1);
        simany = a.get_relationship(pos(a, "simany"));
        CHILD_CHECK(!simany.exist() && !simany.exist(hd1));
        siback = d2.get_relationship(pos(d2, "siback"));
        CHILD_CHECK(!siback.exist());

        // Inline to-one.
        Relationship_Object ione = a.get_relationship(pos(a, "ione"));
        CHILD_CHECK(ione.set(hb) == 1 && ione.exist());
        CHILD_CHECK(same(ione.get_fvref().id, static_cast<fpiRef<fvObj>>(b).id));
    });
}

}  // namespace
