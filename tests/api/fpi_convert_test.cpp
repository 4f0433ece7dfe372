// Object conversion after a schema change. The accessors of a conversion
// function run through the wrapper the object manager calls, over objects
// of classes made with the schema interface and loaded in this process
// (member_paths.h): Sample, whose memory layout is a real C++ class, and a
// class with one member of every base type. The conversion of stored
// objects, the registration and the upgrade modes run on classes evolved in
// the running process (runtime_schema.h), and a new process reads the
// converted objects back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/fpi_convert.h"
#include "member_paths.h"
#include "runtime_schema.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The body of the conversion function a test runs through the wrapper.
std::function<void(const fvConvertInObject &, fvConvertInOutObject &)> conversionBody;
void runBody(const fvConvertInObject &oldData, fvConvertInOutObject &newData) {
    conversionBody(oldData, newData);
}

// Runs body as the object manager would on an object whose old data lies at
// oldData in shape oldType and whose new data lies at newData in newType.
void convert(uint32_t oldType, void *oldData, uint32_t newType, void *newData,
             std::function<void(const fvConvertInObject &, fvConvertInOutObject &)> body) {
    conversionBody = std::move(body);
    fpiConversionWrap(nullptr, reinterpret_cast<void (*)(void)>(runBody), newData, oldData,
                      ftmFindEntry(newType), ftmFindEntry(oldType));
    conversionBody = nullptr;
}

class ConversionAccessors : public LoadedClasses {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LoadedClasses::SetUp());
        ASSERT_NO_FATAL_FAILURE(defineSample());
    }

    // One refusal at level 2 with the number, and nothing else.
    void expectRefused(uint32_t number, const std::string &what) {
        ASSERT_EQ(signalled().size(), 1u) << what << "\n" << errors();
        EXPECT_EQ(signalled()[0].number, number) << what;
        EXPECT_EQ(signalled()[0].level, fvErrorLevelError) << what;
        signalled().clear();
    }

    // An old Sample with a value in every basic member.
    static void fill(Sample &s) {
        s.f = 1.5f;
        s.big = (int64_t(1) << 40) + 3;
        for (int i = 0; i < 4; ++i) s.arr[i] = int16_t(-7 - i);
        for (int i = 0; i < 10; ++i) s.ints[i] = 123456 + i;
        memcpy(s.name, "abc", 4);
        s.inner.p = -3;
        s.inner.b = 99;
        s.n = 42;
    }
};

TEST_F(ConversionAccessors, ReadTheOldDataAndWriteTheNewByMemberPath) {
    Sample oldS(fvcInternalObj), newS(fvcInternalObj);
    fill(oldS);
    memset(&newS.inner, 0, sizeof newS.inner);
    newS.n = 0;
    newS.big = 0;
    newS.f = 0;
    std::vector<std::string> got;
    convert(kSampleType, &oldS, kSampleType, &newS,
            [&](const fvConvertInObject &o, fvConvertInOutObject &n) {
                float f = 0;
                long long big = 0;
                short arr = 0, p = 0;
                int ints = 0, b = 0, count = 0;
                // Each result before its value is read.
                auto read = [&](auto getter, const char *path, auto &value) {
                    const int result = (o.*getter)(path, value);
                    got.push_back(std::to_string(result) + ":" + std::to_string(value));
                };
                using In = fvConvertInObject;
                read(&In::getFloat32, "f", f);
                read(&In::getInt64, "big", big);
                // An array member gives its first element.
                read(&In::getInt16, "arr", arr);
                read(&In::getInt32, "ints", ints);
                read(&In::getInt16, "inner.p", p);
                read(&In::getInt32, "inner.b", b);
                read(&In::getInt32, "n", count);
                EXPECT_EQ(n.setInt32("n", count + 1), 1);
                EXPECT_EQ(n.setInt64("big", big * 2), 1);
                EXPECT_EQ(n.setFloat32("f", f * 3), 1);
                EXPECT_EQ(n.setInt16("inner.p", short(p - 1)), 1);

                // The embedded member and the base part as accessors of their own.
                fvConvertInObject inner;
                ASSERT_EQ(o.getOldDataMember("inner", inner), 1);
                int innerB = 0;
                EXPECT_EQ(inner.getInt32("b", innerB), 1);
                EXPECT_EQ(innerB, 99);
                fvConvertInOutObject newInner;
                ASSERT_EQ(n.getNewDataMember("inner", newInner), 1);
                EXPECT_EQ(newInner.setInt32("b", innerB + 1), 1);
                // A result reused for another member lets its first one go.
                ASSERT_EQ(o.getOldDataMember("inner", inner), 1);
                fvConvertInObject base;
                ASSERT_EQ(o.getOldBaseClass("fvObj", base), 1);
                ASSERT_NE(base.convert, nullptr);
                EXPECT_EQ(base.convert->data, static_cast<const void *>(&oldS));
                fvConvertInOutObject newBase;
                EXPECT_EQ(n.getNewBaseClass("fvObj", newBase), 1);
            });
    EXPECT_THAT(got, ElementsAre("1:1.500000", "1:" + std::to_string((int64_t(1) << 40) + 3),
                                 "1:-7", "1:123456", "1:-3", "1:99", "1:42"));
    EXPECT_EQ(newS.n, 43);
    EXPECT_EQ(newS.big, ((int64_t(1) << 40) + 3) * 2);
    EXPECT_EQ(newS.f, 4.5f);
    EXPECT_EQ(newS.inner.p, -4);
    EXPECT_EQ(newS.inner.b, 100);
    // The old data is only read.
    EXPECT_EQ(oldS.n, 42);
    EXPECT_EQ(oldS.inner.b, 99);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(ConversionAccessors, AWrongMemberIsRefusedAndAGetterStoresZero) {
    Sample oldS(fvcInternalObj), newS(fvcInternalObj);
    fill(oldS);
    fill(newS);
    struct Case {
        const char *what;
        std::function<int(const fvConvertInObject &)> call;
        uint32_t number;
    };
    int i32 = 77;
    signed char i8 = 77;
    unsigned int u32 = 77;
    const std::vector<Case> cases = {
        {"int32 of an int16 array", [&](auto &o) { return o.getInt32("arr", i32); }, 918},
        {"int8 of a char array", [&](auto &o) { return o.getInt8("name", i8); }, 918},
        {"uint32 of an int32", [&](auto &o) { return o.getUInt32("n", u32); }, 918},
        {"int32 of an embedded member", [&](auto &o) { return o.getInt32("inner", i32); }, 917},
        {"int32 of the base part", [&](auto &o) { return o.getInt32("fvObj", i32); }, 917},
        {"int32 of a varray", [&](auto &o) { return o.getInt32("shorts", i32); }, 917},
        {"int32 of a reference", [&](auto &o) { return o.getInt32("ref", i32); }, 917},
        {"an unknown name", [&](auto &o) { return o.getInt32("nope", i32); }, 916},
        {"an unknown inner name", [&](auto &o) { return o.getInt32("inner.nope", i32); }, 916},
        {"an empty path", [&](auto &o) { return o.getInt32("", i32); }, 916},
        {"no path", [&](auto &o) { return o.getInt32(nullptr, i32); }, 916},
        {"a base that is none", [&](auto &o) {
             fvConvertInObject part;
             return o.getOldBaseClass("SampleInner", part);
         }, 916},
        {"a basic member as embedded", [&](auto &o) {
             fvConvertInObject part;
             return o.getOldDataMember("n", part);
         }, 917},
        {"the base part as embedded", [&](auto &o) {
             fvConvertInObject part;
             return o.getOldDataMember("fvObj", part);
         }, 917},
    };
    std::vector<unsigned char> before(sizeof(Sample));
    memcpy(before.data(), static_cast<const void *>(&newS), sizeof(Sample));
    convert(kSampleType, &oldS, kSampleType, &newS,
            [&](const fvConvertInObject &o, fvConvertInOutObject &n) {
                for (const Case &c : cases) {
                    i32 = 77;
                    i8 = 77;
                    u32 = 77;
                    EXPECT_EQ(c.call(o), 0) << c.what;
                    expectRefused(c.number, c.what);
                }
                // The getters that failed stored 0.
                EXPECT_EQ(o.getInt32("arr", i32), 0);
                EXPECT_EQ(i32, 0);
                EXPECT_EQ(o.getInt8("name", i8), 0);
                EXPECT_EQ(i8, 0);
                EXPECT_EQ(o.getUInt32("n", u32), 0);
                EXPECT_EQ(u32, 0u);
                signalled().clear();
                // An unknown embedded member: 0 without a message.
                fvConvertInObject part;
                EXPECT_EQ(o.getOldDataMember("nope", part), 0);
                EXPECT_EQ(part.convert, nullptr);
                EXPECT_THAT(numbers(), IsEmpty()) << errors();
                // Setters refused write nothing.
                EXPECT_EQ(n.setInt16("n", 1), 0);
                expectRefused(918, "int16 into an int32");
                EXPECT_EQ(n.setInt32("inner", 1), 0);
                expectRefused(917, "int32 into an embedded member");
                EXPECT_EQ(n.setUInt64("nothing", 1), 0);
                expectRefused(916, "an unknown name");
            });
    EXPECT_EQ(memcmp(before.data(), static_cast<const void *>(&newS), sizeof(Sample)), 0);
}

TEST_F(ConversionAccessors, AnAccessorOverNoDataRefusesEveryCall) {
    fvConvertInObject none;
    fvConvertInOutObject noneOut;
    int i32 = 5;
    double f64 = 5;
    unsigned long long u64 = 5;
    fvConvertInObject part;
    fvConvertInOutObject partOut;
    const std::vector<std::pair<const char *, std::function<int()>>> calls = {
        {"getInt32", [&] { return none.getInt32("n", i32); }},
        {"getFloat64", [&] { return none.getFloat64("n", f64); }},
        {"getUInt64 of the new data", [&] { return noneOut.getUInt64("n", u64); }},
        {"setInt32", [&] { return noneOut.setInt32("n", 1); }},
        {"getOldDataMember", [&] { return none.getOldDataMember("inner", part); }},
        {"getOldBaseClass", [&] { return none.getOldBaseClass("fvObj", part); }},
        {"getNewDataMember", [&] { return noneOut.getNewDataMember("inner", partOut); }},
        {"getNewBaseClass", [&] { return noneOut.getNewBaseClass("fvObj", partOut); }},
    };
    for (const auto &c : calls) {
        EXPECT_EQ(c.second(), 0) << c.first;
        expectRefused(919, c.first);
    }
    EXPECT_EQ(i32, 0);
    EXPECT_EQ(f64, 0.0);
    EXPECT_EQ(u64, 0u);
}

// A class with one member of every base type the accessors serve, each
// written through its setter and read back through its getter: a wrong
// size or offset of any of them shows in a neighbour's value.
TEST_F(ConversionAccessors, EveryBaseTypeRoundTripsAndRefusesTheOtherTypes) {
    const char *names[] = {"i8", "u8", "i16", "u16", "i32", "u32", "f32", "f64", "i64", "u64"};
    const ftiBaseType types[] = {ftiTypeINT8,   ftiTypeUINT8,  ftiTypeINT16,  ftiTypeUINT16,
                                 ftiTypeINT32,  ftiTypeUINT32, ftiTypeFLOAT32, ftiTypeFLOAT64,
                                 ftiTypeINT64,  ftiTypeUINT64};
    std::vector<std::unique_ptr<ftiBasicDesc>> descs;
    std::vector<ftiMember *> members;
    for (int i = 0; i < 10; ++i) {
        descs.emplace_back(new ftiBasicDesc(names[i], types[i], 0, ftiVisPUBLIC, 0, 0));
        members.push_back(descs.back().get());
    }
    const unsigned shape = define("AllTypes", members);
    ASSERT_NE(shape, 0u) << errors();
    ASSERT_NO_FATAL_FAILURE(load(shape));
    const ftmEntry *entry = ftmFindEntry(shape);
    ASSERT_NE(entry, nullptr);
    std::vector<unsigned char> oldData(entry->local_size, 0), newData(entry->local_size, 0xEE);

    std::vector<std::string> got;
    convert(shape, oldData.data(), shape, newData.data(),
            [&](const fvConvertInObject &, fvConvertInOutObject &n) {
                EXPECT_EQ(n.setInt8("i8", -100), 1);
                EXPECT_EQ(n.setUInt8("u8", 200), 1);
                EXPECT_EQ(n.setInt16("i16", -30000), 1);
                EXPECT_EQ(n.setUInt16("u16", 60000), 1);
                EXPECT_EQ(n.setInt32("i32", -2000000000), 1);
                EXPECT_EQ(n.setUInt32("u32", 4000000000u), 1);
                EXPECT_EQ(n.setFloat32("f32", 0.25f), 1);
                EXPECT_EQ(n.setFloat64("f64", -1e300), 1);
                EXPECT_EQ(n.setInt64("i64", -(1LL << 62)), 1);
                EXPECT_EQ(n.setUInt64("u64", ~0ULL - 1), 1);
                signed char i8 = 0;
                unsigned char u8 = 0;
                short i16 = 0;
                unsigned short u16 = 0;
                int i32 = 0;
                unsigned int u32 = 0;
                float f32 = 0;
                double f64 = 0;
                long long i64 = 0;
                unsigned long long u64 = 0;
                EXPECT_EQ(n.getInt8("i8", i8) + n.getUInt8("u8", u8) + n.getInt16("i16", i16) +
                              n.getUInt16("u16", u16) + n.getInt32("i32", i32) +
                              n.getUInt32("u32", u32) + n.getFloat32("f32", f32) +
                              n.getFloat64("f64", f64) + n.getInt64("i64", i64) +
                              n.getUInt64("u64", u64),
                          10);
                got = {std::to_string(i8),  std::to_string(u8),  std::to_string(i16),
                       std::to_string(u16), std::to_string(i32), std::to_string(u32),
                       std::to_string(f32), std::to_string(f64 == -1e300),
                       std::to_string(i64), std::to_string(u64)};
                // Each member refuses the accessor of its neighbour's type.
                EXPECT_EQ(n.getUInt8("i8", u8), 0);
                EXPECT_EQ(n.getInt8("u8", i8), 0);
                EXPECT_EQ(n.getUInt16("i16", u16), 0);
                EXPECT_EQ(n.getInt16("u16", i16), 0);
                EXPECT_EQ(n.getFloat32("i32", f32), 0);
                EXPECT_EQ(n.getInt32("u32", i32), 0);
                EXPECT_EQ(n.getFloat64("f32", f64), 0);
                EXPECT_EQ(n.getInt64("f64", i64), 0);
                EXPECT_EQ(n.getUInt64("i64", u64), 0);
                EXPECT_EQ(n.setInt64("u64", 1), 0);
            });
    EXPECT_THAT(got, ElementsAre("-100", "200", "-30000", "60000", "-2000000000", "4000000000",
                                 "0.250000", "1", std::to_string(-(1LL << 62)),
                                 std::to_string(~0ULL - 1)));
    EXPECT_EQ(numbers(), std::vector<uint32_t>(10, 918u));
}

}  // namespace

/* ---- Stored objects of an evolved class ------------------------------------------------------- */

namespace {

using schematest::closed;
using schematest::idValue;
using schematest::packId;
using schematest::value;

constexpr uint16_t kShopDb = 5;
constexpr long long kFactor = 1000000007LL;  // total = a * kFactor: beyond 32 bits

// The conversion function of Item: total from a.
void itemConversion(const fvConvertInObject &oldData, fvConvertInOutObject &newData) {
    int a = 0;
    if (oldData.getInt32("a", a) == 1) newData.setInt64("total", a * kFactor);
}

// A class Item (int32 a) in schema Shop with objects in container "old" of
// database 5, stored under schema version 1; then Item evolved to a second
// version that keeps a and adds an int64 total, in the type tables of this
// process.
class EvolvedItems : public schematest::RuntimeSchema {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RuntimeSchema::SetUp());
        federation.setNumber(uint16_t(om->fdNumber));
        database.setNumber(kShopDb);
    }
    void TearDown() override {
        // The modes and lists are the process's: the next test starts normal.
        ftmSetUpgradeLists(nullptr, 0, nullptr, 0);
        ftm_unset_upgrade_mode();
        // The schema's handles go before the federation does.
        shopRef.reset();
        RuntimeSchema::TearDown();
    }

    // Schema "Shop<number>" (a name of its own: the process keeps the
    // names of the schemas its tests made), Item in it, count objects of it (a = 0 ..
    // count - 1) in container "old" of database 5, after one object of
    // each of the classes named in before (int32 member a too; their class
    // numbers in otherClasses, their members' ids in otherA); committed.
    void storeItems(unsigned schemaNumber, int count,
                    std::initializer_list<const char *> before = {}) {
        shopRef.reset(new ftiSchemaRef);
        this->schemaNumber = schemaNumber;
        schemaName = "Shop" + std::to_string(schemaNumber);
        itemName = schemaName + "/Item";
        ASSERT_NO_FATAL_FAILURE(makeShop(*shopRef, schemaNumber, schemaName.c_str()));
        // The schema by name, as a new process's load enters it.
        ASSERT_NE(ftmNewSchemaEntry(int32_t(schemaNumber), schemaName.c_str()), nullptr)
            << errors();
        item = intClass(*shopRef, "Item", "a", &aId);
        ASSERT_NE(item, 0u) << errors();
        ASSERT_NO_FATAL_FAILURE(activate({item}));
        for (const char *name : before) {
            unsigned memberId = 0;
            const unsigned cls = intClass(*shopRef, name, "a", &memberId);
            ASSERT_NE(cls, 0u) << errors();
            ASSERT_NO_FATAL_FAILURE(activate({cls}));
            otherClasses.push_back(cls);
            otherA.push_back(memberId);
        }
        ASSERT_NO_FATAL_FAILURE(makeDatabase(kShopDb, "shopdb"));
        fomHandle nearDb = closed(fsmOID{kShopDb, 0, 0, 0}), h{};
        ASSERT_EQ(fomNewObj(fpiTypeContObj, &nearDb, &h, 0, 0, 1, "old"), fomSuccess) << errors();
        box = fomOCBOid(h.ocb).oc;
        fomCloseObj(&h, 0, om);
        for (size_t k = 0; k < otherClasses.size(); ++k)
            others.push_back(newIn(otherClasses[k], otherA[k], -1));
        for (int i = 0; i < count; ++i) items.push_back(newIn(item, aId, i));
        // The objects were written under an older schema.
        ASSERT_EQ(fsmSetOCObjectSchemaVersion(kShopDb, box, 1), fsmOK);
        ASSERT_NO_FATAL_FAILURE(commit());
    }

    // A new object of the type in the container, closed: its identifier.
    fsmOID newIn(uint32_t type, uint32_t memberId = 0, int32_t v = 0) {
        fomHandle nearBox = closed(fsmOID{kShopDb, box, 0, 0}), h{};
        EXPECT_EQ(fomNewObj(type, &nearBox, &h, 0, 0, 0, nullptr), fomSuccess) << errors();
        if (h.ocb == nullptr) return fsmOID{};
        if (memberId != 0)
            memcpy(static_cast<uint8_t *>(h.data) + ftmMemberOffset(type, memberId), &v, sizeof v);
        const fsmOID oid = fomOCBOid(h.ocb);
        fomCloseObj(&h, 0, om);
        return oid;
    }

    // A second version of the class that keeps its int32 member a (member
    // id keptId) and adds an int64 member total (its id given back); its
    // shape, activated in this process.
    unsigned evolveWithTotal(unsigned classNumber, unsigned keptId,
                             unsigned *totalId = nullptr) {
        ftiSchemaRef changing;
        if (changing.find(schemaName.c_str(), fvcUpdate) != 1) return 0;
        fpiVArray<unsigned> changed;
        ftiClassRef next;
        if (next.change(classNumber, changing, changed) != 1) return 0;
        ftiEmbeddedDesc super("fvObj", fpiTypeObj, 1, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc a("a", ftiTypeINT32, 0, ftiVisPUBLIC, keptId, 0);
        ftiBasicDesc total("total", ftiTypeINT64, 0, ftiVisPUBLIC, 0, 0);
        if (next->addMemberAfter(super, 0u, 0) != 1 || next->addMemberAfter(a, 0u, 0) != 1 ||
            next->addMemberAfter(total, 0u, 0) != 1)
            return 0;
        const unsigned shape = next->shapeNumber();
        if (totalId != nullptr) *totalId = total.memberID();
        if (next.save() != 1) return 0;
        return ftiExt::activateEvolvedSchema(classNumber) == 1 ? shape : 0;
    }

    // Item evolved to its version with total (itemV2, totalId), its
    // conversion function registered when asked; committed.
    void evolveItems(bool withConversion) {
        itemV2 = evolveWithTotal(item, aId, &totalId);
        ASSERT_NE(itemV2, 0u) << errors();
        if (withConversion) {
            ASSERT_EQ(federation.setConversion(itemName.c_str(), itemConversion), 1) << errors();
        }
        ASSERT_NO_FATAL_FAILURE(commit());
    }
    // What a new process needs to find the Items and their new shape.
    std::map<std::string, unsigned long> childValues() const {
        return {{"schema", schemaNumber},
                {"first", packId(items.front())},
                {"last", packId(items.back())},
                {"count", items.size()},
                {"itemV2", itemV2},
                {"a", aId},
                {"total", totalId}};
    }

    // The container "old" through its handle, opened in mode.
    fpiHandle<fvContObj> container(fvMode mode) {
        fpiHandle<fvContObj> c;
        EXPECT_EQ(c.open(database, "old", mode), 1) << errors();
        return c;
    }

    // The stored shape of an object and an int member of it read as the
    // latest shape has it (opened for read).
    uint32_t storedShape(const fsmOID &oid) {
        fomHandle h = closed(oid);
        return fomGetObjPhysicalType(&h);
    }
    template <class V> V read(const fsmOID &oid, uint32_t memberId) {
        fomHandle h = closed(oid);
        V v = 0;
        if (fomOpenObj(&h, fomOpenRead, 0, om) != fomSuccess) return V(-1);
        const uint32_t type = fomOCBShape(h.ocb)->typeN;
        memcpy(&v, static_cast<uint8_t *>(h.data) + ftmMemberOffset(type, memberId), sizeof v);
        fomCloseObj(&h, 0, om);
        return v;
    }

    std::unique_ptr<ftiSchemaRef> shopRef;
    std::string schemaName, itemName;
    unsigned schemaNumber = 0, itemV2 = 0, totalId = 0;
    unsigned item = 0, aId = 0;
    uint16_t box = 0;
    std::vector<fsmOID> items, others;
    std::vector<unsigned> otherClasses, otherA;
    fpiHandle<fvFDObj> federation;
    fpiHandle<fvDBObj> database;
};

// A new process that boots the federation the parent made.
class InNewProcess : public NewProcess {
protected:
    void boot() {
        ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
        signalled().clear();
    }
    // The federation's handle, with Item's conversion function registered.
    fpiHandle<fvFDObj> registerItemConversion() {
        fpiHandle<fvFDObj> fd;
        fd.setNumber(uint16_t(om->fdNumber));
        const std::string itemName = "Shop" + std::to_string(value("schema")) + "/Item";
        EXPECT_EQ(fd.setConversion(itemName.c_str(), itemConversion), 1) << errors();
        return fd;
    }
    // The count Items stored one after the other from first are stored in
    // the shape, their total computed from their position (their a).
    void expectConverted(const fsmOID &first, unsigned count, uint32_t shape, uint32_t totalId) {
        for (unsigned k = 0; k < count; ++k) {
            fomHandle h = closed(fsmOID{first.db, first.oc, first.page, uint16_t(first.slot + k)});
            ASSERT_EQ(fomGetObjPhysicalType(&h), shape) << k;
            ASSERT_EQ(fomOpenObj(&h, fomOpenRead, 0, om), fomSuccess) << errors();
            long long total = 0;
            memcpy(&total, static_cast<uint8_t *>(h.data) + ftmMemberOffset(shape, totalId),
                   sizeof total);
            fomCloseObj(&h, 0, om);
            EXPECT_EQ(total, k * kFactor) << k;
        }
    }
};

}  // namespace

TEST_F(EvolvedItems, ConvertObjectsGivesEveryObjectTheComputedValueAndANewProcessReadsIt) {
    ASSERT_NO_FATAL_FAILURE(storeItems(60, 1000));
    ASSERT_NO_FATAL_FAILURE(evolveItems(true));
    ASSERT_TRUE(ftmSchemaHasMultipleShapes());
    ASSERT_NE(ftm_schema_version_number(), 1u);

    // A container open for read is refused silently.
    EXPECT_EQ(container(fvcRead).convertObjects(), 0);
    EXPECT_EQ(storedShape(items[0]), item);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();

    fpiHandle<fvContObj> c = container(fvcUpdate);
    EXPECT_EQ(c.convertObjects(), 1) << errors();
    fomHandle closedBox = closed(fsmOID{kShopDb, box, 0, 0});
    EXPECT_EQ(fomContSchemaVersion(&closedBox), ftm_schema_version_number());
    for (size_t i = 0; i < items.size(); ++i) {
        ASSERT_EQ(storedShape(items[i]), itemV2) << i;
        ASSERT_EQ(read<long long>(items[i], totalId), long(i) * kFactor) << i;
        ASSERT_EQ(read<int32_t>(items[i], aId), int32_t(i)) << i;
    }
    // Once current, a second run touches nothing and succeeds.
    EXPECT_EQ(fpiRef<fvContObj>(c.id()).convertObjects(), 1);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
    runInNewProcess("ConvertedItems", childValues());
}

FVTEST_CHILD_F(InNewProcess, ConvertedItems, schematest::kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot());
    const fsmOID first = idValue<fsmOID>("first"), last = idValue<fsmOID>("last");
    const uint32_t shape = uint32_t(value("itemV2"));
    const uint32_t aId = uint32_t(value("a")), totalId = uint32_t(value("total"));
    // Every object of the container, in the new shape with its value.
    fpiHandle<fvContObj> c;
    fpiHandle<fvDBObj> db;
    db.setNumber(first.db);
    ASSERT_EQ(c.open(db, "old", fvcRead), 1) << errors();
    fpiItr<fvObj> objects;
    ASSERT_EQ(c.contains(objects, fvcRead), 1) << errors();
    unsigned long seen = 0;
    bool sawLast = false;
    while (objects.next()) {
        const fomOCB *ocb = objects.h.ocb;
        ASSERT_NE(ocb, nullptr);
        if (fomOCBShape(ocb)->typeN != shape) continue;  // the container object
        ++seen;
        int32_t a = 0;
        long long total = 0;
        memcpy(&a, static_cast<uint8_t *>(objects.h.data) + ftmMemberOffset(shape, aId), sizeof a);
        memcpy(&total, static_cast<uint8_t *>(objects.h.data) + ftmMemberOffset(shape, totalId),
               sizeof total);
        ASSERT_EQ(total, a * kFactor) << a;
        fomHandle closedHandle = closed(fomOCBOid(ocb));
        ASSERT_EQ(fomGetObjPhysicalType(&closedHandle), shape);
        sawLast |= fomOCBOid(ocb).page == last.page && fomOCBOid(ocb).slot == last.slot;
    }
    EXPECT_EQ(seen, value("count"));
    EXPECT_TRUE(sawLast);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

// An object that cannot be opened (its class awaits verification by the
// upgrade application) fails; the objects after it are still converted and
// counted, but the container is not marked current. In upgrade mode the
// next run converts it too and marks the container.
TEST_F(EvolvedItems, OneFailingObjectLeavesTheContainerNotCurrentAndCountsTheOthers) {
    ASSERT_NO_FATAL_FAILURE(storeItems(61, 20, {"Checked"}));
    const unsigned checkedV2 = evolveWithTotal(otherClasses[0], otherA[0]);
    ASSERT_NE(checkedV2, 0u) << errors();
    const uint32_t verify[] = {otherClasses[0]};
    ASSERT_EQ(ftmSetUpgradeLists(verify, 1, nullptr, 0), 1);
    ASSERT_NO_FATAL_FAILURE(evolveItems(true));

    fpiHandle<fvContObj> c = container(fvcUpdate);
    unsigned count = 0;
    EXPECT_EQ(fpiConvert(c, count), 0);
    EXPECT_EQ(count, items.size());
    EXPECT_THAT(numbers(), ElementsAre(uint32_t(fomMsgNeedsUpgrade))) << errors();
    fomHandle closedBox = closed(fsmOID{kShopDb, box, 0, 0});
    EXPECT_EQ(fomContSchemaVersion(&closedBox), 1u);
    EXPECT_EQ(storedShape(others[0]), otherClasses[0]);
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(storedShape(items[i]), itemV2) << i;
        EXPECT_EQ(read<long long>(items[i], totalId), long(i) * kFactor) << i;
    }
    ASSERT_NO_FATAL_FAILURE(commit());

    signalled().clear();
    ftm_set_upgrade_mode();
    EXPECT_EQ(container(fvcUpdate).convertObjects(), 1) << errors();
    EXPECT_EQ(storedShape(others[0]), checkedV2);
    EXPECT_EQ(read<int32_t>(others[0], otherA[0]), -1);
    EXPECT_EQ(fomContSchemaVersion(&closedBox), ftm_schema_version_number());
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

// A database open for read is refused silently and left as it is; in a new
// process (the application's case: the evolved schema loaded at boot) the
// database open for update is converted, container by container.
TEST_F(EvolvedItems, ADatabaseConvertsOnlyWhenOpenForUpdate) {
    ASSERT_NO_FATAL_FAILURE(storeItems(62, 5));
    ASSERT_NO_FATAL_FAILURE(evolveItems(true));

    ASSERT_EQ(database.open(fvcRead), 1) << errors();
    ASSERT_EQ(database.openMode(), fvcRead);
    EXPECT_EQ(database.convertObjects(), 0);
    EXPECT_EQ(fpiRef<fvDBObj>(database.id()).convertObjects(), 0);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
    EXPECT_EQ(storedShape(items[0]), item);
    runInNewProcess("DatabaseConversion", childValues());
}

FVTEST_CHILD_F(InNewProcess, DatabaseConversion, schematest::kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot());
    registerItemConversion();
    const fsmOID first = idValue<fsmOID>("first");
    fpiRef<fvDBObj> db(fvId{first.db, 0, 0, 0});
    ASSERT_EQ(fpiHandle<fvDBObj>(db).open(fvcUpdate), 1) << errors();
    EXPECT_EQ(db.convertObjects(), 1) << errors();
    expectConverted(first, unsigned(value("count")), uint32_t(value("itemV2")),
                    uint32_t(value("total")));
    fomHandle closedBox = closed(fsmOID{first.db, first.oc, 0, 0});
    EXPECT_EQ(fomContSchemaVersion(&closedBox), ftm_schema_version_number());
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

// Upgrade mode is set only outside a transaction and before a federated
// database is opened; upgradeObjects does nothing in normal mode. The
// upgrade application itself runs in a new process.
TEST_F(EvolvedItems, UpgradeModeIsRefusedInsideATransactionAndAfterTheFederationWasOpened) {
    ASSERT_NO_FATAL_FAILURE(storeItems(63, 3));
    ASSERT_NO_FATAL_FAILURE(evolveItems(false));

    EXPECT_EQ(federation.upgradeObjects(), 0);
    EXPECT_EQ(storedShape(items[0]), item);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();

    // The fixture's transaction ends; one of fvTrans begins.
    releaseObjects();
    fsmSetAllowOpenCatalogsAtCommit(1);
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
    {
        fvTrans t;
        ASSERT_EQ(t.start(fvcUpdate), 1) << errors();
        signalled().clear();
        EXPECT_EQ(t.upgrade(), 0);
        ASSERT_EQ(signalled().size(), 1u) << errors();
        EXPECT_EQ(signalled()[0].number, 10u);
        EXPECT_EQ(signalled()[0].text.rfind("fvTrans::start(): ", 0), 0u) << signalled()[0].text;
        EXPECT_EQ(t.abort(), 1) << errors();
        signalled().clear();
        // Not active, but the session has opened a federated database.
        EXPECT_EQ(t.upgrade(), 0);
        EXPECT_THAT(numbers(), ElementsAre(uint32_t(fomMsgUpgradeModeLate)));
    }
    EXPECT_EQ(ftm_upgrade_mode(), ftmModeNormal);
    ASSERT_NO_FATAL_FAILURE(bootAndBegin(fomDBModeUpdate));
    runInNewProcess("UpgradeApplication", childValues());
}

// The upgrade application: upgrade mode before the federation opens, the
// conversion function registered, every object converted and the old class
// versions purged; then no conversion function can be registered.
FVTEST_CHILD_F(InNewProcess, UpgradeApplication, schematest::kBootEnv) {
    fvTrans t;
    ASSERT_EQ(t.upgrade(), 1) << errors();
    EXPECT_EQ(ftm_upgrade_mode(), ftmModeUpgrade);
    ASSERT_NO_FATAL_FAILURE(boot());
    const fpiHandle<fvFDObj> fd = registerItemConversion();
    ASSERT_FALSE(HasFailure()) << errors();
    ASSERT_EQ(fpiRef<fvFDObj>(fd.id()).upgradeObjects(1), 1) << errors();
    EXPECT_EQ(ftm_upgrade_mode(), ftmModePostUpgrade);
    expectConverted(idValue<fsmOID>("first"), unsigned(value("count")),
                    uint32_t(value("itemV2")), uint32_t(value("total")));
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
    EXPECT_EQ(fd.setConversion("Shop/Item", itemConversion), 0);
    EXPECT_THAT(numbers(), ElementsAre(920u));
}

namespace {

// Objects of a class deleted from the schema: in a new process (whose
// schema load marks the class's shape deleted) the conversion of one such
// object deletes it, and the conversion of the container deletes the rest,
// counts them and still converts the others and marks the container.
TEST_F(EvolvedItems, ObjectsOfADeletedClassAreDeletedByTheConversion) {
    ASSERT_NO_FATAL_FAILURE(storeItems(64, 10, {"Dropped"}));
    const fsmOID second = newIn(otherClasses[0], otherA[0], 7);
    ASSERT_NO_FATAL_FAILURE(commit());
    {
        ftiSchemaRef changing;
        ASSERT_EQ(changing.find(schemaName.c_str(), fvcUpdate), 1) << errors();
        ftiClassRef dropped;
        ASSERT_EQ(dropped.find(otherClasses[0], changing, ftiAccessUPDATE), 1) << errors();
        ASSERT_EQ(dropped.mark_deleted(changing), 1) << errors();
    }
    ASSERT_NO_FATAL_FAILURE(evolveItems(true));
    std::map<std::string, unsigned long> values = childValues();
    values["dropped"] = packId(others[0]);
    values["second"] = packId(second);
    runInNewProcess("DeletedClassConversion", values);
}

FVTEST_CHILD_F(InNewProcess, DeletedClassConversion, schematest::kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot());
    registerItemConversion();
    const fsmOID first = idValue<fsmOID>("first");
    const fvId dropped = idValue("dropped"), second = idValue("second");
    ASSERT_TRUE(fpiHandle<fvObj>(dropped).isValid() == 0) << "a deleted shape is no valid object";

    fpiHandle<fvObj> one(second);
    EXPECT_EQ(fpiConvert(one), 1) << errors();
    fomHandle gone = closed(fpiOidFromId(second));
    EXPECT_NE(fomGetObjPhysicalType(&gone), uint32_t(value("itemV2")));
    EXPECT_THAT(numbers(), IsEmpty()) << errors();

    fpiHandle<fvDBObj> db;
    db.setNumber(first.db);
    fpiHandle<fvContObj> c;
    ASSERT_EQ(c.open(db, "old", fvcUpdate), 1) << errors();
    unsigned count = 0;
    EXPECT_EQ(fpiConvert(c, count), 1) << errors();
    EXPECT_EQ(count, value("count") + 1);
    expectConverted(first, unsigned(value("count")), uint32_t(value("itemV2")),
                    uint32_t(value("total")));
    fomHandle closedBox = closed(fsmOID{first.db, first.oc, 0, 0});
    EXPECT_EQ(fomContSchemaVersion(&closedBox), ftm_schema_version_number());
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
    // Both are gone from the container's pages: a walk that opens every
    // object meets Items alone.
    fpiItr<fvObj> objects;
    ASSERT_EQ(c.contains(objects, fvcRead), 1) << errors();
    unsigned long seen = 0;
    while (objects.next()) {
        EXPECT_NE(objects.id().slot == dropped.slot && objects.id().page == dropped.page, true);
        ++seen;
    }
    EXPECT_EQ(seen, value("count"));
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

}  // namespace
