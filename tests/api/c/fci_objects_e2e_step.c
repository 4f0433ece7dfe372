/*
 * One step of the C interface's end-to-end test on objects, as a C program
 * sees the kernel: compiled as C from the public header alone (and the
 * structs of the demo's classes, fci_demo_layout.h), warnings as errors.
 * Each run is a process of its own, without a lock server, on the
 * federation the demo's schema step made (its classes DemoSupplier and
 * DemoPart in the stored schema):
 *
 *   fci_objects_e2e_step create <boot file> <parts>
 *       a database "fvdemo" with a hashed container "parts", 100 suppliers
 *       and the parts (a reference to a supplier, an array of 1 to 16
 *       values, a label), every tenth named "part-%05u" in the container's
 *       scope, each linked to the next two parts (serial + 1 and + 2,
 *       around the end) through its to-many end "derivatives"; committed;
 *   fci_objects_e2e_step change <boot file> <parts> [kill]
 *       every named part found by its name and its reference followed, the
 *       container scanned and every part checked (its links too); a
 *       hundred parts updated
 *       (weight + 1000, one more value, -serial) and a hundred deleted;
 *       committed, or with "kill" the process kills itself just before the
 *       commit;
 *   fci_objects_e2e_step recover <boot file> <parts>
 *       opens with recovery and checks the parts as the create step left
 *       them.
 *
 * Every value follows from a part's serial, as in the demo's own steps, so
 * a later process (in C or C++) checks what an earlier one stored. Lines
 * "parts <n> named <n>" and the like go to standard output, the reason of
 * a failure to standard error; the exit code names the step that failed
 * (0: all done).
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fci_demo_layout.h"
#include "fvc.h"

/* ---- What a part holds, from its serial ------------------------------------------------ */

enum { kSuppliers = 100, kChanged = 100, kNameEvery = 10, kMaxValues = 16 };
enum { stageCreated = 1, stageChanged = 2 };
/* The to-many end every object has (its inverse, "derivedFrom", is
 * to-many too; neither propagates). */
#define DERIVATIVES 0x040003EDu

static int32_t supplierCode(unsigned s) { return (int32_t)(1000 + s); }
static unsigned supplierOf(unsigned serial) { return serial % kSuppliers; }
static unsigned valueCount(unsigned serial) { return 1 + (serial * 7u) % kMaxValues; }
static int32_t valueAt(unsigned serial, unsigned k) { return (int32_t)(serial * 31u + k); }
static int32_t weightOf(unsigned serial) { return (int32_t)((serial * 2654435761u) % 1000u); }
static int64_t stampOf(unsigned serial) { return (int64_t)1700000000000LL + serial; }
static int isNamed(unsigned serial) { return serial % kNameEvery == 0; }
static void partName(unsigned serial, char *out, size_t size) {
    snprintf(out, size, "part-%05u", serial);
}
static int isUpdated(unsigned serial, unsigned parts) { return serial % (parts / kChanged) == 3; }
static int isDeleted(unsigned serial, unsigned parts) { return serial % (parts / kChanged) == 7; }
static int exists(unsigned serial, unsigned parts, int stage) {
    return serial < parts && !(stage == stageChanged && isDeleted(serial, parts));
}
/* The k-th (0 or 1) part a part links to. */
static unsigned linkTarget(unsigned serial, unsigned k, unsigned parts) {
    return (serial + 1 + k) % parts;
}

static int complain(int code, const char *what, long serial) {
    fprintf(stderr, "step failed (%d): %s (part %ld)\n", code, what, serial);
    return code;
}

/* An identifier handle of id. */
static fomHandle idHandle(fvId id) {
    fomHandle h = fcivNullHandle;
    h.kind = fciKindId;
    h.oid = id;
    return h;
}

/* ---- Reading a part ------------------------------------------------------------------------ */

/* 0 when the part holds what the model gives its serial at the stage
 * (its supplier reached through the reference), else a failure code. */
static int checkPart(const fciDemoPart *p, unsigned parts, int stage) {
    unsigned serial, n, k, expectedCount;
    int32_t expectedWeight;
    const int32_t *values;
    const fciDemoSupplier *s;
    fomHandle supplier;
    if (p->serial < 0 || !exists((unsigned)p->serial, parts, stage))
        return complain(60, "a part that should not be there", p->serial);
    serial = (unsigned)p->serial;
    expectedWeight = weightOf(serial);
    expectedCount = valueCount(serial);
    if (stage == stageChanged && isUpdated(serial, parts)) {
        expectedWeight += 1000;
        ++expectedCount;
    }
    if (p->weight != expectedWeight) return complain(61, "weight", serial);
    if (p->stamp != stampOf(serial)) return complain(62, "stamp", serial);

    supplier = idHandle(p->supplier);
    s = (const fciDemoSupplier *)fciGetObjVM(&supplier);
    if (s == NULL) return complain(63, "the supplier could not be read", serial);
    if (s->code != supplierCode(supplierOf(serial))) return complain(64, "supplier", serial);
    if (!fciCloseObj(&supplier)) return complain(65, "the supplier did not close", serial);

    n = fciGetVArraySize(p->values);
    if (n != expectedCount) return complain(66, "number of values", serial);
    values = (const int32_t *)fciGetVar(p->values, 0, sizeof(int32_t));
    if (values == NULL) return complain(67, "the values could not be read", serial);
    for (k = 0; k < valueCount(serial); ++k)
        if (values[k] != valueAt(serial, k)) return complain(68, "a value", serial);
    if (n > valueCount(serial) && values[n - 1] != -(int32_t)serial)
        return complain(69, "the added value", serial);
    return 0;
}

/* Opens the federation (with recovery when asked), the database and its
 * container in mode. 0 or a failure code. */
static int openContainer(const char *bootFile, fvMode mode, int recover, fomHandle *container) {
    int fd, db;
    fd = recover ? fciRecoverAndOpenFD(bootFile, mode) : fciOpenFD(bootFile, mode);
    if (fd == 0) return complain(40, "the federation did not open", -1);
    db = fciOpenDB((unsigned)fd, "fvdemo", mode);
    if (db == 0) return complain(41, "the database did not open", -1);
    if (!fciOpenContObj((unsigned)db, "parts", mode, container))
        return complain(42, "the container did not open", -1);
    return 0;
}

/* The part's links: its to-many end walked, it must hold exactly the
 * next two parts that exist at the stage; the links to those of them that
 * are named (found by their names) are probed as well. 0 or a code. */
static int checkLinks(fomHandle *part, fomHandle *container, unsigned parts, int stage) {
    const fciDemoPart *p = (const fciDemoPart *)fciGetObjVM(part);
    fciIterator links;
    unsigned k, found = 0, expected = 0;
    if (p == NULL) return complain(70, "a part could not be read", -1);
    for (k = 0; k < 2; ++k)
        if (exists(linkTarget((unsigned)p->serial, k, parts), parts, stage)) ++expected;
    if (!fciAssocItrInit(part, DERIVATIVES, fvcRead, &links))
        return complain(73, "the links could not be walked", p->serial);
    while (fciAssocItrNext(&links)) {
        const fciDemoPart *t = (const fciDemoPart *)fciGetObjVM(&links.handle);
        int linked = 0;
        if (t == NULL) return complain(74, "a linked part could not be read", p->serial);
        for (k = 0; k < 2; ++k)
            if ((unsigned)t->serial == linkTarget((unsigned)p->serial, k, parts) &&
                exists((unsigned)t->serial, parts, stage))
                linked = 1;
        if (!linked) return complain(75, "a link to another part", p->serial);
        ++found;
    }
    if (found != expected) return complain(76, "number of links", p->serial);
    for (k = 0; k < 2; ++k) {
        const unsigned target = linkTarget((unsigned)p->serial, k, parts);
        char name[16];
        fomHandle t = fcivNullHandle;
        if (!isNamed(target) || !exists(target, parts, stage)) continue;
        partName(target, name, sizeof name);
        if (!fciLookupObj(container, name, fvcNoOpen, &t))
            return complain(71, "no target of the name", target);
        if (fciIsAssocExist(part, DERIVATIVES, &t) != 1)
            return complain(72, "a link is missing", p->serial);
    }
    return 0;
}

/* Finds every named part by its name and checks it. 0 or a code. */
static int lookUpNamed(fomHandle *container, unsigned parts, int stage, unsigned *found) {
    unsigned serial;
    int failed;
    *found = 0;
    for (serial = 0; serial < parts; serial += kNameEvery) {
        char name[16];
        fomHandle part = fcivNullHandle;
        const fciDemoPart *p;
        partName(serial, name, sizeof name);
        if (!fciLookupObj(container, name, fvcRead, &part))
            return complain(43, "no part of the name", serial);
        p = (const fciDemoPart *)fciGetObjVM(&part);
        if (p == NULL || p->serial != (int32_t)serial)
            return complain(44, "the named part is another", serial);
        if ((failed = checkPart(p, parts, stage)) != 0) return failed;
        if ((failed = checkLinks(&part, container, parts, stage)) != 0) return failed;
        if (!fciCloseObj(&part)) return complain(45, "a named part did not close", serial);
        ++*found;
    }
    return 0;
}

/* Scans the container's parts, checking each and that no serial comes
 * twice; the identifiers of the parts to update and delete are collected
 * when the arrays are given. 0 or a code. */
static int scanParts(fomHandle *container, unsigned parts, int stage, unsigned *count,
                     fvId *updated, unsigned *updates, fvId *deleted, unsigned *deletes) {
    fciIterator it;
    unsigned char *seen = (unsigned char *)calloc(parts, 1);
    int failed = 0;
    *count = 0;
    if (seen == NULL) return complain(46, "no memory", -1);
    if (!fciContScanItrInit(container, FCI_DEMO_PART_TYPE, fvcRead, &it)) {
        free(seen);
        return complain(47, "the scan did not start", -1);
    }
    while (failed == 0 && fciContScanItrNext(&it)) {
        const fciDemoPart *p = (const fciDemoPart *)fciGetObjVM(&it.handle);
        unsigned serial;
        if (p == NULL) {
            failed = complain(48, "a scanned part could not be read", -1);
            break;
        }
        if ((failed = checkPart(p, parts, stage)) != 0) break;
        if ((failed = checkLinks(&it.handle, container, parts, stage)) != 0) break;
        serial = (unsigned)p->serial;
        if (seen[serial]++) {
            failed = complain(49, "the scan met a part twice", serial);
            break;
        }
        ++*count;
        if (updated != NULL && isUpdated(serial, parts))
            updated[(*updates)++] = fciGetObjId(&it.handle);
        if (deleted != NULL && isDeleted(serial, parts))
            deleted[(*deletes)++] = fciGetObjId(&it.handle);
    }
    free(seen);
    return failed;
}

/* ---- The steps ------------------------------------------------------------------------------ */

static int create(const char *bootFile, unsigned parts) {
    int transaction = 0;
    int fd, db, failed = 0;
    unsigned s, serial, k, named = 0;
    fomHandle dbHandle = fcivNullHandle, container = fcivNullHandle;
    fvId suppliers[kSuppliers];
    fvId *partIds = (fvId *)calloc(parts, sizeof(fvId));
    if (partIds == NULL) return complain(24, "no memory", -1);

    if (!fciStartTrans(&transaction)) return 10;
    fd = fciOpenFD(bootFile, fvcUpdate);
    if (fd == 0) return complain(11, "the federation did not open", -1);
    db = fciNewDB((unsigned)fd, "fvdemo");
    if (db == 0) return complain(12, "the database was not made", -1);
    fciSetHandleByDBID(&dbHandle, (unsigned)db);
    /* Hashed: the names of its parts are kept in it. */
    if (!fciCreateContObj(1002, &dbHandle, "parts", 1, 0, 0, &container))
        return complain(13, "the container was not made", -1);

    for (s = 0; s < kSuppliers && failed == 0; ++s) {
        fomHandle h = fcivNullHandle;
        fciDemoSupplier *v;
        if (!fciCreateObj(FCI_DEMO_SUPPLIER_TYPE, &container, &h))
            return complain(14, "a supplier was not made", s);
        v = (fciDemoSupplier *)fciGetObjVM(&h);
        if (v == NULL) return complain(15, "a supplier could not be written", s);
        v->code = supplierCode(s);
        v->rating = (int32_t)(s % 5);
        snprintf(v->name, sizeof v->name, "supplier-%03u", s);
        suppliers[s] = fciGetObjId(&h);
        if (!fciCloseObj(&h)) return complain(16, "a supplier did not close", s);
    }
    for (serial = 0; serial < parts; ++serial) {
        fomHandle h = fcivNullHandle;
        fciDemoPart *p;
        int32_t *values;
        if (!fciCreateObj(FCI_DEMO_PART_TYPE, &container, &h))
            return complain(17, "a part was not made", serial);
        p = (fciDemoPart *)fciGetObjVM(&h);
        if (p == NULL) return complain(18, "a part could not be written", serial);
        p->serial = (int32_t)serial;
        p->weight = weightOf(serial);
        p->stamp = stampOf(serial);
        p->supplier = suppliers[supplierOf(serial)];
        values = (int32_t *)fciNewVar(p->values, valueCount(serial), sizeof(int32_t));
        if (values == NULL) return complain(19, "a part's array was not made", serial);
        for (k = 0; k < valueCount(serial); ++k) values[k] = valueAt(serial, k);
        snprintf(p->label, sizeof p->label, "part %u of supplier %u", serial, supplierOf(serial));
        if (isNamed(serial)) {
            char name[16];
            partName(serial, name, sizeof name);
            if (!fciNameObj(&h, &container, name))
                return complain(20, "a part was not named", serial);
            ++named;
        }
        partIds[serial] = fciGetObjId(&h);
        if (!fciCloseObj(&h)) return complain(21, "a part did not close", serial);
    }
    for (serial = 0; serial < parts; ++serial) {
        fomHandle source = idHandle(partIds[serial]);
        for (k = 0; k < 2; ++k) {
            fomHandle target = idHandle(partIds[linkTarget(serial, k, parts)]);
            if (fciAddAssoc(&source, DERIVATIVES, &target) != 1)
                return complain(25, "a part was not linked", serial);
        }
        if (fciGetObjOpenMode(&source) != fvcNoOpen && !fciCloseObj(&source))
            return complain(26, "a linked part did not close", serial);
    }
    free(partIds);
    if (!fciCloseContObj(&container, 0)) return complain(22, "the container did not close", -1);
    if (!fciCommitTrans(&transaction)) return complain(23, "the commit failed", -1);
    printf("database %d suppliers %u parts %u named %u\n", db, (unsigned)kSuppliers, parts, named);
    return 0;
}

static int change(const char *bootFile, unsigned parts, int killBeforeCommit) {
    int transaction = 0;
    int failed;
    unsigned found, count, updates = 0, deletes = 0, i;
    fomHandle container = fcivNullHandle;
    fvId *updated = (fvId *)calloc(parts, sizeof(fvId));
    fvId *deleted = (fvId *)calloc(parts, sizeof(fvId));
    if (updated == NULL || deleted == NULL) return complain(30, "no memory", -1);

    if (!fciStartTrans(&transaction)) return 31;
    if ((failed = openContainer(bootFile, fvcUpdate, 0, &container)) != 0) return failed;
    if ((failed = lookUpNamed(&container, parts, stageCreated, &found)) != 0) return failed;
    if ((failed = scanParts(&container, parts, stageCreated, &count, updated, &updates, deleted,
                            &deletes)) != 0)
        return failed;
    printf("named %u scanned %u\n", found, count);

    for (i = 0; i < updates; ++i) {
        fomHandle h = idHandle(updated[i]);
        fciDemoPart *p;
        int32_t *values;
        unsigned n;
        if (!fciOpenObj(&h, fvcUpdate)) return complain(32, "a part did not open for update", i);
        p = (fciDemoPart *)fciGetObjVM(&h);
        if (p == NULL) return complain(33, "an updated part could not be read", i);
        n = fciGetVArraySize(p->values);
        p->weight += 1000;
        values = (int32_t *)fciResizeVar(p->values, n + 1, sizeof(int32_t));
        if (values == NULL) return complain(34, "a part's array did not grow", p->serial);
        values[n] = -p->serial;
        if (!fciCloseObj(&h)) return complain(35, "an updated part did not close", p->serial);
    }
    for (i = 0; i < deletes; ++i) {
        fomHandle h = idHandle(deleted[i]);
        if (!fciDeleteObj(&h)) return complain(36, "a part was not deleted", i);
    }
    free(updated);
    free(deleted);
    printf("updated %u deleted %u\n", updates, deletes);
    if (!fciCloseContObj(&container, 0)) return complain(37, "the container did not close", -1);
    if (killBeforeCommit) {
        printf("killing itself before the commit\n");
        fflush(stdout);
        raise(SIGKILL);
    }
    if (!fciCommitTrans(&transaction)) return complain(38, "the commit failed", -1);
    printf("committed\n");
    return 0;
}

static int recoverAndCheck(const char *bootFile, unsigned parts) {
    int transaction = 0;
    int failed;
    unsigned found, count;
    fomHandle container = fcivNullHandle;
    if (!fciStartTrans(&transaction)) return 50;
    if ((failed = openContainer(bootFile, fvcRead, 1, &container)) != 0) return failed;
    if ((failed = lookUpNamed(&container, parts, stageCreated, &found)) != 0) return failed;
    if ((failed = scanParts(&container, parts, stageCreated, &count, NULL, NULL, NULL, NULL)) != 0)
        return failed;
    printf("recovered: named %u scanned %u\n", found, count);
    if (!fciCommitTrans(&transaction)) return complain(51, "the commit failed", -1);
    return 0;
}

int main(int argc, char **argv) {
    int result;
    unsigned parts;
    if (argc < 4) return 2;
    parts = (unsigned)strtoul(argv[3], NULL, 10);
    if (parts < 1000 || parts % 100 != 0) return 2;
    if (!fciInit()) return 3;
    if (!fciNoLock()) return 4;
    if (strcmp(argv[1], "create") == 0 && argc == 4) result = create(argv[2], parts);
    else if (strcmp(argv[1], "change") == 0 && argc == 4) result = change(argv[2], parts, 0);
    else if (strcmp(argv[1], "change") == 0 && argc == 5 && strcmp(argv[4], "kill") == 0)
        result = change(argv[2], parts, 1);
    else if (strcmp(argv[1], "recover") == 0 && argc == 4) result = recoverAndCheck(argv[2], parts);
    else result = 2;
    fflush(stdout);
    return result;
}
