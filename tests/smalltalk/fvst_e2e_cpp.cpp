// fvst_e2e_cpp BOOT LINKS: the C++ side of the end-to-end test. Reads what
// the Smalltalk side wrote (fvst_e2e.h) through the C++ interface, finds
// it as written, then changes every object (key, array, string) and cuts
// the first link, and aborts. Prints "read N changed N aborted"; exit
// status 1 and a line on standard error at the first difference.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "fv.h"
#include "fvc.h"
#include "fvst_e2e.h"

using namespace fvste2e;

namespace {

static_assert(sizeof(fpiVArray<int32_t>) == sizeof(void *), "an array member is one word");

fpiVArray<int32_t> &valuesOf(StRec *data) {
    return *reinterpret_cast<fpiVArray<int32_t> *>(&data->values);
}

int fail(const char *what, int i = -1) {
    fprintf(stderr, "fvst_e2e_cpp: %s (object %d)\n", what, i);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) return fail("usage: fvst_e2e_cpp BOOT LINKS");
    const uint32_t links = uint32_t(strtoul(argv[2], nullptr, 10));
    if (fvInit(64, 200, 2000, 0) != 1 || fvNoLock() != 1) return fail("the kernel did not start");
    fvTrans t;
    if (t.start(fvcUpdate) != 1) return fail("no transaction");
    fpiHandle<fvFDObj> fd;
    if (fd.open(argv[1], fvcUpdate) != 1) return fail("the federation did not open");
    fpiHandle<fvObj> current;
    if (current.lookupObj(fd, "first", fvcUpdate) != 1) return fail("\"first\" was not found");
    int read = 0, changed = 0;
    for (int i = 0; i < kObjects; ++i) {
        auto *data = static_cast<StRec *>(current.h.data);
        if (!current.isOpen() || data == nullptr) return fail("not open", i);
        fpiVArray<int32_t> &values = valuesOf(data);
        if (data->key != i) return fail("the key differs", i);
        if (values.size() != valueCount(i)) return fail("the array's size differs", i);
        for (unsigned k = 0; k < valueCount(i); ++k)
            if (values[k] != valueAt(i, k)) return fail("an element differs", i);
        fvId stringId = current.id();
        stringId.page = uint16_t(uint32_t(data->group) >> 16);
        stringId.slot = uint16_t(uint32_t(data->group) & 0xFFFFu);
        fpiHandle<fvSTString> string(stringId);
        if (string.open(fvcUpdate) != 1) return fail("the string did not open", i);
        if (string->value.head() == nullptr || textOf(i) != string->value.head())
            return fail("the string differs", i);
        ++read;

        fpiHandle<fvObj> next;
        if (fciFindAssoc(&current.h, links, &next.h, fvcUpdate) != 1)
            return fail("the link is missing", i);
        // Every part of the object changes; nothing of it may last.
        if (current.update() != 1) return fail("no update", i);
        data->key = -1 - i;
        if (values.resize(valueCount(i) + 3) != 1 || values.iset(0, -5) != 1)
            return fail("the array did not change", i);
        string->value = "changed by C++";
        if (i == 0 && fciDelAssoc(&current.h, links) != 1) return fail("the link was not cut", i);
        ++changed;
        current = next;
    }
    if (t.abort() != 1) return fail("the abort failed");
    printf("read %d changed %d aborted\n", read, changed);
    return 0;
}
