// The Java binding's persistent classes: kind tests, names and numbers,
// accessors and constructors of transient objects, the unit's queued
// registration; on a booted federation, their descriptions entered into
// schema "*", their layouts, and one object of each class committed and
// read back by a new process (a real exec, which loads the schema and runs
// the queued registration), with each stored image compared with a fixture
// written from the stored layout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fv.h"
#include "fvtest.h"
#include "prototype_vtable.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"
#include "schema/fti_unitclasses.h"
#include "storage/containers/fsm_cont.h"
#include "storage/objects/fsm_obj.h"
#include "storage/pages/fsm_slot.h"
#include "types/ftm.h"
#include "java_schema_fixture.h"
#include "schema_fixture.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The address word an fpiVArray member holds: null for a transient array
// without elements.
template <class E> const void *arrayWord(const fpiVArray<E> &array) {
    const void *word;
    memcpy(&word, &array, sizeof word);
    return word;
}

TEST(JavaClasses, EachAnswersItsNumberItsNameAndItsBasesKinds) {
    const fvjString string(fvcInternalObj);
    const fvjDate date(fvcInternalObj);
    const fvjTime time(fvcInternalObj);
    const fvjTimestamp timestamp(fvcInternalObj);
    const fvjArray array(fvcInternalObj);
    const fvjArrayOfInt8 int8(fvcInternalObj);
    const fvjArrayOfInt16 int16(fvcInternalObj);
    const fvjArrayOfInt32 int32(fvcInternalObj);
    const fvjArrayOfInt64 int64(fvcInternalObj);
    const fvjArrayOfCharacter character(fvcInternalObj);
    const fvjArrayOfBoolean boolean(fvcInternalObj);
    const fvjArrayOfFloat float32(fvcInternalObj);
    const fvjArrayOfDouble float64(fvcInternalObj);
    const fvjArrayOfObject object(fvcInternalObj);
    const struct {
        const fvObj *object;
        unsigned type;
        uint32_t typeN;  // the class's fpiTypeN
        const char *name;
        bool typedArray;
    } cases[] = {
        {&string, 9123, fvjString::fpiTypeN, "fvjString", false},
        {&date, 9108, fvjDate::fpiTypeN, "fvjDate", false},
        {&time, 9109, fvjTime::fpiTypeN, "fvjTime", false},
        {&timestamp, 9110, fvjTimestamp::fpiTypeN, "fvjTimestamp", false},
        {&array, 9122, fvjArray::fpiTypeN, "fvjArray", false},
        {&int8, 9117, fvjArrayOfInt8::fpiTypeN, "fvjArrayOfInt8", true},
        {&int16, 9116, fvjArrayOfInt16::fpiTypeN, "fvjArrayOfInt16", true},
        {&int32, 9115, fvjArrayOfInt32::fpiTypeN, "fvjArrayOfInt32", true},
        {&int64, 9114, fvjArrayOfInt64::fpiTypeN, "fvjArrayOfInt64", true},
        {&character, 9119, fvjArrayOfCharacter::fpiTypeN, "fvjArrayOfCharacter", true},
        {&boolean, 9118, fvjArrayOfBoolean::fpiTypeN, "fvjArrayOfBoolean", true},
        {&float32, 9120, fvjArrayOfFloat::fpiTypeN, "fvjArrayOfFloat", true},
        {&float64, 9121, fvjArrayOfDouble::fpiTypeN, "fvjArrayOfDouble", true},
        {&object, 9113, fvjArrayOfObject::fpiTypeN, "fvjArrayOfObject", true},
    };
    // Every number of the family and its neighbours, the root and fvObj.
    std::vector<unsigned> numbers = {1000, 1001, 1002};
    for (unsigned n = 9107; n <= 9124; ++n) numbers.push_back(n);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.typeN, c.type);
        EXPECT_EQ(c.object->fvGetTypeN(), c.type);
        EXPECT_STREQ(c.object->fvGetTypeName(), c.name);
        for (unsigned n : numbers) {
            const bool expected = n == c.type || n == 1001 || (c.typedArray && n == 9122);
            EXPECT_EQ(c.object->fvIsKindOf(n) != 0, expected) << n;
        }
    }
    // A new iterator is bound to its class before any scan.
    const fpiItr<fvjDate> dates;
    EXPECT_TRUE(dates.isNullHandle());
    EXPECT_EQ(dates.typeNumber(), 9108u);
    EXPECT_EQ(dates.iteratorKind(), fpiItrNone);
    EXPECT_EQ(dates.state(), nullptr);
    EXPECT_EQ(fpiItr<fvjArrayOfObject>().typeNumber(), 9113u);
}

TEST(JavaClasses, ScalarAccessorsKeepEveryBitOfTheirValues) {
    fvjDate date;
    EXPECT_EQ(date.getMillis(), 0);
    date.setMillis(-1);
    EXPECT_EQ(date.getMillis(), -1);
    date.setMillis(INT64_MIN);
    EXPECT_EQ(date.getMillis(), INT64_MIN);
    EXPECT_EQ(fvjTime(0x123456789ABCLL).getMillis(), 0x123456789ABCLL);

    // Nanoseconds are not range-checked: above one billion they stay.
    fvjTimestamp stamp(-2, 1500000000);
    EXPECT_EQ(stamp.getMillis(), -2);
    EXPECT_EQ(stamp.getNanos(), 1500000000);
    stamp.setNanos(-7);
    EXPECT_EQ(stamp.getNanos(), -7);
    EXPECT_EQ(fvjTimestamp().getNanos(), 0);
    EXPECT_EQ(fvjTimestamp().getMillis(), 0);

    // A transient string has no array; the accessor hands out the member.
    fvjString string;
    EXPECT_EQ(arrayWord(string.stringValue), nullptr);
    EXPECT_EQ(&string.getStringValue(), &string.stringValue);
    EXPECT_EQ(string.getStringValue().size(), 0u);
}

TEST(JavaClasses, TypedArrayConstructorsSizeOnlyTheElementArray) {
    // Without a size and with 0: empty, and nothing allocated.
    const fvjArrayOfDouble none;
    fvjArrayOfDouble zero(0);
    for (const fvjArrayOfDouble *a : {&none, static_cast<const fvjArrayOfDouble *>(&zero)}) {
        EXPECT_EQ(a->doubleArray.size(), 0u);
        EXPECT_EQ(arrayWord(a->doubleArray), nullptr);
        EXPECT_EQ(arrayWord(a->dimensionsArray), nullptr);
    }
    EXPECT_EQ(&zero.getDoubleArray(), &zero.doubleArray);

    // A transient array of 5 elements lives on the heap, its dimensions
    // stay without an array.
    fvjArrayOfInt16 five(5);
    EXPECT_EQ(five.getInt16Array().size(), 5u);
    EXPECT_NE(arrayWord(five.int16Array), nullptr);
    EXPECT_EQ(arrayWord(five.dimensionsArray), nullptr);
    for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(five.int16Array[i], 0) << i;
    five.int16Array[4] = -300;
    EXPECT_EQ(five.getInt16Array()[4], -300);

    fvjArrayOfObject refs(3);
    EXPECT_EQ(refs.getObjectArray().size(), 3u);
    EXPECT_TRUE(refs.objectArray[2].id.isNull());
    fvjArray plain;
    EXPECT_EQ(plain.getDimensionsArray().size(), 0u);
    EXPECT_EQ(&plain.getDimensionsArray(), &plain.dimensionsArray);
}

TEST(JavaClasses, TheUnitWasQueuedAtLoadAndRegistersEachClassWhenRun) {
    // No schema was loaded when the library was: the function was queued.
    EXPECT_EQ(fpiJavaUnitInitializer(), ftmOK);
    EXPECT_EQ(ftmOK, 1000);
    // With no entries for the numbers, recording the prototypes is a silent
    // no-op.
    ASSERT_EQ(ftmFindEntry(fpiTypeJString), nullptr);
    fpiJavaInitVTables();
    EXPECT_EQ(ftmPendingInitError(), nullptr);
}

// ---- On a booted federation --------------------------------------------------------------------

std::vector<fpiUnitClass> javaClasses() {
    unsigned count = 0;
    const fpiUnitClass *classes = fpiJavaUnitClasses(&count);
    return std::vector<fpiUnitClass>(classes, classes + count);
}

// The schema with the fourteen classes entered; objects are made and read
// by new processes.
class JavaSchema : public JavaFoundationSchema {};

TEST_F(JavaSchema, TheFourteenAreEnteredOnceWithTheirMembersInStoredOrder) {
    ftiSchemaRef star;
    ASSERT_EQ(star.find("*", fvcRead), 1) << errors();
    for (const fpiUnitClass &unit : javaClasses()) {
        SCOPED_TRACE(unit.name);
        ftiClassRef c;
        ASSERT_EQ(c.find(unit.typeN, star, ftiAccessREAD), 1) << errors();
        EXPECT_STREQ(c->className(), unit.name);
        EXPECT_EQ(c->versionNumber(), 1);
        ASSERT_EQ(c->memberCount(), unit.count);
        for (unsigned i = 0; i < unit.count; ++i)
            EXPECT_STREQ(c->member(int(i)).memberName(), unit.members[i].name) << i;
        ASSERT_EQ(c.save(), 1) << errors();
    }
    // Entering them again changes nothing.
    ASSERT_EQ(fpiJavaEnterSchema(), 1) << errors();
    ftiClassRef again;
    ASSERT_EQ(again.find(fpiTypeJArrayOfObject, star, ftiAccessREAD), 1) << errors();
    EXPECT_EQ(again->versionNumber(), 1);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(JavaSchema, LayoutsInAProcessThatLoadsTheSchema) { runInNewProcess("JavaLayouts"); }

// One process writes an object of each class, the next reads them back.
TEST_F(JavaSchema, EachClassIsWrittenAndReadBackByAnotherProcess) {
    runInNewProcess("JavaObjectsWritten");
    runInNewProcess("JavaObjectsReadBack");
}

TEST_F(InitialisedSchema, ASchemaWithoutTheJavaClassesIsLoadedWithoutAWord) {
    ASSERT_NO_FATAL_FAILURE(commit());
    releaseObjects();
    const fvtest::ChildResult child = schematest::runNewProcess("SchemaWithoutJavaClasses",
                                                                bootFile);
    EXPECT_EQ(child.exitStatus, 0) << child.out << child.err;
    EXPECT_THAT(child.out, ::testing::HasSubstr("[       OK ] InNewProcess.")) << child.out;
}

// ---- In the new process -------------------------------------------------------------------------

// Little-endian stored words.
template <class T> void put(std::vector<uint8_t> &bytes, size_t at, T value) {
    if (bytes.size() < at + sizeof value) bytes.resize(at + sizeof value);
    memcpy(&bytes[at], &value, sizeof value);
}

// The image of an object: its type word, an association-array word of 0
// (no associations), then the members.
std::vector<uint8_t> image(uint32_t type, size_t size) {
    std::vector<uint8_t> bytes(size, 0);
    put<uint32_t>(bytes, 0, type);
    return bytes;
}

// A stored array: its 32-bit count, then the elements from byte 4, or
// from byte 8 when they are 8 bytes wide.
template <class E> std::vector<uint8_t> storedArray(const std::vector<E> &elements) {
    const size_t first = sizeof(E) == 8 ? 8 : 4;
    std::vector<uint8_t> bytes(first, 0);
    put<uint32_t>(bytes, 0, uint32_t(elements.size()));
    for (size_t i = 0; i < elements.size(); ++i) put<E>(bytes, first + i * sizeof(E), elements[i]);
    return bytes;
}

// A stored object identifier: database, container, page, slot.
struct StoredId {
    uint16_t db, oc, page, slot;
};
static_assert(sizeof(StoredId) == 8, "StoredId");
StoredId stored(const fvId &id) { return StoredId{id.db, id.oc, id.page, id.slot}; }


class InNewProcess : public NewProcess {
protected:
    void boot(uint8_t mode) {
        signalled().clear();
        fomNoLock();
        int32_t id = 0;
        ASSERT_EQ(fomBeginTran(&id, 0, 0), fomSuccess) << errors();
        uint32_t fd = 0;
        ASSERT_EQ(fomGetFDID(nullptr, bootFile.c_str(), &fd, mode, nullptr), fomSuccess)
            << errors();
    }

    // The identifiers the writing process made, in a file beside the boot
    // file.
    std::string idsFile() const { return bootFile.substr(0, bootFile.rfind('/')) + "/java-ids"; }
    void writeIds(const std::map<std::string, fvId> &ids) {
        FILE *f = fopen(idsFile().c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (const auto &i : ids)
            fprintf(f, "%s %u %u %u %u\n", i.first.c_str(), i.second.db, i.second.oc, i.second.page,
                    i.second.slot);
        fclose(f);
    }
    fvId idValue(const char *key) const {
        FILE *f = fopen(idsFile().c_str(), "r");
        EXPECT_NE(f, nullptr);
        char name[64];
        unsigned db, oc, page, slot;
        fvId id{};
        while (f != nullptr && fscanf(f, "%63s %u %u %u %u", name, &db, &oc, &page, &slot) == 5)
            if (strcmp(name, key) == 0)
                id = fvId{uint16_t(db), uint16_t(oc), uint16_t(page), uint16_t(slot)};
        if (f != nullptr) fclose(f);
        EXPECT_FALSE(id.isNull()) << key;
        return id;
    }

    // The stored bytes of the object's slot, read from its page in the
    // buffer after the object was opened for read and closed again (which
    // puts the place's first bytes back).
    std::vector<uint8_t> storedBytes(const fvId &id) {
        {
            const fpiHandle<fvObj> h(id);
            EXPECT_EQ(h.open(fvcRead), 1) << errors();
        }
        xfsmOc *oc = fsmContTableFind(id.db, id.oc);
        EXPECT_NE(oc, nullptr);
        if (oc == nullptr) return {};
        fsmBC *buffer = fsmBufferLookup(id.page, oc, fsmLookupSmall, ws);
        EXPECT_NE(buffer, nullptr);
        if (buffer == nullptr) return {};
        EXPECT_EQ(buffer->pgp[0], 23);  // the writer's machine type
        const fsmSlot *slot = fsmSlotOf(buffer->pgp, pageSize, id.slot);
        return std::vector<uint8_t>(buffer->pgp + slot->offset,
                                    buffer->pgp + slot->offset + slot->length);
    }

    // The stored bytes of the array whose {page, slot} word lies at `at` in
    // the owner's image (same database and container); empty for {0, 0}.
    std::vector<uint8_t> storedArrayAt(const fvId &owner, const std::vector<uint8_t> &ownerBytes,
                                       size_t at) {
        uint16_t page = 0, slot = 0;
        memcpy(&page, &ownerBytes[at], 2);
        memcpy(&slot, &ownerBytes[at + 2], 2);
        if (page == 0 && slot == 0) return {};
        xfsmOc *oc = fsmContTableFind(owner.db, owner.oc);
        fsmBC *buffer = oc != nullptr ? fsmBufferLookup(page, oc, fsmLookupSmall, ws) : nullptr;
        EXPECT_NE(buffer, nullptr) << page << "/" << slot;
        if (buffer == nullptr) return {};
        const fsmSlot *entry = fsmSlotOf(buffer->pgp, pageSize, slot);
        return std::vector<uint8_t>(buffer->pgp + entry->offset,
                                    buffer->pgp + entry->offset + entry->length);
    }
};

FVTEST_CHILD_F(InNewProcess, SchemaWithoutJavaClasses, schematest::kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot(fomDBModeRead));
    ASSERT_EQ(ftmSchemaLoadStatus, ftmOK);
    for (const fpiUnitClass &unit : javaClasses()) EXPECT_EQ(ftmFindEntry(unit.typeN), nullptr);
    EXPECT_EQ(ftmPendingInitError(), nullptr);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
}

// The offset of a member in memory, from a prototype of its class.
template <class T, class B, class M> size_t at(M B::*member) {
    const T prototype(fvcInternalObj);
    return size_t(reinterpret_cast<const char *>(&(prototype.*member)) -
                  reinterpret_cast<const char *>(&prototype));
}

// The stored image of each class (machine type 23) and the layout in
// memory, which must be the compiler's.
FVTEST_CHILD_F(InNewProcess, JavaLayouts, schematest::kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot(fomDBModeRead));
    const struct {
        uint32_t type;
        uint32_t storedSize;
        size_t localSize;
        // Stored offset of each own member, and the member's offset in memory.
        std::vector<std::pair<uint32_t, size_t>> members;
    } cases[] = {
        {9123, 12, sizeof(fvjString), {{8, at<fvjString>(&fvjString::stringValue)}}},
        {9108, 16, sizeof(fvjDate), {{8, at<fvjDate>(&fvjDate::millis)}}},
        {9109, 16, sizeof(fvjTime), {{8, at<fvjTime>(&fvjTime::millis)}}},
        {9110,
         20,
         sizeof(fvjTimestamp),
         {{8, at<fvjTimestamp>(&fvjTimestamp::millis)},
          {16, at<fvjTimestamp>(&fvjTimestamp::nanos)}}},
        {9122, 12, sizeof(fvjArray), {{8, at<fvjArray>(&fvjArray::dimensionsArray)}}},
        {9117,
         16,
         sizeof(fvjArrayOfInt8),
         {{8, at<fvjArrayOfInt8>(&fvjArrayOfInt8::dimensionsArray)},
          {12, at<fvjArrayOfInt8>(&fvjArrayOfInt8::int8Array)}}},
        {9116,
         16,
         sizeof(fvjArrayOfInt16),
         {{12, at<fvjArrayOfInt16>(&fvjArrayOfInt16::int16Array)}}},
        {9115,
         16,
         sizeof(fvjArrayOfInt32),
         {{12, at<fvjArrayOfInt32>(&fvjArrayOfInt32::int32Array)}}},
        {9114,
         16,
         sizeof(fvjArrayOfInt64),
         {{12, at<fvjArrayOfInt64>(&fvjArrayOfInt64::int64Array)}}},
        {9119,
         16,
         sizeof(fvjArrayOfCharacter),
         {{12, at<fvjArrayOfCharacter>(&fvjArrayOfCharacter::characterArray)}}},
        {9118,
         16,
         sizeof(fvjArrayOfBoolean),
         {{12, at<fvjArrayOfBoolean>(&fvjArrayOfBoolean::booleanArray)}}},
        {9120,
         16,
         sizeof(fvjArrayOfFloat),
         {{12, at<fvjArrayOfFloat>(&fvjArrayOfFloat::floatArray)}}},
        {9121,
         16,
         sizeof(fvjArrayOfDouble),
         {{12, at<fvjArrayOfDouble>(&fvjArrayOfDouble::doubleArray)}}},
        {9113,
         16,
         sizeof(fvjArrayOfObject),
         {{12, at<fvjArrayOfObject>(&fvjArrayOfObject::objectArray)}}},
        // The SQL values: 16-bit numbers, the null-flag forms after a flag
        // byte and a byte of padding; the same in memory.
        {9070, 6, 6, {{0, 0}, {2, 2}, {4, 4}}},
        {9071, 8, 8, {{0, 0}, {2, 2}, {4, 4}, {6, 6}}},
        {9072, 14, 14, {{0, 0}, {2, 2}, {4, 4}, {6, 6}, {8, 8}, {10, 10}, {12, 12}}},
        {9085, 8, 8, {{0, 0}, {2, 2}, {4, 4}, {6, 6}}},
        {9086, 10, 10, {{0, 0}, {2, 2}, {4, 4}, {6, 6}, {8, 8}}},
        {9087, 16, 16, {{0, 0}, {2, 2}, {4, 4}, {6, 6}, {8, 8}, {10, 10}, {12, 12}, {14, 14}}},
    };
    // The figures the compiler gives on this build, as the design fixes them.
    EXPECT_EQ(sizeof(fvjTimestamp), 32u);
    EXPECT_EQ(at<fvjTimestamp>(&fvjTimestamp::millis), 16u);
    EXPECT_EQ(at<fvjTimestamp>(&fvjTimestamp::nanos), 24u);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_NE(ftmFindEntry(c.type), nullptr);
        uint32_t size = 0, align = 0;
        ASSERT_EQ(ftmStructSizeAndAlign(c.type, ftmLocalMachType, &size, &align), 1);
        EXPECT_EQ(size, c.localSize);
        ASSERT_EQ(ftmStructSizeAndAlign(c.type, fsmLocalMachType, &size, &align), 1);
        EXPECT_EQ(size, c.storedSize);
        EXPECT_EQ(ftmFindEntry(c.type)->shape.size, c.storedSize);
        for (const auto &m : c.members) {
            uint32_t stored = 0;
            EXPECT_EQ(ftmStoredOffset(c.type, uint32_t(m.second), fsmLocalMachType, &stored), ftmOK)
                << m.second;
            EXPECT_EQ(stored, m.first) << m.second;
        }
    }
    // The virtual tables recorded are the classes' own.
    EXPECT_EQ(ftmFindEntry(9123)->shape.vtable, vtableOf<fvjString>());
    EXPECT_EQ(ftmFindEntry(9110)->shape.vtable, vtableOf<fvjTimestamp>());
    EXPECT_EQ(ftmFindEntry(9122)->shape.vtable, vtableOf<fvjArray>());
    EXPECT_EQ(ftmFindEntry(9113)->shape.vtable, vtableOf<fvjArrayOfObject>());
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
}

FVTEST_CHILD_F(InNewProcess, JavaObjectsWritten, schematest::kBootEnv) {
    ASSERT_NO_FATAL_FAILURE(boot(fomDBModeUpdate));
    fpiHandle<fvDBObj> database;
    database.setNumber(1);
    // One object of each class, near each other in the system database.
    fvjTimestamp *stamp = new (database) fvjTimestamp(-1, 1500000000);
    ASSERT_TRUE(fpiIsStorePers(stamp)) << errors();
    fpiHandle<fvjTimestamp> hStamp(stamp);
    fpiHandle<fvjDate> hDate(new (hStamp) fvjDate(-86400000LL));
    fpiHandle<fvjTime> hTime(new (hStamp, "any name") fvjTime(3723004));
    fvjString *string = new (hStamp) fvjString;
    fpiHandle<fvjString> hString(string);
    ASSERT_EQ(string->getStringValue().resize(4), 1) << errors();
    memcpy(string->getStringValue().head(), "h\xc3\xa9!", 4);  // modified UTF-8 and no NUL yet
    ASSERT_EQ(string->getStringValue().extend('\0'), 1);
    fpiHandle<fvjArray> hArray(new (hStamp) fvjArray);

    fvjArrayOfInt32 *matrix = new (hStamp) fvjArrayOfInt32(6);
    ASSERT_TRUE(fpiIsStorePers(matrix)) << errors();
    EXPECT_EQ(matrix->getDimensionsArray().size(), 0u);  // not touched by the constructor
    fpiHandle<fvjArrayOfInt32> hMatrix(matrix);
    for (int i = 0; i < 6; ++i) matrix->int32Array[unsigned(i)] = (i - 3) * 100000;
    ASSERT_EQ(matrix->getDimensionsArray().resize(2), 1);
    matrix->dimensionsArray[0] = 2;
    matrix->dimensionsArray[1] = 3;

    fvjArrayOfInt8 *bytes = new (hStamp) fvjArrayOfInt8(3);
    fpiHandle<fvjArrayOfInt8> hBytes(bytes);
    bytes->int8Array[0] = -128;
    bytes->int8Array[2] = 127;
    fvjArrayOfInt16 *shorts = new (hStamp) fvjArrayOfInt16(2);
    fpiHandle<fvjArrayOfInt16> hShorts(shorts);
    shorts->int16Array[1] = -2;
    fvjArrayOfInt64 *longs = new (hStamp) fvjArrayOfInt64(2);
    fpiHandle<fvjArrayOfInt64> hLongs(longs);
    longs->int64Array[0] = INT64_MIN;
    longs->int64Array[1] = 0x0102030405060708LL;
    fvjArrayOfCharacter *chars = new (hStamp) fvjArrayOfCharacter(2);
    fpiHandle<fvjArrayOfCharacter> hChars(chars);
    chars->characterArray[0] = 0xFFFF;
    chars->characterArray[1] = 'J';
    fvjArrayOfBoolean *flags = new (hStamp) fvjArrayOfBoolean(3);
    fpiHandle<fvjArrayOfBoolean> hFlags(flags);
    flags->booleanArray[1] = 1;
    fvjArrayOfFloat *floats = new (hStamp) fvjArrayOfFloat(1);
    fpiHandle<fvjArrayOfFloat> hFloats(floats);
    floats->floatArray[0] = -0.5f;
    // Without a size and with 0: an empty element array, nothing stored.
    fpiHandle<fvjArrayOfDouble> hNoDoubles(new (hStamp) fvjArrayOfDouble);
    fvjArrayOfDouble *doubles = new (hStamp) fvjArrayOfDouble(0);
    fpiHandle<fvjArrayOfDouble> hDoubles(doubles);
    EXPECT_EQ(doubles->getDoubleArray().size(), 0u);
    EXPECT_EQ(hNoDoubles->getDoubleArray().size(), 0u);
    EXPECT_EQ(hNoDoubles->getDimensionsArray().size(), 0u);
    ASSERT_EQ(doubles->getDoubleArray().extend(2.25), 1);
    fvjArrayOfObject *refs = new (hStamp.id()) fvjArrayOfObject(3);
    ASSERT_TRUE(fpiIsStorePers(refs)) << errors();
    fpiHandle<fvjArrayOfObject> hRefs(refs);
    refs->objectArray[0] = hString;
    refs->objectArray[2] = hStamp;
    // Two more, named in the database's scope for the typed look-ups by
    // name (a name gives its object an association array).
    fpiHandle<fvjString> hNamedString(new (hStamp) fvjString);
    fpiHandle<fvjArrayOfInt32> hNamedArray(new (hStamp) fvjArrayOfInt32(6));
    ASSERT_EQ(hNamedString.nameObj(database, "greeting"), 1) << errors();
    ASSERT_EQ(hNamedArray.nameObj(database, "matrix"), 1) << errors();
    EXPECT_THAT(numbers(), IsEmpty()) << errors();

    const std::map<std::string, fvId> ids = {
        {"stamp", hStamp.id()},
        {"date", hDate.id()},
        {"time", hTime.id()},
        {"string", hString.id()},
        {"array", hArray.id()},
        {"matrix", hMatrix.id()},
        {"bytes", hBytes.id()},
        {"shorts", hShorts.id()},
        {"longs", hLongs.id()},
        {"chars", hChars.id()},
        {"flags", hFlags.id()},
        {"floats", hFloats.id()},
        {"nodoubles", hNoDoubles.id()},
        {"doubles", hDoubles.id()},
        {"refs", hRefs.id()},
        {"namedString", hNamedString.id()},
        {"namedArray", hNamedArray.id()},
    };
    for (fvHandleBase *h :
         std::vector<fvHandleBase *>{&hStamp, &hDate, &hTime, &hString, &hArray, &hMatrix, &hBytes,
                                     &hShorts, &hLongs, &hChars, &hFlags, &hFloats, &hNoDoubles,
                                     &hDoubles, &hRefs, &hNamedString, &hNamedArray})
        static_cast<fpiHandle<fvObj> *>(h)->nullify();
    ASSERT_NO_FATAL_FAILURE(writeIds(ids));
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
}

FVTEST_CHILD_F(InNewProcess, JavaObjectsReadBack, schematest::kBootEnv) {
    EXPECT_EQ(fpiJavaUnitInitializer(), ftmOK);
    ASSERT_NO_FATAL_FAILURE(boot(fomDBModeRead));
    ASSERT_EQ(ftmSchemaLoadStatus, ftmOK);
    EXPECT_EQ(ftmPendingInitError(), nullptr);
    // The load ran the queued registration.
    EXPECT_EQ(ftmFindEntry(9123)->shape.vtable, vtableOf<fvjString>());
    EXPECT_EQ(ftmFindEntry(9108)->shape.vtable, vtableOf<fvjDate>());
    EXPECT_EQ(ftmFindEntry(9119)->shape.vtable, vtableOf<fvjArrayOfCharacter>());
    EXPECT_EQ(ftmFindEntry(9113)->shape.vtable, vtableOf<fvjArrayOfObject>());

    const fvId stampId = idValue("stamp"), stringId = idValue("string");

    // Virtual calls through the activated objects, and their values.
    const struct {
        const char *key;
        unsigned type;
        const char *name;
    } classes[] = {
        {"stamp", 9110, "fvjTimestamp"},
        {"date", 9108, "fvjDate"},
        {"time", 9109, "fvjTime"},
        {"string", 9123, "fvjString"},
        {"array", 9122, "fvjArray"},
        {"matrix", 9115, "fvjArrayOfInt32"},
        {"bytes", 9117, "fvjArrayOfInt8"},
        {"shorts", 9116, "fvjArrayOfInt16"},
        {"longs", 9114, "fvjArrayOfInt64"},
        {"chars", 9119, "fvjArrayOfCharacter"},
        {"flags", 9118, "fvjArrayOfBoolean"},
        {"floats", 9120, "fvjArrayOfFloat"},
        {"nodoubles", 9121, "fvjArrayOfDouble"},
        {"doubles", 9121, "fvjArrayOfDouble"},
        {"refs", 9113, "fvjArrayOfObject"},
    };
    for (const auto &c : classes) {
        SCOPED_TRACE(c.key);
        fpiHandle<fvObj> h(idValue(c.key));
        ASSERT_EQ(h.open(fvcRead), 1) << errors();
        const fvObj *o = *h;
        EXPECT_EQ(o->fvGetTypeN(), c.type);
        EXPECT_STREQ(o->fvGetTypeName(), c.name);
        EXPECT_TRUE(o->fvIsKindOf(1001));
        EXPECT_FALSE(o->fvIsKindOf(1000));
        EXPECT_EQ(o->fvIsKindOf(9122) != 0,
                  c.type <= 9122 && c.type != 9108 && c.type != 9109 && c.type != 9110);
    }
    {
        const fpiHandle<fvjTimestamp> t(stampId);
        ASSERT_EQ(t.open(fvcRead), 1);
        EXPECT_EQ(t->getMillis(), -1);
        EXPECT_EQ(t->getNanos(), 1500000000);
        const fpiHandle<fvjDate> d(idValue("date"));
        ASSERT_EQ(d.open(fvcRead), 1);
        EXPECT_EQ(d->getMillis(), -86400000LL);
        const fpiHandle<fvjString> s(stringId);
        ASSERT_EQ(s.open(fvcRead), 1);
        EXPECT_STREQ(s->getStringValue().head(), "h\xc3\xa9!");
        const fpiHandle<fvjArrayOfInt32> m(idValue("matrix"));
        ASSERT_EQ(m.open(fvcRead), 1);
        ASSERT_EQ(m->getInt32Array().size(), 6u);
        EXPECT_EQ(m->getInt32Array()[0], -300000);
        EXPECT_EQ(m->getDimensionsArray().size(), 2u);
        const fpiHandle<fvjArrayOfObject> r(idValue("refs"));
        ASSERT_EQ(r.open(fvcRead), 1);
        ASSERT_EQ(r->getObjectArray().size(), 3u);
        EXPECT_TRUE(fpiSameId(r->getObjectArray()[0].id, stringId));
        EXPECT_TRUE(r->getObjectArray()[1].id.isNull());
        EXPECT_TRUE(fpiSameId(r->getObjectArray()[2].id, stampId));
        // The interface's class test by type number goes through the
        // registered virtual table.
        EXPECT_TRUE(fpiIsKindOf_2(9113, 9122));
        EXPECT_FALSE(fpiIsKindOf_2(9110, 9122));
        EXPECT_TRUE(fpiIsKindOf_2(9123, 1001));
    }

    // Look-ups by name with the class's number: found for an object of the
    // class (or derived), refused for another class, null when not found.
    {
        fpiHandle<fvDBObj> database;
        database.setNumber(1);
        fpiRef<fvjString> greeting;
        EXPECT_EQ(greeting.lookupObj(database, "greeting", fvcRead), 1) << errors();
        EXPECT_TRUE(fpiSameId(greeting.id, idValue("namedString")));
        fpiRef<fvjString> missing;
        EXPECT_EQ(missing.lookupObj(database, "no such name", fvcRead), 0);
        EXPECT_TRUE(missing.id.isNull());
        fpiHandle<fvjArrayOfInt32> matrix;
        EXPECT_EQ(matrix.lookupObj(database, "matrix", fvcRead), 1) << errors();
        EXPECT_EQ(matrix->getInt32Array().size(), 6u);
        fpiHandle<fvjArray> asArray;
        EXPECT_EQ(asArray.lookupObj(database, "matrix", fvcRead), 1) << errors();
        fpiHandle<fvjArrayOfInt32> notAnArray;
        EXPECT_EQ(notAnArray.lookupObj(database, "greeting", fvcRead), 0);
        signalled().clear();
    }

    // The stored images, byte for byte.
    std::vector<uint8_t> stamp = image(9110, 20);
    put<int64_t>(stamp, 8, -1);
    put<int32_t>(stamp, 16, 1500000000);
    EXPECT_THAT(storedBytes(stampId), ElementsAreArray(stamp));
    std::vector<uint8_t> date = image(9108, 16);
    put<int64_t>(date, 8, -86400000LL);
    EXPECT_THAT(storedBytes(idValue("date")), ElementsAreArray(date));
    std::vector<uint8_t> time = image(9109, 16);
    put<int64_t>(time, 8, 3723004);
    EXPECT_THAT(storedBytes(idValue("time")), ElementsAreArray(time));
    EXPECT_THAT(storedBytes(idValue("array")), ElementsAreArray(image(9122, 12)));
    EXPECT_THAT(storedBytes(idValue("nodoubles")), ElementsAreArray(image(9121, 16)));

    // Objects with arrays: the words before them, and each array's bytes.
    const struct {
        const char *key;
        unsigned type;
        size_t size;
        std::vector<uint8_t> elements;    // at the last word
        std::vector<uint8_t> dimensions;  // at 8, for the typed arrays
    } withArrays[] = {
        {"string", 9123, 12, storedArray<char>({'h', '\xc3', '\xa9', '!', '\0'}), {}},
        {"matrix", 9115, 16, storedArray<int32_t>({-300000, -200000, -100000, 0, 100000, 200000}),
         storedArray<int32_t>({2, 3})},
        {"bytes", 9117, 16, storedArray<int8_t>({-128, 0, 127}), {}},
        {"shorts", 9116, 16, storedArray<int16_t>({0, -2}), {}},
        {"longs", 9114, 16, storedArray<int64_t>({INT64_MIN, 0x0102030405060708LL}), {}},
        {"chars", 9119, 16, storedArray<uint16_t>({0xFFFF, 'J'}), {}},
        {"flags", 9118, 16, storedArray<uint8_t>({0, 1, 0}), {}},
        {"floats", 9120, 16, storedArray<float>({-0.5f}), {}},
        {"doubles", 9121, 16, storedArray<double>({2.25}), {}},
        {"refs", 9113, 16, storedArray<StoredId>({stored(stringId), {}, stored(stampId)}), {}},
    };
    for (const auto &c : withArrays) {
        SCOPED_TRACE(c.key);
        const fvId id = idValue(c.key);
        const std::vector<uint8_t> stored = storedBytes(id);
        ASSERT_EQ(stored.size(), c.size);
        EXPECT_THAT(std::vector<uint8_t>(stored.begin(), stored.begin() + 8),
                    ElementsAreArray(std::vector<uint8_t>(image(c.type, 8))));
        const size_t elementsAt = c.size - 4;
        std::vector<uint8_t> elements = storedArrayAt(id, stored, elementsAt);
        EXPECT_THAT(elements, ElementsAreArray(c.elements));
        if (c.size == 16) {
            EXPECT_THAT(storedArrayAt(id, stored, 8), ElementsAreArray(c.dimensions));
        }
    }

    // The registration ran once: run the queue again and nothing is recorded.
    ftmFindEntry(9123)->shape.vtable = nullptr;
    ASSERT_EQ(ftmInitVTables(), ftmOK);
    EXPECT_EQ(ftmFindEntry(9123)->shape.vtable, nullptr);
    fpiJavaInitVTables();
    EXPECT_EQ(ftmFindEntry(9123)->shape.vtable, vtableOf<fvjString>());
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
    ASSERT_EQ(fomCommitTran(0, 0), fomSuccess) << errors();
}

}  // namespace
