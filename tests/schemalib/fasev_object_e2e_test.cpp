// Reflective objects end to end, in four processes over a class stored by a
// driver run: the first creates objects with no generated code; the
// second reads every value through the class written as the schema
// compiler generates it (reflective_items); the third changes them there;
// the fourth reads the changes reflectively.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fvas.h"
#include "su_federation.h"

namespace {

using namespace fvas;
using ::testing::HasSubstr;

// Fills 1000 stored objects with values that mostly derive from the object's index k, then checks
// what another program read and changed in them. State passes between the processes only through
// the stored federation and ids.txt, whose line order lets a later process recover k. Steps 1 and
// 4 run as bodies handed to inChild, while steps 2 and 3 start the program at
// REFLECTIVE_ITEMS_PATH. The order is fixed, since each step works on what the one before it
// committed, and a failed assertion ends the test.
constexpr unsigned kObjects = 1000;

// Rec's members in the order of the generated class (reflective_items.cpp),
// under its type number, and its bidirectional to-many association (both
// ends on Rec) under the words the generated class is built with.
const char kStored[] = R"(class s/Pt
member x int32
member t int8
class s/Rec type=1048636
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
member lr ref class=s/Rec
member sr shortref class=s/Rec
member pts embedded class=s/Pt dims=2
member vi int16 collection=1
member vp embedded class=s/Pt collection=1
member vl ref class=s/Rec collection=1
assoc links s/Rec many inverse=linkedBy inversemany slot=0x04100050
assoc linkedBy s/Rec many inverse=links inversemany slot=0x08100050
)";

class ReflectiveEndToEnd : public fvtest::TempDirTest {
protected:
    // body in a child with a session in mode; its output.
    fvtest::ChildResult inChild(fvMode mode, const std::function<int()> &body) {
        return fvtest::runInChild([&] {
            // Unbuffered, so lines printed before a crash still reach the parent.
            setvbuf(stdout, nullptr, _IONBF, 0);
            sutest::Session s(boot, mode);
            // Starts as a failure, so a body that throws leaves 1 and skips the commit.
            int status = 1;
            try {
                status = body();
            } catch (asException &e) {
                printf("uncaught %u %s\n", e.code(), static_cast<const char *>(e));
            }
            // Only a body that returned 0 is committed; status 9 tells a failed commit from the
            // body's own codes.
            if (status == 0 && s.t.commit() != 1) status = 9;
            fflush(stdout);
            // Ends the forked copy without running the destructor of s or the exit handlers
            // inherited from the test process.
            _exit(status);
        });
    }
    // Empty until the test body has made the federation; must be set before inChild is called.
    std::string boot;
};

unsigned at(const Class_Object &o, const char *name) {
    return static_cast<unsigned>(o.position_in_class(name));
}

TEST_F(ReflectiveEndToEnd, CreatedReflectivelyReadAndChangedThroughTheClassReadBackReflectively) {
    ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kStored));
    boot = dir.file("test.boot");
    const std::string ids = dir.file("ids.txt");

    // 1: created and set reflectively.
    const fvtest::ChildResult created = inChild(fvcUpdate, [&] {
        const d_Class &rec = d_Module::topLevel().resolve_class("Rec", 0);
        const fpiHandle<fvObj> near(fvId{1, 0, 0, 0});
        std::vector<Class_Object> objects;
        objects.reserve(kObjects);
        std::vector<fpiRef<fvObj>> refs;
        // All objects are created before any is filled, because references and links point ahead
        // to k + 1, k + 2 and k + 3, wrapping at the end: object 999 refers to 0, 1 and 2.
        for (unsigned k = 0; k < kObjects; ++k) {
            objects.push_back(Class_Object::new_persistent_object(rec, near));
            refs.push_back(static_cast<fpiRef<fvObj>>(objects.back()));
        }
        for (unsigned k = 0; k < kObjects; ++k) {
            Class_Object &o = objects[k];
            // The cast to int comes before the subtraction, which would otherwise wrap as
            // unsigned. Values run from -50 to 49: k = 149 gives -1.
            o.set(at(o, "i8"), Numeric_Value((long long)(int(k % 100) - 50), fvbInt32));
            o.set(at(o, "u8"), Numeric_Value((long long)(k % 256), fvbInt32));
            o.set(at(o, "i16"), Numeric_Value(-(long long)k, fvbInt64));
            o.set(at(o, "u16"), Numeric_Value((long long)(3 * k), fvbInt32));
            o.set(at(o, "i32"), Numeric_Value((long long)(1000 * k), fvbInt64));
            // Above the int32 maximum for every k (the lowest is 3999999001), so a signed 32-bit
            // conversion on the way would show.
            o.set(at(o, "u32"), Numeric_Value(4000000000ull - k, fvbUInt64));
            o.set(at(o, "i64"), Numeric_Value(-5000000000ll - k, fvbInt64));
            o.set(at(o, "u64"), Numeric_Value(9000000000ull + k, fvbUInt64));
            // Halves here and quarters in f64 are exact in binary, so the readers can compare with
            // == and need no tolerance.
            o.set(at(o, "f32"), Numeric_Value(double(k) + 0.5, fvbFloat64));
            o.set(at(o, "f64"), Numeric_Value(double(k) / 4, fvbFloat64));
            o.set_fvref(at(o, "lr"), refs[(k + 1) % kObjects]);
            o.set_fvref(at(o, "sr"), refs[(k + 2) % kObjects]);
            Class_Object p0 = o.get_class_obj(at(o, "pts"), 0);
            Class_Object p1 = o.get_class_obj(at(o, "pts"), 1);
            p0.set(at(p0, "x"), Numeric_Value((long long)k, fvbInt64));
            p0.set(at(p0, "t"), Numeric_Value(1ll, fvbInt8));
            p1.set(at(p1, "x"), Numeric_Value(-(long long)k, fvbInt64));
            p1.set(at(p1, "t"), Numeric_Value(2ll, fvbInt8));
            VArray_Object vi = o.get_varray(at(o, "vi"));
            vi.extend(Numeric_Value((long long)k, fvbInt32));
            vi.extend(Numeric_Value((long long)k + 1, fvbInt32));
            VArray_Object vp = o.get_varray(at(o, "vp"));
            // Each early return has its own code, which becomes the child's exit status and keeps
            // the transaction from being committed.
            if (vp.resize(1) != 1) return 10;
            Class_Object e = vp.get_class_obj(0);
            e.set(at(e, "x"), Numeric_Value((long long)k, fvbInt32));
            e.set(at(e, "t"), Numeric_Value(3ll, fvbInt32));
            if (o.get_varray(at(o, "vl")).extend(refs[(k + 3) % kObjects]) != 1) return 11;
            Relationship_Object links = o.get_relationship(at(o, "links"));
            // Only the links end is set here. The linkedBy end, read in step 4, has to come from
            // the library: object 5 links to 6 and 7 and is linked by 4 and 3.
            for (unsigned step = 1; step <= 2; ++step)
                if (links.add(fpiHandle<fvObj>(refs[(k + step) % kObjects].id)) != 1) return 13;
        }
        // Local to the body, so its destructor writes the buffered lines out before inChild
        // reaches _exit.
        std::ofstream out(ids);
        for (const fpiRef<fvObj> &r : refs)
            out << r.id.db << ' ' << r.id.oc << ' ' << r.id.page << ' ' << r.id.slot << '\n';
        return out ? 0 : 12;
    });
    ASSERT_TRUE(created.exited && created.exitStatus == 0) << created.out << created.err;

    // 2 and 3: the generated class reads every value, then changes them.
    const fvtest::ChildResult read = sutest::runProgram({REFLECTIVE_ITEMS_PATH, boot, "read", ids});
    ASSERT_TRUE(read.exited && read.exitStatus == 0) << read.out << read.err;
    // The count matters as much as the mismatches: an empty id list would also give 0 mismatches.
    EXPECT_THAT(read.out, HasSubstr("read 1000 objects, 0 mismatches"));
    const fvtest::ChildResult changed = sutest::runProgram(
        {REFLECTIVE_ITEMS_PATH, boot, "change", ids});
    ASSERT_TRUE(changed.exited && changed.exitStatus == 0) << changed.out << changed.err;

    // 4: the changes read reflectively.
    const fvtest::ChildResult back = inChild(fvcRead, [&] {
        std::ifstream in(ids);
        std::vector<fvId> list;
        unsigned db, oc, page, slot;
        while (in >> db >> oc >> page >> slot)
            list.push_back(fvId{uint16_t(db), uint16_t(oc), uint16_t(page), uint16_t(slot)});
        int wrong = 0;
        auto check = [&](bool ok, unsigned k, const char *what) {
            // Every failure is counted, but only the first 20 are printed.
            if (!ok && ++wrong <= 20) printf("object %u: %s\n", k, what);
        };
        for (unsigned k = 0; k < list.size(); ++k) {
            // Braces are needed: with parentheses this could parse as the declaration of a
            // function with a parameter named list.
            Class_Object o{fpiRef<fvObj>(list[k])};
            check(int(o.get(at(o, "i32"))) == -int(1000 * k), k, "i32");
            check((unsigned long long)(o.get(at(o, "u64"))) == 9000000001ull + k, k, "u64");
            check(float(o.get(at(o, "f32"))) == -(float(k) + 0.5f), k, "f32");
            // Members marked "kept" were not changed in step 3; they show that changing their
            // neighbours left them alone.
            check(double(o.get(at(o, "f64"))) == double(k) / 4, k, "f64 kept");
            // Position 0 in s/Pt is x and position 1 is t.
            check(int(o.get_class_obj(at(o, "pts"), 1).get(0)) == int(7 * k), k, "pts[1].x");
            check(int(o.get_class_obj(at(o, "pts"), 0).get(0)) == int(k), k, "pts[0].x kept");
            VArray_Object vi = o.get_varray(at(o, "vi"));
            // The size is tested first, so a short array counts as a wrong value instead of
            // raising a bounds error from get(2).
            check(vi.size() == 3 && int(vi.get(2)) == 99 && int(vi.get(0)) == int16_t(k), k, "vi");
            const fvId sr = o.get_fvref(at(o, "sr")).id;
            const fvId &want = list[(k + 5) % list.size()];
            check(memcmp(&sr, &want, sizeof sr) == 0, k, "sr");
            check(int(o.get_varray(at(o, "vp")).get_class_obj(0).get(1)) == 3, k, "vp");
            // The link to k + 2 was moved to k + 3, at both ends.
            const unsigned n = unsigned(list.size());
            // Steps back are written as n minus the distance, which keeps the unsigned sum from
            // going below zero: for k = 0 and n = 1000, other(n - 1) is object 999.
            const auto other = [&](unsigned plus) {
                return fpiHandle<fvObj>(list[(k + plus) % n]);
            };
            Relationship_Object links = o.get_relationship(at(o, "links"));
            check(links.exist(other(1)) && links.exist(other(3)) && !links.exist(other(2)), k,
                  "links");
            // Counting finds a surplus link that the exist tests above don't ask about. If no
            // iterator is given, count stays 0 and the check fails.
            fpiItr<fvObj> itr;
            unsigned count = 0;
            if (links.get_iterator(itr) == 1)
                while (itr.next()) ++count;
            check(count == 2, k, "links counted");
            Relationship_Object back = o.get_relationship(at(o, "linkedBy"));
            // The same move seen from the other end: object 10 is now linked by 9 and 7, and no
            // longer by 8.
            check(back.exist(other(n - 1)) && back.exist(other(n - 3)) && !back.exist(other(n - 2)),
                  k, "linkedBy");
        }
        printf("checked %zu objects, %d wrong\n", list.size(), wrong);
        return wrong == 0 ? 0 : 1;
    });
    EXPECT_TRUE(back.exited && back.exitStatus == 0) << back.out << back.err;
    EXPECT_THAT(back.out, HasSubstr("checked 1000 objects, 0 wrong"));
}

}  // namespace
