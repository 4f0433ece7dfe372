// Shaping programs: the latest and deleted shapes of an evolved class, and
// the programs the type manager builds from two shapes of a class.
#include <cstring>
#include <vector>

#include "ftm_entries.h"
#include "ftm_fixture.h"

namespace {

// A chain of versions as the schema load links them: each version's link
// names its newer version, the newer one's link its older one.
void linkVersions(const std::vector<ftmEntry *> &versions) {
    for (size_t k = 0; k < versions.size(); ++k) {
        ftmEntry *e = versions[k];
        if (e->classChange == nullptr) e->classChange = new ftmClassChange{};
        e->latest = k + 1 == versions.size() ? 1 : 0;
        if (k + 1 < versions.size()) e->classChange->newer = versions[k + 1];
        if (k > 0) e->classChange->older = versions[k - 1];
    }
    set_multiple_shapes();
}

// The upgrade state a test sets: mode and one protected type.
int testMode = 0;
uint32_t testProtected = 0;
int modeOf() { return testMode; }
int protectedOf(uint32_t type) { return type == testProtected ? 1 : 0; }

class ScopedUpgradeState {
public:
    ScopedUpgradeState() : saved_(ftmGetUpgradeState()) {
        const ftmUpgradeState state = {modeOf, protectedOf, nullptr};
        ftmSetUpgradeState(&state);
    }
    ~ScopedUpgradeState() { ftmSetUpgradeState(&saved_); }

private:
    ftmUpgradeState saved_;
};

using Shapes = TypeManager;

TEST_F(Shapes, LatestAndDeletedShapesOfAnEvolvedClass) {
    ScopedUpgradeState state;
    ftmEntry *v1 = complete(1710001, {rec(ftmAtInt32)});
    ftmEntry *v2 = complete(1710002, {rec(ftmAtInt32)});
    ftmEntry *v3 = complete(1710003, {rec(ftmAtInt32)});
    linkVersions({v1, v2, v3});
    EXPECT_EQ(ftmLatest_shape_num(1710001), 1710003u);
    EXPECT_EQ(ftmLatest_shape_num(1710003), 1710003u);
    EXPECT_EQ(ftmLatest_shape_num(4242), 0u);
    EXPECT_EQ(ftmIsMostRecentShape(1710001), 0);
    EXPECT_EQ(ftmIsMostRecentShape(1710003), 1);
    EXPECT_EQ(ftmIsMostRecentShape(4242), 0);
    EXPECT_EQ(ftmIsDeletedShape(1710001), 0);

    // The latest shape deleted: itself and every older shape are to be
    // deleted, except a protected one while no upgrade runs.
    v3->deleted = 1;
    testProtected = 1710001;
    const struct {
        int mode;
        uint32_t type;
        int deleted;
    } cases[] = {
        {0, 1710003, 1}, {0, 1710002, 1}, {0, 1710001, 0},
        {1, 1710001, 1}, {2, 1710001, 1}, {0, 4242, 0},
    };
    for (const auto &c : cases) {
        testMode = c.mode;
        EXPECT_EQ(ftmIsDeletedShape(c.type), c.deleted) << c.mode << " " << c.type;
    }
    // Without the schema load's record nothing is protected.
    ftmSetUpgradeState(nullptr);
    EXPECT_EQ(ftmIsDeletedShape(1710001), 1);
    EXPECT_EQ(ftmUpgradeMode(), 0);
    EXPECT_EQ(ftmRequiresVerification(1710001), 0);
    v3->deleted = 0;
    testMode = 0;
    testProtected = 0;
}

}  // namespace
