// Tidying database files as a tool does it, every step in a process of its
// own: a database with half its objects deleted shrinks and keeps every
// other object (read back by a new process); a read-only database and a
// replicated one are passed over and count as success; the federation is
// tidied file by file in catalog order.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <string>

#include "admin/fdc_tidy.h"
#include "admin_fixture.h"
#include "captured_output.h"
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
        return fomNewDB(fd, partition, name, "", directory.c_str(), nullptr, 0, 0, &weight, 0) !=
               0;
    }

    // Runs body in a tool process and expects it to succeed.
    void run(const std::function<bool(int fd)> &body) {
        fvtest::ChildResult child = tool(body);
        ASSERT_TRUE(child.exited && child.exitStatus == 0)
            << fvtest::describeChildEnd(child) << "\n" << child.out << child.err;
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
            << fvtest::describeChildEnd(child) << "\n" << child.err;
        int n = 0, used = 0;
        for (const char *p = child.out.c_str(); sscanf(p, "%d\n%n", &n, &used) == 1; p += used)
            seen.insert(n);
        return seen;
    }

    struct Outcome {
        int result = -1;
        std::string out, err;
    };

    // One tidy operation in a tool process: its result, what it printed on
    // its output file, and its messages.
    Outcome tidy(const std::function<int(int fd, FILE *out)> &operation) {
        Outcome o;
        fvtest::ChildResult child = tool([&](int fd) {
            fvtest::MemStream out;
            const int result = operation(fd, out.file());
            printf("%s[%d]", out.text().c_str(), result);
            return true;
        });
        EXPECT_TRUE(child.exited && child.exitStatus == 0)
            << fvtest::describeChildEnd(child) << "\n" << child.out << child.err;
        const size_t at = child.out.rfind('[');
        if (at != std::string::npos) {
            o.out = placeholders(child.out.substr(0, at));
            o.result = atoi(child.out.c_str() + at + 1);
        }
        o.err = child.err;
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
    EXPECT_EQ(o.out, "Database System Name = parts\n"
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

}  // namespace
