// The names by which the metaobject library shows the members of a class
// stored by a driver run in a scratch federation: a base-class member
// takes its base class's name, every other member keeps its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "fvas.h"
#include "su_federation.h"

namespace {

using ::testing::HasSubstr;

const char kStored[] = R"(class s/Point
member x int32
class s/Base
base */fvObj
member i int32
class s/Part
base s/Base
member p embedded class=s/Point
member n int16
)";

class StoredMemberNames : public fvtest::TempDirTest {};

TEST_F(StoredMemberNames, BaseClassMembersShowTheirClassAndOthersTheirOwnName) {
    ASSERT_NO_FATAL_FAILURE(sutest::makeFederation(dir.path(), kStored));
    const std::string boot = dir.file("test.boot");
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        sutest::Session s(boot, fvcRead);
        ftiSchemaRef schema;
        if (schema.find("s", fvcRead) != 1) _exit(5);
        ftiClassRef part;
        if (part.find("Part", schema, 0, ftiAccessREAD) != 1) _exit(6);
        for (int p = 0; p < int(part->memberCount()); ++p) {
            ftiMember &member = part->member(p);
            printf("%d [%s] %s\n", p, member.memberName(),
                   fvas::asSession::memberOrInheritedClassName(part, member, p).c_str());
        }
        fflush(stdout);
        _exit(0);
    });
    ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("0 [] Base\n"));
    EXPECT_THAT(r.out, HasSubstr("1 [p] p\n"));
    EXPECT_THAT(r.out, HasSubstr("2 [n] n\n"));
}

}  // namespace
