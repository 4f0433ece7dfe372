// fvst_e2e_vm make|check BOOT REC LINKS: the Smalltalk side of the
// end-to-end test, a stand-in for a virtual machine (libfvst loaded with
// dlopen, every entry bound by name). "make" writes the data fvst_e2e.h
// describes and commits; "check" reads it back and finds it whole. Prints
// "made N" or "checked N"; exit status 1 and a line on standard error at
// the first difference, or after any error the handler saw.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fvst.h"
#include "fvst_e2e.h"

using namespace fvste2e;

namespace {

// Set once by main before the first ST() call; bind looks up each name in this handle.
void *library = nullptr;
// Raised by onError and read at the end of make and check, so an error that reached only the
// handler still gives exit status 1 when each return value looked right.
int errors = 0;

// Ends the process on a missing name, so callers can call the result directly without a null test.
// The name is looked up again at each use; nothing is cached.
template <class F> F bind(const char *name) {
    void *address = dlsym(library, name);
    if (address == nullptr) {
        fprintf(stderr, "fvst_e2e_vm: %s is not exported\n", name);
        exit(1);
    }
    return reinterpret_cast<F>(address);
}
// decltype never evaluates its operand, so the header's prototype supplies the type without the
// program needing the symbol at link time.
#define ST(name) bind<decltype(&name)>(#name)

// The count is what carries an error to the exit status, since the handler itself answers 0. A
// null text is replaced because %s needs a string.
extern "C" int onError(fvErrorLevel level, const fvError *record, const void *, const char *text) {
    fprintf(stderr, "fvst_e2e_vm: error %u at level %d: %s\n", record->number, int(level),
            text != nullptr ? text : "");
    ++errors;
    return 0;
}

// Returns 1 so that callers can pass it straight on as the exit status; -1 stands for a failure
// tied to no particular object.
int fail(const char *what, int i = -1) {
    fprintf(stderr, "fvst_e2e_vm: %s (object %d)\n", what, i);
    return 1;
}

// Works in two passes: every object with its array and string first, then the links, since a link
// needs both ends to exist. A failure returns before the commit, and main then ends the process
// with that status.
int make(void *ctx, const char *boot, unsigned rec, unsigned links) {
    int32_t cell = 0;
    const int fd = ST(stglueStartTrans)(&cell, 0, 1, fvcUpdate, boot, 0, ctx);
    if (fd == 0) return fail("no transaction");
    const int db = ST(stglueNewDB)(unsigned(fd), "st", 0, 0, nullptr, nullptr, 1, 0, ctx);
    if (db == 0) return fail("no database");
    fvstHandle *near = ST(stglueNewFciHandle)(ctx);
    fvstHandle *container = ST(stglueNewFciHandle)(ctx);
    ST(stglueSetHandleByDBID)(near, unsigned(db), ctx);
    if (ST(stglueCreateContObj)(kContainerClass, near, "objects", 0, 20, 10, container, ctx) != 1)
        return fail("no container");
    // These two numbers place each later object and string in the new container.
    const unsigned dbOc = ST(stglueGetHandleContainerNumber)(container, ctx);
    const unsigned contSlot = ST(stglueGetHandleObjectNumber)(container, ctx);

    fvstHandle *objects[kObjects];
    // One handle serves all strings in turn; each is closed before the next is made.
    fvstHandle *string = ST(stglueNewFciHandle)(ctx);
    for (int i = 0; i < kObjects; ++i) {
        objects[i] = ST(stglueNewFciHandle)(ctx);
        if (ST(stglueCreateObj)(rec, dbOc, contSlot, objects[i], ctx) == 0)
            return fail("an object was not made", i);
        auto *data = static_cast<StRec *>(ST(stglueGetObjPtr)(objects[i], ctx));
        if (data == nullptr) return fail("no data", i);
        data->key = i;
        // The count must be at least 1 for each object: asking for 0 elements of an array not yet
        // made gives null, which would be reported as a failure here.
        auto *values = static_cast<int32_t *>(
            ST(stglueHandleVArray)(data->values, valueCount(i), sizeof(int32_t), ctx));
        if (values == nullptr) return fail("no array", i);
        for (unsigned k = 0; k < valueCount(i); ++k) values[k] = valueAt(i, k);

        const int stringSlot = ST(stglueCreateObj)(kStringClass, dbOc, contSlot, string, ctx);
        if (stringSlot == 0) return fail("a string was not made", i);
        const std::string text = textOf(i);
        char *head = nullptr;
        // Room for the characters; the string keeps its NUL after them.
        ST(stglueResizeFvSTString)(string, &head, unsigned(text.size()), ctx);
        if (head == nullptr) return fail("the string has no room", i);
        memcpy(head, text.data(), text.size());
        // Only the slot is stored, not the container number. check supplies the container of the
        // object named "first", so strings and records must share one container.
        data->group = stringSlot;
        ST(stglueCloseObj)(string, ctx);
    }
    // The modulo makes a ring: the last object, kObjects - 1, links to (kObjects - 1 + 1) %
    // kObjects = 0.
    for (int i = 0; i < kObjects; ++i)
        if (ST(stglueAddAssoc)(objects[i], links, objects[(i + 1) % kObjects], ctx) != 1)
            return fail("a link was refused", i);
    fvstHandle *scope = ST(stglueNewFciHandle)(ctx);
    ST(stglueSetHandleByFDID)(scope, unsigned(fd), ctx);
    // This name is the only entry point check has; it reaches everything else through links and
    // stored slots.
    if (ST(stglueNameObj)(objects[0], scope, "first", ctx) != 1) return fail("no name");
    if (ST(stglueCommitTrans)(&cell, ctx) != 1) return fail("the commit failed");
    for (fvstHandle *h : objects) ST(stglueDeleteFciHandle)(h, ctx);
    for (fvstHandle *h : {near, container, string, scope}) ST(stglueDeleteFciHandle)(h, ctx);
    printf("made %d\n", kObjects);
    return errors == 0 ? 0 : 1;
}

// Walks the ring from "first" instead of scanning, so a missing or misdirected link shows up as a
// failed lookup or a key out of order.
int check(void *ctx, const char *boot, unsigned links) {
    int32_t cell = 0;
    const int fd = ST(stglueStartTrans)(&cell, 0, 1, fvcRead, boot, 0, ctx);
    if (fd == 0) return fail("no transaction");
    fvstHandle *scope = ST(stglueNewFciHandle)(ctx);
    fvstHandle *current = ST(stglueNewFciHandle)(ctx);
    fvstHandle *next = ST(stglueNewFciHandle)(ctx);
    fvstHandle *string = ST(stglueNewFciHandle)(ctx);
    ST(stglueSetHandleByFDID)(scope, unsigned(fd), ctx);
    if (ST(stglueLookupObj)(scope, "first", fvcRead, current, ctx) != 1)
        return fail("\"first\" was not found");
    // Kept because current moves on with each step; it is compared again once the walk is over.
    const unsigned firstSlot = ST(stglueGetHandleObjectNumber)(current, ctx);
    const unsigned dbOc = ST(stglueGetHandleContainerNumber)(current, ctx);
    int seen = 0;
    for (int i = 0; i < kObjects; ++i, ++seen) {
        auto *data = static_cast<StRec *>(ST(stglueGetObjPtr)(current, ctx));
        if (data == nullptr) return fail("no data", i);
        if (data->key != i) return fail("the key differs", i);
        if (ST(stglueGetVArraySize)(data->values, ctx) != valueCount(i))
            return fail("the array's size differs", i);
        // Each access checks its index and answers element 0's address.
        for (unsigned k = 0; k < valueCount(i); ++k) {
            auto *v = static_cast<int32_t *>(
                ST(stglueGetVar)(data->values, k, sizeof(int32_t), ctx));
            if (v == nullptr || v[k] != valueAt(i, k)) return fail("an element differs", i);
        }
        // Rebuilds the string's identifier from the shared container number and the slot that make
        // stored in group.
        ST(stglueSetHandleOidByParts)(string, dbOc, unsigned(data->group), ctx);
        // The text is the open object's: the record keeps it open while
        // it is read.
        if (ST(stglueOpenObj)(string, fvcRead, ctx) != 1) return fail("the string did not open", i);
        char *head = nullptr;
        const int length = ST(stglueGetFvSTString)(string, &head, ctx);
        // Comparing whole strings checks the length as well as the characters; the NUL lies just
        // past that length and needs its own test.
        if (head == nullptr || std::string(head, size_t(length)) != textOf(i) ||
            head[length] != '\0')
            return fail("the string differs", i);
        ST(stglueCloseObj)(string, ctx);
        // The link is followed before current is closed, because current is its source.
        if (ST(stglueFindAssoc)(current, links, next, fvcRead, ctx) != 1)
            return fail("the link is missing", i);
        ST(stglueCloseObj)(current, ctx);
        // Exchanging the pointers keeps both handles in use and lets each be deleted once at the
        // end. After step 0, current is object 1 and next is the old handle of object 0, ready to
        // be refilled.
        fvstHandle *swap = current;
        current = next;
        next = swap;
    }
    // The chain closes on the named object.
    if (ST(stglueGetHandleObjectNumber)(current, ctx) != firstSlot)
        return fail("the last link does not lead back to the first object");
    if (ST(stglueCommitTrans)(&cell, ctx) != 1) return fail("the commit failed");
    for (fvstHandle *h : {scope, current, next, string}) ST(stglueDeleteFciHandle)(h, ctx);
    printf("checked %d\n", seen);
    return errors == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    // Four arguments are required in both modes, although check makes no use of REC. Wrong usage
    // exits with 2, apart from the 1 of a failed run.
    if (argc != 5) {
        fprintf(stderr, "usage: fvst_e2e_vm make|check BOOT REC LINKS\n");
        return 2;
    }
    // RTLD_NOW makes an unresolved function reference fail here and not in the middle of a run;
    // RTLD_LOCAL keeps the library's symbols out of global lookup, so they are reached through
    // this handle.
    library = dlopen(FVST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return fail(dlerror());
    const unsigned rec = unsigned(strtoul(argv[3], nullptr, 10));
    const unsigned links = unsigned(strtoul(argv[4], nullptr, 10));
    // The context comes first because every later entry takes it; the handler follows at once so
    // that errors from the remaining set-up are counted too.
    void *ctx = ST(stglueInitThread)(64, 200, 2000);
    ST(stglueRegErrorHandler)(onError, ctx);
    if (ST(stglueNoLock)(ctx) != 1) return fail("no lock-free session");
    if (strcmp(argv[1], "make") == 0) return make(ctx, argv[2], rec, links);
    if (strcmp(argv[1], "check") == 0) return check(ctx, argv[2], links);
    return fail("neither make nor check");
}
