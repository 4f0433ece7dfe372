// The type manager's tables: lookups and their caches, names and entry ids,
// schema records, associations and their words, virtual-table capture,
// kind-of queries, member paths, conversion functions and the critical
// section.
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "ftm_fixture.h"
#include "ftm_mirrors.h"

namespace {

using Tables = TypeManager;

// Two shapes of one class, the second the newer, linked through link (which
// outlives the test's entries) as the load links them; the first is no
// longer the latest.
void linkVersions(ftmEntry *older, ftmEntry *newer, ftmClassChange &link) {
    // Both entries point at the same link record, so the older shape reaches the newer through
    // link.newer and the newer reaches the older through link.older. The newer entry's latest is
    // left alone because ftmNewEntry already sets it to 1.
    link.newer = newer;
    link.older = older;
    older->classChange = &link;
    older->latest = 0;
    newer->classChange = &link;
    set_multiple_shapes();
}

TEST_F(Tables, LookupsByNumberAndTheirCaches) {
    ftmEntry *obj = ftmFindEntry(1001);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(ftmFindEntry(1001), obj);
    EXPECT_EQ(ftmFindShape(1001), obj);
    EXPECT_EQ(ftmFindEntry(2104)->typeN, 2104u);
    EXPECT_EQ(ftmFindEntry(4242), nullptr);
    // The cast turns -1001 into 4294966295, which has to miss like any other unknown number.
    EXPECT_EQ(ftmFindEntry(static_cast<uint32_t>(-1001)), nullptr);
    EXPECT_STREQ(ftmGetTypeName(4242), "<UNKNOWN TYPE>");
    // Clearing the cache drops no entries: the same pointer comes back from the tables behind it.
    ftmClearLookupCache();
    EXPECT_EQ(ftmFindEntry(1001), obj);
    // A new entry is found at once; a fresh entry is in no schema yet.
    ftmEntry *fresh = ftmNewEntry(1700001);
    ASSERT_NE(fresh, nullptr);
    // Asking for a number that already has an entry returns that entry instead of making a second
    // one.
    EXPECT_EQ(ftmNewEntry(1700001), fresh);
    EXPECT_EQ(ftmFindEntry(1700001), fresh);
    EXPECT_STREQ(fresh->id.name, "<No name given>");
    EXPECT_EQ(fresh->latest, 1);
    EXPECT_EQ(fresh->id.version, 1);
    // Flags start at 0, so the tests below that look up a new class by name set ftmFlagHasName
    // themselves.
    EXPECT_EQ(fresh->flags, 0u);
    EXPECT_EQ(fresh->shape.cppDesc.kind, fomHandleClosed);
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Tables, LookupsTakeNoLock) {
    // This thread keeps the critical section for the whole run of the worker, so a lookup that
    // took it would not come back while the wait lasts.
    ftmCritSectionRecursiveBegin();
    auto lookups = std::async(std::launch::async, [] {
        int found = 0;
        for (int i = 0; i < 1000; ++i) {
            // The numbers alternate between odd and even rounds, so that successive calls ask for
            // different keys.
            found += ftmFindEntry(i % 2 ? 1001 : 2104) != nullptr;
            found += ftmFindShape(i % 2 ? 10 : 14) != nullptr;
            found += ftmFindAssocShape(i % 2 ? 0x240003E8 : 0x180003E8) != nullptr;
        }
        return found;
    });
    ASSERT_EQ(lookups.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // 1000 rounds of three lookups, each adding 1 for a non-null answer, make 3000.
    EXPECT_EQ(lookups.get(), 3000);
    ftmCritSectionRecursiveEnd();
}

TEST_F(Tables, UserClassWithoutVirtualTableIsAWarningWhenAsked) {
    // The new entry gets a name but no captured virtual table, which is the state the check looks
    // for.
    ftmEntry *user = ftmNewEntry(1700002);
    user->id.name = "Part";
    EXPECT_EQ(ftmFindShape(1700002), user);
    EXPECT_TRUE(signalled().empty());
    ftmCheckVTablePointer(1);
    // The lookup above left this shape in the cache, and a cached answer is not checked, so
    // without clearing it the next lookup would give no warning.
    ftmClearLookupCache();
    EXPECT_EQ(ftmFindShape(1700002), user);
    EXPECT_EQ(ftmFindShape(1700002), user);             // from the cache: no second warning
    EXPECT_EQ(ftmFindShape(1001), ftmFindEntry(1001));  // kernel class: never
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].level, fvErrorLevelWarning);
    EXPECT_EQ(signalled()[0].text, "No VTable pointer for class 'Part'");
    // Switched off again so that the setting does not outlast this test.
    ftmCheckVTablePointer(0);
}

TEST_F(Tables, ClassParse) {
    // A missing schema comes back as "*" and a missing version as 0. With several slashes the
    // schema ends at the first and the name starts after the last, so "a/b/c" gives "a" and "c".
    // Versions follow C notation, so 0x10 is 16 and 010 is 8; -16000 is accepted while 16001 is
    // refused, as are an empty number and trailing characters.
    const struct {
        const char *text;
        int ok;
        const char *schema, *name;
        int version;
    } cases[] = {
        {"Shop/Part%3", 1, "Shop", "Part", 3},
        {"Part", 1, "*", "Part", 0},
        {"/Part", 1, "*", "Part", 0},
        {"a/b/c", 1, "a", "c", 0},
        {"Shop/Part%0x10", 1, "Shop", "Part", 16},
        {"Part%010", 1, "*", "Part", 8},
        {"Part%-16000", 1, "*", "Part", -16000},
        {"Shop/", 0, nullptr, nullptr, 0},
        {"Shop/Part%20000", 0, nullptr, nullptr, 0},
        {"Part%16001", 0, nullptr, nullptr, 0},
        {"Part%", 0, nullptr, nullptr, 0},
        {"Part%3x", 0, nullptr, nullptr, 0},
        {"", 0, nullptr, nullptr, 0},
    };
    for (const auto &c : cases) {
        char schema[256] = "untouched", name[256] = "untouched";
        // No case has version -99, so finding it afterwards shows that a refused text left the
        // caller's version alone.
        int version = -99;
        EXPECT_EQ(ftmClassParse(c.text, schema, name, &version), c.ok) << c.text;
        if (c.ok) {
            EXPECT_STREQ(schema, c.schema) << c.text;
            EXPECT_STREQ(name, c.name) << c.text;
            EXPECT_EQ(version, c.version) << c.text;
        } else {
            EXPECT_EQ(version, -99) << c.text;
        }
    }
}

// Each output holds 255 characters and the terminating null. The last case is refused although its
// parts would fit one by one: "S" is 1 character and the name 255, but with the slash they make
// 257 before the version.
TEST_F(Tables, ClassParseRefusesPartsBeyondTheOutputs) {
    char schema[256], name[256];
    int version = 0;
    const std::string longest(255, 'c');
    EXPECT_EQ(ftmClassParse(longest.c_str(), schema, name, &version), 1);
    EXPECT_EQ(std::string(name), longest);
    const std::string tooLong(256, 'c');
    EXPECT_EQ(ftmClassParse(tooLong.c_str(), schema, name, &version), 0);
    EXPECT_EQ(ftmClassParse((std::string(256, 's') + "/Part").c_str(), schema, name, &version), 0);
    // More than 256 characters before the version are refused, not cut.
    EXPECT_EQ(ftmClassParse((std::string("S/") + std::string(255, 'c') + "%3").c_str(), schema,
                            name, &version),
              0);
}

TEST_F(Tables, NamesAndEntryIds) {
    // Before the schema "*" is known no class name resolves, and nothing is
    // signalled.
    EXPECT_EQ(ftmFindEntryByName("fvObj"), nullptr);
    EXPECT_EQ(ftmFindEntryByName("Unknown/fvObj"), nullptr);
    EXPECT_EQ(ftmGetTypeNumber("fvObj"), 0u);
    EXPECT_TRUE(signalled().empty());

    // Names without a schema are looked up in "*", so this record is what lets the built-in
    // classes resolve from here on.
    ASSERT_NE(ftmNewSchemaEntry(0, "*"), nullptr);
    EXPECT_EQ(ftmFindEntryByName("fvObj"), ftmFindEntry(1001));
    EXPECT_EQ(ftmFindShapeByName("*/fvObj%1"), ftmFindEntry(1001));
    EXPECT_EQ(ftmFindEntryByName("fvObj%2"), nullptr);
    // This text fails in ftmClassParse already, since it has no class name; the lookup answers
    // null just as it does for an unknown class.
    EXPECT_EQ(ftmFindEntryByName("Shop/"), nullptr);
    EXPECT_EQ(ftmGetTypeNumber("fomRoot2"), 10u);
    EXPECT_STREQ(ftmEntryFullName(ftmFindEntry(1001)), "*/fvObj%1");
    EXPECT_STREQ(ftmEntryFullName(nullptr), "<<INVALID ftmEntry or entryId.name>>");

    // A stored class with the id of a hard-wired entry is the one found.
    ftmEntry *stored = ftmNewEntry(1700003);
    // Setting the name is enough to collide with the built-in fvObj, because a new entry already
    // has version 1.
    stored->id.name = "fvObj";
    stored->flags |= ftmFlagHasName;
    EXPECT_EQ(ftmFindEntryByName("fvObj"), stored);
    // A second stored one does not take the id from the first.
    ftmEntry *later = ftmNewEntry(1700004);
    later->id.name = "fvObj";
    later->flags |= ftmFlagHasName;
    EXPECT_EQ(ftmFindEntryByName("fvObj"), stored);

    ASSERT_NE(ftmNewSchemaEntry(17, "Shop"), nullptr);
    // The schema number sits in the upper 16 bits of the type number: (17 << 16) | 3 is 1114115,
    // the class numbered 3 in schema 17.
    ftmEntry *part = ftmNewEntry((17u << 16) | 3);
    part->id = {17, 2, "Part"};
    part->flags |= ftmFlagHasName;
    EXPECT_EQ(ftmFindEntryByName("Shop/Part%2"), part);
    // Version 2 is the one Part entered here, and a name without a version does not fall back on
    // it.
    EXPECT_EQ(ftmFindEntryByName("Shop/Part"), nullptr);
    EXPECT_STREQ(ftmEntryFullName(part), "Shop/Part%2");
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Tables, SchemaRecords) {
    ftmSchemaEntry *shop = ftmNewSchemaEntry(16, "Shop");
    ASSERT_NE(shop, nullptr);
    // Repeating a number with the same name is no error and gives the existing record.
    EXPECT_EQ(ftmNewSchemaEntry(16, "Shop"), shop);
    EXPECT_EQ(ftmFindSchemaByNumber(16), shop);
    EXPECT_EQ(ftmFindSchemaByName("Shop"), shop);
    EXPECT_EQ(ftmSchemaNumberByName("Shop"), 16);
    EXPECT_STREQ(ftmSchemaNameByNumber(16), "Shop");
    // An unknown name answers -1 rather than 0, because 0 is a real schema number, that of "*".
    EXPECT_EQ(ftmSchemaNumberByName("Store"), -1);
    EXPECT_EQ(ftmSchemaNameByNumber(99), nullptr);
    EXPECT_EQ(ftmFindSchemaByNumber(-1), nullptr);
    EXPECT_TRUE(signalled().empty());

    // The record keeps its own copy of the name.
    char name[] = "Store";
    ftmSchemaEntry *store = ftmNewSchemaEntry(18, name);
    // Changing the caller's buffer after the call would show through in store->name if the record
    // had kept the pointer.
    name[0] = 'X';
    EXPECT_STREQ(store->name, "Store");

    // When the number is taken under another name, the caller still gets the existing record, not
    // null, so the signalled error is what tells the conflict apart from an ordinary repeat.
    EXPECT_EQ(ftmNewSchemaEntry(16, "Other"), shop);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].level, fvErrorLevelSystemError);
    EXPECT_EQ(signalled()[0].text,
              "INTERNAL ERROR: ftmSchemaEntry is inconsistent for 'Other' (16)");
}

TEST_F(Tables, AssociationInverses) {
    // The low 26 bits, here 0x3E8, stay as they are, and the inverse exchanges bit 29 with 28 and
    // bit 27 with 26. 0x24 has bits 29 and 26 set, which become 28 and 27, or 0x18. 0x30 has both
    // 29 and 28 set, so the exchange changes nothing.
    EXPECT_EQ(ftmInverseAssocWord(0x240003E8), 0x180003E8u);
    EXPECT_EQ(ftmInverseAssocWord(0x180003E8), 0x240003E8u);
    EXPECT_EQ(ftmInverseAssocWord(0x300007F6), 0x300007F6u);  // its own inverse
    ftmAssocShape *next = ftmFindAssocShape(0x240003E8);
    ftmAssocShape *prev = ftmFindAssocShape(0x180003E8);
    EXPECT_EQ(ftmFindInverseAssoc(0x240003E8), prev);
    EXPECT_EQ(ftmFindInverseOfAssoc(next), prev);
    EXPECT_EQ(prev->inverse, next);  // cached in both ends
    EXPECT_TRUE(signalled().empty());

    // This association has no inverse. The answer is null, and unlike a plain failed lookup it
    // also signals a system error.
    EXPECT_EQ(ftmFindInverseAssoc(0x1C000BB8), nullptr);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].level, fvErrorLevelSystemError);
    EXPECT_EQ(signalled()[0].number, ftmeInverseOfUniAssoc.number);
}

TEST_F(Tables, AssociationKeyIgnoresThePropagationBits) {
    ftmAssocShape *mapElems = ftmFindAssocShape(0xCC0003F1);
    ASSERT_NE(mapElems, nullptr);
    // 0xCC, 0x4C and 0x0C differ in bits 31 and 30 alone, so all three words lead to one shape; a
    // change in the low bits, as in 0x3F2 below, makes a different key.
    EXPECT_EQ(ftmFindAssocShape(0x4C0003F1), mapElems);
    EXPECT_EQ(ftmFindAssocShape(0x0C0003F1), mapElems);
    EXPECT_EQ(ftmFindAssocShape(0xCC0003F2), nullptr);
}

TEST_F(Tables, AssociationEnteredTwiceReplacesTheFirst) {
    ftmAssocShape *first = ftmAddAssocEntry(0x24000FFF);
    EXPECT_EQ(ftmFindAssocShape(0x24000FFF), first);
    // 0x64000FFF differs from 0x24000FFF in bit 30, which is not part of the key, so this counts
    // as a duplicate. The error is signalled, yet the new shape is entered and both words find it
    // afterwards.
    ftmAssocShape *second = ftmAddAssocEntry(0x64000FFF);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].number, ftmeDuplicateAssocEntry.number);
    EXPECT_EQ(ftmFindAssocShape(0x24000FFF), second);
    EXPECT_EQ(ftmFindAssocShape(0x64000FFF), second);
    EXPECT_EQ(second->initSize, 3u);
    EXPECT_EQ(second->copy_mode, ftmAssocDrop);
    EXPECT_EQ(second->version_mode, ftmAssocDrop);
}

TEST_F(Tables, WordsRegisteredBeforeTheLoadAreEncodedAfterIt) {
    int mapElems = 0x4C0003F1;
    int missing = 0x24001234;
    int next = 0x240003E8;
    // Before the load the call returns the word it was given and remembers the address.
    // ftmInitVTables writes through that address later, so the variable has to live until then.
    EXPECT_EQ(ftmRegisterAssoc(&mapElems, mapElems), 0x4C0003F1);
    EXPECT_EQ(ftmRegisterAssoc(&missing, missing), 0x24001234);
    EXPECT_EQ(ftmRegisterAssoc(&next, next), 0x240003E8);
    EXPECT_EQ(mapElems, 0x4C0003F1);  // untouched until the load

    // The flag is set by hand in place of a real load, and before ftmInitVTables, so that the run
    // treats the schema as present.
    ftmSchemaLoaded = 1;
    EXPECT_EQ(ftmInitVTables(), ftmOK);
    EXPECT_EQ(static_cast<uint32_t>(mapElems), 0xCC0003F1u);  // the stored word, bits 30, 31 too
    // A word with no matching association becomes 0 without an error being signalled, so 0 is how
    // the owner of the word learns that it is missing.
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(next, 0x240003E8);

    // After the load a word is set at once.
    int later = 0x0C0003F1;
    // The bits passed in for 30 and 31 do not matter: 0x0C0003F1 is looked up by its key and
    // replaced by the stored word 0xCC0003F1.
    EXPECT_EQ(static_cast<uint32_t>(ftmRegisterAssoc(&later, later)), 0xCC0003F1u);
    EXPECT_EQ(static_cast<uint32_t>(later), 0xCC0003F1u);
    int unknown = 0x2400ABCD;
    EXPECT_EQ(ftmRegisterAssoc(&unknown, unknown), 0);
    EXPECT_EQ(unknown, 0);
    EXPECT_TRUE(signalled().empty());
}

// The queue takes plain functions without arguments, so they leave their trace in a variable at
// namespace scope.
std::string initOrder;
void initA() { initOrder += "A"; }
void initB() { initOrder += "B"; }
// Type 123456 has no entry; going through a function lets the queue run this call during
// ftmInitVTables.
void initUnknownType() { ftmStealVtbls(123456, nullptr); }

TEST_F(Tables, VirtualTableQueueRunsLastQueuedFirst) {
    EXPECT_EQ(ftmAddToVTableInitList(initA), ftmOK);
    EXPECT_EQ(ftmAddToVTableInitList(initB), ftmOK);
    // Queueing by itself runs nothing while the schema is not loaded.
    EXPECT_EQ(initOrder, "");
    ftmSchemaLoaded = 1;
    EXPECT_EQ(ftmInitVTables(), ftmOK);
    EXPECT_EQ(initOrder, "BA");
    EXPECT_EQ(ftmInitVTables(), ftmOK);
    EXPECT_EQ(initOrder, "BA");  // each ran once
    // Once the schema is in, a function runs at once.
    EXPECT_EQ(ftmAddToVTableInitList(initA), 0);
    EXPECT_EQ(initOrder, "BAA");
    EXPECT_TRUE(signalled().empty());
}

TEST_F(Tables, StealVtblsOfUnknownTypes) {
    // These three numbers are passed over quietly: they leave no pending error, and the single
    // signal counted further down comes from type 123456.
    ftmStealVtbls(4010, nullptr);
    ftmStealVtbls(9120, nullptr);
    ftmStealVtbls(8508, nullptr);  // the Smalltalk binding's string class
    EXPECT_EQ(ftmPendingInitError(), nullptr);
    EXPECT_EQ(ftmAddToVTableInitList(initUnknownType), ftmOK);
    // The function is queued but has not run yet, so its error cannot be pending.
    EXPECT_EQ(ftmPendingInitError(), nullptr);
    ftmSchemaLoaded = 1;
    EXPECT_EQ(ftmInitVTables(), 0);  // the handler's answer
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].level, fvErrorLevelSystemError);
    EXPECT_EQ(signalled()[0].number, ftmeInitError.number);
    // rfind with position 0 looks for a match at the very start, which makes this a prefix test;
    // the wording after "Perhaps" is left open.
    EXPECT_EQ(signalled()[0].text.rfind("Error in initializing Type Manager: Attempt to initialize "
                                        "non-existent type number 123456. Perhaps",
                                        0),
              0u);
    // The pending error is reported again by every later run.
    EXPECT_EQ(ftmAddToVTableInitList(initA), 0);
    EXPECT_EQ(signalled().size(), 2u);
}

TEST_F(Tables, StealVtblsCapturesWholePointerWords) {
    // ftiBasicPersist: its own pointer at 0 and the embedded descriptor's at 24.
    const mirror::BasicPersist sample{};
    ftmEntry *e = ftmFindEntry(2036);
    ASSERT_EQ(e->shape.swizzle_prog_length, 2u);
    ftmStealVtbls(2036, &sample);
    // A virtual table pointer has no name in C++, so its word is copied out with memcpy, which
    // also avoids reading the object through an unrelated pointer type.
    uintptr_t words[2];
    memcpy(&words[0], &sample, sizeof(uintptr_t));
    memcpy(&words[1], &sample.desc, sizeof(uintptr_t));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e->shape.vtable), words[0]);
    EXPECT_EQ(e->shape.swizzle_prog[0].offset, 0u);
    EXPECT_EQ(e->shape.swizzle_prog[0].address, words[0]);
    // The offset is worked out from the mirror type instead of being written as a number, so it
    // follows the layout the compiler really uses.
    EXPECT_EQ(e->shape.swizzle_prog[1].offset, mirror::at(sample, sample.desc));
    EXPECT_EQ(e->shape.swizzle_prog[1].address, words[1]);
    // If both words were equal, the checks above could not tell whether the two addresses had been
    // captured in the right order.
    EXPECT_NE(words[0], words[1]);
    EXPECT_EQ(ftmPendingInitError(), nullptr);
}

TEST_F(Tables, KindOfAndSameClass) {
    EXPECT_EQ(ftmIsSameClass(2060, 2060), 1);
    EXPECT_EQ(ftmIsSameClass(2060, 2061), 0);
    // The answer covers the whole chain of bases, not just the direct one: 2060 is a kind of 2059
    // and also of 1001 and 1000.
    EXPECT_EQ(ftmIsKindOf(2060, 2059), 1);
    EXPECT_EQ(ftmIsKindOf(2060, 1001), 1);
    EXPECT_EQ(ftmIsKindOf(2060, 1000), 1);
    EXPECT_EQ(ftmIsKindOf(2036, 2035), 1);
    EXPECT_EQ(ftmIsKindOf(2036, 2103), 0);  // embedded, not a base
    EXPECT_EQ(ftmIsKindOf(1001, 2060), 0);
    EXPECT_EQ(ftmIsKindOf(4242, 1001), 0);
    int current = 0;
    // The answer 1 is kept for a type that has a newer shape. A type that is already the latest
    // gives 0, as does an unknown one, so 0 alone does not say that the type is missing.
    EXPECT_EQ(ftmIsValidType(2060, &current), 0);
    EXPECT_EQ(current, 2060);
    EXPECT_EQ(ftmIsValidType(4242, &current), 0);
}

TEST_F(Tables, ShapesOfAnEvolvedClass) {
    ftmEntry *v1 = ftmNewEntry(1700010);
    ftmEntry *v2 = ftmNewEntry(1700011);
    static ftmClassChange link = {};
    linkVersions(v1, v2, link);
    // From the older entry the latest shape is reached through classChange, which linkVersions has
    // set up.
    EXPECT_EQ(ftmGet_latest_shape(v1), v2);
    int current = 0;
    EXPECT_EQ(ftmIsValidType(1700010, &current), 1);
    EXPECT_EQ(current, 1700011);
    EXPECT_EQ(ftmIsSameClass(1700010, 1700011), 1);
    // Marking the newest shape as deleted takes the class away as a whole: the older shape no
    // longer leads to a current type, and the two numbers no longer count as one class, although
    // they are still linked.
    v2->deleted = 1;
    EXPECT_EQ(ftmIsValidType(1700010, &current), 0);
    EXPECT_EQ(ftmIsSameClass(1700010, 1700011), 0);
}

TEST_F(Tables, OlderShapesOfADeletedClassAreDeletedUnlessProtectedOutsideAnUpgrade) {
    ftmEntry *v1 = ftmNewEntry(1700020);
    ftmEntry *v2 = ftmNewEntry(1700021);
    static ftmClassChange link = {};
    linkVersions(v1, v2, link);
    // A null entry is accepted and answers 0.
    EXPECT_EQ(ftmShouldDelete(nullptr), 0);
    EXPECT_EQ(ftmIsDeletedShape(1700020), 0);
    EXPECT_EQ(ftmLatest_shape_num(1700020), 1700021u);
    EXPECT_EQ(ftmIsMostRecentShape(1700020), 0);
    EXPECT_EQ(ftmIsMostRecentShape(1700021), 1);
    v2->deleted = 1;
    EXPECT_EQ(ftmIsDeletedShape(1700021), 1);
    // v1's own deleted field was never set; it counts as deleted because the latest shape of its
    // class is.
    EXPECT_EQ(ftmIsDeletedShape(1700020), 1);
    // Protected by its own number (the class is deleted, so no kind-of test
    // can match it): kept, until an upgrade runs.
    const uint32_t listed[] = {1700020};
    // The third and fourth arguments are the protected types and their count. The first list stays
    // empty throughout this test.
    ASSERT_EQ(ftmSetUpgradeLists(nullptr, 0, listed, 1), 1);
    EXPECT_EQ(ftm_is_protected(1700020), 1);
    EXPECT_EQ(ftmIsDeletedShape(1700020), 0);
    // Protecting 1700020 does not extend to 1700021, the shape that carries the deleted mark
    // itself.
    EXPECT_EQ(ftmIsDeletedShape(1700021), 1);
    ftm_set_upgrade_mode();
    EXPECT_EQ(ftmIsDeletedShape(1700020), 1);
    ftm_unset_upgrade_mode();
    // Empty lists lift the protection, so 1700020 is deleted again even with upgrade mode off.
    ASSERT_EQ(ftmSetUpgradeLists(nullptr, 0, nullptr, 0), 1);
    EXPECT_EQ(ftmIsDeletedShape(1700020), 1);
}

TEST_F(Tables, SubClassListInPreOrder) {
    ftmEntry *root = ftmNewEntry(1700020);
    ftmEntry *a = ftmNewEntry(1700021);
    ftmEntry *b = ftmNewEntry(1700022);
    ftmEntry *c = ftmNewEntry(1700023);
    // The entries keep pointers to these arrays, so they are static and remain valid after the
    // test body returns.
    static ftmEntry *rootSubs[2], *aSubs[1];
    rootSubs[0] = a;
    rootSubs[1] = b;
    aSubs[0] = c;
    root->subClasses = rootSubs;
    root->nSubClasses = 2;
    a->subClasses = aSubs;
    a->nSubClasses = 1;
    ftmSubClassNode *list = nullptr;
    ASSERT_EQ(ftmGetSubClassList(1700020, &list), 1);
    std::vector<uint32_t> types;
    for (ftmSubClassNode *n = list; n; n = n->next) types.push_back(n->type);
    // The root itself is not listed. Its first subclass 1700021 comes first, then that one's own
    // subclass 1700023, and only then the sibling 1700022.
    EXPECT_EQ(types, (std::vector<uint32_t>{1700021, 1700023, 1700022}));
    // The nodes belong to the caller, who gives them back here; the numbers were copied into types
    // beforehand.
    EXPECT_EQ(ftmDelSubClassList(list), 1);
    EXPECT_EQ(ftmGetSubClassList(1700022, &list), 1);
    // The variable still held the old list pointer, so null shows that the call stores an empty
    // list for a class without subclasses. That counts as success, while the unknown type below
    // answers 0.
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(ftmGetSubClassList(4242, &list), 0);
    EXPECT_EQ(list, nullptr);
}

TEST_F(Tables, MemberPaths) {
    // ftiDefault: base ftiChangeDetail (1), its INT32 (2).
    const uint32_t value[] = {2};
    // Key type 6 asks for an INT32 and 7 for an UNSIGNED INT32. A path ending in a fitting member
    // answers 2 and a mismatch answers 0.
    EXPECT_EQ(ftmIsValidMember(2059, 6, 1, value), 2);
    EXPECT_EQ(ftmIsValidMember(2059, 7, 1, value), 0);
    EXPECT_EQ(ftmIsValidMember(2059, 99, 1, value), 2);  // any member for other key types
    // ftiChangeDetail's UNSIGNED INT32 (2).
    EXPECT_EQ(ftmIsValidMember(2058, 6, 1, value), 0);
    EXPECT_EQ(ftmIsValidMember(2058, 7, 1, value), 2);
    const uint32_t nowhere[] = {40};
    EXPECT_EQ(ftmIsValidMember(2058, 7, 1, nowhere), 0);
    EXPECT_EQ(ftmIsValidMember(4242, 7, 1, value), 0);
    // An empty path names no member, so the path pointer may be null; the answer is 1, distinct
    // from the 2 for a member that was found.
    EXPECT_EQ(ftmIsValidMember(2058, 7, 0, nullptr), 1);
    // Through an embedded struct: fvGeneObj's fvIdBase (2), then its slot (4).
    const uint32_t slot[] = {2, 4};
    EXPECT_EQ(ftmIsValidMember(1007, 99, 2, slot), 2);
    // The path tries to step into member 2 of 2058, which is an UNSIGNED INT32 and has no members
    // of its own.
    const uint32_t notAStruct[] = {2, 1};
    EXPECT_EQ(ftmIsValidMember(2058, 99, 2, notAStruct), 0);

    int structType = 0;
    // The offsets along the path add up: 16 for the embedded struct and 6 for the slot inside it,
    // 22 in all.
    EXPECT_EQ(ftmFindMemberOffset(1007, 2, slot, nullptr, &structType), 16 + 6);
    EXPECT_EQ(structType, 5001);
    EXPECT_EQ(ftmFindMemberOffset(1005, 1, value, nullptr, &structType), 16);
    // Failure is -1 because 0 is a possible offset.
    EXPECT_EQ(ftmFindMemberOffset(1005, 1, nowhere, nullptr, &structType), -1);
    EXPECT_EQ(ftmFindMemberOffset(4242, 1, value, nullptr, &structType), -1);
}

// The body is empty because the tests just compare and register its address.
void conversion() {}

TEST_F(Tables, ConversionFunctions) {
    ASSERT_NE(ftmNewSchemaEntry(0, "*"), nullptr);
    // The class is found, since "*" is known by now, but it is refused with a system error.
    EXPECT_EQ(ftmRegisterConvFunction("fvObj", conversion), 0);
    ASSERT_EQ(signalled().size(), 1u);
    EXPECT_EQ(signalled()[0].number, ftmeUEvolNoConvFunc.number);
    EXPECT_EQ(signalled()[0].level, fvErrorLevelSystemError);

    ASSERT_NE(ftmNewSchemaEntry(20, "Shop"), nullptr);
    ftmEntry *v1 = ftmNewEntry((20u << 16) | 1);
    ftmEntry *v2 = ftmNewEntry((20u << 16) | 2);
    v1->id = {20, 1, "Item"};
    v2->id = {20, 2, "Item"};
    v1->flags |= ftmFlagHasName;
    v2->flags |= ftmFlagHasName;
    static ftmClassChange link = {};
    link.newer = v2;
    link.older = v1;
    v1->classChange = &link;
    v1->latest = 0;
    v2->classChange = &link;
    // Drops the refusal of fvObj, so that the indexes below count from the calls that follow.
    signalled().clear();
    // The function lands on v2, the newer shape, although the name gives no version.
    EXPECT_EQ(ftmRegisterConvFunction("Shop/Item", conversion), ftmOK);
    EXPECT_EQ(v2->convFunction, conversion);
    // A class takes one conversion function; even the same one again is refused and signalled.
    EXPECT_EQ(ftmRegisterConvFunction("Shop/Item", conversion), 0);
    EXPECT_EQ(ftmRegisterConvFunction("Shop/Nothing", conversion), 0);
    EXPECT_EQ(ftmRegisterConvFunction(nullptr, conversion), 0);
    ASSERT_EQ(signalled().size(), 3u);
    EXPECT_EQ(signalled()[0].number, ftmeDICantInitConvFunc.number);
    EXPECT_EQ(signalled()[1].text,
              "Internal Error: Can't register the conversion function for Shop/Nothing class");
    EXPECT_EQ(signalled()[2].number, ftmeCantInitConvFunc.number);
}

TEST_F(Tables, NestedCriticalSectionsLeaveTheMutexFree) {
    for (int i = 0; i < 3; ++i) ftmCritSectionRecursiveBegin();
    // The nesting depth is kept in the session's data and has to return to 0 after as many ends as
    // begins.
    EXPECT_EQ(ftmSessionDataGet()->critCount, 3);
    for (int i = 0; i < 3; ++i) ftmCritSectionRecursiveEnd();
    EXPECT_EQ(ftmSessionDataGet()->critCount, 0);
    // The worker gets a session of its own, so its depth starts apart from this thread's and it
    // has to take the mutex itself.
    fcmSession *other = fcmSessionCreate(fcmComponentParamEnd);
    auto entered = std::async(std::launch::async, [other] {
        fcmSessionCurrentSet(other);
        ftmCritSectionRecursiveBegin();
        ftmCritSectionRecursiveEnd();
        // The session is taken off the worker before it ends, so it is no longer current there
        // when it is destroyed below.
        fcmSessionCurrentSet(nullptr);
        return true;
    });
    ASSERT_EQ(entered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(entered.get());
    fcmSessionDestroy(other);
}

TEST_F(Tables, SecondThreadWaitsForTheOutermostEnd) {
    ftmCritSectionRecursiveBegin();
    ftmCritSectionRecursiveBegin();
    fcmSession *other = fcmSessionCreate(fcmComponentParamEnd);
    // Atomic because both threads use it and this thread reads it without sharing a lock with the
    // writer.
    std::atomic<bool> inside{false};
    std::thread second([other, &inside] {
        fcmSessionCurrentSet(other);
        ftmCritSectionRecursiveBegin();
        inside = true;
        ftmCritSectionRecursiveEnd();
        fcmSessionCurrentSet(nullptr);
    });
    // The pause gives the second thread time to reach the critical section. A thread that starts
    // late leaves inside false as well, so slowness cannot fail this check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(inside);
    ftmCritSectionRecursiveEnd();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(inside);  // still held: one level left
    ftmCritSectionRecursiveEnd();
    // The join has to come after the outermost end, since the second thread cannot finish while
    // the section is held.
    second.join();
    EXPECT_TRUE(inside);
    // The session is destroyed after the join because the second thread uses it until its last
    // step.
    fcmSessionDestroy(other);
}

}  // namespace
