// Reflective access to the members of a persistent object in memory: by
// path and by member id, addresses, element counts, and typed copies that
// are refused (and copy nothing) when the sizes disagree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <vector>

#include "schema/fti_objref.h"
#include "types/ftm_err.h"
#include "member_paths.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ReflectiveAccess : public LoadedClasses {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LoadedClasses::SetUp());
        ASSERT_NO_FATAL_FAILURE(defineSample());
        object = newSample();
        ASSERT_NE(object, nullptr) << errors();
        handle = object;
        object->f = 1.5f;
        object->big = -0x123456789AB;
        for (int i = 0; i < 4; i++) object->arr[i] = int16_t(100 + i);
        object->inner.b = 77;
        signalled().clear();
    }
    void TearDown() override {
        handle.nullify();
        LoadedClasses::TearDown();
    }

    // Eight bytes of 0xAA, so that what a copy leaves alone shows.
    static std::vector<uint8_t> fresh() { return std::vector<uint8_t>(8, 0xAA); }

    Sample *object = nullptr;
    fpiHandle<fvObj> handle;
};

TEST_F(ReflectiveAccess, TheMemoryLayoutIsTheCompilers) {
    const struct {
        unsigned id;
        size_t offset;
    } members[] = {{2, sampleOffset(&Sample::f)},      {3, sampleOffset(&Sample::big)},
                   {4, sampleOffset(&Sample::shorts)}, {5, sampleOffset(&Sample::doubles)},
                   {6, sampleOffset(&Sample::arr)},    {7, sampleOffset(&Sample::ints)},
                   {8, sampleOffset(&Sample::name)},   {9, sampleOffset(&Sample::inner)},
                   {10, sampleOffset(&Sample::ref)},   {11, sampleOffset(&Sample::n)}};
    ftiObjectRef ref(handle);
    for (const auto &m : members) {
        const ftiMemberDesc d = ref.memberDesc(m.id);
        ASSERT_NE(d.align, nullptr) << m.id;
        EXPECT_EQ(d.offset, m.offset) << m.id;
    }
    EXPECT_EQ(ftmFindEntry(kSampleType)->local_size, sizeof(Sample));
    // By path, the same places; a path into the embedded struct adds its
    // offset; the association takes no room.
    EXPECT_EQ(ref.memberDesc("n").offset, sampleOffset(&Sample::n));
    EXPECT_EQ(ref.memberDesc("inner.b").offset,
              sampleOffset(&Sample::inner) + offsetof(SampleInner, b));
    EXPECT_EQ(ref.memberDesc("links").align, nullptr);
    EXPECT_EQ(ref.memberDesc(12u).align, nullptr);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST(ReflectiveSizes, BaseTypesAndLayoutCodesHaveTheirMemorySizes) {
    const struct {
        ftiBaseType type;
        unsigned size;
    } byType[] = {{ftiTypeUNKNOWN, 0},    {ftiTypeCHAR, 1},     {ftiTypeUINT8, 1},
                  {ftiTypeINT16, 2},      {ftiTypeUINT32, 4},   {ftiTypeFLOAT32, 4},
                  {ftiTypeFLOAT64, 8},    {ftiTypeCHAR_PTR, 8}, {ftiTypeFUNCTION_PTR, 8},
                  {ftiTypeVTABLE_PTR, 8}, {ftiTypePTR, 8},      {ftiTypeVARRAY, 8},
                  {ftiTypeINT64, 8},      {ftiTypeUINT64, 8},   {ftiBaseType(17), 0}};
    for (const auto &t : byType) EXPECT_EQ(ftiObjectRef::sizeByType(t.type), t.size) << t.type;
    const struct {
        unsigned word;
        unsigned size;
    } byCode[] = {{ftmAtInt8 | ftmAtUnsigned, 1},
                  {ftmAtInt16 | ftmAtArray, 2},
                  {ftmAtInt32, 4},
                  {ftmAtFloat32, 4},
                  {ftmAtFloat64, 8},
                  {ftmAtStructPtr, 8},
                  {ftmAtFunctionPtr, 8},
                  {ftmAtCharPtr, 8},
                  {ftmAtStruct, 1000},
                  {ftmAtEmptyBaseClass, 0},
                  {ftmAtUnion, 2000},
                  {ftmAtInt64, 8},
                  {12, 3000}};
    for (const auto &c : byCode) EXPECT_EQ(ftiObjectRef::sizeByAlignType(c.word), c.size) << c.word;
}

TEST_F(ReflectiveAccess, TypedCopiesTakeExactlyTheMembersSize) {
    ftiObjectRef ref(handle);
    // A float32 as float32: 4 bytes, the rest untouched.
    std::vector<uint8_t> buffer = fresh();
    ASSERT_EQ(ref._valueByName("f", buffer.data(), ftiTypeFLOAT32), 1);
    float f = 0;
    memcpy(&f, buffer.data(), sizeof f);
    EXPECT_EQ(f, 1.5f);
    EXPECT_THAT(std::vector<uint8_t>(buffer.begin() + 4, buffer.end()),
                ElementsAre(0xAA, 0xAA, 0xAA, 0xAA));
    // An int64 as int64: 8 bytes.
    buffer = fresh();
    ASSERT_EQ(ref._valueByName("big", buffer.data(), ftiTypeINT64), 1);
    int64_t big = 0;
    memcpy(&big, buffer.data(), sizeof big);
    EXPECT_EQ(big, object->big);
    // A fixed array: one element.
    buffer = fresh();
    ASSERT_EQ(ref._valueByName("arr", buffer.data(), ftiTypeINT16), 1);
    EXPECT_THAT(buffer, ElementsAre(100, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA));
    // By id and by description, the same copy.
    buffer = fresh();
    ftiMemberDesc inner = ref.memberDesc("inner.b");
    ASSERT_EQ(ref._valueByDesc(inner, buffer.data(), ftiTypeINT32), 1);
    EXPECT_THAT(buffer, ElementsAre(77, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA));
    buffer = fresh();
    ASSERT_EQ(ref._valueByID(2u, buffer.data(), ftiTypeUINT32), 1);
    memcpy(&f, buffer.data(), sizeof f);
    EXPECT_EQ(f, 1.5f);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(ReflectiveAccess, TypedReadsOfAnotherSizeAreRefusedAndCopyNothing) {
    ASSERT_EQ(object->shorts.extend(int16_t(5)), 1);
    ftiObjectRef ref(handle);
    const struct {
        const char *path;
        ftiBaseType type;
    } refused[] = {
        {"f", ftiTypeFLOAT64},    // a float32 read as float64
        {"arr", ftiTypeFLOAT64},  // an array of int16 read as float64
        {"inner", ftiTypeINT32},  // an embedded struct is never a value
        {"inner", ftiTypeFLOAT64}, {"shorts", ftiTypeFLOAT64},  // a VArray of int16 read as float64
    };
    for (const auto &r : refused) {
        signalled().clear();
        std::vector<uint8_t> buffer = fresh();
        EXPECT_EQ(ref._valueByName(r.path, buffer.data(), r.type), 0) << r.path;
        EXPECT_EQ(buffer, fresh()) << r.path;
        EXPECT_THAT(numbers(), ElementsAre(ftieINVALID_BASE_TYPE.number)) << r.path;
        EXPECT_EQ(lastLevel(), fvErrorLevelFatal) << r.path;
    }
    // Not found is 0 without a signal.
    signalled().clear();
    std::vector<uint8_t> buffer = fresh();
    EXPECT_EQ(ref._valueByName("nobody", buffer.data(), ftiTypeINT32), 0);
    EXPECT_EQ(ref._valueByID(99u, buffer.data(), ftiTypeINT32), 0);
    EXPECT_EQ(buffer, fresh());
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(ReflectiveAccess, ValueGivesAddressesAndElementCounts) {
    ftiObjectRef ref(handle);
    void *address = &address;
    unsigned count = 99;
    // An empty VArray: nothing.
    EXPECT_EQ(ref.value("shorts", address, count), 0);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(count, 0u);
    // A filled one: its first element and its count.
    ASSERT_EQ(object->shorts.extend(int16_t(7)), 1);
    ASSERT_EQ(object->shorts.extend(int16_t(8)), 1);
    ASSERT_EQ(ref.value("shorts", address, count), 1);
    EXPECT_EQ(address, object->shorts.head());
    EXPECT_EQ(count, 2u);
    std::vector<uint8_t> buffer = fresh();
    ASSERT_EQ(ref._valueByName("shorts", buffer.data(), ftiTypeINT16), 1);
    EXPECT_THAT(buffer, ElementsAre(7, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA));
    // A fixed array: its start and its size.
    ASSERT_EQ(ref.value("arr", address, count), 1);
    EXPECT_EQ(address, &object->arr[0]);
    EXPECT_EQ(count, 4u);
    // An element by path; a scalar by id, count 0.
    ASSERT_EQ(ref.value("arr[2]", address), 1);
    EXPECT_EQ(address, &object->arr[2]);
    ASSERT_EQ(ref.value(11u, address, count), 1);
    EXPECT_EQ(address, &object->n);
    EXPECT_EQ(count, 0u);
    // A handle holding only the identifier is opened for read.
    ftiObjectRef byId(handle.id());
    ASSERT_EQ(byId.value("big", address), 1);
    int64_t big = 0;
    memcpy(&big, address, sizeof big);
    EXPECT_EQ(big, object->big);
    EXPECT_EQ(ref.value("nobody", address), 0);
    EXPECT_EQ(address, nullptr);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

}  // namespace
