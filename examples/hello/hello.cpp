// The application: "create" stores a Greeting named "hello" in a container
// of a new database and commits; "lookup", in another process, finds it by
// its name and prints it.
//
//   hello DIR create
//   hello DIR lookup
#include <stdio.h>
#include <string.h>

#include <string>

#include "fv.h"
#include "greeting.h"

namespace {

// Stores one named object in a persistent database and reads it back in a separate run. main
// checks the arguments, starts the kernel and passes the boot file's path to create or lookup.
// Both work inside one transaction and go down from federation to database to container to object,
// stopping at the first step that fails. The constants are shared, so lookup searches for exactly
// the names and text that create stored.
const char kDatabase[] = "greetings";
const char kContainer[] = "words";
const char kName[] = "hello";
const char kText[] = "hello, persistent world";

// Returns 1 so that callers can report a failure and end with its exit status in one statement.
int fail(const char *what) {
    fprintf(stderr, "hello: %s\n", what);
    return 1;
}

int create(const std::string &boot) {
    fvTrans t;
    if (t.start() != 1) return fail("no transaction");
    fpiHandle<fvFDObj> fd;
    if (fd.open(boot.c_str(), fvcUpdate, 0) != 1) return fail("the federation did not open");
    const fpiHandle<fvDBObj> db = new (fd) fvDBObj(kDatabase);
    if (db.isValid() != 1) return fail("the database was not made");
    // A hashed container: names of its objects are kept in it.
    fvContObj *words = new (kContainer, 1, 0, 0, db) fvContObj;
    // The new object is tested for being persistent before a handle is made from the pointer.
    if (fpiIsStorePers(words) == 0) return fail("the container was not made");
    const fpiHandle<fvContObj> container(words);
    hello::Greeting *g = new (container) hello::Greeting;
    if (fpiIsStorePers(g) == 0) return fail("the greeting was not made");
    const fpiHandle<hello::Greeting> greeting(g);
    g->times = 1;
    // The text has 23 characters and needs 24 bytes with its terminator, so it fits the 32 of
    // Greeting::text; a longer one would be cut, and the comparison in lookup would then fail.
    snprintf(g->text, sizeof g->text, "%s", kText);
    if (greeting.nameObj(container, kName) != 1) return fail("the greeting was not named");
    if (t.commit() != 1) return fail("the commit failed");
    printf("stored \"%s\" as %s\n", kText, kName);
    return 0;
}

int lookup(const std::string &boot) {
    fvTrans t;
    if (t.start(fvcRead) != 1) return fail("no transaction");
    fpiHandle<fvFDObj> fd;
    if (fd.open(boot.c_str(), fvcRead, 1) != 1) return fail("the federation did not open");
    fpiHandle<fvDBObj> db;
    if (db.open(fd, kDatabase, fvcRead) != 1) return fail("the database did not open");
    fpiHandle<fvContObj> container;
    if (container.open(db, kContainer, fvcRead) != 1) return fail("the container did not open");
    fpiHandle<hello::Greeting> greeting;
    if (greeting.lookupObj(container, kName, fvcRead) != 1) return fail("nothing is named hello");
    printf("%s: \"%s\" (%d)\n", kName, greeting->text, int(greeting->times));
    // Compared before the commit, while the transaction that opened the greeting is still running;
    // times must be the 1 that create set.
    const bool same = strcmp(greeting->text, kText) == 0 && greeting->times == 1;
    if (t.commit() != 1) return fail("the commit failed");
    return same ? 0 : fail("the greeting does not hold what was stored");
}

}  // namespace

int main(int argc, char **argv) {
    // With any other argument count step stays empty, so the test below prints the usage and
    // argv[1] is never read.
    const std::string step = argc == 3 ? argv[2] : "";
    if (step != "create" && step != "lookup") {
        fprintf(stderr, "usage: hello DIR create|lookup\n");
        return 2;
    }
    if (hello::unitInitializer() == 0) return fail("the class was not registered");
    // fvNoLock is called only once fvInit has succeeded.
    if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) return fail("the kernel did not start");
    // hello_schema must have run on the same DIR first, since it writes this boot file and
    // describes the class.
    const std::string boot = std::string(argv[1]) + "/hello.boot";
    return step == "create" ? create(boot) : lookup(boot);
}
