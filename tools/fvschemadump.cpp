// fvschemadump: writes the stored classes of a federation's schemas as a
// text dump, and makes another federation's stored schema hold the classes
// of such a dump.
//
//   fvschemadump dump BOOT [SCHEMA ...] [--nolock]
//   fvschemadump upgrade BOOT FILE [--log FILE] [--nolock]
//
// The dump goes to standard output: a header line "fvschemadump 1", one
// line "schema NAME NUMBER CLASSCOUNTER ASSOCCOUNTER" per schema, then for
// every stored shape of every class of those schemas, oldest first, a line
// "in SCHEMA COUNT SHAPE..." (the schema and the shapes of the class's base
// and embedded classes) followed by the class record. Without SCHEMA names
// every schema is dumped, except the built-in shapes of "*".
//
// The upgrade reads that text, creates the schemas it lacks with their
// numbers and, in one transaction, creates each class (bases and embedded
// classes first) or evolves it to its next recorded shape, adds its
// members, carries over its default values, base changes and highest
// member id, and then raises the schema counters. Any error aborts the
// transaction: the target's schema is then unchanged. --log names a file
// that receives a line per class created or evolved and per member added.
//
// --nolock runs the session without a lock server.
//
// Exit status: 0 success, 1 failure (the message names the file, the line
// and the library's error), 2 bad arguments.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fv.h"
#include "fvsu.h"
#include "platform/feh.h"
#include "schema/fti_number.h"

namespace {

const char kHeader[] = "fvschemadump 1";
const char kUsage[] =
    "usage: fvschemadump dump BOOT [SCHEMA ...] [--nolock]\n"
    "       fvschemadump upgrade BOOT FILE [--log FILE] [--nolock]\n";

// The first shape number of a class that is not built in: schema "*" holds
// the kernel's own classes below it.
constexpr unsigned kFirstUserShape = 1000000;

// The last error text signalled in the session, kept for the failure
// message; the text still goes to the default handler.
std::string lastError;
fvErrorHandler savedHandler = nullptr;

int keepError(fvErrorLevel level, const fvError *record, const void *handle, const char *text) {
    if (level >= fvErrorLevelError) lastError = text != nullptr ? text : "";
    return savedHandler != nullptr ? savedHandler(level, record, handle, text) : 0;
}

void installErrorKeeper() {
    fehSessionData *block = fehSessionDataGetFunction();
    if (block == nullptr) return;
    savedHandler = block->errorHandler;
    block->errorHandler = keepError;
}

int fail(const std::string &what) {
    fprintf(stderr, "fvschemadump: %s", what.c_str());
    if (!lastError.empty()) fprintf(stderr, ": %s", lastError.c_str());
    fprintf(stderr, "\n");
    return 1;
}

// Starts the kernel and a transaction, and opens the federation.
struct Session {
    fvTrans trans;
    fpiHandle<fvFDObj> fd;
    int open(const char *boot, fvMode mode, bool noLock) {
        if (fvInit(64, 200, 2000, 0) != 1) return 0;
        installErrorKeeper();
        if (noLock && fvNoLock() != 1) return 0;
        if (trans.start(mode) != 1) return 0;
        return fd.open(boot, mode) == 1;
    }
};

// ---- dump -----------------------------------------------------------------------------------

struct DumpedSchema {
    std::string name;
    unsigned number, classCounter, assocCounter;
};

int dumpSchemaClasses(const std::string &schemaName, std::ostream &out) {
    ftiSchemaRef schema;
    if (schema.find(schemaName.c_str(), fvcRead) != 1)
        return fail("schema \"" + schemaName + "\" not found");
    std::vector<std::pair<unsigned, fvId>> shapes;
    fpiItr<ftiClass> it;
    if (schema->toClasses(it, fvcRead) == 1) {
        while (it.next()) {
            fpiHandle<ftiClass> &h = it;
            const bool builtIn = schema->schemaNumber() == 0 && h->shapeNumber() < kFirstUserShape;
            if (!builtIn) shapes.push_back({h->shapeNumber(), h.id()});
        }
        it.end();
    }
    // Shape numbers grow as shapes are made: this order is oldest first,
    // and puts base and embedded classes before the classes using them.
    std::sort(shapes.begin(), shapes.end(),
              [](const std::pair<unsigned, fvId> &a, const std::pair<unsigned, fvId> &b) {
                  return a.first < b.first;
              });
    for (const auto &s : shapes) {
        ftiClassRef cls;
        cls.handle() = fpiHandle<ftiClass>(s.second);
        if (cls.access(ftiAccessREAD) != 1) return fail("cannot open shape " + std::to_string(s.first));
        suClass record(cls);
        for (int i = 0; i < int(cls->memberCount()); ++i) {
            suMember *member = nullptr;
            if (suNewMem(cls, i, member) != 1)
                return fail("class " + std::string(cls->className()) + " member " +
                            std::to_string(i));
            member->set_toClass(&record);
            record.members.append(member);
        }
        if (record.recordChangeDetails(cls) != 1 || record.recordEmbeddeds(cls) != 1)
            return fail("class " + std::string(cls->className()));
        out << "in " << schemaName << ' ' << record.embeddedShapes.length();
        for (void *shape = record.embeddedShapes.first(); shape != nullptr;
             shape = record.embeddedShapes.next())
            out << ' ' << unsigned(reinterpret_cast<uintptr_t>(shape));
        out << '\n';
        if (record.dump(out) != 1) return fail("class " + std::string(cls->className()));
    }
    return 0;
}

int runDump(const char *boot, const std::vector<std::string> &names, bool noLock) {
    Session session;
    if (!session.open(boot, fvcRead, noLock)) return fail(std::string(boot) + ": cannot open");
    std::vector<DumpedSchema> schemas;
    if (names.empty()) {
        fpiItr<ftiSchema> it;
        if (ftiSchemaItrInit(it) != 0) {
            while (it.next()) {
                fpiHandle<ftiSchema> &h = it;
                if (h.open(fvcRead) != 1) continue;
                schemas.push_back({h->schemaName(), h->schemaNumber(), h->currentClassNumber(),
                                   h->currentAssocNumber()});
            }
            it.end();
        }
    } else {
        for (const std::string &name : names) {
            ftiSchemaRef schema;
            if (schema.find(name.c_str(), fvcRead) != 1)
                return fail("schema \"" + name + "\" not found");
            schemas.push_back({name, schema->schemaNumber(), schema->currentClassNumber(),
                               schema->currentAssocNumber()});
        }
    }
    std::sort(schemas.begin(), schemas.end(),
              [](const DumpedSchema &a, const DumpedSchema &b) { return a.number < b.number; });
    std::ostringstream out;
    out << kHeader << '\n';
    for (const DumpedSchema &s : schemas)
        out << "schema " << s.name << ' ' << s.number << ' ' << s.classCounter << ' '
            << s.assocCounter << '\n';
    for (const DumpedSchema &s : schemas)
        if (dumpSchemaClasses(s.name, out) != 0) return 1;
    // Nothing is written unless the whole dump was made.
    std::cout << out.str();
    std::cout.flush();
    return std::cout ? 0 : fail("cannot write the dump");
}

// ---- upgrade --------------------------------------------------------------------------------

struct Dumped {
    std::string schema;
    std::vector<unsigned> uses;
    std::unique_ptr<suClass> record;
    size_t line;
    // The first shape's description, made by pass 1 and kept open (in its
    // creation mode) until pass 2 has added its members.
    std::unique_ptr<ftiClassRef> made;
    bool firstShape = false;
    bool done = false;
};

struct Upgrade {
    const char *file;
    FILE *log = nullptr;
    std::vector<std::unique_ptr<Dumped>> classes;
    std::map<unsigned, Dumped *> byShape;
    std::vector<std::unique_ptr<suSchema>> schemas;

    int failAt(const Dumped &d, const std::string &what) {
        return fail(std::string(file) + ":" + std::to_string(d.line) + ": " + what);
    }

    // Pass 1: the first recorded shape of every class becomes a stored
    // class without members, so that every class a member names exists
    // before any member is added (a bidirectional association finds its
    // other class).
    int createFirstShapes() {
        for (auto &d : classes) {
            if (!d->firstShape) continue;
            ftiSchemaRef schema;
            if (schema.find(d->schema.c_str(), fvcUpdate) != 1)
                return failAt(*d, "schema \"" + d->schema + "\" not found");
            if (suShapeNumberUsed(d->record->shapeNumber, schema)) continue;
            d->made = std::make_unique<ftiClassRef>();
            ftiClassRef none;
            if (d->record->newFtiClass(*d->made, none, schema, 0, log) != 1)
                return failAt(*d, "cannot create class " + std::string(d->record->className));
        }
        return 0;
    }

    // Pass 2, for one recorded shape after the shapes it uses: evolves the
    // class to it (a later shape) or opens the description pass 1 made,
    // then adds the members and what the shape carries beside them.
    int complete(Dumped &d, std::set<unsigned> &active) {
        if (d.done) return 0;
        if (!active.insert(d.record->shapeNumber).second)
            return failAt(d, "the shapes it uses use it in turn");
        for (unsigned shape : d.uses) {
            auto at = byShape.find(shape);
            if (at != byShape.end() && complete(*at->second, active) != 0) return 1;
        }
        d.done = true;
        suClass &record = *d.record;
        const std::string name = record.className != nullptr ? record.className : "";
        ftiSchemaRef schema;
        if (schema.find(d.schema.c_str(), fvcUpdate) != 1)
            return failAt(d, "schema \"" + d.schema + "\" not found");
        if (d.firstShape) {
            // A shape the target already held: pass 1 made nothing.
            if (!d.made) return 0;
        } else {
            if (suShapeNumberUsed(record.shapeNumber, schema)) return 0;
            d.made = std::make_unique<ftiClassRef>();
            ftiClassRef old;
            if (old.find(name.c_str(), schema, 0, ftiAccessUPDATE) != 1)
                return failAt(d, "class " + name + " has no earlier shape");
            if (record.newFtiClass(*d.made, old, schema, 2, log) != 1)
                return failAt(d, "cannot evolve class " + name);
        }
        ftiClassRef &cls = *d.made;
        suMember *after = nullptr;
        for (void *item = record.members.first(); item != nullptr; item = record.members.next()) {
            suMember *member = static_cast<suMember *>(item);
            suAddMember add(&record, member, after);
            if (add.effect(cls, schema, log) != 1)
                return failAt(d, "cannot add member " + name + "::" +
                                     (member->memberName() ? member->memberName() : ""));
            after = member;
        }
        if (record.effectChangeDetails(cls) != 1 || record.effectHighestID(cls) != 1)
            return failAt(d, "cannot carry the changes of class " + name);
        if (cls.save() != 1) return failAt(d, "cannot save class " + name);
        return 0;
    }
};

size_t lineAt(const std::string &text, std::streamoff at) {
    if (at < 0) at = std::streamoff(text.size());
    return 1 + size_t(std::count(text.begin(), text.begin() + std::min<size_t>(at, text.size()),
                                 '\n'));
}

int runUpgrade(const char *boot, const char *file, const char *logFile, bool noLock) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        fprintf(stderr, "fvschemadump: %s: cannot read\n", file);
        return 1;
    }
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    std::istringstream dump(text);

    Session session;
    if (!session.open(boot, fvcUpdate, noLock)) return fail(std::string(boot) + ": cannot open");
    Upgrade up;
    up.file = file;
    std::unique_ptr<FILE, int (*)(FILE *)> log(nullptr, fclose);
    if (logFile != nullptr) {
        log.reset(fopen(logFile, "w"));
        if (!log) return fail(std::string(logFile) + ": cannot write");
        up.log = log.get();
    }
    auto failHere = [&](const std::string &what) {
        dump.clear();
        return fail(std::string(file) + ":" + std::to_string(lineAt(text, dump.tellg())) + ": " +
                    what);
    };

    std::string line;
    if (!std::getline(dump, line) || line != kHeader) return failHere("not a schema dump");
    std::set<std::pair<std::string, std::string>> seenClass;
    std::string word;
    while (dump >> word) {
        if (word == "schema") {
            auto s = std::make_unique<suSchema>();
            std::string name;
            unsigned number = 0, classes = 0, assocs = 0;
            if (!(dump >> name >> number >> classes >> assocs)) return failHere("bad schema line");
            s->schemaName = suNewStr(name.c_str());
            s->schemaNumber = number;
            s->currentClassNumber = classes;
            s->currentAssocNumber = assocs;
            ftiSchemaRef made;
            if (made.create(name.c_str(), number) != 1)
                return failHere("cannot create schema \"" + name + "\"");
            up.schemas.push_back(std::move(s));
        } else if (word == "in") {
            auto d = std::make_unique<Dumped>();
            unsigned count = 0;
            if (!(dump >> d->schema >> count) || count > 100000) return failHere("bad class line");
            for (unsigned i = 0; i < count; ++i) {
                unsigned shape;
                if (!(dump >> shape)) return failHere("bad class line");
                d->uses.push_back(shape);
            }
            if (!(dump >> word) || word != "class") return failHere("expected \"class\"");
            d->line = lineAt(text, dump.tellg());
            d->record = std::make_unique<suClass>();
            if (d->record->load(dump) != 1) return failHere("cannot read the class record");
            for (auto &s : up.schemas)
                if (d->schema == s->schemaName) d->record->schema = s.get();
            const std::string name = d->record->className ? d->record->className : "";
            d->firstShape = seenClass.insert({d->schema, name}).second;
            up.byShape[d->record->shapeNumber] = d.get();
            up.classes.push_back(std::move(d));
        } else {
            return failHere("unexpected \"" + word + "\"");
        }
    }
    if (up.createFirstShapes() != 0) return 1;
    std::set<unsigned> active;
    for (auto &d : up.classes)
        if (up.complete(*d, active) != 0) return 1;
    for (auto &s : up.schemas) {
        ftiSchemaRef schema;
        if (schema.find(s->schemaName, fvcUpdate) != 1)
            return fail(std::string("schema \"") + s->schemaName + "\" not found");
        s->effectMaxTypeNumberInSchema(schema);
        s->effectMaxAssocNumberInSchema(schema);
    }
    if (session.trans.commit() != 1) return fail("the commit failed");
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args;
    bool noLock = false;
    const char *logFile = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--nolock") == 0) {
            noLock = true;
        } else if (strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
            logFile = argv[++i];
        } else if (strncmp(argv[i], "--", 2) == 0) {
            fputs(kUsage, stderr);
            return 2;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (args.size() >= 2 && args[0] == "dump" && logFile == nullptr)
        return runDump(args[1].c_str(), std::vector<std::string>(args.begin() + 2, args.end()),
                       noLock);
    if (args.size() == 3 && args[0] == "upgrade")
        return runUpgrade(args[1].c_str(), args[2].c_str(), logFile, noLock);
    fputs(kUsage, stderr);
    return 2;
}
