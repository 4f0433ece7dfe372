// The predicate forms of a generated class's to-many ends: a default-array
// end (kind 13) and an inline end (kind 15) deliver exactly the targets
// that satisfy the predicate; a target on which the predicate cannot be
// evaluated stops kind 13's start and is skipped by kind 15. fvObj's own
// ends and those of the stored schema's classes select by the predicates
// their iterator's class allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "api/query/fqr_scan.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"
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

// fvObj's own ends and the stored schema's classes' ends: a predicate is
// set up against the iterator's class (fvObj, ftiClass), whose objects
// have no member a path can name here, so their predicate forms select by
// predicates without paths: the linked objects the plain form delivers,
// or none; a member of the linked objects' own class is refused at the
// start, and a predicate unknown on the first target stops the start as
// on any default-array end.
TEST_F(PredicateAssociations, BaseAndSchemaClassEndsSelectByPathlessPredicates) {
    Gauge *owner = newGauge();
    fpiHandle<fvObj> ownerH(owner);
    for (int32_t i = 0; i < 4; ++i) {
        const fpiHandle<fvObj> t(newGauge());
        ASSERT_EQ(owner->add_derivatives(t), 1) << errors();
    }
    // A link of the opposite end, which the derivatives never include.
    ASSERT_EQ(owner->add_derivedFrom(fpiHandle<fvObj>(newGauge())), 1) << errors();
    fpiHandle<ftiSchema> &schema = shop().schema();
    ASSERT_FALSE(schema.isNullHandle());

    // The identifiers delivered, as sortable bytes.
    auto ids = [](fvIterator &itr) {
        std::vector<std::string> out;
        while (itr.next()) {
            const fvId id = itr.item().id();
            out.emplace_back(reinterpret_cast<const char *>(&id), sizeof id);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    fpiItr<fvObj> plainDerivatives;
    ASSERT_EQ(owner->derivatives(plainDerivatives, fvcRead), 1);
    const std::vector<std::string> allDerivatives = ids(plainDerivatives);
    ASSERT_EQ(allDerivatives.size(), 4u);
    fpiItr<ftiClass> plainClasses;
    ASSERT_EQ(schema->toClasses(plainClasses, fvcRead), 1);
    const std::vector<std::string> allClasses = ids(plainClasses);
    ASSERT_FALSE(allClasses.empty());

    const struct {
        const char *predicate;
        int started;
        bool all;
    } cases[] = {
        {"1 == 1", 1, true},
        {"2 > 1 AND NOT \"a\" == \"b\"", 1, true},
        {"1 == 0", 1, false},
        {"1 / 0 == 0", 0, false},
        {"a == 1", 0, false},
        {"name == \"Gauge\"", 0, false},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();  // a refused set-up prints "parse error"
        fpiItr<fvObj> derivatives;
        EXPECT_EQ(owner->derivatives(derivatives, c.predicate), c.started) << c.predicate;
        EXPECT_EQ(ids(derivatives), c.all ? allDerivatives : std::vector<std::string>()) << c.predicate;
        fpiItr<ftiClass> classes;
        EXPECT_EQ(schema->toClasses(classes, c.predicate), c.started) << c.predicate;
        EXPECT_EQ(ids(classes), c.all ? allClasses : std::vector<std::string>()) << c.predicate;
        testing::internal::GetCapturedStdout();
    }
    // The form with a mode opens each target in it.
    fpiItr<fvObj> update;
    ASSERT_EQ(owner->derivatives(update, fvcUpdate, fvcDefaultAccess, "1 == 1"), 1) << errors();
    int delivered = 0;
    while (update.next()) {
        EXPECT_EQ(update.openMode(), int(fvcUpdate));
        ++delivered;
    }
    EXPECT_EQ(delivered, 4);
}

}  // namespace
