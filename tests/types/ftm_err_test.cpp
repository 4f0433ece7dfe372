// The error records of the type manager and the schema interface, and the
// pending warning and error.
#include <cstring>
#include <map>
#include <string>

#include "ftm_fixture.h"

namespace {

// The table must hold 149 records: 44 numbered 1101 to 1147 and the other 105 numbered 1201 to
// 1342. The first range spans 47 numbers, so 44 unique ones leave exactly the gaps 1129, 1138 and
// 1139 checked at the end. The other 105 records carry 104 different numbers, because 1261 is used
// twice.
TEST(ErrorRecords, NumbersAreUniqueButForTheSharedOneAndInTheirRanges) {
    ASSERT_EQ(ftmErrorRecordCount, 149u);
    std::map<uint32_t, int> seen;
    int typeManager = 0;
    for (size_t i = 0; i < ftmErrorRecordCount; ++i) {
        const fvError *r = ftmErrorRecords[i];
        ASSERT_NE(r->text, nullptr);
        ++seen[r->number];
        if (r->number >= 1101 && r->number <= 1147) {
            ++typeManager;
        } else {
            EXPECT_TRUE(r->number >= 1201 && r->number <= 1342) << r->number;
        }
        // Ascending order is required, but equal neighbours pass, since the two records numbered
        // 1261 stand next to each other.
        if (i > 0) {
            EXPECT_LE(ftmErrorRecords[i - 1]->number, r->number);
        }
    }
    EXPECT_EQ(typeManager, 44);
    // A new record that reuses a number raises its count to 2 and fails here, with the number
    // printed.
    for (const auto &n : seen) EXPECT_EQ(n.second, n.first == 1261 ? 2 : 1) << n.first;
    for (uint32_t absent : {1129u, 1138u, 1139u, 1262u, 1299u}) EXPECT_EQ(seen.count(absent), 0u);
}

// Each case refers to the record itself, so a wrong number fails as well as a changed text. The
// formats are compared unexpanded and byte for byte, conversions such as %d and %.99s included,
// because callers' arguments have to match them.
TEST(ErrorRecords, TextsAsTheSystemPrintsThem) {
    const struct {
        const fvError &record;
        uint32_t number;
        const char *text;
    } cases[] = {
        {ftmeOutOfMemory, 1101, "Out of Memory"},
        {ftmeDanglingStruct, 1105, "Internal Error: Dangling reference to sub-structure %d"},
        {ftmeIncompatTM, 1123,
         "Version incompatibility: This program uses Type Manager Version %d,\n\tbut the "
         "Federated Database was written using Version %d"},
        {ftmeArchMismatch, 1124, "Internal Error: sizeof(init_archs) < fcvCURR_SUPP_MACH"},
        {ftmeArchMismatchIII, 1126, "Internal Error: no architecture entry for arch %d"},
        {ftmeInitError, 1127, "Error in initializing Type Manager: %s"},
        {ftmeArchTypeTooLarge, 1137,
         "Type %d on architecture '%s' is %d bytes, which is larger than the allocated "
         "database space of %d bytes"},
        {ftmeShapingNoConvProg, 1147,
         "TM: Can't determine conversion program for member %d in class %s"},
        {ftieVERSIONING_REQUIRED, 1201, "Versioning not enabled but needed for requested change"},
        {ftieSCHEMA_NOT_FOUND, 1233, "Schema '%.99s' was not found in this FDDB"},
        {ftieCOULD_NOT_ADD_CHANGE_BASE, 1261,
         "INTERNAL ERROR: Adding a change base in class %.99s for its member %.99s failed (Class "
         "has no change info)"},
        {ftiREF_IN_VARRAY_INTERNAL, 1307,
         "interal error: current limitations on VArrayOid structs should prevent this case from "
         "being hit"},
        {ftieCLASS_NAME_TOO_LONG, 1342,
         "internal: The name '%.99s...' (truncated) exceeds the %d character limit"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.record.number, c.number);
        EXPECT_STREQ(c.record.text, c.text) << c.number;
    }
}

using PendingWarning = TypeManager;

// The warning stays pending in the session data: level, number and text are set, yet the recorder
// sees nothing. lastNumberPtr must be the address of the number inside the record, not of a copy,
// so the pointer is compared as well as the 1233 behind it.
TEST_F(PendingWarning, MissingSchemaIsRecordedWithoutAHandler) {
    fehSessionData *b = fehSessionDataGetFunction();
    ftiWarn(&ftieSCHEMA_NOT_FOUND, "Shop");
    EXPECT_TRUE(signalled().empty());
    EXPECT_EQ(b->lastLevel, fvErrorLevelWarning);
    EXPECT_EQ(b->lastNumberPtr, &ftieSCHEMA_NOT_FOUND.number);
    EXPECT_EQ(*b->lastNumberPtr, 1233u);
    EXPECT_STREQ(ftmMessageBuffer(), "Schema 'Shop' was not found in this FDDB");
    EXPECT_STREQ(b->lastTextPtr, ftmMessageBuffer());
}

// The cut comes from the %.99s precision in the formats: 150 characters shrink to 99 and the words
// after the name survive. The second call overwrites the first one's message, so the buffer is
// read between the two.
TEST_F(PendingWarning, LongNamesAreCutAtNinetyNine) {
    const std::string name(150, 'n');
    ftiWarn(&ftieCLASS_NOT_FOUND, name.c_str());
    EXPECT_EQ(std::string(ftmMessageBuffer()), "Class '" + std::string(99, 'n') + "' not found");
    ftiError(ftieSCHEMA_NOT_OPEN_FOR_UPDATE, name.c_str());
    EXPECT_EQ(std::string(ftmMessageBuffer()),
              "Schema '" + std::string(99, 'n') + "' is not open for update");
    EXPECT_EQ(fehSessionDataGetFunction()->lastLevel, fvErrorLevelError);
    EXPECT_TRUE(signalled().empty());
}

// Covers formats taking a signed number, an unsigned number and no argument. Each call replaces
// the pending error, so the number pointer at the end belongs to the last one.
TEST_F(PendingWarning, PendingErrorForms) {
    ftiError(ftieCLASS_NOT_FOUND_BY_NUM, 42);
    EXPECT_STREQ(ftmMessageBuffer(), "Class number 42 not found");
    ftiError(ftieMEMBER_ID, 7u);
    EXPECT_STREQ(ftmMessageBuffer(), "No such member ID (7) in this class");
    ftiError(ftieBAD_VERSION_NUMBER);
    EXPECT_STREQ(ftmMessageBuffer(), "Version number less than one (1) requested or implied");
    EXPECT_EQ(fehSessionDataGetFunction()->lastNumberPtr, &ftieBAD_VERSION_NUMBER.number);
    EXPECT_TRUE(signalled().empty());
}

}  // namespace
