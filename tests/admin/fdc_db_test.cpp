// The operations on single databases, each run by a process of its own as
// the tools run them and checked by new processes: deleting a database
// (from the catalog only, or with its file), pointing the catalog at a
// moved database file, copying a database's file.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "admin/fdc_db.h"
#include "admin_fixture.h"
#include "api/fpi_db.h"
#include "captured_output.h"
#include "error_recorder.h"
#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "objects/fom_boot.h"
#include "objects/fom_db.h"
#include "objects/fom_assoc.h"
#include "objects/fom_attach.h"
#include "objects/fom_cat.h"
#include "objects/fom_iter.h"
#include "objects/fom_name.h"
#include "objects/fom_newdb.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "storage/containers/fsm_ocset.h"
#include "types/ftm.h"

namespace {

using fvadmin::AdminFederation;
using fvadmin::exists;

constexpr uint32_t kBaseClass = 1001;         // every persistent object's class
constexpr uint32_t kOneWayLink = 0x0C000778;  // a one-way association

class DatabaseOps : public AdminFederation {
protected:
    // A federation with the databases "parts" (number 2) and "orders"
    // (number 3) in its boot partition.
    void makeWithDatabases() {
        const std::string d = dir.path();
        ASSERT_NO_FATAL_FAILURE(makeFederation([&](uint32_t fd) {
            int32_t weight = 1;
            return fomNewDB(fd, fomGetBootLFDID(), "parts", "", d.c_str(), nullptr, 0, 0, &weight,
                            2) == 2 &&
                   fomNewDB(fd, fomGetBootLFDID(), "orders", "", d.c_str(), nullptr, 0, 0, &weight,
                            3) == 3;
        }));
    }

    std::string partsFile() const { return dir.file("parts.plant.DB"); }

    // Runs body in a tool: what it printed, then the numbers of the errors
    // signalled while it ran, each after a blank. Committed when body
    // returns true, else aborted (exit status 92).
    fvtest::ChildResult run(const std::function<bool(int fd)> &body) {
        return tool([&](int fd) {
            fvtest::ErrorRecorder errors;
            const bool commit = body(fd);
            for (uint32_t n : errors.numbers()) printf(" %u", n);
            printf("\n");
            fflush(stdout);
            return commit;
        });
    }

    // Attaches the file path as database name (number: 0 the next free
    // one) in the three steps a tool takes, and commits when they all
    // succeed. Prints the results of the steps, then the old and new
    // numbers of the map, then the errors.
    fvtest::ChildResult attach(const char *name, const std::string &path, int number) {
        return run([&](int fd) {
            uint32_t olds[1] = {0}, news[1] = {0};
            fomDBMap map{1, olds, news};
            fomAttachNameFixList names{};
            char host[] = "";
            const int first = fdcAttachDB(fd, number, name, host, path.c_str(), 0, 0, &map, 0,
                                          &names, 0);
            if (first != fdcSuccess) {
                fomAttachFreeNames(&names);
                printf("%d", first);
                return false;
            }
            const int second = fdcAttachDB_2(news[0], &map, 0);
            const int third = second == fdcSuccess ? fdcAttachDB_3(&names, &map) : 0;
            printf("%d %d %d %u>%u", first, second, third, olds[0], news[0]);
            return third == fdcSuccess;
        });
    }

    // The number of database name in a new process (0 none), and its file.
    std::string lookUp(const char *name) {
        fvtest::ChildResult child = tool([&](int fd) {
            fdcShutUp();
            const uint16_t db = fomGetDBID(uint32_t(fd), name);
            char host[fomHostSize] = "", path[fomJournalPathSize] = "";
            if (db != 0) fomGetDBIDPath(db, host, nullptr, path);
            fdcComplain();
            printf("%u %s", unsigned(db), path);
            return true;
        });
        EXPECT_TRUE(child.exited && child.exitStatus == 0) << child.err;
        return placeholders(child.out);
    }
};

// Makes an object (of the base class) in the default container of from
// that points, by a one-way association, at a new object in to: from then
// has an association to another database.
bool linkAcross(uint16_t from, uint16_t to) {
    const fomHandle nearFrom = fomClosedHandle(fsmOID{from, 0, 0, 0});
    const fomHandle nearTo = fomClosedHandle(fsmOID{to, 0, 0, 0});
    fomHandle owner, target;
    if (fomNewObj(kBaseClass, &nearFrom, &owner, 0, 0, 0, nullptr) != fomSuccess ||
        fomNewObj(kBaseClass, &nearTo, &target, 0, 0, 0, nullptr) != fomSuccess)
        return false;
    const fsmOID targetId = fomOCBOid(target.ocb);
    const bool ok = fomAssoc1(kOneWayLink, fomVcbN(owner.ocb, 0), &targetId) == fomSuccess;
    fomCloseObj(&owner, 0, fomGetWS());
    fomCloseObj(&target, 0, fomGetWS());
    return ok;
}

// Makes count objects in the default container of db, each pointing at
// the one before by a one-way association, and names the last one name in
// that container's scope.
bool makeChain(uint16_t db, int count, const char *name) {
    const fomHandle nearDb = fomClosedHandle(fsmOID{db, 0, 0, 0});
    fsmOID previous{};
    for (int i = 0; i < count; ++i) {
        fomHandle h;
        if (fomNewObj(kBaseClass, &nearDb, &h, 0, 0, 0, nullptr) != fomSuccess) return false;
        const fsmOID id = fomOCBOid(h.ocb);
        if (i > 0 && fomAssoc1(kOneWayLink, fomVcbN(h.ocb, 0), &previous) != fomSuccess)
            return false;
        if (i == count - 1) {
            const fomHandle scope = fomClosedHandle(fsmOID{id.db, id.oc, 0, 0});
            if (fomNameObj(name, &h, &scope) != fomSuccess) return false;
        }
        fomCloseObj(&h, 0, fomGetWS());
        previous = id;
    }
    return true;
}

// What a new process finds of the chain in db: the number of objects of
// the database, and from the named object along the links the number of
// objects reached and the databases they lie in.
std::string readChain(uint16_t db, const char *name) {
    int objects = 0;
    const fomHandle start = fomClosedHandle(fsmOID{db, 0, 0, 0});
    fomItHandle it{};
    fomHandle item{};
    fomResult r = fomIterD(&start, fomDBModeRead, 1, &it, &item, nullptr, kBaseClass);
    // The default container's own object is of a class of its own.
    for (; r == fomSuccess; r = fomNextD(&it, &item))
        if (fomOCBShape(item.ocb)->typeN == kBaseClass) ++objects;
    fomCloseIterator(&it);
    if (r != fomEnd) return "walk failed";
    std::string text = std::to_string(objects) + " objects;";
    fomHandle h;
    const fsmOID scope{db, 2, 0, 0};
    if (fomOpenObjByName(&h, &scope, name, fomDBModeRead) != fomSuccess) return text + " no name";
    for (int steps = 0; steps < 100; ++steps) {
        const fsmOID id = fomOCBOid(h.ocb);
        text += " " + std::to_string(id.db);
        fomItHandle via{};
        fomHandle next{};
        const fomResult found = fomIterVia(fomVcbN(h.ocb, 0), kOneWayLink, 0, 1, &via, &next,
                                           fomGetWS());
        fomCloseObj(&h, 0, fomGetWS());
        if (found != fomSuccess) break;
        h = next;
        if (fomOpenObj2(&h, fomDBModeRead, nullptr) != fomSuccess) return text + " unreadable";
    }
    return text;
}

// The links of the objects of db, as "owner database>target database".
std::string linksOf(uint16_t db) {
    std::string text;
    const fomHandle start = fomClosedHandle(fsmOID{db, 0, 0, 0});
    fomItHandle it{};
    fomHandle item{};
    fomResult r = fomIterD(&start, fomDBModeRead, 1, &it, &item, nullptr, kBaseClass);
    for (; r == fomSuccess; r = fomNextD(&it, &item)) {
        fomItHandle via{};
        fomHandle target{};
        if (fomIterVia(fomVcbN(item.ocb, 0), kOneWayLink, 0, 1, &via, &target, fomGetWS()) ==
            fomSuccess)
            text += " " + std::to_string(fomOCBOid(item.ocb).db) + ">" +
                    std::to_string(target.oid.db);
    }
    fomCloseIterator(&it);
    return r == fomEnd ? text : text + " walk failed";
}

// ---- Attach ---------------------------------------------------------------------------------

// A database of another federation (numbered 2 there, a number taken
// here), copied by that federation's copy, is attached under a new name
// and the next free number; a new process finds its objects, its name and
// the links between its objects, all under the new number, and the file
// carries the new number.
TEST_F(DatabaseOps, AttachedCopyOfAnotherFederationsDatabaseIsFoundUnderItsNewNumber) {
    ASSERT_NO_FATAL_FAILURE(makeWithDatabases());
    const std::string otherDir = dir.file("other"), otherBoot = otherDir + "/store.boot";
    ASSERT_EQ(mkdir(otherDir.c_str(), 0755), 0);
    ASSERT_EQ(fnsSetLfdInfo(lockHost.c_str(), "", (otherDir + "/store.fdb").c_str(), "",
                            otherDir.c_str(), 9, 0, kPageSize, "", otherBoot.c_str(), 0),
              fnsOk);
    fvtest::ChildResult made = tool(
        [&](int) {
            int fd = 0;
            int32_t weight = 1;
            return fdcCreateFD(&fd, otherBoot.c_str()) == fdcSuccess &&
                   fomNewDB(uint32_t(fd), fomGetBootLFDID(), "stock", "", otherDir.c_str(), nullptr,
                            0, 0, &weight, 2) == 2 &&
                   makeChain(2, 5, "last") &&
                   fomNewDB(uint32_t(fd), fomGetBootLFDID(), "bins", "", otherDir.c_str(), nullptr,
                            0, 0, &weight, 6) == 6 &&
                   makeChain(6, 3, "top");
        },
        false);
    ASSERT_TRUE(made.exited && made.exitStatus == 0) << made.out << made.err;
    const std::string copy = dir.file("stock.copy.DB");
    fvtest::ChildResult copied = tool(
        [&](int) { return fdcCopyDB(0, "stock", nullptr, copy.c_str(), 0, nullptr) == fdcSuccess; },
        true, otherBoot);
    ASSERT_TRUE(copied.exited && copied.exitStatus == 0) << copied.out << copied.err;

    fvtest::ChildResult attached = attach("stock", copy, 0);
    ASSERT_TRUE(attached.exited && attached.exitStatus == 0) << attached.out << attached.err;
    // (The look-up of the name, silenced, is recorded after.)
    EXPECT_EQ(attached.out.substr(0, 19), "2000 2000 2000 2>4 ") << attached.out;
    EXPECT_EQ(lookUp("stock"), "4 <DIR>/stock.copy.DB");

    fvtest::ChildResult read = tool([](int) {
        printf("%s|", readChain(4, "last").c_str());
        printf("%d", fdcMigrateDBID(4, 4));
        return true;
    });
    ASSERT_TRUE(read.exited && read.exitStatus == 0) << read.out << read.err;
    EXPECT_EQ(read.out, "5 objects; 4 4 4 4 4|2000");

    // A database whose number is free here keeps it: nothing is
    // renumbered, and its container versions start again all the same.
    const std::string bins = dir.file("bins.copy.DB");
    ASSERT_EQ(fnmCopy("", (otherDir + "/bins.store.DB").c_str(), "", bins.c_str()), 0);
    fvtest::ChildResult same = attach("bins", bins, 6);
    ASSERT_TRUE(same.exited && same.exitStatus == 0) << same.out << same.err;
    EXPECT_EQ(same.out.substr(0, 19), "2000 2000 2000 6>6 ") << same.out;
    fvtest::ChildResult readSame = tool([](int) {
        printf("%s", readChain(6, "top").c_str());
        return true;
    });
    EXPECT_EQ(readSame.out, "3 objects; 6 6 6") << readSame.err;

    // The other federation's own database is untouched.
    fvtest::ChildResult original = tool(
        [](int) {
            printf("%s", readChain(2, "last").c_str());
            return true;
        },
        true, otherBoot);
    EXPECT_EQ(original.out, "5 objects; 2 2 2 2 2") << original.err;
}

// Refusals before anything changes: a taken name (2830), a missing file
// (2835), a file a database of the federation uses, however it is spelt
// (2836, naming that database), a taken number (2837, naming its
// database). The catalog is as it was and no database is opened.
TEST_F(DatabaseOps, AttachRefusalsChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(makeWithDatabases());
    const std::string spare = dir.file("spare.DB");
    fvtest::ChildResult copied = run(
        [&](int) { return fdcCopyDB(2, "", nullptr, spare.c_str(), 0, nullptr) == fdcSuccess; });
    ASSERT_TRUE(copied.exited && copied.exitStatus == 0) << copied.err;
    const std::string spareBytes = fvadmin::readFile(spare);
    struct Case {
        const char *name;
        std::string path;
        int number;
        const char *code, *text;
    };
    const Case cases[] = {
        {"parts", spare, 0, "2830", "\"parts\""},
        {"stock", dir.file("nosuch.DB"), 0, "2835", "nosuch.DB"},
        {"stock", partsFile(), 0, "2836", "Database \"parts\" (ID = 2)"},
        {"stock", dir.path() + "/./orders.plant.DB", 0, "2836", "Database \"orders\" (ID = 3)"},
        {"stock", system(), 0, "2836", "(ID = "},
        {"stock", spare, 3, "2837", "(3) is already being used by the Database \"orders\""},
    };
    for (const Case &c : cases) {
        fvtest::ChildResult child = run([&](int fd) {
            uint32_t olds[1] = {0}, news[1] = {0};
            fomDBMap map{1, olds, news};
            fomAttachNameFixList names{};
            char host[] = "";
            fvtest::ErrorRecorder errors;
            const int result = fdcAttachDB(fd, c.number, c.name, host, c.path.c_str(), 0, 0, &map,
                                           0, &names, 0);
            const bool opened = fomDBOpened(4, nullptr) == fomSuccess;
            if (errors.entries().empty()) printf("%d %d no error|", result, opened);
            else
                printf("%d %d %u %s|", result, opened, errors.entries().back().number,
                       errors.entries().back().text.c_str());
            return true;
        });
        ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.err;
        EXPECT_EQ(child.out.substr(0, 9), "0 0 " + std::string(c.code) + " ") << child.out;
        EXPECT_NE(child.out.find(c.text), std::string::npos) << c.code << ": " << child.out;
    }
    EXPECT_EQ(lookUp("stock"), "0 ");
    EXPECT_EQ(lookUp("parts"), "2 <DIR>/parts.plant.DB");
    EXPECT_EQ(lookUp("orders"), "3 <DIR>/orders.plant.DB");
    EXPECT_TRUE(fvadmin::readFile(spare) == spareBytes) << "bytes differ";
    EXPECT_FALSE(exists(dir.file("nosuch.DB")));
}

// A file's number is checked against its database root: the number it
// carries passes; another is refused with 2911 naming the number found.
TEST_F(DatabaseOps, MigrateCheckNamesTheNumberTheFileCarries) {
    ASSERT_NO_FATAL_FAILURE(makeWithDatabases());
    fvtest::ChildResult child = run([](int) {
        printf("%d %d", fdcMigrateDBID(3, 3), fdcMigrateDBID(3, 5));
        return true;
    });
    ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.err;
    EXPECT_EQ(child.out, "2000 0 2911\n");
}

// ---- Copy -----------------------------------------------------------------------------------

// A plain database is copied byte for byte, with the lines of the check and
// of the copy.
TEST_F(DatabaseOps, CopyWritesTheDatabaseFile) {
    ASSERT_NO_FATAL_FAILURE(makeWithDatabases());
    const std::string dest = dir.file("parts.copy.DB");
    fvtest::ChildResult copy = run([&](int) {
        fvtest::MemStream out;
        const int result = fdcCopyDB(0, "parts", nullptr, dest.c_str(), 0, out.file());
        printf("%d\n%s", result, out.text().c_str());
        return result == fdcSuccess;
    });
    ASSERT_TRUE(copy.exited && copy.exitStatus == 0) << copy.out << copy.err;
    EXPECT_EQ(placeholders(copy.out),
              "2000\n"
              "Checking the Database for external associations...\n"
              "The Database does not have any external associations.\n"
              "Now copying the Database File...\n"
              "The Database File has been copied to \":<DIR>/parts.copy.DB\".\n\n");
    EXPECT_TRUE(fvadmin::readFile(dest) == fvadmin::readFile(partsFile())) << "bytes differ";
    EXPECT_EQ(lookUp("parts"), "2 <DIR>/parts.plant.DB");
}

// External associations refuse the copy (2826) unless overridden; the
// refusal writes nothing.
TEST_F(DatabaseOps, CopyOfExternalAssociationsNeedsTheOverride) {
    ASSERT_NO_FATAL_FAILURE(makeWithDatabases());
    fvtest::ChildResult link = run([](int) { return linkAcross(2, 3); });
    ASSERT_TRUE(link.exited && link.exitStatus == 0) << link.out << link.err;
    const std::string dest = dir.file("parts.copy.DB");
    for (int override : {0, 1}) {
        fvtest::ChildResult copy = run([&](int) {
            fvtest::MemStream out;
            const int result = fdcCopyDB(2, "parts", nullptr, dest.c_str(), override, out.file());
            printf("%d\n%s", result, out.text().c_str());
            return true;
        });
        ASSERT_TRUE(copy.exited && copy.exitStatus == 0) << copy.out << copy.err;
        const std::string lines =
            "Checking the Database for external associations...\n"
            "The Database has external associations.\n";
        if (override == 0) {
            EXPECT_EQ(copy.out, "0\n" + lines + " 2826\n");
            EXPECT_FALSE(exists(dest));
        } else {
            EXPECT_EQ(placeholders(copy.out),
                      "2000\n" + lines +
                          "Now copying the Database File...\n"
                          "The Database File has been copied to \":<DIR>/parts.copy.DB\".\n\n");
            EXPECT_TRUE(fvadmin::readFile(dest) == fvadmin::readFile(partsFile()))
                << "bytes differ";
        }
    }
    // The copy attaches as a database of its own; its object still points
    // at the object of the other database.
    fvtest::ChildResult attached = attach("partscopy", dest, 0);
    ASSERT_TRUE(attached.exited && attached.exitStatus == 0) << attached.out << attached.err;
    EXPECT_EQ(attached.out.substr(0, 19), "2000 2000 2000 2>4 ") << attached.out;
    fvtest::ChildResult read = tool([](int) {
        printf("%s", linksOf(4).c_str());
        return true;
    });
    EXPECT_EQ(read.out, " 4>3") << read.err;

    // The database without them is copied without the override.
    fvtest::ChildResult other = run([&](int) {
        const std::string to = dir.file("orders.copy.DB");
        printf("%d", fdcCopyDB(3, "", nullptr, to.c_str(), 0, nullptr));
        return true;
    });
    EXPECT_EQ(other.out, "2000\n") << other.err;
}

// Refusals before anything is written: an unknown name (2820) or number
// (2821), a number and name that disagree (2822), and a destination that is
// a file of the federation (2828): the database's own file, another
// database's, the system database's. Every file stays byte for byte.
TEST_F(DatabaseOps, CopyRefusalsWriteNothing) {
    ASSERT_NO_FATAL_FAILURE(makeWithDatabases());
    const std::string own = partsFile(), orders = dir.file("orders.plant.DB");
    const std::string ownBytes = fvadmin::readFile(own), ordersBytes = fvadmin::readFile(orders),
                      systemBytes = fvadmin::readFile(system());
    const std::string viaDot = dir.path() + "/./parts.plant.DB";
    struct Case {
        int db;
        const char *name;
        std::string dest;
        const char *expected;
    };
    const Case cases[] = {
        {0, "nosuch", dir.file("x.DB"), "0 2820"},
        {0, "", dir.file("x.DB"), "0 2820"},
        {40, "", dir.file("x.DB"), "0 2821"},
        {3, "parts", dir.file("x.DB"), "0 2822"},
        {2, "", own, "0 2828"},
        {2, "parts", viaDot, "0 2828"},
        {2, "parts", orders, "0 2828"},
        {2, "parts", system(), "0 2828"},
    };
    for (const Case &c : cases) {
        fvtest::ChildResult child = run([&](int) {
            printf("%d", fdcCopyDB(c.db, c.name, nullptr, c.dest.c_str(), 1, nullptr));
            return true;
        });
        ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.err;
        // The look-ups' own errors (silenced, yet recorded) come first.
        const std::string code = std::string(c.expected).substr(2);
        EXPECT_EQ(child.out.substr(0, 2), "0 ") << child.out;
        EXPECT_EQ(child.out.substr(child.out.size() - code.size() - 1), code + "\n")
            << c.db << " " << c.name << " " << c.dest << ": " << child.out;
    }
    EXPECT_FALSE(exists(dir.file("x.DB")));
    EXPECT_TRUE(fvadmin::readFile(own) == ownBytes) << "bytes differ";
    EXPECT_TRUE(fvadmin::readFile(orders) == ordersBytes) << "bytes differ";
    EXPECT_TRUE(fvadmin::readFile(system()) == systemBytes) << "bytes differ";
}

// The containers open in the session.
int openContainers() {
    int n = 0;
    for (xfsmOc *oc = fsmGetNextOpenOc(nullptr); oc != nullptr; oc = fsmGetNextOpenOc(oc)) ++n;
    return n;
}

// ---- Delete ---------------------------------------------------------------------------------

// From the catalog only: line 2763, the file stays and the name is free
// for a new database.
TEST_F(DatabaseOps, CatalogOnlyDeleteKeepsTheFileAndFreesTheName) {
    ASSERT_NO_FATAL_FAILURE(makeWithDatabases());
    fvtest::ChildResult del = run([](int) {
        fvtest::MemStream out;
        const int result = fdcDeleteDB(2, 1, out.file());
        printf("%d|%s|", result, out.text().c_str());
        return true;
    });
    ASSERT_TRUE(del.exited && del.exitStatus == 0) << del.out << del.err;
    EXPECT_EQ(del.out,
              "2000|Deleted the Database \"parts\" (ID = 2) from the Federated Database "
              "catalog.\n\n|\n");
    EXPECT_TRUE(exists(partsFile()));
    EXPECT_EQ(lookUp("parts"), "0 ");
    EXPECT_EQ(lookUp("orders"), "3 <DIR>/orders.plant.DB");

    const std::string other = dir.file("other");
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    fvtest::ChildResult again = run([&](int fd) {
        int32_t weight = 1;
        printf("%u", unsigned(fomNewDB(uint32_t(fd), fomGetBootLFDID(), "parts", "", other.c_str(),
                                       nullptr, 0, 0, &weight, 0)));
        return true;
    });
    ASSERT_TRUE(again.exited && again.exitStatus == 0) << again.err;
    EXPECT_NE(again.out.substr(0, 1), "0") << again.out;
    EXPECT_EQ(lookUp("parts").substr(lookUp("parts").find(' ')), " <DIR>/other/parts.plant.DB");
}

// With the file: line 2764, the file and the name are gone, the other
// database is untouched.
TEST_F(DatabaseOps, FullDeleteRemovesTheFile) {
    ASSERT_NO_FATAL_FAILURE(makeWithDatabases());
    fvtest::ChildResult del = run([](int) {
        fvtest::MemStream out;
        const int result = fdcDeleteDB(2, 0, out.file());
        printf("%d|%s|", result, out.text().c_str());
        return true;
    });
    ASSERT_TRUE(del.exited && del.exitStatus == 0) << del.out << del.err;
    EXPECT_EQ(del.out, "2000|Deleted the Database \"parts\" (ID = 2).\n\n|\n");
    EXPECT_FALSE(exists(partsFile()));
    EXPECT_EQ(lookUp("parts"), "0 ");
    EXPECT_EQ(lookUp("orders"), "3 <DIR>/orders.plant.DB");
}

// A full delete with a destructor calls it once for each object of the
// database (its five objects and its default container's object).
int destroyed = 0;
void countDestroyed(void *) { ++destroyed; }

TEST_F(DatabaseOps, FullDeleteCallsTheDestructorForEachObject) {
    ASSERT_NO_FATAL_FAILURE(makeWithDatabases());
    fvtest::ChildResult made = run([](int) { return makeChain(2, 5, "last"); });
    ASSERT_TRUE(made.exited && made.exitStatus == 0) << made.out << made.err;
    fvtest::ChildResult del = run([](int) {
        const int result = fdcDeleteDBwithDestructor(2, 0, nullptr, countDestroyed);
        printf("%d %d", result, destroyed);
        return true;
    });
    ASSERT_TRUE(del.exited && del.exitStatus == 0) << del.out << del.err;
    EXPECT_EQ(del.out, "2000 6\n");
    EXPECT_FALSE(exists(partsFile()));
}

// Refusals change nothing: an unknown number (2810); a full delete of a
// database whose file is missing (2812, its catalog entry stays and can
// still go alone).
TEST_F(DatabaseOps, DeleteRefusalsLeaveTheCatalog) {
    ASSERT_NO_FATAL_FAILURE(makeWithDatabases());
    fvtest::ChildResult unknown = run([](int) {
        printf("%d", fdcDeleteDB(40, 0, stdout));
        return true;
    });
    EXPECT_TRUE(unknown.exited && unknown.exitStatus == 0) << unknown.err;
    EXPECT_NE(unknown.out.find(" 2810\n"), std::string::npos) << unknown.out;
    EXPECT_EQ(unknown.out.substr(0, 1), "0");

    const std::string moved = dir.file("parts.moved");
    ASSERT_EQ(rename(partsFile().c_str(), moved.c_str()), 0);
    fvtest::ChildResult missing = run([](int) {
        printf("%d", fdcDeleteDB(2, 0, stdout));
        return true;
    });
    EXPECT_TRUE(missing.exited && missing.exitStatus == 0) << missing.err;
    EXPECT_EQ(missing.out, "0 2812\n");
    EXPECT_EQ(lookUp("parts"), "2 <DIR>/parts.plant.DB");
    EXPECT_TRUE(exists(moved));

    fvtest::ChildResult catalogOnly = run([](int) {
        printf("%d", fdcDeleteDB(2, 1, nullptr));
        return true;
    });
    EXPECT_EQ(catalogOnly.out, "2000\n") << catalogOnly.err;
    EXPECT_EQ(lookUp("parts"), "0 ");
}

// ---- Change ---------------------------------------------------------------------------------

// Every refusal comes before anything is opened: the database stays
// unopened and the catalog unchanged.
TEST_F(DatabaseOps, ChangeRefusesBadArgumentsBeforeOpeningAnything) {
    ASSERT_NO_FATAL_FAILURE(makeWithDatabases());
    struct Case {
        int db;
        const char *name, *host, *path;
        const char *expected;
    };
    const std::string host = fnmLocalHostName();
    const Case cases[] = {
        {0, "", host.c_str(), "/x/parts.DB", "2751"},
        {2, "newname", host.c_str(), "/x/parts.DB", "2750"},
        {2, nullptr, "", "/x/parts.DB", "2752"},
        {2, nullptr, host.c_str(), nullptr, "2752"},
        {2, "", nullptr, "", "2752"},
    };
    for (const Case &c : cases) {
        // The result, whether the database was opened, what was printed,
        // the errors.
        fvtest::ChildResult child = run([&](int) {
            fvtest::MemStream out;
            const int before = openContainers();
            const int result = fdcChangeDB(c.db, c.name, c.host, c.path, out.file());
            const bool opened = fomDBOpened(2, nullptr) == fomSuccess || openContainers() != before;
            printf("%d %d%s", result, opened, out.text().c_str());
            return true;
        });
        ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.err;
        EXPECT_EQ(child.out, std::string("0 0 ") + c.expected + "\n") << c.expected;
    }
    EXPECT_EQ(lookUp("parts"), "2 <DIR>/parts.plant.DB");
}

// A moved file: the database does not open until the catalog is changed;
// then a new process opens it at the new place.
TEST_F(DatabaseOps, ChangedFileIsOpenedAtItsNewPlace) {
    ASSERT_NO_FATAL_FAILURE(makeWithDatabases());
    const std::string newDir = dir.file("moved");
    ASSERT_EQ(mkdir(newDir.c_str(), 0755), 0);
    const std::string moved = newDir + "/parts.DB";
    ASSERT_EQ(rename(partsFile().c_str(), moved.c_str()), 0);
    auto opens = [&]() {
        fvtest::ChildResult child = tool([](int) {
            fdcShutUp();
            fomDBEntry *entry = nullptr;
            printf("%d", fomGetDB(2, fomDBModeRead, &entry) == fomSuccess);
            fdcComplain();
            return true;
        });
        EXPECT_TRUE(child.exited && child.exitStatus == 0) << child.err;
        return child.out;
    };
    EXPECT_EQ(opens(), "0");

    const std::string host = fnmLocalHostName();
    fvtest::ChildResult change = run([&](int) {
        fvtest::MemStream out;
        const int result = fdcChangeDB(2, "", host.c_str(), moved.c_str(), out.file());
        printf("%d\n%s", result, out.text().c_str());
        return result == fdcSuccess;
    });
    ASSERT_TRUE(change.exited && change.exitStatus == 0) << change.out << change.err;
    EXPECT_EQ(placeholders(change.out),
              "2000\n"
              "Changing mapping of Database ID = 2\n"
              "  Old host name = <HOST>\n"
              "  New host name = <HOST>\n"
              "  Old file path = <DIR>/parts.plant.DB\n"
              "  New file path = <DIR>/moved/parts.DB\n\n");
    EXPECT_EQ(opens(), "1");
    EXPECT_EQ(lookUp("parts"), "2 <DIR>/moved/parts.DB");
    EXPECT_TRUE(exists(moved));
    EXPECT_FALSE(exists(partsFile()));
}

}  // namespace

namespace {

// The C++ change: a null handle is refused with 39, an unknown number
// fails with the object manager's 2164; a read-only database fails with no message of its
// own and keeps its mapping; a writable one is changed.
TEST_F(DatabaseOps, HandleChangeRefusesInvalidAndReadOnlyDatabases) {
    ASSERT_NO_FATAL_FAILURE(makeWithDatabases());
    fvtest::ChildResult readOnly = run([](int) { return fomSetReadMode(3, 1) == 1; });
    ASSERT_TRUE(readOnly.exited && readOnly.exitStatus == 0) << readOnly.err;
    const std::string host = fnmLocalHostName(), newPath = dir.file("parts.new.DB"),
                      ordersPath = dir.file("orders.new.DB");
    ASSERT_EQ(rename(partsFile().c_str(), newPath.c_str()), 0);
    fvtest::ChildResult child = tool([&](int) {
        fvtest::ErrorRecorder errors;
        auto attempt = [&](uint16_t number) {
            errors.clear();
            fvId id = {number, 0, 0, 0};
            const fpiHandle<fvDBObj> db{fpiRef<fvDBObj>(id)};
            const int result = number == 0
                                   ? fpiHandle<fvDBObj>().change("", host.c_str(), newPath.c_str())
                               : number == 3 ? db.change("", host.c_str(), ordersPath.c_str())
                                             : db.change("", host.c_str(), newPath.c_str());
            printf("%d", result);
            for (uint32_t n : errors.numbers()) printf(" %u", n);
            printf("\n");
        };
        attempt(0);
        attempt(40);
        attempt(3);
        attempt(2);
        return true;
    });
    ASSERT_TRUE(child.exited && child.exitStatus == 0) << child.out << child.err;
    EXPECT_EQ(child.out, "0 39\n0 2164\n0\n1\n");
    EXPECT_EQ(lookUp("orders"), "3 <DIR>/orders.plant.DB");
    EXPECT_EQ(lookUp("parts"), "2 <DIR>/parts.new.DB");
}

}  // namespace
