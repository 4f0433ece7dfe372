// Fixture of the entry evolution tests: a scratch federation whose classes
// a driver process stores, and child processes that open an evolving
// session, describe classes, evolve the base and association entries of
// one class directly against its stored class, and optionally write their
// changes and commit; a further child reads the stored class back.
#ifndef FV_TESTS_SCHEMALIB_ENTRY_EVOLVE_FIXTURE_H
#define FV_TESTS_SCHEMALIB_ENTRY_EVOLVE_FIXTURE_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fdbps.h"
#include "fdbps_model.h"
#include "fv.h"
#include "fvtest.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"

namespace entrytest {

struct Outcome {
    int status = -1;
    std::string out, err;
};

inline Outcome runProgram(std::vector<std::string> args) {
    const fvtest::ChildResult r = fvtest::runInChild([&] {
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    });
    Outcome run;
    run.status = r.exited ? r.exitStatus : 128 + r.signal;
    run.out = r.out;
    run.err = r.err;
    return run;
}

inline void printReport(fdbps_boole isError, const void *, const char *text) {
    printf("%s: %s\n", isError ? "error" : "warning", text);
    fflush(stdout);
}

// Describes classes to the open session from lines of the driver's format
// (a subset: class, delete, base, member NAME int32|int16|ref, assoc).
// Records and the texts the entries keep live as long as the describer.
class Describer {
public:
    ~Describer() {
        for (auto &r : records_) fdbps_free_class(r.second);
    }
    internal_class *of(const std::string &full) {
        auto at = records_.find(full);
        if (at != records_.end()) return at->second;
        const size_t slash = full.find('/');
        internal_class *r = fdbps_get_class(full.substr(slash + 1).c_str(),
                                            full.substr(0, slash).c_str());
        records_[full] = r;
        return r;
    }
    void describe(const std::string &text) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream in(line);
            std::vector<std::string> w;
            for (std::string word; in >> word;) w.push_back(word);
            if (w.empty()) continue;
            std::map<std::string, std::string> opt;
            std::vector<std::string> flags;
            for (size_t i = 2; i < w.size(); i++) {
                const size_t eq = w[i].find('=');
                if (eq == std::string::npos) flags.push_back(w[i]);
                else opt[w[i].substr(0, eq)] = w[i].substr(eq + 1);
            }
            auto has = [&](const char *f) {
                for (auto &x : flags)
                    if (x == f) return true;
                return false;
            };
            auto value = [&](const char *k) -> const char * {
                auto at = opt.find(k);
                return at == opt.end() ? nullptr : keep(at->second);
            };
            auto accessOf = [&]() {
                const char *a = value("access");
                if (!a || std::string(a) == "public") return fdbps_PUBLIC;
                return std::string(a) == "private" ? fdbps_PRIVATE : fdbps_PROTECTED;
            };
            if (w[0] == "class") {
                fdbps_begin_class(of(w[1]), 0, 0, 0, 0, nullptr, value("prev"));
            } else if (w[0] == "delete") {
                fdbps_delete_class(of(w[1]));
            } else if (w[0] == "base") {
                fdbps_add_class_base(of(w[1]), accessOf(), 0, value("prev"));
            } else if (w[0] == "member") {
                const std::string &t = w[2];
                const fdbps_type_kind type = t == "int16" ? fdbps_INT16
                                             : t == "ref" ? fdbps_REF
                                                          : fdbps_INT32;
                internal_class *target = value("class") ? of(value("class")) : nullptr;
                fdbps_add_class_member(w[1].c_str(), 0, 0, accessOf(), nullptr, fdbps_PLAIN, type,
                                       target, 0, 0, 0, 0, nullptr, value("prev"));
            } else if (w[0] == "assoc") {
                const fdbps_properties p = {value("copy") ? atoi(value("copy")) : 0,
                                            value("version") ? atoi(value("version")) : 0, 0, 0};
                unsigned long *slot = nullptr;
                if (!has("noslot")) {
                    slots_.emplace_back(
                        new unsigned long(value("slot") ? strtoul(value("slot"), nullptr, 0) : 0));
                    slot = slots_.back().get();
                    slotNames_.push_back(w[1]);
                }
                fdbps_add_class_association(w[1].c_str(), 0, accessOf(), of(w[2]), has("inline"),
                                            has("short"), has("many"), value("inverse"),
                                            has("inversemany"), &p, slot, value("prev"));
            }
        }
    }

private:
    const char *keep(const std::string &s) {
        kept_.emplace_back(new std::string(s));
        return kept_.back()->c_str();
    }
    std::map<std::string, internal_class *> records_;
    std::vector<std::unique_ptr<std::string>> kept_;
    std::vector<std::unique_ptr<unsigned long>> slots_;
    std::vector<std::string> slotNames_;
};

// What to do after evolving the entries of the probed class.
enum class Write { None, InPlace, NewShape };

// Prints one line per base and association entry of cls after evolving it
// against the stored class as the class evolution does (the stored
// positions in order until a verdict other than 5, else mark_added).
inline void evolveEntries(pclass *p) {
    ftiClassRef stored;
    ftiSchemaRef schema;
    if (!p->cls->getClass(stored, schema, 1)) return;
    const int m = int(stored->memberCount());
    for (mbr *e : p->entries) {
        if (!e->isBase() && !e->isAssoc()) continue;
        int v = 5;
        for (int j = 0; j < m && v == 5; j++) {
            if (p->isVTABLE_PTR(stored, j)) continue;
            v = e->evolve(stored, j);
        }
        const bool added = v == 5;
        if (added) v = e->mark_added();
        if (e->isBase()) {
            auto *b = static_cast<base *>(e);
            printf("base %s verdict=%d%s id=%u path=%u old=%u derives=%d\n", b->baseClass->name, v,
                   added ? " added" : "", b->memberId, b->pathId, b->oldMemberId,
                   b->newDerivesFromOld);
        } else {
            auto *a = static_cast<association *>(e);
            printf("assoc %s verdict=%d%s id=%u slot=0x%08lx\n", a->name, v, added ? " added" : "",
                   a->memberId, a->get_code());
        }
        fflush(stdout);
    }
    for (internal_class *v : pclass::validatedClasses())
        printf("validated %s/%s\n", v->schemaName, v->name);
}

// Writes the probed class's entries: in place, or into a new shape made
// here as the class evolution makes one (members are stored as they are).
inline void writeEntries(pclass *p, Write how) {
    if (how == Write::NewShape) {
        ftiSchemaRef schema;
        ftiClassRef old, made;
        fpiTVArray<unsigned> changed;
        if (schema.find(p->cls->schemaName, fvcUpdate) != 1 ||
            old.find(p->cls->name, schema, 0, ftiAccessREAD) != 1 ||
            made.change(old->classNumber(), schema, changed) != 1) {
            printf("no new shape\n");
            return;
        }
    }
    p->begin();
    int ok = 1;
    for (mbr *e : p->entries) {
        if (e->isBase() || e->isAssoc()) ok &= e->store_changes(how == Write::InPlace ? 1 : 0);
        else if (how == Write::NewShape) e->store();
    }
    p->end();
    printf("stored %d fatal=%d\n", ok, fdbps_fatal_errors);
}

class EntryEvolve : public fvtest::TempDirTest {
protected:
    void SetUp() override {
        const Outcome made = runProgram({FDBPS_NEWFD_PATH, dir.path()});
        ASSERT_EQ(made.status, 0) << made.err;
        boot = dir.file("test.boot");
    }
    // Stores classes with a driver process (kind 1 adds, 2 versions).
    void store(const std::string &description, int kind = 1) {
        const std::string file = dir.file("d" + std::to_string(++runs) + ".txt");
        std::ofstream(file) << description;
        const Outcome r = runProgram(
            {FDBPS_DRIVER_PATH, boot, std::to_string(kind), file, "--nolock"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    // In a new process: a session of the kind (3 evolves, 4 with the
    // upgrade flag) describing the classes, the entries of probe (S/C)
    // evolved; then written and committed when asked and nothing failed.
    Outcome evolve(const std::string &description, const std::string &probe,
                   Write how = Write::None, int kind = 3) {
        const fvtest::ChildResult r = fvtest::runInChild([&] {
            fdbps_begin(boot.c_str(), kind, 1, printReport, 0);
            Describer d;
            d.describe(description);
            xsession->begin();
            pclass *p = xsession->lookup(probe);
            if (!p) {
                printf("no class %s\n", probe.c_str());
                _exit(0);
            }
            evolveEntries(p);
            if (how != Write::None && !fdbps_fatal_errors) {
                writeEntries(p, how);
                printf("commit %d\n", !fdbps_fatal_errors && fdbps_trans.commit() == 1 ? 1 : 0);
            }
            fflush(stdout);
            _exit(0);
        });
        Outcome run;
        run.status = r.exited ? r.exitStatus : 128 + r.signal;
        run.out = r.out;
        run.err = r.err;
        return run;
    }
    // In a new process: the newest shape of S/C, a line "shape N version V"
    // then a line per member "KIND 'NAME' ID VISIBILITY ..." and, for a
    // shape with a previous one, a line per base change of its record.
    std::string read(const char *schemaName, const char *className) {
        const fvtest::ChildResult r = fvtest::runInChild([&] {
            if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) _exit(3);
            fvTrans t;
            if (t.start(fvcRead) != 1) _exit(4);
            fpiHandle<fvFDObj> fd;
            if (fd.open(boot.c_str(), fvcRead) != 1) _exit(5);
            ftiSchemaRef schema;
            ftiClassRef c;
            if (schema.find(schemaName, fvcRead) != 1 ||
                c.find(className, schema, 0, ftiAccessREAD) != 1) {
                printf("no class\n");
                fflush(stdout);
                _exit(0);
            }
            printf("shape %u version %d\n", c->shapeNumber(), c->versionNumber());
            for (int i = 0; i < int(c->memberCount()); i++) {
                ftiMember &m = c->member(i);
                printf("%d '%s' %u %d", m.memberType(), m.memberName(), m.memberID(),
                       m.visibility());
                if (m.memberType() == ftiMemberEMBEDDED) {
                    auto &e = static_cast<ftiEmbeddedDesc &>(m);
                    ftiClassRef b;
                    const fpiQuietScope quiet;
                    printf(" %s super=%u",
                           b.findShape(e.embeddedShape()) == 1 ? b->className() : "?",
                           e.isSuperClass());
                }
                if (m.memberType() == ftiMemberUNI_ASSOC || m.memberType() == ftiMemberBI_ASSOC) {
                    auto &a = static_cast<ftiAssocDesc &>(m);
                    printf(" word=0x%08x inline=%u many=%u", a.encodedAssocNum(), a.inlineMode(),
                           a.toMany());
                }
                printf("\n");
            }
            fpiHandle<ftiClassChangeInfo> info;
            if (c->exist_toPreviousState()) c->toPreviousState(info, fvcRead);
            fpiItr<ftiChangeDetail> it;
            if (!info.isNullHandle() && info->toChanges(it, fvcRead))
                while (it.next()) {
                    ftiChangeDetail *d = *static_cast<fpiHandle<ftiChangeDetail> &>(it);
                    if (d->change_type() != 4) continue;
                    auto *b = static_cast<ftiChangeBaseClass *>(d);
                    fpiTVArray<unsigned> *path = b->path();
                    printf("change base member=%u replaces=%u class=%u path=", d->member_id(),
                           b->referenced_member(), b->changeClass());
                    for (unsigned k = 0; path && k < path->size(); k++)
                        printf("%s%u", k ? "," : "", (*path)[k]);
                    printf("\n");
                    delete path;
                }
            fflush(stdout);
            _exit(0);
        });
        return r.exited && r.exitStatus == 0 ? r.out : "failed " + r.err;
    }

    std::string boot;
    int runs = 0;
};

// The line of an output that starts with prefix ("" when none).
inline std::string lineOf(const std::string &out, const std::string &prefix) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
    return "";
}

}  // namespace entrytest

#endif
