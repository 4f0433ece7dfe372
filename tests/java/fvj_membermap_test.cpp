// Member maps without a virtual machine: the names they own and the lists
// a class map deletes through its head.
#include <gtest/gtest.h>

#include <string.h>

#include "fvj_membermap.h"

namespace {

TEST(JavaMemberMaps, ALongListOfMixedMapsIsDeletedThroughItsHeadWithEverythingItOwns) {
    // Each map destroyed as the class it was made as, its names freed (the
    // leak check at exit sees any left); a long list must not exhaust the
    // stack.
    MemberMap *head = nullptr;
    for (int i = 0; i < 200000; ++i) {
        MemberMap *map;
        switch (i % 4) {
        case 0: {
            auto *oid = new Oid_oid_fvObj;
            oid->setInterfaceName("com.example.Named");
            map = oid;
            break;
        }
        case 1: {
            auto *refs = new VArrayStruct_shortOid_fvObj;
            refs->setElementClassName("com.example.Element");
            map = refs;
            break;
        }
        case 2: map = new Embedded_SqlNullTimestamp_sqlTimestamp; break;
        default: map = new VArrayOid_oid_fvObj; break;
        }
        map->setMemberName("member");
        map->next = head;
        head = map;
    }
    delete head;
}

TEST(JavaMemberMaps, NamesAreCopiesAndOnlyReferenceMapsTakePartInTheReferenceFilter) {
    char name[] = "first";
    Basic_int32_int map;
    EXPECT_EQ(map.memberName, nullptr);
    EXPECT_EQ(map.next, nullptr);
    map.setMemberName(name);
    name[0] = 'X';
    EXPECT_STREQ(map.memberName, "first");
    map.setMemberName(nullptr);
    EXPECT_STREQ(map.memberName, "first");
    map.setMemberName("second");
    EXPECT_STREQ(map.memberName, "second");

    Oid_shortOid_fvObj oid;
    EXPECT_EQ(oid.interfaceName, nullptr);
    oid.setInterfaceName("a.B");
    EXPECT_STREQ(oid.interfaceName, "a.B");
    oid.setInterfaceName(nullptr);
    EXPECT_EQ(oid.interfaceName, nullptr);

    EXPECT_TRUE(oid.isReference);
    EXPECT_TRUE(Oid_oid_fvObj().isReference);
    EXPECT_FALSE(map.isReference);
    EXPECT_FALSE(VArrayOid_oid_fvObj().isReference);
    EXPECT_FALSE(Oid_fvjDate_sqlDate().isReference);
}

}  // namespace
