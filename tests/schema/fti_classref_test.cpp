// The class handle on a booted federation with an initialised schema:
// creating classes and their versions, finding them by name and version,
// number, full name and shape, the users' count and the write-back of the
// members on the last save, the persistence check, and everything read
// back in a new process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/c/fci_init.h"
#include "fv.h"
#include "fvtest.h"
#include "objects/fom_obj.h"
#include "schema/fti_class.h"
#include "schema/fti_number.h"
#include "schema/fti_schema.h"
#include "storage/objects/fsm_obj.h"
#include "storage/containers/fsm_ocset.h"
#include "types/ftm.h"
#include "types/ftm_err.h"
#include "schema_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks a description in the state create() leaves it in, before it has any member, and then that
// saving it in that state raises no error. The handle is closed by save(), so everything about the
// description is read before that call.
TEST_F(ClassHandles, CreateGivesANewClassItsShapeNumberAndNames) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    ftiClassRef part;
    ASSERT_EQ(part.create("Part", shop, 0, 0), 1) << errors();
    EXPECT_EQ(part.mode(), ftiAccessNEW_CLASS);
    ftiClass *c = part.description();
    EXPECT_EQ(c->versionNumber(), 1);
    // Shop is the first schema made here and takes number 16; Part is its first class and takes
    // number 1. Later tests rely on this order of numbering when they expect shapes such as (16,
    // 4) for the fourth class or shape.
    EXPECT_EQ(c->shapeNumber(), ftiBuildClassNumber(16, 1));
    EXPECT_EQ(c->isUndefined(), 1);
    EXPECT_EQ(c->classType(), ftiClassUNKNOWN);
    EXPECT_EQ(c->openCount(), 1);
    EXPECT_EQ(c->accessMode(), ftiAccessNEW_CLASS);
    EXPECT_STREQ(c->fullName(), "Shop/Part%1");
    // A new class starts with one number serving as both class and shape number. They part when
    // change() makes a new shape: the class number then stays and the shape number moves on.
    EXPECT_EQ(c->classNumber(), c->shapeNumber());
    ASSERT_EQ(part.save(), 1) << errors();
    EXPECT_EQ(part.mode(), ftiAccessNONE);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();

    // Named by its name and by the number name of its number.
    ftiClassRef byNumber;
    ASSERT_EQ(byNumber.find(ftiBuildClassNumber(16, 1), shop, ftiAccessREAD), 1) << errors();
    EXPECT_EQ(byNumber->className(), std::string("Part"));
    EXPECT_EQ(byNumber.flag(), 0);
}

// Builds two versions of Part and one of Solo, so that a relative version can succeed for the
// first and run out of range for the second. The member count differs between the versions of Part
// (1 and 2), which tells them apart without trusting the version number alone.
TEST_F(ClassHandles, FindByVersionCountsBackFromTheNewestAndRefusesWhatIsNotThere) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    ASSERT_NO_FATAL_FAILURE(makeClass(shop, "Part", {"a"}));
    ASSERT_NO_FATAL_FAILURE(makeClass(shop, "Solo", {"s"}));
    {
        // An existing name needs versioning, and then makes version 2.
        ftiClassRef again;
        EXPECT_EQ(again.create("Part", shop, 0, 0), 0);
        EXPECT_THAT(numbers(), ElementsAre(ftieVERSIONING_REQUIRED.number));
        EXPECT_EQ(lastLevel(), fvErrorLevelError);
        // The signalled errors pile up over the test, so the expected one has to be dropped here,
        // or the check for an empty list after the lookups below would fail.
        signalled().clear();
    }
    ASSERT_NO_FATAL_FAILURE(makeClass(shop, "Part", {"a", "b"}, 1));

    // Version 0 means the newest and a negative version counts back from it: with 2 as the newest,
    // -1 gives 2 - 1 = 1. A positive version is taken as it stands.
    const struct {
        int version;
        int found;
        int versionFound;
        unsigned members;
    } cases[] = {{0, 1, 2, 2}, {-1, 1, 1, 1}, {1, 1, 1, 1}, {2, 1, 2, 2}};
    for (const auto &k : cases) {
        ftiClassRef h;
        ASSERT_EQ(h.find("Part", shop, k.version, ftiAccessREAD), k.found) << k.version << errors();
        EXPECT_EQ(h->versionNumber(), k.versionFound) << k.version;
        EXPECT_EQ(h->memberCount(), k.members) << k.version;
        EXPECT_EQ(h->className(), std::string("Part"));
    }
    EXPECT_THAT(numbers(), IsEmpty()) << errors();

    // Solo has version 1 as its newest, so -1 gives 1 - 1 = 0, which is below the lowest version.
    // Part 3 is one past the newest, 2. The last case fails on the mode: a lookup can't be asked
    // to open an existing class as a new one. A null text means that the wording isn't checked.
    const struct {
        const char *name;
        int version;
        int mode;
        const fvError *record;
        const char *text;
    } refusals[] = {
        {"Solo", -1, ftiAccessREAD, &ftieBAD_VERSION_NUMBER,
         "Version number less than one (1) requested or implied"},
        {"Part", 3, ftiAccessREAD, &ftieVERSION_AFTER_LATEST,
         "Version 2 is the latest version of that type"},
        {"Part", 0, ftiAccessNEW_CLASS, &ftieINVALID_CREATE_MODE, nullptr},
    };
    for (const auto &r : refusals) {
        signalled().clear();
        ftiClassRef h;
        EXPECT_EQ(h.find(r.name, shop, r.version, r.mode), 0) << r.name << r.version;
        // A refused lookup leaves the handle without an access mode, and exactly one error is
        // signalled for it.
        EXPECT_EQ(h.mode(), ftiAccessNONE);
        EXPECT_THAT(numbers(), ElementsAre(r.record->number)) << errors();
        EXPECT_EQ(lastLevel(), fvErrorLevelError);
        if (r.text != nullptr) {
            EXPECT_EQ(lastText(), r.text);
        }
    }

    // A class that is not there: the pending warning only.
    signalled().clear();
    ftiClassRef missing;
    EXPECT_EQ(missing.find("Nobody", shop, 0, ftiAccessREAD), 0);
    EXPECT_THAT(numbers(), IsEmpty());
    EXPECT_STREQ(ftmMessageBuffer(), "Class 'Nobody' not found");
    // The message for a missing number shows the class part alone, 77, and not the combined number
    // that was passed in.
    EXPECT_EQ(missing.find(ftiBuildClassNumber(16, 77), shop, ftiAccessREAD), 0);
    EXPECT_THAT(numbers(), IsEmpty());
    EXPECT_STREQ(ftmMessageBuffer(), "Class number 77 not found");
}

// Two handles on one class share a single description, with one user count, one access mode and
// one member list. The test saves the updating handle first, to show that the write-back waits for
// the last user, even though that user asked for read access.
TEST_F(ClassHandles, OnlyTheLastOfTwoUsersWritesBackAndCloses) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    ASSERT_NO_FATAL_FAILURE(makeClass(shop, "Part", {"a"}));
    ftiClassRef first, second;
    ASSERT_EQ(first.find("Part", shop, 0, ftiAccessUPDATE), 1) << errors();
    ASSERT_EQ(second.find("Part", shop, 0, ftiAccessREAD), 1) << errors();
    ftiClass *c = first.description();
    ASSERT_EQ(second.description(), c);
    EXPECT_EQ(c->openCount(), 2);
    // The second user asked for READ, but the shared description stays in the stronger mode that
    // the first user opened it with.
    EXPECT_EQ(c->accessMode(), ftiAccessUPDATE);
    // Open for update: a method may be appended without a new version,
    // not put before the last member.
    ftiMethodDesc m("m", 0, ftiVisPUBLIC, 0, 0), early("early", 0, ftiVisPUBLIC, 0, 0);
    // The member is refused and must leave no trace: the names read back at the end are a and m,
    // without early.
    EXPECT_EQ(c->addMemberBefore(early, 0u, 0), 0);
    EXPECT_THAT(numbers(), ElementsAre(ftieVERSIONING_REQUIRED.number));
    signalled().clear();
    ASSERT_EQ(c->addMemberAfter(m, 0u, 0), 1) << errors();

    ASSERT_EQ(first.save(), 1) << errors();
    EXPECT_EQ(first.mode(), ftiAccessNONE);
    // The count falls from 2 to 1, so nothing is written yet. The member list is still in memory
    // and still marked as changed, although the handle that made the change has been given up.
    EXPECT_EQ(c->openCount(), 1);
    EXPECT_EQ(c->accessMode(), ftiAccessUPDATE);
    EXPECT_NE(c->memberList(), nullptr);
    EXPECT_EQ(c->membersChanged(), 1);

    // This save takes the count to 0 and so writes the changed members and closes the object. The
    // pointer c isn't used after this line; the class is looked up again instead.
    ASSERT_EQ(second.save(), 1) << errors();
    EXPECT_FALSE(second.handle().isOpen());
    ftiClassRef again;
    ASSERT_EQ(again.find("Part", shop, 0, ftiAccessREAD), 1) << errors();
    EXPECT_EQ(again->openCount(), 1);
    // A cleared change mark together with the appended method in the list shows that the members
    // were written by the last save and that the description starts afresh.
    EXPECT_EQ(again->membersChanged(), 0);
    EXPECT_THAT(names(again.description()), ElementsAre("a", "m"));
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

// The persistence rule is checked when the last user saves, not when the mark is set: marking a
// class of unknown type succeeds, and the save then returns 0. Associations set the same mark on
// their target, as the test with the class Later shows.
TEST_F(ClassHandles, AClassThatMustBePersistentIsRefusedAtTheLastSave) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    ftiClassRef c;
    ASSERT_EQ(c.create("Target", shop, 0, 0), 1) << errors();
    ftiBasicDesc d("a", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    ASSERT_EQ(c->addMemberAfter(d, 0u, 0), 1) << errors();
    c->markMustBePersistent(1);
    ASSERT_EQ(c->classType(), ftiClassUNKNOWN);
    EXPECT_EQ(c.save(), 0);
    EXPECT_THAT(numbers(), ElementsAre(ftieMUST_BE_PERSISTENT.number)) << errors();
    EXPECT_EQ(lastLevel(), fvErrorLevelError);
    EXPECT_EQ(lastText(),
              "class 'Shop/Target%1' must be persistent (e.g., because there are "
              "associations to it)");
}

// The limit is reported when naming the class fails, so the test depends on whether the name is
// taken at all. If create() succeeds with the long name, there is no failure to look at and the
// test is skipped.
TEST_F(ClassHandles, AnOverlongNameWhoseNamingFailsReportsTheLimit) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    // With 501 characters the name is 14 over the limit of 487 quoted in the message.
    const std::string name(501, 'n');
    ftiClassRef c;
    if (c.create(name.c_str(), shop, 0, 0) == 1) GTEST_SKIP() << "the scope took the name";
    ASSERT_FALSE(signalled().empty());
    // The last error is the one checked, as others may have been signalled before it on the way
    // out of the failed naming.
    EXPECT_EQ(signalled().back().number, ftieCLASS_NAME_TOO_LONG.number) << errors();
    EXPECT_EQ(lastLevel(), fvErrorLevelFatal);
    EXPECT_NE(lastText().find("exceeds the 487 character limit"), std::string::npos) << lastText();
}

TEST_F(ClassHandles, TypedLookupsAnswerOnlyTheirKindAndTheFullNameCarriesTheVersion) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    // The last argument allows versioning, so the three rounds make versions 1, 2 and 3 of the
    // same class instead of being refused from the second round on.
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(makeClass(shop, "Part", {"a"}, 1));
    ftiClassRef h;
    ASSERT_EQ(h.find("Part", shop, 0, ftiAccessUPDATE), 1) << errors();
    EXPECT_STREQ(h->fullName(), "Shop/Part%3");
    ftiMethodDesc m("m", 0, ftiVisPUBLIC, 0, 0);
    ASSERT_EQ(h->addMemberAfter(m, 0u, 0), 1) << errors();
    ftiClass *c = h.description();
    // The type of the argument chooses the lookup: a string is a name, an int is a position from 0
    // and an unsigned is a member id from 1. So basic(0) and basic(1u) both reach a, while
    // method(2u) reaches m. A member of another kind, a position past the end and an unknown name
    // or id all give the invalid member.
    const struct {
        ftiMember &found;
        int kind;
    } cases[] = {
        {c->basic("a"), ftiMemberBASIC},        {c->basic(0), ftiMemberBASIC},
        {c->basic(1u), ftiMemberBASIC},         {c->method("m"), ftiMemberMETHOD},
        {c->method(2u), ftiMemberMETHOD},       {c->basic("m"), ftiMemberINVALID},
        {c->embedded("a"), ftiMemberINVALID},   {c->basic(2), ftiMemberINVALID},
        {c->basic("nobody"), ftiMemberINVALID}, {c->oid(9u), ftiMemberINVALID},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(cases[i].found.memberType(), cases[i].kind) << i;
    // Comparing addresses proves that the typed lookup returns the class's own member and not a
    // copy of it.
    EXPECT_EQ(&c->method("m"), &c->member("m"));
    // A lookup that fails returns a placeholder object, not a null reference, so its type and name
    // can still be read. Callers have to test memberType() to notice the failure.
    EXPECT_STREQ(c->basic("m").memberName(), "<UNKNOWN>");
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

// A persistent class with int32 members of those names, saved; its number.
unsigned persistentClass(ftiSchemaRef &schema, const char *name,
                         const std::vector<const char *> &members) {
    // Any failed step returns 0, which callers must check before they use the number as an
    // association target. The class type is set because a class of unknown type can't be saved
    // once it must be persistent.
    ftiClassRef c;
    if (c.create(name, schema, 0, 0) != 1) return 0;
    c->setClassType(ftiClassBASIC);
    for (const char *m : members) {
        ftiBasicDesc d(m, ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        if (c->addMemberAfter(d, 0u, 0) != 1) return 0;
    }
    // The number is read before save(), because save() gives up the handle and the description
    // can't be reached through it afterwards.
    const unsigned number = c->classNumber();
    return c.save() == 1 ? number : 0;
}

unsigned wordOf(ftiClass *c, const char *member) {
    // The cast isn't checked, so the name must be that of an association member of this class; a
    // name of another kind would be read as if it were one.
    return static_cast<ftiAssocDesc &>(c->member(member)).encodedAssocNum();
}

// The low 26 bits of an association word hold its number. The six bits above them describe the
// ends, which is why the tests compare the two parts separately with this mask and its complement.
constexpr unsigned kNumber = 0x03FFFFFFu;

// Adds associations from Owner to Target, then the matching ends from Target, and follows the
// words through both steps. The first end gets a provisional word, and adding the second end
// completes the word stored in Owner, which is why Owner is opened a third time at the end.
TEST_F(ClassHandles, AssociationWordsCarryTheNumberTheEndsAndTheCrossedBits) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    const unsigned target = persistentClass(shop, "Target", {"t"});
    const unsigned owner = persistentClass(shop, "Owner", {"o"});
    ASSERT_NE(target, 0u) << errors();
    ASSERT_NE(owner, 0u) << errors();
    {
        ftiClassRef c;
        ASSERT_EQ(c.find("Owner", shop, 0, ftiAccessUPDATE), 1) << errors();
        // name, to-many, propagation, inhibit, the word's high bits.
        const struct {
            const char *name;
            unsigned char toMany, propagation, inhibit;
            unsigned high;
        } uni[] = {{"one", 0, 0, 0, 0x1C000000u},
                   {"many", 1, 4, 0, 0x4C000000u},
                   {"inhibited", 0, 0, 2, 0x5C000000u}};
        for (const auto &u : uni) {
            // Number 0 asks for a new association number. addMemberAfter() writes the number it
            // picks into the caller's descriptor too, so d can be compared directly with the
            // member found in the class.
            ftiUniAssocDesc d(u.name, 0, target, u.toMany, ftiInlineNONE, 1, 1, u.propagation,
                              u.inhibit, ftiVisPUBLIC, 0, 0);
            ASSERT_EQ(c->addMemberAfter(d, 0u, 0), 1) << u.name << errors();
            EXPECT_NE(d.assocNum(), 0u) << u.name;
            EXPECT_EQ(d.encodedAssocNum(), d.assocNum() | u.high) << u.name;
            EXPECT_EQ(wordOf(c.description(), u.name), d.encodedAssocNum()) << u.name;
            EXPECT_EQ(d.isDefined(), 1) << u.name;
        }
        // Two associations to the same target still need numbers of their own; only the low 26
        // bits are compared, since the high bits differ anyway.
        EXPECT_NE(wordOf(c.description(), "one") & kNumber,
                  wordOf(c.description(), "many") & kNumber);

        ftiBiAssocDesc self("self", 0, 0, 0, 0, ftiDirSELF_INVERSE, 0, 0, ftiInlineNONE, 1, 1, 0, 1,
                            ftiVisPUBLIC, 0, 0);
        ASSERT_EQ(c->addMemberAfter(self, 0u, 0), 1) << errors();
        EXPECT_EQ(self.encodedAssocNum(), self.assocNum() | 0xF0000000u);
        EXPECT_EQ(self.isSelfInverse(), 1);
        // A self-inverse association has no second member to pair with, so its own id is filled in
        // as the other end, although 0 was passed for it.
        EXPECT_EQ(self.otherMember(), self.memberID());

        // The first end of a pair whose other end is not there yet: a
        // provisional word, end 1, this end to-one, no propagation bits.
        ftiBiAssocDesc a("a", 0, target, 0, 0, ftiDirEND1, 0, 1, ftiInlineNONE, 1, 1, 1, 0,
                         ftiVisPUBLIC, 0, 0);
        ASSERT_EQ(c->addMemberAfter(a, 0u, 0), 1) << errors();
        EXPECT_EQ(a.encodedAssocNum(), a.assocNum() | 0x14000000u);
        // This second open end exists to be contradicted later: the end called d on Target refers
        // to it with a wrong number.
        ftiBiAssocDesc cEnd("c", 0, target, 0, 0, ftiDirEND1, 0, 0, ftiInlineNONE, 1, 1, 0, 0,
                            ftiVisPUBLIC, 0, 0);
        ASSERT_EQ(c->addMemberAfter(cEnd, 0u, 0), 1) << errors();
        ASSERT_EQ(c.save(), 1) << errors();
    }
    unsigned aId, cId, aNumber, cNumber;
    {
        ftiClassRef c;
        ASSERT_EQ(c.find("Owner", shop, 0, ftiAccessREAD), 1) << errors();
        const auto &a = static_cast<ftiBiAssocDesc &>(c->member("a"));
        const auto &cEnd = static_cast<ftiBiAssocDesc &>(c->member("c"));
        // The ids and numbers are copied out because the references point into a description held
        // by this block's handle, and the next block needs the values after that handle is gone.
        aId = a.memberID();
        cId = cEnd.memberID();
        aNumber = a.assocNum();
        cNumber = cEnd.assocNum();
    }
    signalled().clear();
    {
        ftiClassRef t;
        ASSERT_EQ(t.find("Target", shop, 0, ftiAccessUPDATE), 1) << errors();
        // The second end: to-many, no propagation, end 2.
        ftiBiAssocDesc b("b", 0, owner, 0, aId, ftiDirEND2, 1, 0, ftiInlineNONE, 1, 1, 0, 0,
                         ftiVisPUBLIC, 0, 0);
        ASSERT_EQ(t->addMemberAfter(b, 0u, 0), 1) << errors();
        // The second end passes number 0 but names the first end by its member id, and takes over
        // that end's number. Both ends of a pair must carry the same number.
        EXPECT_EQ(b.assocNum(), aNumber);
        EXPECT_EQ(b.encodedAssocNum(), aNumber | 0xA8000000u);
        EXPECT_EQ(wordOf(t.description(), "b"), b.encodedAssocNum());
        EXPECT_EQ(b.isDefined(), 1);

        // The member id points at c, but the number is one higher than c's, so the two pieces of
        // information contradict each other and the end is refused. The class is still usable
        // after that, and saving it keeps b.
        ftiBiAssocDesc d("d", cNumber + 1, owner, 0, cId, ftiDirEND2, 0, 0, ftiInlineNONE, 1, 1, 0,
                         0, ftiVisPUBLIC, 0, 0);
        EXPECT_EQ(t->addMemberAfter(d, 0u, 0), 0);
        EXPECT_EQ(numbers().back(), ftieOTHER_END_DISAGREES.number) << errors();
        EXPECT_EQ(lastLevel(), fvErrorLevelError);
        EXPECT_EQ(lastText(), "Inverse of association 'd' does not match (e.g., number)");
        EXPECT_EQ(t.save(), 1) << errors();
    }
    {
        ftiClassRef c;
        ASSERT_EQ(c.find("Owner", shop, 0, ftiAccessREAD), 1) << errors();
        const auto &a = static_cast<ftiBiAssocDesc &>(c->member("a"));
        // The word has grown from 0x14000000 to 0x54000000 in its high bits, while the number is
        // unchanged. Owner wasn't opened for update in between, so the change comes from adding b
        // to Target.
        EXPECT_EQ(a.encodedAssocNum(), aNumber | 0x54000000u);
        EXPECT_EQ(a.isDefined(), 1);
        EXPECT_EQ(a.otherToMany(), 1);
    }
}

// Later is saved while it is still of unknown type, so associations to it start out undefined.
// Giving it a type and saving it again defines them from the other side. The words are kept in
// variables outside the block so that the child process can compare them with what it reads from
// storage.
TEST_F(ClassHandles, AssociationsToAnUndefinedClassAreDefinedByItsSaveAndReadBackElsewhere) {
    unsigned uniWord = 0, aWord = 0, bWord = 0;
    {
        ftiSchemaRef shop;
        ASSERT_EQ(shop.create("Shop"), 1) << errors();
        ftiClassRef later;
        ASSERT_EQ(later.create("Later", shop, 0, 0), 1) << errors();
        const unsigned laterNumber = later->classNumber();
        ASSERT_EQ(later.save(), 1) << errors();
        const unsigned owner = persistentClass(shop, "Owner", {"o"});
        ASSERT_NE(owner, 0u) << errors();
        {
            ftiClassRef c;
            ASSERT_EQ(c.find("Owner", shop, 0, ftiAccessUPDATE), 1) << errors();
            ftiUniAssocDesc u("u", 0, laterNumber, 0, ftiInlineNONE, 1, 1, 0, 0, ftiVisPUBLIC, 0,
                              0);
            ASSERT_EQ(c->addMemberAfter(u, 0u, 0), 1) << errors();
            // The target has no class type yet, so the association is accepted and numbered but
            // stays undefined. After Later is saved with a type, the same member answers 1.
            EXPECT_EQ(u.isDefined(), 0);
            ftiBiAssocDesc a("a", 0, laterNumber, 0, 0, ftiDirUNDECIDED, 1, 0, ftiInlineNONE, 1, 1,
                             0, 0, ftiVisPUBLIC, 0, 0);
            ASSERT_EQ(c->addMemberAfter(a, 0u, 0), 1) << errors();
            // An undecided direction is settled when the member is added: as the first end of its
            // pair, it becomes end 1.
            EXPECT_EQ(a.direction(), ftiDirEND1);
            EXPECT_EQ(a.encodedAssocNum(), a.assocNum() | 0x24000000u);
            uniWord = u.encodedAssocNum();
            ASSERT_EQ(c.save(), 1) << errors();
        }
        {
            ftiClassRef t;
            ASSERT_EQ(t.find("Later", shop, 0, ftiAccessUPDATE), 1) << errors();
            // Adding the associations has marked Later as a class that must be persistent. Its
            // type therefore has to be set before the save below, or that save would be refused.
            EXPECT_EQ(t->mustBePersistent(), 1);
            t->setClassType(ftiClassBASIC);
            ftiClassRef c;
            ASSERT_EQ(c.find("Owner", shop, 0, ftiAccessREAD), 1) << errors();
            ftiBiAssocDesc b("b", 0, owner, 0, c->member("a").memberID(), ftiDirEND2, 0, 1,
                             ftiInlineNONE, 1, 1, 0, 0, ftiVisPUBLIC, 0, 0);
            // This handle on Owner serves to read the id of a, and it is closed again before b is
            // added.
            ASSERT_EQ(c.save(), 1) << errors();
            ASSERT_EQ(t->addMemberAfter(b, 0u, 0), 1) << errors();
            bWord = b.encodedAssocNum();
            ASSERT_EQ(t.save(), 1) << errors();
        }
        ftiClassRef c;
        ASSERT_EQ(c.find("Owner", shop, 0, ftiAccessREAD), 1) << errors();
        EXPECT_EQ(static_cast<ftiAssocDesc &>(c->member("u")).isDefined(), 1);
        aWord = wordOf(c.description(), "a");
        EXPECT_EQ(aWord & kNumber, bWord & kNumber);
        EXPECT_EQ(aWord & ~kNumber, 0x24000000u);  // end 1, the other end to-one
        EXPECT_EQ(bWord & ~kNumber, 0x18000000u);  // end 2, this end to-one
    }
    // The child sees committed data only, so the commit has to come before it starts.
    ASSERT_NO_FATAL_FAILURE(commit());
    releaseObjects();
    const fsmOID masterOid = ftmSchemaOID;
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        // Checks in the child report through its exit status, since a failed test assertion there
        // wouldn't reach the parent. Every check has its own code: 20 is a failed lookup, 22 and
        // 23 are wrong association words, and so on. _exit also ends the child without running the
        // parent's cleanup handlers.
        if (const int step = bootInNewProcess(fomDBModeRead)) _exit(step);
        fciSetIsSMInit(1);
        ftiSchemaUnitInitVTables();
        // The new process has to be told where the schema lies before any class can be found by
        // name, so the id saved by the parent is put back here.
        ftmSchemaOID = masterOid;
        ftiClassRef c, t;
        if (c.find("Shop/Owner") != 1 || t.find("Shop/Later") != 1) _exit(20);
        if (names(c.description()) != std::vector<std::string>{"o", "u", "a"}) _exit(21);
        const auto &u = static_cast<ftiUniAssocDesc &>(c->member("u"));
        const auto &a = static_cast<ftiBiAssocDesc &>(c->member("a"));
        const auto &b = static_cast<ftiBiAssocDesc &>(t->member("b"));
        if (u.encodedAssocNum() != uniWord || u.isDefined() != 1) _exit(22);
        if (a.encodedAssocNum() != aWord || b.encodedAssocNum() != bWord) _exit(23);
        if (a.otherMember() != b.memberID() || b.otherMember() != a.memberID()) _exit(24);
        // Ids follow the order of adding: o is 1, u is 2 and a is 3 in Owner, while b is the first
        // member of Later.
        if (a.memberID() != 3 || b.memberID() != 1 || a.isDefined() != 1) _exit(25);
        _exit(0);
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitStatus, 0) << child.err;
}

TEST_F(ClassHandles, DescriptorsWithoutStorageAndTheUnknownName) {
    // An association kept outside the object takes no space in it and isn't a physical member. One
    // kept inline takes as much as a reference of the same long form, as the second half shows.
    ftiUniAssocDesc outside("u", 0, 0, 0, ftiInlineNONE, 1, 1, 0, 0, ftiVisPUBLIC, 0, 0);
    EXPECT_EQ(outside.size(), 0u);
    EXPECT_EQ(outside.isPhysical(), 0);
    ftiBiAssocDesc inlineLong("b", 0, 0, 0, 0, ftiDirEND1, 0, 0, ftiInlineLONG, 1, 1, 0, 0,
                              ftiVisPUBLIC, 0, 0);
    ftiOidDesc longRef("r", 0, 0, 0, ftiVisPUBLIC, 0, 0);
    EXPECT_EQ(inlineLong.size(), longRef.size());
    EXPECT_NE(inlineLong.size(), 0u);
    EXPECT_EQ(inlineLong.isPhysical(), 1);
    // The name passed in is ignored for an invalid member, so it can't be mistaken for a real
    // member of that name.
    ftiMember invalid("named", ftiMemberINVALID, ftiVisPUBLIC, 1, 0);
    EXPECT_STREQ(invalid.memberName(), "<UNKNOWN>");
}

TEST_F(ClassHandles, ReferencesNameAClassThatExists) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    const unsigned target = persistentClass(shop, "Target", {"t"});
    ASSERT_NE(target, 0u) << errors();
    ftiClassRef c;
    ASSERT_EQ(c.create("Owner", shop, 0, 0), 1) << errors();
    ftiOidDesc ref("ref", target, 0, 0, ftiVisPUBLIC, 0, 0);
    ftiVArrayOidDesc refs("refs", target, 1, 0, 0, 0, ftiVisPUBLIC, 0, 0);
    ASSERT_EQ(c->addMemberAfter(ref, 0u, 0), 1) << errors();
    ASSERT_EQ(c->addMemberAfter(refs, 0u, 0), 1) << errors();
    EXPECT_EQ(c->oid("ref").memberType(), ftiMemberOID);
    EXPECT_EQ(c->member("refs").memberType(), ftiMemberVARRAY_OID);
    EXPECT_EQ(c->exist_toReferencedClasses(), 1);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();

    // A number in the same schema that no class carries.
    const unsigned missing = ftiBuildClassNumber((target >> 16) & 0x3FFu, 999);
    ftiOidDesc dangling("dangling", missing, 0, 0, ftiVisPUBLIC, 0, 0);
    EXPECT_EQ(c->addMemberAfter(dangling, 0u, 0), 0);
    EXPECT_EQ(numbers().back(), ftieCLASS_NOT_FOUND_BY_NUM.number) << errors();
    EXPECT_EQ(lastLevel(), fvErrorLevelError);
}

TEST_F(ClassHandles, EmbeddedMembersAndBaseClassesAreChecked) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    const unsigned base = persistentClass(shop, "Base", {"b"});
    ASSERT_NE(base, 0u) << errors();
    ftiClassRef point;
    ASSERT_EQ(point.create("Point", shop, 0, 0), 1) << errors();
    ftiBasicDesc px("px", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
    ASSERT_EQ(point->addMemberAfter(px, 0u, 0), 1) << errors();
    const unsigned pointNumber = point->classNumber();
    ASSERT_EQ(point.save(), 1) << errors();

    ftiClassRef c;
    ASSERT_EQ(c.create("Shape", shop, 0, 0), 1) << errors();
    ftiEmbeddedDesc x("x", pointNumber, 0, 0, ftiVisPUBLIC, 0, 0);
    ASSERT_EQ(c->addMemberAfter(x, 0u, 0), 1) << errors();
    EXPECT_EQ(c->embedded("x").memberType(), ftiMemberEMBEDDED);
    EXPECT_EQ(c->basic("x").memberType(), ftiMemberINVALID);
    EXPECT_EQ(static_cast<ftiEmbeddedDesc &>(c->member("x")).embeddedClass(), pointNumber);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();

    // The third argument makes the member a base class and the fourth is its array size. A base
    // class can't be an array, so the size of 2 is refused.
    ftiEmbeddedDesc arrayOfBase("base", base, 1, 2, ftiVisPUBLIC, 0, 0);
    EXPECT_EQ(c->addMemberAfter(arrayOfBase, 0u, 0), 0);
    EXPECT_EQ(numbers().back(), ftieARRAY_OF_SUPERCLASS.number) << errors();
    // Shape becomes persistent itself here. Base is persistent as well, so taking it as a base
    // class would give Shape persistence twice, and the next member is refused for that reason.
    c->setClassType(ftiClassBASIC);
    ftiEmbeddedDesc secondBase("base", base, 1, 0, ftiVisPUBLIC, 0, 0);
    EXPECT_EQ(c->addMemberAfter(secondBase, 0u, 0), 0);
    EXPECT_EQ(numbers().back(), ftieMULTIPLE_PERSISTENCE.number) << errors();
    EXPECT_EQ(lastLevel(), fvErrorLevelError);
}

// The memory layout the compiler gives the members of the class below.
struct Mirror {
    // With 8-byte alignment for int64_t, c lies at 0, d at 8 after 7 bytes of padding, and e from
    // 16 to 28. The end is padded to 32, so a size computed without inner or tail padding would
    // not match.
    int8_t c;
    int64_t d;
    int32_t e[3];
};

TEST_F(ClassHandles, SizeWithoutATypeEntryCountsEveryMemberAndServesEmbeddingClasses) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    unsigned shape = 0;
    {
        ftiClassRef h;
        ASSERT_EQ(h.create("Loose", shop, 0, 0), 1) << errors();
        ftiBasicDesc c("c", ftiTypeINT8, 0, ftiVisPUBLIC, 0, 0);
        ftiMethodDesc m("m", 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc d("d", ftiTypeINT64, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc e("e", ftiTypeINT32, 3, ftiVisPUBLIC, 0, 0);
        // The order of this list fixes the ids and the layout. The method is put between the data
        // members to show that it takes an id but no space.
        for (ftiMember *x : std::vector<ftiMember *>{&c, &m, &d, &e})
            ASSERT_EQ(h->addMemberAfter(*x, 0u, 0), 1) << errors();
        // Ids 1 to 4: e, the highest, is the last member.
        EXPECT_EQ(h->highestID(), 4u);
        shape = h->shapeNumber();
        // With a type entry present, the size could come from there. Its absence makes sure that
        // the figures below are worked out from the members.
        ASSERT_EQ(ftmFindEntry(shape), nullptr);
        unsigned size = 0, alignment = 0, mask = 0;
        h->sizeAndAlignment(size, alignment, mask);
        EXPECT_EQ(size, sizeof(Mirror));
        EXPECT_EQ(alignment, alignof(Mirror));
        EXPECT_EQ(mask, ftmMaskBit(ftmAtInt8) | ftmMaskBit(ftmAtInt32));
        EXPECT_EQ(h->size(), sizeof(Mirror));
        ASSERT_EQ(h.save(), 1) << errors();
    }
    // An embedded member of that class takes its size from the description.
    ftiEmbeddedDesc inner("inner", shape, 0, 0, ftiVisPUBLIC, 0, 0);
    // The descriptor belongs to no class and the handle on Loose is closed, so the shape number is
    // all it has to find the size by.
    EXPECT_EQ(inner.embeddedShape(), shape);
    EXPECT_EQ(inner.embeddedClass(), shape);
    EXPECT_EQ(inner.size(), sizeof(Mirror));
    EXPECT_EQ(inner.align(), alignof(Mirror));
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

// Replacing empties the description but keeps the version and the shape number, so whatever refers
// to the class by number still reaches it. Member ids start again from 0, unlike after change(),
// which keeps the highest id.
TEST_F(ClassHandles, ReplaceDeletesTheMembersAndKeepsTheIdentity) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    ASSERT_NO_FATAL_FAILURE(makeClass(shop, "Part", {"a", "b"}));
    unsigned shape = 0;
    {
        ftiClassRef h;
        ASSERT_EQ(h.find("Part", shop, 0, ftiAccessUPDATE), 1) << errors();
        shape = h->shapeNumber();
        ASSERT_EQ(h.replace(), 1) << errors();
        EXPECT_EQ(h.mode(), ftiAccessNEW_CLASS);
        EXPECT_EQ(h->accessMode(), ftiAccessNEW_CLASS);
        EXPECT_EQ(h->memberCount(), 0u);
        EXPECT_EQ(h->highestID(), 0u);
        EXPECT_EQ(h->openCount(), 1);
        EXPECT_EQ(h->shapeNumber(), shape);
        EXPECT_EQ(h->versionNumber(), 1);
        EXPECT_EQ(h->testFlag(ftiClassFlagReplaced), 1);
        // A replaced description takes members anywhere again.
        ftiBasicDesc x("x", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        ftiBasicDesc y("y", ftiTypeINT32, 0, ftiVisPUBLIC, 0, 0);
        ASSERT_EQ(h->addMemberAfter(x, 0u, 0), 1) << errors();
        // The same call is refused on a description opened for update, because it would alter the
        // order of existing members. After replace() the mode is that of a new class, so y can go
        // in front of x.
        ASSERT_EQ(h->addMemberBefore(y, 0u, 0), 1) << errors();
        ASSERT_EQ(h.save(), 1) << errors();
    }
    ftiClassRef again;
    ASSERT_EQ(again.find("Part", shop, 0, ftiAccessREAD), 1) << errors();
    EXPECT_THAT(names(again.description()), ElementsAre("y", "x"));
    EXPECT_EQ(again->shapeNumber(), shape);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

// A refused rename or deletion returns 0 without signalling an error, which the final check for an
// empty list confirms. Names are tried both ways: the new one must be found and the old one must
// be gone.
TEST_F(ClassHandles, RenameAndMarkDeletedMoveAndRemoveTheNames) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    ASSERT_NO_FATAL_FAILURE(makeClass(shop, "Part", {"a"}));
    ASSERT_NO_FATAL_FAILURE(makeClass(shop, "Bolt", {"b"}));
    ftiClassRef part;
    ASSERT_EQ(part.find("Part", shop, 0, ftiAccessUPDATE), 1) << errors();
    const unsigned number = part->classNumber();
    EXPECT_EQ(part.rename("Bolt", shop), 0);  // taken
    ASSERT_EQ(part.rename("Piece", shop), 1) << errors();
    EXPECT_STREQ(part->className(), "Piece");
    ASSERT_EQ(part.save(), 1) << errors();
    {
        ftiClassRef old, renamed, byNumber;
        EXPECT_EQ(old.find("Part", shop, 0, ftiAccessREAD), 0);
        ASSERT_EQ(renamed.find("Piece", shop, 0, ftiAccessREAD), 1) << errors();
        // This form of rename() finds the class by its number and opens the handle itself, so the
        // handle starts out empty. It is refused for the same reason as above, as Bolt is still
        // taken.
        EXPECT_EQ(byNumber.rename(number, "Bolt", shop), 0);
    }
    ftiClassRef byNumber;
    ASSERT_EQ(byNumber.rename(number, "Widget", shop), 1) << errors();
    EXPECT_STREQ(byNumber->className(), "Widget");
    ASSERT_EQ(byNumber.mark_deleted(shop), 1) << errors();
    EXPECT_EQ(byNumber->is_deleted(), 1u);
    // Deleting twice is refused, and the handle stays usable so that the deletion can still be
    // saved. After that save neither the name nor the number finds the class.
    EXPECT_EQ(byNumber.mark_deleted(shop), 0);
    ASSERT_EQ(byNumber.save(), 1) << errors();
    ftiClassRef gone;
    EXPECT_EQ(gone.find("Widget", shop, 0, ftiAccessREAD), 0);
    EXPECT_EQ(gone.find(number, shop, ftiAccessREAD), 0);
    EXPECT_THAT(numbers(), IsEmpty()) << errors();
}

TEST_F(ClassHandles, ChangeMakesANewShapeAndMarksEveryEmbeddingClass) {
    ftiSchemaRef shop;
    ASSERT_EQ(shop.create("Shop"), 1) << errors();
    for (const char *n : {"A", "B", "D"}) ASSERT_NO_FATAL_FAILURE(makeClass(shop, n, {"x"}));
    unsigned a = 0, b = 0, d = 0;
    {
        // B embeds A, D embeds B.
        ftiClassRef ha, hb, hd;
        ASSERT_EQ(ha.find("A", shop, 0, ftiAccessUPDATE), 1) << errors();
        ASSERT_EQ(hb.find("B", shop, 0, ftiAccessUPDATE), 1) << errors();
        ASSERT_EQ(hd.find("D", shop, 0, ftiAccessUPDATE), 1) << errors();
        // The links are entered by hand, as none of the classes has an embedded member. change()
        // follows these lists and not the members.
        ASSERT_EQ(ha->add_toEmbeddingClasses(hb.handle()), 1) << errors();
        ASSERT_EQ(hb->add_toEmbeddingClasses(hd.handle()), 1) << errors();
        a = ha->classNumber();
        b = hb->classNumber();
        d = hd->classNumber();
        // The value is chosen to be higher than any id in use, so that the new shape can be seen
        // to carry it over instead of counting its own members.
        ha->setHighestID(5);
    }
    fpiVArray<unsigned> changed;
    ftiClassRef next;
    {
        ftiClassRef none;
        // Without a handle the call just returns 0. With a handle but no previous shape it signals
        // a fatal error, as the end of this test shows.
        EXPECT_EQ(none.setDefault("x", ftiTypeINT32, &a), 0);
        EXPECT_THAT(numbers(), IsEmpty());  // no handle: nothing to say
    }
    ASSERT_EQ(next.change(a, shop, changed), 1) << errors();
    // The list grows by ten; the numbers end at the first 0.
    ASSERT_GE(changed.size(), 3u);
    // B is listed because it embeds A, and D because it embeds B, so the marking goes through all
    // levels. A reader of the list must stop at the first 0, as its size includes unused places.
    EXPECT_EQ(changed[0], b);
    EXPECT_EQ(changed[1], d);
    EXPECT_EQ(changed[2], 0u);
    EXPECT_EQ(next.mode(), ftiAccessNEW_SHAPE);
    EXPECT_NE(next->shapeNumber(), a);
    // A, B and D took numbers 1 to 3, so the new shape gets 4 from the same sequence. The class
    // number stays 1, and the new shape starts without members, so they have to be added again.
    EXPECT_EQ(next->shapeNumber(), ftiBuildClassNumber(16, 4));
    EXPECT_EQ(next->versionNumber(), 1);
    EXPECT_EQ(next->highestID(), 5u);
    EXPECT_EQ(next->memberCount(), 0u);
    EXPECT_STREQ(next->className(), "A");
    EXPECT_EQ(next->classNumber(), a);
    // A default value of the new shape: type 16 from a 64-bit value.
    const unsigned long long big = 0xFFFFFFFFFFFFFFF0ull;
    // The default is accepted for member id 9 although the new shape has no members yet. It is
    // stored in the change record between the two shapes, which is read back below from the old
    // shape's side.
    ASSERT_EQ(next.setDefault(9u, ftiTypeUINT64, const_cast<unsigned long long *>(&big)), 1)
        << errors();
    ASSERT_EQ(next.save(), 1) << errors();

    ftiClassRef byNumber, byName, old;
    // The old number now leads to the new shape, because it is looked up as a class number. Only
    // findShape() still reaches the old description, with its one member.
    ASSERT_EQ(byNumber.find(a, shop, ftiAccessREAD), 1) << errors();
    EXPECT_EQ(byNumber->shapeNumber(), ftiBuildClassNumber(16, 4));
    ASSERT_EQ(byName.find("A", shop, 0, ftiAccessREAD), 1) << errors();
    EXPECT_EQ(byName->shapeNumber(), ftiBuildClassNumber(16, 4));
    ASSERT_EQ(old.findShape(a), 1) << errors();
    EXPECT_EQ(old->memberCount(), 1u);
    EXPECT_EQ(old->isCurrentShape(), 0);
    fpiHandle<ftiClassChangeInfo> info;
    old->toNextState(info, fvcRead);
    ASSERT_TRUE(info.isValid());
    fpiItr<ftiChangeDetail> details;
    ASSERT_EQ(info->toChanges(details, fvcRead), 1);
    ASSERT_TRUE(details.next());
    fpiHandle<ftiChangeDetail> &detail = details;
    EXPECT_EQ(detail.typeN(), unsigned(ftiTypeDefaultInt64));
    EXPECT_EQ(detail->member_id(), 9u);
    // The record's type speaks of a 64-bit integer for signed and unsigned values alike, so the
    // exact type has to be read from data_type().
    EXPECT_EQ(static_cast<ftiDefault *>(*detail)->data_type(), ftiTypeUINT64);
    details.end();

    // The old shape leads to the new one.
    ASSERT_EQ(old.nextShape(shop), 1) << errors();
    EXPECT_EQ(old->shapeNumber(), ftiBuildClassNumber(16, 4));
    // The first call moved the handle from the old shape to the newest one. There is nothing after
    // that, so the second call returns 0.
    EXPECT_EQ(old.nextShape(shop), 0);

    // B's record, made by the marking, serves B's own change.
    fpiHandle<ftiClassChangeInfo> bInfo;
    {
        ftiClassRef hb;
        ASSERT_EQ(hb.find(b, shop, ftiAccessREAD), 1) << errors();
        hb->toNextState(bInfo, fvcRead);
        ASSERT_TRUE(bInfo.isValid());
    }
    fpiVArray<unsigned> changedB;
    ftiClassRef nextB;
    // Changing A has already given B a record to its next state. B's own change must fill that
    // record instead of making a second one, which the comparison of the ids below proves.
    ASSERT_EQ(nextB.change(b, shop, changedB), 1) << errors();
    ASSERT_GE(changedB.size(), 1u);
    // D embeds B but was already marked when A was changed, and this time the list begins with the
    // closing 0.
    EXPECT_EQ(changedB[0], 0u);
    fpiHandle<ftiClassChangeInfo> bPrevious;
    nextB->toPreviousState(bPrevious, fvcRead);
    EXPECT_TRUE(fpiSameId(bPrevious.id(), bInfo.id()));
    ASSERT_EQ(nextB.save(), 1) << errors();
    EXPECT_THAT(numbers(), IsEmpty()) << errors();

    // No previous state: no default.
    ftiClassRef plain;
    ASSERT_EQ(plain.find("D", shop, 0, ftiAccessUPDATE), 1) << errors();
    const int32_t v = 3;
    EXPECT_EQ(plain.setDefault("x", ftiTypeINT32, const_cast<int32_t *>(&v)), 0);
    EXPECT_THAT(numbers(), ElementsAre(ftieCOULD_NOT_ADD_DEFAULT_NO.number));
    EXPECT_EQ(lastLevel(), fvErrorLevelFatal);
}

// The parent writes two versions with different members, and the child finds them again by each
// kind of key. The second version mixes a chosen member id, ids given out in turn, an array and a
// method, so that a member list read back wrongly shows in at least one of the checks.
TEST_F(ClassHandles, ClassesAreReadBackInANewProcessByNameNumberFullNameAndShape) {
    unsigned partV2Shape = 0;
    {
        ftiSchemaRef shop;
        ASSERT_EQ(shop.create("Shop"), 1) << errors();
        ASSERT_NO_FATAL_FAILURE(makeClass(shop, "Part", {"a", "b"}));
        ftiClassRef c;
        ASSERT_EQ(c.create("Part", shop, 0, 1), 1) << errors();
        EXPECT_EQ(c.mode(), ftiAccessNEW_VERSION);
        // Asking for id 7 moves the numbering on: y then gets 8 and m gets 9. The child checks
        // these ids, as they must survive storage.
        ftiBasicDesc x("x", ftiTypeINT64, 0, ftiVisPUBLIC, 7, 0);
        ftiBasicDesc y("y", ftiTypeINT8, 3, ftiVisPUBLIC, 0, 0);
        ftiMethodDesc m("m", 0, ftiVisPUBLIC, 0, 0);
        ASSERT_EQ(c->addMemberAfter(x, 0u, 0), 1) << errors();
        ASSERT_EQ(c->addMemberAfter(y, 0u, 0), 1) << errors();
        // Added last but placed first: the order of the members and the order of their ids are
        // independent of each other.
        ASSERT_EQ(c->addMemberBefore(m, 0u, 0), 1) << errors();
        partV2Shape = c->shapeNumber();
        ASSERT_EQ(c.save(), 1) << errors();
    }
    ASSERT_NO_FATAL_FAILURE(commit());
    releaseObjects();
    const fsmOID masterOid = ftmSchemaOID;
    const fvtest::ChildResult child = fvtest::runInChild([&] {
        if (const int step = bootInNewProcess(fomDBModeRead)) _exit(step);
        fciSetIsSMInit(1);
        ftiSchemaUnitInitVTables();
        ftmSchemaOID = masterOid;
        {
            ftiClassRef newest;
            if (newest.find("Shop/Part") != 1 || newest.flag() != 1) _exit(20);
            ftiClass *c = newest.description();
            if (c->versionNumber() != 2 || c->shapeNumber() != partV2Shape) _exit(21);
            // Three members but two physical ones, as the method m takes no space in an object.
            // The highest id is 9 and not 3, because the numbering started from 7.
            if (c->memberCount() != 3 || c->physicalMemberCount() != 2 || c->highestID() != 9)
                _exit(22);
            if (names(c) != std::vector<std::string>{"m", "x", "y"}) _exit(23);
            if (c->member("x").memberID() != 7 || c->member("y").memberID() != 8 ||
                c->member("m").memberID() != 9)
                _exit(24);
            const auto &y = static_cast<ftiBasicDesc &>(c->member("y"));
            if (y.baseType() != ftiTypeINT8 || y.arraySize() != 3) _exit(25);
            if (strcmp(c->fullName(), "Shop/Part%2") != 0) _exit(26);
        }
        {
            ftiClassRef first;
            // The suffix after the percent sign picks a version; without it, the lookup above took
            // the newest.
            if (first.find("Shop/Part%1") != 1) _exit(30);
            if (names(first.description()) != std::vector<std::string>{"a", "b"}) _exit(31);
            if (first->member("b").memberID() != 2) _exit(32);
        }
        {
            ftiClassRef byShape, byNumber;
            if (byShape.findShape(partV2Shape) != 1 || byShape->versionNumber() != 2) _exit(40);
            // Version 2 hasn't changed its shape since it was made, so one number serves for both
            // lookups. Number 99 was given to no class and must fail without ending the search in
            // another shape.
            if (byNumber.find(partV2Shape) != 1 || byNumber->versionNumber() != 2) _exit(41);
            if (byShape.findShape(ftiBuildClassNumber(16, 99)) != 0) _exit(42);
        }
        _exit(0);
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exitStatus, 0) << child.err;
}

}  // namespace
