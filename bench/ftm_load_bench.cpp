// Loading a stored schema of 1,000 classes of 10 members each. A process
// loads one schema in its lifetime, and it loads it when it opens its
// federation, so each iteration is a new process (forked from one that has
// loaded nothing) that opens the federation for read; the time is taken
// inside it around the opening. The same opening of a federation whose
// schema has no class is the baseline: the difference is the load of the
// 1,000 classes (their descriptions and 10,000 member objects read through
// the C interface, the entries built and laid out).
//
// The metaobject library's load of the same schema: d_Module::topLevel()
// in a new process that has opened the federation (the kernel's load
// done), timed around the call: one class metaobject per class, its
// members attached and laid out, every table entry made.
//
// The federations are made once, each by two child processes (the files,
// then the classes with the schema interface in one transaction), in a
// directory under $TMPDIR (or /tmp).
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "api/c/fci_init.h"
#include "db_file.h"
#include "fv.h"
#include "fvas.h"
#include "fileaccess/fnm_host.h"
#include "index/fim_session.h"
#include "names/fns.h"
#include "objects/fom_boot.h"
#include "objects/fom_db.h"
#include "objects/fom_newfd.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "release_objects.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"
#include "storage/startup/fsm.h"
#include "transactions/flm.h"
#include "transactions/fsm_lock.h"
#include "transactions/fsm_logsess.h"
#include "types/ftm.h"

namespace {

constexpr unsigned kPageSize = 8192;
constexpr int kClasses = 1000;
constexpr int kMembers = 10;

std::string tempDir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base ? base : "/tmp") + "/fvloadbenchXXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return mkdtemp(buf.data());
}

// A session of this process with the storage manager started, no locks and
// no journal.
bool startSession() {
    fehProcessInit();
    flmProcessInit();
    fsmProcessInit();
    fimProcessInit();
    fomProcessInit();
    fomProcessInitParam(64, 0);
    fcmSession *session = fcmSessionCreate(fcmComponentParamEnd);
    if (session == nullptr) return false;
    fcmSessionCurrentSet(session);
    fsmNoLock();
    fsmNoLog();
    return dbtest::startStorage(kPageSize, 64, 0, true, "bench") == fsmOK;
}

bool commit() {
    fvtest::releaseObjectBlocks(fsmGetWS());
    fsmSetAllowOpenCatalogsAtCommit(1);
    return fomCommitTran(0, 0) == fomSuccess;
}

bool openFD(const std::string &boot, uint8_t mode) {
    fomNoLock();
    int32_t id = 0;
    if (fomBeginTran(&id, 0, 0) != fomSuccess) return false;
    uint32_t fd = 0;
    return fomGetFDID(nullptr, boot.c_str(), &fd, mode, nullptr) == fomSuccess;
}

// In a child: a federation in dir; exit status 0 when made.
int makeFederation(const std::string &dir) {
    if (!startSession()) return 2;
    const std::string boot = dir + "/bench.boot", sys = dir + "/system.fv";
    if (fnsSetLfdInfo("127.0.0.1:1", "", sys.c_str(), "", dir.c_str(), 1, 0, long(kPageSize), "",
                      boot.c_str(), 0) != fnsOk)
        return 3;
    fomNoLock();
    int32_t id = 0;
    uint32_t fd = 0;
    if (fomBeginTran(&id, 0, 0) != fomSuccess || fomNewFD(boot.c_str(), &fd, 0, 0, 0) != fomSuccess)
        return 4;
    return commit() ? 0 : 5;
}

// In another child: the schema "Bench" of that many classes in one
// transaction; exit status 0 when made.
int makeSchema(const std::string &dir, int classes) {
    if (!startSession() || !openFD(dir + "/bench.boot", fomDBModeUpdate)) return 12;
    fciSetIsSMInit(1);
    {
        ftiSchemaRef schema;
        if (schema.create("Bench") != 1) return 13;
        for (int c = 0; c < classes; ++c) {
            ftiClassRef cls;
            if (cls.create(("Class" + std::to_string(c)).c_str(), schema, 0, 0) != 1) return 14;
            cls->setClassType(ftiClassBASIC);
            for (int m = 0; m < kMembers; ++m) {
                const ftiBaseType type = m % 3 == 0   ? ftiTypeFLOAT64
                                         : m % 3 == 1 ? ftiTypeINT32
                                                      : ftiTypeINT16;
                ftiBasicDesc d(("m" + std::to_string(m)).c_str(), type, 0, ftiVisPUBLIC, 0, 0);
                if (cls->addMemberAfter(d, 0u, 0) != 1) return 15;
            }
            if (cls.save() != 1) return 16;
        }
    }
    return commit() ? 0 : 17;
}

// Runs body in a child process; its exit status (or -1), and what it wrote
// on fd 1 into out.
int inChild(const std::function<int()> &body, std::string *out = nullptr) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], STDOUT_FILENO);
        const int status = body();
        fflush(nullptr);
        _exit(status);
    }
    close(pipeFds[1]);
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        if (out != nullptr) out->append(buffer, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

struct Federation {
    std::string dir;
    bool ready = false;
    explicit Federation(int classes) : dir(tempDir()) {
        int status = inChild([&] { return makeFederation(dir); });
        if (status == 0) status = inChild([&] { return makeSchema(dir, classes); });
        if (status != 0) fprintf(stderr, "making the federation failed at step %d\n", status);
        ready = status == 0;
    }
    ~Federation() {
        if (!dir.empty()) system(("rm -rf '" + dir + "'").c_str());
    }
};

Federation &withClasses() {
    static Federation f(kClasses);
    return f;
}
Federation &withoutClasses() {
    static Federation f(0);
    return f;
}

// One opening in a new process: its seconds, or a negative number.
double openingSeconds(const Federation &f) {
    std::string out;
    const int status = inChild(
        [&] {
            if (!startSession()) return 2;
            const auto start = std::chrono::steady_clock::now();
            if (!openFD(f.dir + "/bench.boot", fomDBModeRead) || ftmSchemaLoadStatus != ftmOK)
                return 3;
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            printf("%.9f\n", took.count());
            return 0;
        },
        &out);
    return status == 0 ? atof(out.c_str()) : -1;
}

// One top-level module built in a new process that opened the federation:
// its seconds, or a negative number. Checks that every class of the schema
// became a metaobject with its members.
double topLevelSeconds(const Federation &f) {
    std::string out;
    const int status = inChild(
        [&] {
            if (!startSession()) return 2;
            if (!openFD(f.dir + "/bench.boot", fomDBModeRead) || ftmSchemaLoadStatus != ftmOK)
                return 3;
            const auto start = std::chrono::steady_clock::now();
            fvas::Top_Level_Module &top = fvas::d_Module::topLevel();
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            const fvas::d_Module &bench = top.resolve_module("Bench");
            int classes = 0;
            for (fvas::d_Meta_Object *m = bench.first(); m != nullptr; m = m->nextP()) {
                if (!m->is_class()) continue;
                if (static_cast<fvas::d_Class *>(m)->number_of_attributes() != unsigned(kMembers))
                    return 4;
                ++classes;
            }
            if (classes != kClasses) return 5;
            printf("%.9f\n", took.count());
            return 0;
        },
        &out);
    return status == 0 ? atof(out.c_str()) : -1;
}

void run(benchmark::State &state, Federation &f, double (*measure)(const Federation &)) {
    if (!f.ready) {
        state.SkipWithError("federation not made");
        return;
    }
    for (auto _ : state) {
        const double seconds = measure(f);
        if (seconds < 0) {
            state.SkipWithError("opening failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_OpenWith1000Classes(benchmark::State &state) { run(state, withClasses(), openingSeconds); }
BENCHMARK(BM_OpenWith1000Classes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_OpenWithoutClasses(benchmark::State &state) {
    run(state, withoutClasses(), openingSeconds);
}
BENCHMARK(BM_OpenWithoutClasses)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_TopLevelWith1000Classes(benchmark::State &state) {
    run(state, withClasses(), topLevelSeconds);
}
BENCHMARK(BM_TopLevelWith1000Classes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

FV_BENCHMARK_MAIN();
