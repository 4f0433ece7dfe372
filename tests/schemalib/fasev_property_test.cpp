// Type descriptors and properties of a stored schema loaded in a new
// process: one shared descriptor per kind and target, the synthetic type
// numbers and names, the kind checks of attributes, default values,
// relationship inverses and renaming after a class changed its name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "fasev_class.h"
#include "fasev_meta.h"
#include "fasev_module.h"
#include "su_federation.h"

namespace {

using namespace fvas;
using ::testing::HasSubstr;
using ::testing::Not;

const char kStored[] = R"(class s/B
base */fvObj
member n int32
class s/A
base */fvObj
member x int32
member h int16
member sr shortref class=s/B
member lr ref class=s/B
member vs shortref class=s/B collection=1
member vl ref class=s/B collection=1
member vi int32 collection=1
assoc one s/B
assoc many s/B many
assoc peer s/C inverse=back
class s/C
base */fvObj
assoc back s/A inverse=peer
class s/P
member c int8
class s/Q
base */fvObj
member pe embedded class=s/P
member ve embedded class=s/P collection=1
member ve2 embedded class=s/P collection=1
class s/D
base s/P
member d int8
class s/S
base */fvObj
assoc self s/S inverse=self
class s/fvString_32
base */fvObj
member c int8
class s/fvString_
base */fvObj
member c int8
)";

// Checks made in the child: every failure is a "FAIL" line on standard
// output, and the child ends with "done" when it got through.
#define CHILD_CHECK(cond) \
    do { \
        if (!(cond)) printf("FAIL line %d: %s\n", __LINE__, #cond); \
    } while (0)

std::string propertyNames(const d_Type &type) {
    std::string names;
    for (list_iterator<d_Property> p = type.used_in_property_begin(),
                                   end = type.used_in_property_end();
         p != end; ++p) {
        names += std::string(names.empty() ? "" : " ") + p.elementP()->name();
    }
    return names;
}

class StoredTypes : public fvtest::TempDirTest {};

TEST_F(StoredTypes, DescriptorsAreSharedPerKindAndTarget) {
    ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kStored));
    const std::string boot = dir.file("test.boot");
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        sutest::Session s(boot, fvcRead);
        Top_Level_Module &top = d_Module::topLevel();
        const d_Class &a = top.resolve_class("A", 0);
        const d_Class &b = top.resolve_class("B", 0);
        const d_Class &c = top.resolve_class("C", 0);
        if (!static_cast<unsigned>(a) || !static_cast<unsigned>(b) || !static_cast<unsigned>(c))
            _exit(5);
        const unsigned bn = b.type_number(), cn = c.type_number();
        auto typeOf = [&](const d_Class &k, const char *name) {
            return k.resolve_attribute(name).type_of();
        };

        // Basic: one descriptor for every int32 member, listing them all.
        d_Type *int32 = typeOf(a, "x");
        CHILD_CHECK(int32 != nullptr && int32 == typeOf(b, "n"));
        CHILD_CHECK(int32->type_number() == 0x88000006u);
        CHILD_CHECK(strcmp(int32->name(), "int32") == 0);
        CHILD_CHECK(int32->dimension() == 4);
        CHILD_CHECK(propertyNames(*int32).find("n") != std::string::npos);
        CHILD_CHECK(propertyNames(*int32).find("x") != std::string::npos);
        CHILD_CHECK(typeOf(a, "h")->dimension() == 2);
        CHILD_CHECK(int32->defined_in_module() == &top);
        CHILD_CHECK(&top.findInHashTable(0x88000006u) == int32);

        // References: short and full are two descriptors; the VArrays of
        // both share one, whose element is the first one's.
        d_Type *shortRef = typeOf(a, "sr"), *fullRef = typeOf(a, "lr");
        CHILD_CHECK(shortRef != fullRef);
        CHILD_CHECK(shortRef->type_number() == (0xC4000000u | bn));
        CHILD_CHECK(fullRef->type_number() == (0xC0000000u | bn));
        CHILD_CHECK(strcmp(shortRef->name(), "fvShortRef(B)") == 0);
        CHILD_CHECK(strcmp(fullRef->name(), "fvRef(B)") == 0);
        CHILD_CHECK(shortRef->dimension() == 4 && fullRef->dimension() == 8);
        CHILD_CHECK(static_cast<d_Ref_Type *>(shortRef)->referenced_type() == &b);
        d_Type *refs = typeOf(a, "vs");
        CHILD_CHECK(refs == typeOf(a, "vl"));
        CHILD_CHECK(refs->type_number() == (0xA8000000u | bn));
        CHILD_CHECK(strcmp(refs->name(), "fvVArray(fvRef(B))") == 0);
        CHILD_CHECK(refs->dimension() == 8);
        CHILD_CHECK(static_cast<VArray_Ref_Type *>(refs)->element_ref_type() == shortRef);

        // A VArray of a basic type has the basic descriptor as element.
        d_Type *ints = typeOf(a, "vi");
        CHILD_CHECK(ints->type_number() == 0x98000006u);
        CHILD_CHECK(strcmp(ints->name(), "fvVArray(int32)") == 0);
        CHILD_CHECK(static_cast<d_Collection_Type *>(ints)->element_type() == int32);
        CHILD_CHECK(int32->used_in_collection_type_begin().elementP() == ints);
        d_Collection_Type *listed = static_cast<d_Collection_Type *>(ints);
        CHILD_CHECK(!int32->insertCollectionType(listed, true));
        CHILD_CHECK(int32->insertCollectionType(listed, false));
        int collections = 0;
        for (list_iterator<d_Collection_Type> t = int32->used_in_collection_type_begin();
             t != int32->used_in_collection_type_end(); ++t) {
            ++collections;
        }
        CHILD_CHECK(collections == 2);

        // Associations: to-one and to-many share the unidirectional type.
        d_Type *uni = typeOf(a, "one");
        CHILD_CHECK(uni == typeOf(a, "many"));
        CHILD_CHECK(uni->type_number() == (0xB0000000u | bn));
        CHILD_CHECK(strcmp(uni->name(), "fvHandle(B)->") == 0);
        d_Type *bi = typeOf(a, "peer");
        CHILD_CHECK(bi->type_number() == (0xB8000000u | cn));
        CHILD_CHECK(strcmp(bi->name(), "fvHandle(C)<->") == 0);
        CHILD_CHECK(static_cast<Relationship_Type *>(bi)->other_class() == &c);

        // Inverses are found on demand and cached on both ends.
        d_Relationship &peer = const_cast<d_Relationship &>(a.resolve_relationship("peer"));
        d_Relationship &back = const_cast<d_Relationship &>(c.resolve_relationship("back"));
        CHILD_CHECK(peer.inverse() == &back);
        CHILD_CHECK(back.inverseP() == &peer);
        CHILD_CHECK(peer.is_bidirectional() && peer.other_class() == &c);

        // A self-inverse association is its own inverse.
        const d_Class &selfish = top.resolve_class("S", 0);
        d_Relationship &self = const_cast<d_Relationship &>(selfish.resolve_relationship("self"));
        CHILD_CHECK(self.inverse() == &self);

        // An embedded class records its plain members and, the first time
        // a VArray of it is made, that VArray twice; a base-class part is
        // not recorded.
        const d_Class &p = top.resolve_class("P", 0);
        CHILD_CHECK(propertyNames(p) == "pe ve ve ve2");
        CHILD_CHECK(typeOf(top.resolve_class("Q", 0), "ve") ==
                    typeOf(top.resolve_class("Q", 0), "ve2"));
        CHILD_CHECK(strcmp(typeOf(top.resolve_class("Q", 0), "ve")->name(), "fvVArray(P)") == 0);

        // Renaming follows a class's current name, also back to a name
        // that begins the old one.
        const_cast<d_Class &>(b).set_name("Bee");
        uni->renameRootType(const_cast<d_Class *>(&b));
        CHILD_CHECK(strcmp(uni->name(), "fvHandle(Bee)->") == 0);
        refs->renameRootType(const_cast<d_Class *>(&b));
        CHILD_CHECK(strcmp(refs->name(), "fvVArray(fvRef(Bee))") == 0);
        int32->renameRootType(const_cast<d_Class *>(&b));
        CHILD_CHECK(strcmp(int32->name(), "int32") == 0);
        const_cast<d_Class &>(b).set_name("B");
        uni->renameRootType(const_cast<d_Class *>(&b));
        CHILD_CHECK(strcmp(uni->name(), "fvHandle(B)->") == 0);

        // Names of classes nothing resolves are the bare words, still the
        // caller's to free.
        char *bare = d_Type::refTypeName(999999, 1);
        CHILD_CHECK(strcmp(bare, "fvShortRef") == 0);
        delete[] bare;
        bare = d_Type::VArrayRefTypeName(999999);
        CHILD_CHECK(strcmp(bare, "fvVArray") == 0);
        delete[] bare;

        // A descriptor takes its base type's size whatever it is given. One
        // destroyed alone leaves the module's tables and chain, and of the
        // names only its own entry goes (the schema's uint16 descriptor has
        // the same name).
        auto entriesOf = [&](const d_Meta_Object *m) {
            int n = 0;
            for (const auto &entry : top.defines()) n += (entry.second == m);
            return n;
        };
        const d_Meta_Object &older = top.findInHashTable("uint16", 0);
        d_Meta_Object *lastBefore = top.lastScopeObjP();
        Basic_Type *made = new Basic_Type(fvbUInt16, 0x8800001Eu, 100);
        CHILD_CHECK(made->dimension() == 2);
        CHILD_CHECK(strcmp(made->name(), "uint16") == 0);
        CHILD_CHECK(&top.findInHashTable(0x8800001Eu) == made);
        CHILD_CHECK(entriesOf(made) == 1);
        CHILD_CHECK(top.lastScopeObjP() == made && made->prevP() == lastBefore);
        delete made;
        CHILD_CHECK(static_cast<unsigned>(top.findInHashTable(0x8800001Eu)) == 0);
        CHILD_CHECK(entriesOf(made) == 0);
        CHILD_CHECK(&top.findInHashTable("uint16", 0) == &older);
        CHILD_CHECK(top.lastScopeObjP() == lastBefore && lastBefore->nextP() == nullptr);
        printf("done\n");
        fflush(stdout);
        _exit(0);
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("done\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("FAIL"))) << r.out;
}

// Which kinds each attribute passes, and the error of a failed check.
TEST_F(StoredTypes, AttributeKindChecksAndDefaults) {
    ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kStored));
    const std::string boot = dir.file("test.boot");
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        sutest::Session s(boot, fvcRead);
        Top_Level_Module &top = d_Module::topLevel();
        const d_Class &a = top.resolve_class("A", 0);
        const fvAsType kinds[] = {d_Class_t,
                                  d_Ref_Type_t,
                                  Basic_Type_t,
                                  Unidirectional_Relationship_Type_t,
                                  Bidirectional_Relationship_Type_t,
                                  VArray_Basic_Type_t,
                                  VArray_Embedded_Class_Type_t,
                                  VArray_Ref_Type_t,
                                  d_Class_or_d_Ref_Type_t,
                                  d_Attribute_t};
        for (const char *name : {"x", "sr", "vl", "vi", "one", "peer"}) {
            printf("%s:", name);
            for (fvAsType kind : kinds) {
                try {
                    a.resolve_attribute(name).assertAttributeType(kind, a);
                    printf(" %d", int(kind));
                } catch (const AttributeTypeError &e) {
                    if (e.code() != 15569 || e.required() != kind) printf(" bad");
                }
            }
            printf("\n");
        }
        try {
            a.resolve_attribute("x").class_type_of();
        } catch (const AttributeTypeError &e) {
            printf("error %s\n", static_cast<const char *>(e));
        }
        d_Attribute &x = const_cast<d_Attribute &>(a.resolve_attribute("x"));
        d_Attribute &vi = const_cast<d_Attribute &>(a.resolve_attribute("vi"));
        printf("default before %d\n", int(x.has_default_value()));
        x.set_defaultValue(Numeric_Value(3LL, fvbInt32));
        vi.set_defaultValue(Numeric_Value(3LL, fvbInt32));
        printf("default after %d %d\n", int(x.has_default_value()), int(vi.has_default_value()));
        fflush(stdout);
        _exit(0);
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("x: 18 15\n"));
    EXPECT_THAT(r.out, HasSubstr("sr: 11 30 15\n"));
    EXPECT_THAT(r.out, HasSubstr("vl: 24 15\n"));
    EXPECT_THAT(r.out, HasSubstr("vi: 22 15\n"));
    EXPECT_THAT(r.out, HasSubstr("one: 20 15\n"));
    EXPECT_THAT(r.out, HasSubstr("peer: 21 15\n"));
    EXPECT_THAT(r.out, HasSubstr("error libas: A::x is not d_Class_t but Basic_Type_t\n"));
    EXPECT_THAT(r.out, HasSubstr("default before 0\n"));
    EXPECT_THAT(r.out, HasSubstr("default after 1 0\n"));
}

// An association whose other end names no partner has no inverse: asking
// for one ends the process with the relationship's name.
TEST_F(StoredTypes, AMissingInverseEndsTheProcess) {
    ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kStored));
    const std::string boot = dir.file("test.boot");
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        sutest::Session s(boot, fvcRead);
        const d_Class &a = d_Module::topLevel().resolve_class("A", 0);
        const_cast<d_Relationship &>(a.resolve_relationship("one")).inverse();
        _exit(0);
    });
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_THAT(r.out + r.err, HasSubstr("Can't find the inverse of relationship one"));
}

}  // namespace
