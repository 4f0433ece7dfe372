// The predicate forms of a generated class's to-many ends: a default-array
// end (kind 13) and an inline end (kind 15) deliver exactly the targets
// that satisfy the predicate; a target on which the predicate cannot be
// evaluated stops kind 13's start and is skipped by kind 15.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "api/query/fqr_scan.h"
#include "query_fixture.h"

namespace {

class PredicateAssociations : public GaugeClass {
protected:
    template <class T> static std::vector<int32_t> values(fpiItr<T> &itr) {
        std::vector<int32_t> out;
        while (itr.next()) out.push_back(static_cast<const Gauge *>(*itr)->a);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(PredicateAssociations, ToManyEndsDeliverExactlyTheMatchingTargets) {
    Gauge *owner = newGauge();
    fpiHandle<Gauge> ownerH(owner);
    for (int32_t i = 0; i < 12; ++i) {
        Gauge *t = newGauge();
        t->a = i;
        snprintf(t->name, sizeof t->name, i % 2 ? "odd%d" : "even%d", i);
        const fpiHandle<Gauge> th(t);
        ASSERT_EQ(owner->add_links(th), 1) << errors();
        ASSERT_EQ(owner->add_refs(th), 1) << errors();
    }
    const struct {
        const char *predicate;
        std::function<bool(int32_t)> model;
    } cases[] = {
        {"a >= 5", [](int32_t a) { return a >= 5; }},
        {"a % 3 == 0 AND name =~ \"odd.*\"", [](int32_t a) { return a % 3 == 0 && a % 2 == 1; }},
        {"a > 100", [](int32_t) { return false; }},
        {"NOT a < 11", [](int32_t a) { return a >= 11; }},
        {"", [](int32_t) { return true; }},
    };
    for (const auto &c : cases) {
        std::vector<int32_t> expected;
        for (int32_t i = 0; i < 12; ++i)
            if (c.model(i)) expected.push_back(i);
        const bool predicate = c.predicate[0] != '\0';
        fpiItr<Gauge> links;
        ASSERT_EQ(owner->links(links, c.predicate), 1) << c.predicate << errors();
        EXPECT_EQ(links.iteratorKind(), predicate ? fpiItrAssocPredicate : fpiItrAssoc);
        EXPECT_EQ(values(links), expected) << c.predicate;
        fpiItr<Gauge> refs;
        ASSERT_EQ(owner->refs(refs, fvcRead, fvcDefaultAccess, c.predicate), 1) << c.predicate;
        EXPECT_EQ(refs.iteratorKind(), predicate ? fpiItrInlineAssocPredicate : fpiItrInlineAssoc);
        EXPECT_EQ(values(refs), expected) << c.predicate;
    }
    // The form with a mode opens the targets in it.
    fpiItr<Gauge> update;
    ASSERT_EQ(owner->links(update, fvcUpdate, fvcDefaultAccess, "a == 4"), 1);
    ASSERT_TRUE(update.next());
    EXPECT_EQ(update.openMode(), int(fvcUpdate));
    EXPECT_FALSE(update.next());
    EXPECT_TRUE(signalled().empty()) << errors();
}

TEST_F(PredicateAssociations, ATargetThePredicateCannotBeEvaluatedOn) {
    Gauge *owner = newGauge();
    fpiHandle<Gauge> ownerH(owner);
    Gauge *far = newGauge();
    far->a = 1;
    const fvId farId = fpiHandle<fvObj>(far).id();
    // Two targets whose reference leads nowhere, then one whose reference
    // leads to a part with a == 1.
    for (int32_t i = 0; i < 3; ++i) {
        Gauge *t = newGauge();
        t->a = 10 + i;
        if (i == 2) t->ref = farId;
        const fpiHandle<Gauge> th(t);
        ASSERT_EQ(owner->add_links(th), 1) << errors();
        ASSERT_EQ(owner->add_refs(th), 1) << errors();
    }
    fpiItr<Gauge> links;
    EXPECT_EQ(owner->links(links, "ref->a == 1"), 0);
    EXPECT_FALSE(links.next());
    fpiItr<Gauge> refs;
    ASSERT_EQ(owner->refs(refs, "ref->a == 1"), 1);
    EXPECT_EQ(values(refs), std::vector<int32_t>{12});
    // A predicate that does not parse starts nothing.
    testing::internal::CaptureStdout();
    EXPECT_EQ(owner->refs(refs, "ref->a =="), 0);
    EXPECT_EQ(owner->links(links, "a = = 1"), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(refs.next());
    EXPECT_FALSE(links.next());
    // Closing frees the predicate: nothing more is delivered.
    ASSERT_EQ(owner->refs(refs, "a >= 10"), 1);
    ASSERT_TRUE(refs.next());
    fvCloseItr(refs);
    EXPECT_FALSE(refs.next());
}

}  // namespace
