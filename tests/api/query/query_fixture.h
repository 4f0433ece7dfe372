// A persistent class with a member of each base type, made through the
// schema interface and loaded in this process (the member-path tests'
// fixture), and one object of it whose values the predicate tests read.
#ifndef FV_TESTS_API_QUERY_QUERY_FIXTURE_H
#define FV_TESTS_API_QUERY_QUERY_FIXTURE_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <list>
#include <string>
#include <vector>

#include "api/query/fqr_query.h"
#include "member_paths.h"

constexpr uint32_t kGaugeType = (16u << 16) | 61000u;

// The association numbers the schema gives Gauge's two one-way to-many
// ends (asked for explicitly), and their words.
constexpr uint32_t kLinksNumber = (16u << 16) | 61001u;
constexpr uint32_t kRefsNumber = (16u << 16) | 61002u;

class Gauge : public fvObj {
    fpiGeneratedMembers(Gauge, fvObj, kGaugeType)

    // links: default array; refs: inline long references.
    static constexpr uint32_t links_fvAssocN = 0x0C000000u | kLinksNumber;
    static constexpr uint32_t refs_fvAssocN = 0x0C000000u | kRefsNumber;
    fpiToManyEnd(links, Gauge)
    fpiInlineToManyEnd(refs, Gauge, refs_)
    Gauge() {}
    explicit Gauge(fvInternalObj tag) : fvObj(tag) {}

    char c;
    int8_t i8;
    uint8_t u8;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t count;
    float f32;
    double price;
    int64_t i64;
    uint64_t big;
    char name[16];
    fpiVArray<char> text;
    fvId ref;
    int32_t a;
    int32_t b;
    int32_t x;
    int32_t And;
    fpiVArray<fvId> refs_;
};

class GaugeClass : public LoadedClasses {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LoadedClasses::SetUp());
        ASSERT_NO_FATAL_FAILURE(defineGauge());
    }

    void defineGauge() {
        ASSERT_EQ(shop()->schemaNumber(), 16u);
        {
            ftiSchemaRef star;
            ASSERT_EQ(star.create("*"), 1) << errors();
            ASSERT_NO_FATAL_FAILURE(describeBuiltIn(star, "fvObj", fpiTypeObj, ftiClassBASIC));
        }
        ftiEmbeddedDesc super("fvObj", fpiTypeObj, 1, 0, ftiVisPUBLIC, 0, 0);
        struct Basic {
            const char *name;
            ftiBaseType type;
            unsigned array;
        };
        const Basic basics[] = {{"c", ftiTypeCHAR, 0},        {"i8", ftiTypeINT8, 0},
                                {"u8", ftiTypeUINT8, 0},      {"i16", ftiTypeINT16, 0},
                                {"u16", ftiTypeUINT16, 0},    {"i32", ftiTypeINT32, 0},
                                {"count", ftiTypeUINT32, 0},  {"f32", ftiTypeFLOAT32, 0},
                                {"price", ftiTypeFLOAT64, 0}, {"i64", ftiTypeINT64, 0},
                                {"big", ftiTypeUINT64, 0},    {"name", ftiTypeCHAR, 16}};
        // Descriptors are deleted through their own types (the member base
        // has no virtual destructor).
        std::list<ftiBasicDesc> owned;
        std::vector<ftiMember *> members{&super};
        for (const Basic &m : basics) {
            owned.emplace_back(m.name, m.type, m.array, ftiVisPUBLIC, 0, 0);
            members.push_back(&owned.back());
        }
        ftiVArrayBasicDesc text("text", ftiTypeCHAR, 0, 0, 0, ftiVisPUBLIC, 0, 0);
        members.push_back(&text);
        ftiOidDesc ref("ref", kGaugeType, 0, 0, ftiVisPUBLIC, 0, 0);
        members.push_back(&ref);
        for (const char *n : {"a", "b", "x", "And"}) {
            owned.emplace_back(n, ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
            members.push_back(&owned.back());
        }
        ftiUniAssocDesc links("links", kLinksNumber, kGaugeType, 1, ftiInlineNONE, 1, 1, 0, 0,
                              ftiVisPUBLIC, 0, 0);
        members.push_back(&links);
        ftiUniAssocDesc refs("refs_", kRefsNumber, kGaugeType, 1, ftiInlineLONG, 1, 1, 0, 0,
                             ftiVisPUBLIC, 0, 0);
        members.push_back(&refs);
        ASSERT_EQ(define("Gauge", members, ftiClassBASIC, kGaugeType), kGaugeType) << errors();
        ASSERT_EQ(links.encodedAssocNum(), Gauge::links_fvAssocN);
        ASSERT_EQ(refs.encodedAssocNum(), Gauge::refs_fvAssocN);
        ASSERT_NO_FATAL_FAILURE(load(kGaugeType));
        Gauge::fvAssocRegister();
        fpiStealVTable<Gauge>();
        signalled().clear();
    }

    // A new Gauge near the schema's master object, with the values the
    // tables read: each member at an edge of its type.
    static Gauge *newGauge() {
        Gauge *g = new (fpiIdFromOid(ftmSchemaOID)) Gauge;
        g->c = 'n';
        g->i8 = -3;
        g->u8 = 200;
        g->i16 = -300;
        g->u16 = 60000;
        g->i32 = -7;
        g->count = 4294967295u;
        g->f32 = 1.5f;
        g->price = 12.5;
        g->i64 = INT64_MIN;
        g->big = uint64_t(1) << 63;
        strcpy(g->name, "abc");
        g->a = 1;
        g->b = 2;
        g->x = 5;
        g->And = 3;
        return g;
    }

    // "true", "false" or "unknown": the predicate on the object, or the
    // first 8010 text when the set-up refuses it.
    static std::string outcome(const char *predicate, fpiHandle<fvObj> &object,
                               const fqrUserOperatorSet *ops = nullptr) {
        signalled().clear();
        fqrQuery q;
        // A refused set-up prints "parse error"; kept out of the test's output.
        testing::internal::CaptureStdout();
        const int accepted = q.setup(predicate, kGaugeType, ops);
        testing::internal::GetCapturedStdout();
        if (accepted != 1) return parseError();
        int status = -1;
        const unsigned char truth = q.evaluate(object, &status);
        if (status == 0) return truth == 0 ? "unknown" : "unknown but true";
        return truth ? "true" : "false";
    }

    // The text of the only 8010 signalled ("" when none, "several" when
    // more than one).
    static std::string parseError() {
        std::string text;
        int seen = 0;
        for (const auto &s : signalled())
            if (s.number == fqrMsgParse) {
                ++seen;
                text = s.text;
            }
        return seen > 1 ? "several" : text;
    }

    static std::string error(const char *text, int position) {
        return std::string("Query Processor: ") + text + " (at character " +
               std::to_string(position) + ")";
    }
};

#endif
