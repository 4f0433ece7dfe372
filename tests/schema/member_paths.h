// Classes made through the schema interface and loaded into the type
// tables in this process (the class load of the runtime schema update, then
// the local layout), for the member search, reflective access and query
// paths. Each test makes its classes in a schema of its own numbers, so
// that the type entries of one test never meet another's when the tests of
// a program share a process.
#ifndef FV_TESTS_SCHEMA_MEMBER_PATHS_H
#define FV_TESTS_SCHEMA_MEMBER_PATHS_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "api/fpi_gen.h"
#include "api/fpi_obj.h"
#include "api/fpi_varray.h"
#include "fv.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"
#include "schema/fti_search.h"
#include "schema/ftm_load.h"
#include "types/ftm.h"
#include "schema_fixture.h"

// A persistent class whose objects the reflective access and the query
// paths reach; its schema class and that of its embedded struct are made
// by LoadedClasses::defineSample with these numbers (schema 16, "Shop").
constexpr uint32_t kSampleType = (16u << 16) | 60000u;
constexpr uint32_t kSampleInnerType = (16u << 16) | 60001u;

struct SampleInner {
    int16_t p;
    int32_t b;
};

class Sample : public fvObj {
    fpiGeneratedMembers(Sample, fvObj, kSampleType)
    Sample() {}
    explicit Sample(fvInternalObj tag) : fvObj(tag) {}

    float f;
    int64_t big;
    fpiVArray<int16_t> shorts;
    fpiVArray<double> doubles;
    int16_t arr[4];
    int32_t ints[10];
    char name[8];
    SampleInner inner;
    fvId ref;
    int32_t n;
};

// Where a member of Sample lies in a Sample (offsetof is not for classes
// with virtual functions).
template <class M> size_t sampleOffset(M Sample::*member) {
    alignas(Sample) static unsigned char storage[sizeof(Sample)];
    const Sample *sample = reinterpret_cast<const Sample *>(storage);
    return size_t(reinterpret_cast<const unsigned char *>(&(sample->*member)) - storage);
}

class LoadedClasses : public ClassHandles {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ClassHandles::SetUp());
        // The cache belongs to the session, which may outlive a test's
        // federation when the tests share a process.
        ftiPurgeMemberCache();
        static unsigned nextFirstClass = 100;
        shopRef.reset(new ftiSchemaRef);
        ASSERT_EQ(shop().create("Shop", 0, nextFirstClass), 1) << errors();
        nextFirstClass += 100;
        signalled().clear();
    }
    void TearDown() override {
        ftiPurgeMemberCache();
        // The schema's handles go before the federation does.
        shopRef.reset();
        ClassHandles::TearDown();
    }

    // A class of the schema made of the descriptors in order, with the
    // class type given; its shape number (0 on failure).
    unsigned define(const char *name, const std::vector<ftiMember *> &members,
                    int classType = ftiClassUNKNOWN, unsigned number = 0) {
        return defineIn(shop(), name, members, classType, number);
    }
    static unsigned defineIn(ftiSchemaRef &schema, const char *name,
                             const std::vector<ftiMember *> &members, int classType,
                             unsigned number) {
        ftiClassRef c;
        if (c.create(name, schema, number, 0) != 1) return 0;
        if (classType != ftiClassUNKNOWN) c->setClassType(classType);
        for (ftiMember *m : members)
            if (c->addMemberAfter(*m, 0u, 0) != 1) return 0;
        const unsigned shape = c->shapeNumber();
        return c.save() == 1 ? shape : 0;
    }

    // Loads the class of the shape into its type entry and lays it out;
    // embedded classes and bases are loaded first. An entry this process
    // already laid out (a class of a fixed number) is kept.
    void load(unsigned shape, unsigned schemaNumber) {
        ftmEntry *e = ftmFindEntry(shape);
        if (e != nullptr && (e->flags & ftmFlagProcessed)) return;
        ftiClassRef c;
        ASSERT_EQ(c.findShape(shape), 1) << errors();
        ASSERT_EQ(ftmLoadClass(c, schemaNumber), ftmOK) << errors();
        e = ftmFindEntry(shape);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(ftmProcessEntry(e), ftmOK) << errors();
    }
    void load(unsigned shape) { load(shape, shop()->schemaNumber()); }

    // Sample's classes: fvObj described in schema "*", SampleInner and
    // Sample (with a one-way to-many association "links" to Sample that
    // takes no room) in the test's schema, loaded, with Sample's virtual
    // table captured. linksWord receives the association's word.
    void defineSample() {
        ASSERT_EQ(shop()->schemaNumber(), 16u);
        {
            ftiSchemaRef star;
            ASSERT_EQ(star.create("*"), 1) << errors();
            ASSERT_NO_FATAL_FAILURE(describeBuiltIn(star, "fvObj", fpiTypeObj, ftiClassBASIC));
        }
        ftiBasicDesc p("p", ftiTypeINT16, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc b("b", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        ASSERT_EQ(define("SampleInner", {&p, &b}, ftiClassUNKNOWN, kSampleInnerType),
                  kSampleInnerType)
            << errors();
        ftiEmbeddedDesc super("fvObj", fpiTypeObj, 1, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc f("f", ftiTypeFLOAT32, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc big("big", ftiTypeINT64, 0, ftiVisPUBLIC, 0, 0);
        ftiVArrayBasicDesc shorts("shorts", ftiTypeINT16, 0, 0, 0, ftiVisPUBLIC, 0, 0);
        ftiVArrayBasicDesc doubles("doubles", ftiTypeFLOAT64, 0, 0, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc arr("arr", ftiTypeINT16, 4, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc ints("ints", ftiTypeINT32, 10, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc name("name", ftiTypeCHAR, 8, ftiVisPUBLIC, 0, 0);
        ftiEmbeddedDesc inner("inner", kSampleInnerType, 0, 0, ftiVisPUBLIC, 0, 0);
        ftiOidDesc ref("ref", kSampleType, 0, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc n("n", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        ftiUniAssocDesc links("links", 0, kSampleType, 1, ftiInlineNONE, 1, 1, 0, 0, ftiVisPUBLIC,
                              0, 0);
        ASSERT_EQ(define("Sample",
                         {&super, &f, &big, &shorts, &doubles, &arr, &ints, &name, &inner, &ref, &n,
                          &links},
                         ftiClassBASIC, kSampleType),
                  kSampleType)
            << errors();
        linksWord = links.encodedAssocNum();
        ASSERT_NE(linksWord, 0u);
        ASSERT_NO_FATAL_FAILURE(load(kSampleInnerType));
        ASSERT_NO_FATAL_FAILURE(load(kSampleType));
        Sample::fvAssocRegister();
        fpiStealVTable<Sample>();
        signalled().clear();
    }

    // A new Sample near the schema's master object.
    static Sample *newSample() { return new (fpiIdFromOid(ftmSchemaOID)) Sample; }

    uint32_t linksWord = 0;

    ftiSchemaRef &shop() { return *shopRef; }
    std::unique_ptr<ftiSchemaRef> shopRef;
};

#endif
