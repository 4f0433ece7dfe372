// Federations for the administration tests, made and used as the tools do:
// every step runs in a process of its own (a forked child) through the
// frame of a tool run, without a lock server.
#ifndef FV_TESTS_ADMIN_ADMIN_FIXTURE_H
#define FV_TESTS_ADMIN_ADMIN_FIXTURE_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "admin/fdc.h"
#include "admin/fdc_fd.h"
#include "fileaccess/fnm_host.h"
#include "fvtest.h"
#include "names/fns.h"
#include "objects/fom_boot.h"
#include "objects/fom_newfd.h"
#include "objects/fom_tran.h"

namespace fvadmin {

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Every occurrence of from in text replaced by to.
inline std::string replaced(std::string text, const std::string &from, const std::string &to) {
    if (from.empty()) return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class AdminFederation : public fvtest::TempDirTest {
protected:
    static constexpr long kFDNumber = 7;
    static constexpr long kPageSize = 8192;

    // The lock-server host the boot file names (this host by default).
    std::string lockHost = fnmLocalHostName();

    std::string boot() const { return dir.file("plant.boot"); }
    std::string system() const { return dir.file("plant.fdb"); }

    // Runs body as a tool in a child of its own: the frame started on the
    // federation's boot file (open for update; no lock server unless
    // locks). body says whether to commit; the child's exit status is
    // nonzero on any failure.
    fvtest::ChildResult tool(const std::function<bool(int fd)> &body, bool open = true,
                             const std::string &otherBoot = "", bool locks = false) {
        const std::string bootFile = otherBoot.empty() ? boot() : otherBoot;
        return fvtest::runInChild([&] {
            setenv("FV_ERR_NO_LINEBREAK", "1", 1);
            if (chdir(dir.path().c_str()) != 0) _exit(90);
            fdcAppInit("test", nullptr);
            int fd = 0;
            if (open) {
                if (fdcAppStart(locks ? 0 : 1, 0, 0, 1, bootFile.c_str(), &fd, 2) != 0) _exit(91);
            } else if (fdcInit() != 0 || (!locks && fdcNoLock(0, nullptr) != 0) ||
                       fdcBeginTran(0, 1) != 0) {
                _exit(91);
            }
            const bool commit = body(fd);
            if (!commit) {
                fdcAbortTran();
                _exit(92);
            }
            // An operation that ended the transaction (a deletion) leaves
            // nothing to close or commit.
            if (*fdcTranId() != 0 && (open ? fdcAppEnd(1, 0) != 0 : fdcCommitTran(0) != 0))
                _exit(93);
            fflush(stdout);
            _exit(fdcExit(0, fdcExitCloseOutput));
        });
    }

    // Writes the boot file of a new federation in the test's directory.
    void writeBoot() {
        ASSERT_EQ(fnsSetLfdInfo(lockHost.c_str(), "", system().c_str(), "",
                                dir.path().c_str(), kFDNumber, 0, kPageSize, "", boot().c_str(),
                                0),
                  fnsOk);
    }

    // A new federation from the boot file, with what more adds (in the
    // creating transaction).
    void makeFederation(const std::function<bool(uint32_t fd)> &more = nullptr) {
        ASSERT_NO_FATAL_FAILURE(writeBoot());
        const std::string bootFile = boot();
        fvtest::ChildResult made = tool(
            [&](int) {
                int fd = 0;
                if (fdcCreateFD(&fd, bootFile.c_str()) != fdcSuccess) return false;
                return more == nullptr || more(uint32_t(fd));
            },
            false);
        ASSERT_TRUE(made.exited && made.exitStatus == 0)
            << fvtest::describeChildEnd(made) << "\n" << made.out << made.err;
    }

    // text with the test's directory and this host's names as placeholders.
    std::string placeholders(std::string text) const {
        text = replaced(text, dir.path(), "<DIR>");
        text = replaced(text, fnmCanonLocalHostName(), "<HOST>");
        return replaced(text, fnmLocalHostName(), "<HOST>");
    }
};

}  // namespace fvadmin

#endif
