// Tidying database files as a tool does it, every step in a process of its
// own: a database with half its objects deleted shrinks and keeps every
// other object (read back by a new process); a read-only database and a
// replicated one are passed over and count as success; the federation is
// tidied file by file in catalog order.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "admin/fdc_tidy.h"
#include "api/fpi_db.h"
#include "api/fpi_fd.h"
#include "admin_fixture.h"
#include "captured_output.h"
#include "error_recorder.h"
#include "fvams_process.h"
#include "ftm_entries.h"
#include "objects/fom.h"
#include "objects/fom_boot.h"
#include "objects/fom_db.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_iter.h"
#include "objects/fom_lfd.h"
#include "objects/fom_life.h"
#include "objects/fom_newdb.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "objects/fom_session.h"

namespace {

using fvadmin::AdminFederation;

// A class of the object base and 16 int32 members: the first holds the
// object's number.
constexpr uint32_t kItem = 1820001;
constexpr int kMembers = 16;

void declareItem() {
    static const bool once = [] {
        std::vector<ftmAlignData> records = {base(ftmFindEntry(1001))};
        for (int k = 0; k < kMembers; ++k) records.push_back(rec(ftmAtInt32));
        complete(kItem, records);
        return true;
    }();
    (void)once;
}

size_t valueOffset() { return ftmFindEntry(kItem)->aligns[1].offset; }

int32_t valueOf(const fomHandle &h) {
    int32_t v = 0;
    memcpy(&v, static_cast<const uint8_t *>(h.data) + valueOffset(), sizeof v);
    return v;
}

fomHandle closedHandle(uint16_t db, uint16_t oc) {
    fomHandle h{};
    h.kind = fomHandleClosed;
    h.oid = fsmOID{db, oc, 0, 0};
    return h;
}

off_t sizeOf(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class Tidy : public AdminFederation {
protected:
    static constexpr uint16_t kParts = 2;

    std::string partsFile() const { return dir.file("parts.plant.DB"); }

    static bool addDatabase(uint32_t fd, uint16_t partition, const char *name,
                            const std::string &directory) {
        int32_t weight = 1;
        return fomNewDB(fd, partition, name, "", directory.c_str(), nullptr, 0, 0, &weight, 0) != 0;
    }

    // Runs body in a tool process and expects it to succeed.
    void run(const std::function<bool(int fd)> &body) {
        fvtest::ChildResult child = tool(body);
        ASSERT_TRUE(child.exited && child.exitStatus == 0)
            << fvtest::describeChildEnd(child) << "\n"
            << child.out << child.err;
    }

    // count objects numbered 0 .. count-1 in the default container of db.
    void fill(uint16_t db, int count) {
        run([&](int) {
            declareItem();
            const fomHandle nearH = closedHandle(db, 0);
            for (int i = 0; i < count; ++i) {
                fomHandle h{};
                if (fomNewObj(kItem, &nearH, &h, 0, 0, 0, nullptr) != fomSuccess) return false;
                memcpy(static_cast<uint8_t *>(h.data) + valueOffset(), &i, sizeof i);
                fomCloseObj(&h, 0, fomGetWS());
            }
            return true;
        });
    }

    // Deletes the odd-numbered objects of db's default container.
    void deleteOdd(uint16_t db) {
        run([&](int) {
            declareItem();
            const fomHandle start = closedHandle(db, 2);
            fomItHandle it{};
            fomHandle item{};
            std::vector<fsmOID> odd;
            fomResult r = fomIterC(&start, fomOpenRead, 1, &it, &item, nullptr, 0);
            for (; r == fomSuccess; r = fomNextCN(&it, &item, fomItSkipContObj, fomGetWS()))
                if (valueOf(item) % 2 != 0) odd.push_back(fomOCBOid(item.ocb));
            if (r != fomEnd) return false;
            for (const fsmOID &oid : odd) {
                fomHandle h{};
                h.kind = fomHandleClosed;
                h.oid = oid;
                if (fomOpenObj(&h, fomOpenUpdate, 0, fomGetWS()) != fomSuccess ||
                    fomDeleteObj(&h, nullptr, nullptr) != fomSuccess)
                    return false;
            }
            return true;
        });
    }

    // The numbers of the objects in db's default container, read by a new
    // process.
    std::set<int> numbers(uint16_t db) {
        std::set<int> seen;
        fvtest::ChildResult child = tool([&](int) {
            declareItem();
            const fomHandle start = closedHandle(db, 2);
            fomItHandle it{};
            fomHandle item{};
            fomResult r = fomIterC(&start, fomOpenRead, 1, &it, &item, nullptr, 0);
            for (; r == fomSuccess; r = fomNextCN(&it, &item, fomItSkipContObj, fomGetWS()))
                printf("%d\n", valueOf(item));
            return r == fomEnd;
        });
        EXPECT_TRUE(child.exited && child.exitStatus == 0)
            << fvtest::describeChildEnd(child) << "\n"
            << child.err;
        int n = 0, used = 0;
        for (const char *p = child.out.c_str(); sscanf(p, "%d\n%n", &n, &used) == 1; p += used)
            seen.insert(n);
        return seen;
    }

    struct Outcome {
        int result = -1;
        std::string out, err;
        std::string errors;  // the numbers signalled, each followed by a blank
    };

    // One tidy operation in a tool process: its result, what it printed on
    // its output file, and its messages.
    Outcome tidy(const std::function<int(int fd, FILE *out)> &operation) {
        Outcome o;
        fvtest::ChildResult child = tool([&](int fd) {
            fvtest::ErrorRecorder errors;
            fvtest::MemStream out;
            const int result = operation(fd, out.file());
            for (const auto &e : errors.entries())
                fprintf(stderr, "#%u %s\n", e.number, e.text.c_str());
            printf("%s[%d]", out.text().c_str(), result);
            return true;
        });
        EXPECT_TRUE(child.exited && child.exitStatus == 0)
            << fvtest::describeChildEnd(child) << "\n"
            << child.out << child.err;
        const size_t at = child.out.rfind('[');
        if (at != std::string::npos) {
            o.out = placeholders(child.out.substr(0, at));
            o.result = atoi(child.out.c_str() + at + 1);
        }
        o.err = child.err;
        for (size_t at = o.err.find('#'); at != std::string::npos; at = o.err.find('#', at + 1))
            o.errors += std::to_string(atoi(o.err.c_str() + at + 1)) + " ";
        return o;
    }
};

// Half the objects deleted: the file shrinks, every remaining object is
// found by a new process, and the database's block ends "*Tidied*".
TEST_F(Tidy, ADatabaseWithHalfItsObjectsDeletedShrinksAndKeepsTheRest) {
    const std::string d = dir.path();
    ASSERT_NO_FATAL_FAILURE(makeFederation(
        [&](uint32_t fd) { return addDatabase(fd, fomGetBootLFDID(), "parts", d); }));
    constexpr int kObjects = 10000;
    ASSERT_NO_FATAL_FAILURE(fill(kParts, kObjects));
    ASSERT_NO_FATAL_FAILURE(deleteOdd(kParts));
    const off_t before = sizeOf(partsFile());

    const Outcome o = tidy([](int, FILE *out) { return fdcTidyDB(kParts, out, "", nullptr); });
    EXPECT_EQ(o.result, fdcSuccess) << o.err;
    EXPECT_EQ(o.out,
              "Database System Name = parts\n"
              "Database ID          = 2\n"
              "Database File Host   = <HOST>\n"
              "Database Read Only   = no\n"
              "Database File Path   = <DIR>/parts.plant.DB\n"
              "*Tidied*\n\n");
    const off_t after = sizeOf(partsFile());
    EXPECT_LT(after, before);
    std::set<int> expected;
    for (int i = 0; i < kObjects; i += 2) expected.insert(i);
    EXPECT_EQ(numbers(kParts), expected);
    EXPECT_FALSE(fvadmin::exists(dir.file("parts.plant.t2.DB")));
}

// A read-only database is passed over: its block says so, "*Not Tidied*"
// follows, the file stays byte for byte and the run counts as a success
// with no message.
TEST_F(Tidy, AReadOnlyDatabaseIsNotTidiedAndCountsAsSuccess) {
    const std::string d = dir.path();
    ASSERT_NO_FATAL_FAILURE(makeFederation(
        [&](uint32_t fd) { return addDatabase(fd, fomGetBootLFDID(), "parts", d); }));
    ASSERT_NO_FATAL_FAILURE(fill(kParts, 200));
    ASSERT_NO_FATAL_FAILURE(deleteOdd(kParts));
    ASSERT_NO_FATAL_FAILURE(run([](int) { return fomSetReadMode(kParts, 1) == 1; }));
    const std::string before = fvadmin::readFile(partsFile());

    const Outcome o = tidy([](int, FILE *out) { return fdcTidyDB(kParts, out, "", nullptr); });
    EXPECT_EQ(o.result, fdcSuccess) << o.err;
    EXPECT_EQ(o.errors, "");
    EXPECT_EQ(o.out,
              "Database System Name = parts\n"
              "Database ID          = 2\n"
              "Database File Host   = <HOST>\n"
              "Database Read Only   = yes\n"
              "Database File Path   = <DIR>/parts.plant.DB\n"
              "*Not Tidied*\n\n");
    EXPECT_EQ(fvadmin::readFile(partsFile()), before);
}

// A database that does not exist fails with 2720 and prints nothing.
TEST_F(Tidy, AnUnknownDatabaseFailsWith2720) {
    ASSERT_NO_FATAL_FAILURE(makeFederation());
    const Outcome o = tidy([](int, FILE *out) { return fdcTidyDB(40, out, "", nullptr); });
    EXPECT_EQ(o.result, fdcFailure);
    EXPECT_NE(o.errors.find("2720 "), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
}

// A database of two images (the second behind a data server of its own
// process, in partition east) is skipped with 2724 and counts as success;
// neither image's file changes.
TEST_F(Tidy, AReplicatedDatabaseIsSkippedWith2724AndCountsAsSuccess) {
    std::unique_ptr<fvtest::FvamsProcess> ams = fvtest::fvamsUnder(dir.file("ams"));
    ASSERT_TRUE(ams->start()) << ams->error();
    const std::string eastSys = dir.file("east.FDDB"), eastBoot = dir.file("east.boot"),
                      served = dir.file("ams/root"), image = served + "/parts.east.DB",
                      amsHost = ams->host();
    ASSERT_NO_FATAL_FAILURE(makeFederation([&](uint32_t fd) {
        int32_t weight = 1;
        fomFileId sys = {}, bootId = {};
        snprintf(sys.path, sizeof sys.path, "%s", eastSys.c_str());
        snprintf(bootId.path, sizeof bootId.path, "%s", eastBoot.c_str());
        uint16_t east = 0;
        const uint32_t parts = fomNewDB(fd, fomGetBootLFDID(), "parts", amsHost.c_str(),
                                        served.c_str(), nullptr, 0, 0, &weight, 0);
        return parts == kParts &&
               fomNewLFD("east", &sys, nullptr, &bootId, nullptr, 0, 0, &east) == fomSuccess &&
               fomNewDBReplica(uint16_t(parts), east, amsHost.c_str(), image.c_str(), 1) ==
                   fomSuccess;
    }));
    const std::string first = served + "/parts.plant.DB";
    ASSERT_TRUE(fvadmin::exists(first) && fvadmin::exists(image));
    const std::string firstBefore = fvadmin::readFile(first),
                      imageBefore = fvadmin::readFile(image);

    const Outcome o = tidy([](int, FILE *out) { return fdcTidyDB(kParts, out, "", nullptr); });
    EXPECT_EQ(o.result, fdcSuccess) << o.err;
    EXPECT_EQ(o.errors, "2724 ");
    EXPECT_NE(o.err.find("Skipping replicated database (Database ID = 2). A replicated database "
                         "is not tidied: see \"Replicated databases\""),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(fvadmin::readFile(first), firstBefore);
    EXPECT_EQ(fvadmin::readFile(image), imageBefore);
}

// The federation: the database of the boot partition, partition east's
// system database and east's database in catalog order, then the
// federation's own file, each with its block; the objects stay.
TEST_F(Tidy, TheFederationIsTidiedFileByFileInCatalogOrder) {
    const std::string d = dir.path();
    constexpr uint16_t kEast = 3, kOrders = 4;
    ASSERT_NO_FATAL_FAILURE(makeFederation([&](uint32_t fd) {
        fomFileId sys = {}, bootId = {};
        snprintf(sys.path, sizeof sys.path, "%s", dir.file("east.FDDB").c_str());
        snprintf(bootId.path, sizeof bootId.path, "%s", dir.file("east.boot").c_str());
        uint16_t east = 0;
        return addDatabase(fd, fomGetBootLFDID(), "parts", d) &&
               fomNewLFD("east", &sys, nullptr, &bootId, nullptr, 0, 0, &east) == fomSuccess &&
               east == kEast && addDatabase(fd, kEast, "orders", d);
    }));
    ASSERT_NO_FATAL_FAILURE(fill(kOrders, 1000));
    ASSERT_NO_FATAL_FAILURE(deleteOdd(kOrders));
    const off_t before = sizeOf(dir.file("orders.plant.DB"));

    const Outcome o = tidy([](int fd, FILE *out) { return fdcTidyFD(fd, out, "", nullptr); });
    EXPECT_EQ(o.result, fdcSuccess) << o.err;
    EXPECT_EQ(o.errors, "");
    EXPECT_EQ(o.out,
              "FD System Name = plant\n"
              "FD ID          = 7\n\n"
              "Database System Name = parts\n"
              "Database ID          = 2\n"
              "Database File Host   = <HOST>\n"
              "Database Read Only   = no\n"
              "Database File Path   = <DIR>/parts.plant.DB\n"
              "*Tidied*\n\n"
              "AP System Name = east\n"
              "AP ID          = 3\n"
              "AP File Host   = <HOST>\n"
              "AP File Path   = <DIR>/east.FDDB\n"
              "*Tidied*\n\n"
              "Database System Name = orders\n"
              "Database ID          = 4\n"
              "Database File Host   = <HOST>\n"
              "Database Read Only   = no\n"
              "Database File Path   = <DIR>/orders.plant.DB\n"
              "*Tidied*\n\n"
              "FD File Host = <HOST>\n"
              "FD File Path = <DIR>/plant.fdb\n"
              "*Tidied*\n\n");
    EXPECT_LT(sizeOf(dir.file("orders.plant.DB")), before);
    std::set<int> expected;
    for (int i = 0; i < 1000; i += 2) expected.insert(i);
    EXPECT_EQ(numbers(kOrders), expected);
}

// One database whose file is gone does not stop the federation's tidy:
// the others and the federation's own file are tidied, and the run fails
// with that database's message.
TEST_F(Tidy, AFederationTidyGoesOnPastADatabaseThatFails) {
    const std::string d = dir.path();
    ASSERT_NO_FATAL_FAILURE(makeFederation([&](uint32_t fd) {
        return addDatabase(fd, fomGetBootLFDID(), "parts", d) &&
               addDatabase(fd, fomGetBootLFDID(), "stock", d);
    }));
    ASSERT_EQ(unlink(partsFile().c_str()), 0);
    const Outcome o = tidy([](int fd, FILE *out) { return fdcTidyFD(fd, out, "", nullptr); });
    EXPECT_EQ(o.result, fdcFailure);
    EXPECT_NE(o.errors.find("2720 "), std::string::npos) << o.err;
    EXPECT_EQ(o.out,
              "FD System Name = plant\n"
              "FD ID          = 7\n\n"
              "Database System Name = stock\n"
              "Database ID          = 3\n"
              "Database File Host   = <HOST>\n"
              "Database Read Only   = no\n"
              "Database File Path   = <DIR>/stock.plant.DB\n"
              "*Tidied*\n\n"
              "FD File Host = <HOST>\n"
              "FD File Path = <DIR>/plant.fdb\n"
              "*Tidied*\n\n");
}

// The C++ members: a database's tidy answers 1 and tidies its file; a
// read-only database's answers 0 with no message of its own and leaves the
// file; handles that are not valid are refused with 39 (database) and 23
// (federation); the federation's tidy answers 1.
TEST_F(Tidy, HandleTidyOfDatabasesAndTheFederation) {
    const std::string d = dir.path();
    constexpr uint16_t kStock = 3;
    ASSERT_NO_FATAL_FAILURE(makeFederation([&](uint32_t fd) {
        return addDatabase(fd, fomGetBootLFDID(), "parts", d) &&
               addDatabase(fd, fomGetBootLFDID(), "stock", d);
    }));
    ASSERT_NO_FATAL_FAILURE(fill(kParts, 400));
    ASSERT_NO_FATAL_FAILURE(deleteOdd(kParts));
    ASSERT_NO_FATAL_FAILURE(run([](int) { return fomSetReadMode(kStock, 1) == 1; }));
    const std::string stockFile = dir.file("stock.plant.DB");
    const std::string stockBefore = fvadmin::readFile(stockFile);
    const off_t partsBefore = sizeOf(partsFile());

    fvtest::ChildResult child = tool([&](int number) {
        fvtest::MemStream log;
        fvtest::ErrorRecorder errors;
        auto said = [&errors] {
            std::string numbers;
            for (const auto &e : errors.entries()) numbers += " " + std::to_string(e.number);
            errors.clear();
            return numbers;
        };
        const fpiHandle<fvDBObj> parts{fpiRef<fvDBObj>(fvId{kParts, 0, 0, 0})};
        const fpiHandle<fvDBObj> stock{fpiRef<fvDBObj>(fvId{kStock, 0, 0, 0})};
        const fpiHandle<fvDBObj> noDB;
        const fpiHandle<fvFDObj> fd{fpiRef<fvFDObj>(fvId{uint16_t(number), 0, 0, 0})};
        const fpiHandle<fvFDObj> noFD;
        auto line = [&](const char *what, int result) {
            printf("%s %d%s\n", what, result, said().c_str());
        };
        line("parts", parts.tidy(log.file(), "", nullptr));
        line("stock", stock.tidy(log.file()));
        line("null db", noDB.tidy(log.file()));
        line("null fd", noFD.tidy(log.file()));
        line("fd", fd.tidy(log.file()));
        return true;
    });
    ASSERT_TRUE(child.exited && child.exitStatus == 0) << fvtest::describeChildEnd(child) << "\n"
                                                       << child.out << child.err;
    EXPECT_EQ(child.out, "parts 1\nstock 0\nnull db 0 39\nnull fd 0 23\nfd 1\n");
    EXPECT_LT(sizeOf(partsFile()), partsBefore);
    EXPECT_EQ(fvadmin::readFile(stockFile), stockBefore);
}

}  // namespace
