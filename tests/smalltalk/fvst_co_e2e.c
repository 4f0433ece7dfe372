/*
 * fvst_co_e2e DIR: the Smalltalk step of the collections' end-to-end run,
 * a C program that calls libfvst as a virtual machine would. It reads
 * DIR/collections.txt (written by the Java step before it: the boot file,
 * a sorted map ordered by a descending comparator, a hash set, and each
 * entry's key and value as word pairs), then in one transaction:
 *   - walks the map's keys with an iterator and finds them in descending
 *     identifier order, each with the value the Java step put;
 *   - removes every hundredth entry through the iterator (100 of them) and
 *     writes their keys to DIR/removed.txt;
 *   - finds every entry's key in the hash set, by identifier and by value
 *     (a comparison function over the bucket of the key's hash);
 * and commits. Prints "N passed, N failed"; exits 1 when a check failed.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fvst.h"

enum { kEntries = 10000, kEvery = 100 };

typedef struct Pair {
    unsigned dbOc, pageSlot;
} Pair;

typedef struct Entry {
    Pair key, value;
} Entry;

static int passed, failed;

static void check(int condition, const char *what) {
    if (condition) {
        ++passed;
    } else {
        ++failed;
        fprintf(stderr, "FAILED: %s\n", what);
    }
}

static int onError(fvErrorLevel level, const fvError *record, const void *handle,
                   const char *text) {
    (void)handle;
    fprintf(stderr, "error %u at level %d: %s\n", record != NULL ? record->number : 0u, (int)level,
            text != NULL ? text : "");
    ++failed;
    return 0;
}

/* Identifier order: the dbOc words, then the pageSlot words, as the four
 * numbers compare. */
static int order(const Pair *a, const Pair *b) {
    if (a->dbOc != b->dbOc) return a->dbOc < b->dbOc ? -1 : 1;
    if (a->pageSlot != b->pageSlot) return a->pageSlot < b->pageSlot ? -1 : 1;
    return 0;
}

static int descendingKeys(const void *a, const void *b) {
    return order(&((const Entry *)b)->key, &((const Entry *)a)->key);
}

/* The element a comparison looks for, and the result of the word callback. */
static Pair wanted;
static unsigned lastWord;
static int compareWanted(unsigned dbOc, unsigned pageSlot) {
    const Pair stored = {dbOc, pageSlot};
    return order(&stored, &wanted);
}
static void takeWord(unsigned word) { lastWord = word; }

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fvst_co_e2e DIR\n");
        return 2;
    }
    char path[4096], boot[4096] = "";
    snprintf(path, sizeof path, "%s/collections.txt", argv[1]);
    FILE *in = fopen(path, "r");
    if (in == NULL) {
        perror(path);
        return 2;
    }
    Pair map = {0, 0}, set = {0, 0};
    Entry *entries = calloc(kEntries, sizeof *entries);
    int count = 0;
    char word[16];
    while (fscanf(in, "%15s", word) == 1) {
        if (strcmp(word, "boot") == 0 && fscanf(in, "%4095s", boot) == 1) continue;
        if (strcmp(word, "map") == 0 && fscanf(in, "%x %x", &map.dbOc, &map.pageSlot) == 2)
            continue;
        if (strcmp(word, "set") == 0 && fscanf(in, "%x %x", &set.dbOc, &set.pageSlot) == 2)
            continue;
        if (strcmp(word, "entry") == 0 && count < kEntries) {
            Entry *e = &entries[count++];
            if (fscanf(in, "%x %x %x %x", &e->key.dbOc, &e->key.pageSlot, &e->value.dbOc,
                       &e->value.pageSlot) == 4)
                continue;
        }
        fprintf(stderr, "%s: bad line at \"%s\"\n", path, word);
        return 2;
    }
    fclose(in);
    check(count == kEntries && boot[0] != '\0' && map.pageSlot != 0 && set.pageSlot != 0,
          "the Java step's file");

    void *ctx = stglueInitThread(64, 400, 8000);
    stglueRegErrorHandler(onError, ctx);
    stglueNoLock(ctx);
    int32_t cell = 0;
    check(stglueStartTrans(&cell, 0, 1, 2, boot, 0, ctx) != 0, "the federation opened");

    /* ---- The map's keys in the map's order, each with its value. */
    qsort(entries, (size_t)count, sizeof *entries, descendingKeys);
    check(stglueTreeSize(map.dbOc, map.pageSlot, ctx) == kEntries, "the map's size");
    snprintf(path, sizeof path, "%s/removed.txt", argv[1]);
    FILE *removed = fopen(path, "w");
    void *it = stglueKeyIterator(map.dbOc, map.pageSlot, ctx);
    check(it != NULL, "a key iterator");
    int seen = 0, outOfOrder = 0, wrongValue = 0, gone = 0;
    while (it != NULL && stglueTreeIteratorHasNext(it, ctx)) {
        Pair key;
        key.dbOc = stglueTreeIteratorNext(it, takeWord, ctx);
        key.pageSlot = lastWord;
        if (seen >= count || order(&key, &entries[seen].key) != 0) ++outOfOrder;
        Pair value;
        value.dbOc = stglueTreeIteratorCurrentValue(it, &value.pageSlot, ctx);
        if (seen < count && order(&value, &entries[seen].value) != 0) ++wrongValue;
        if (seen % kEvery == 0) {
            stglueTreeIteratorRemove(it, ctx);
            fprintf(removed, "%x %x\n", key.dbOc, key.pageSlot);
            ++gone;
        }
        ++seen;
    }
    stglueTreeIteratorFinalize(it, ctx);
    fclose(removed);
    check(seen == kEntries, "every entry walked");
    check(outOfOrder == 0, "the keys in descending identifier order");
    check(wrongValue == 0, "each key with the value put");
    check(gone == kEntries / kEvery, "100 entries removed");
    check(stglueTreeSize(map.dbOc, map.pageSlot, ctx) == kEntries - gone, "the map's size after");

    /* ---- Every key in the hash set, by identifier and by value. */
    int missing = 0, missingByValue = 0;
    for (int i = 0; i < count; ++i) {
        const Pair *k = &entries[i].key;
        if (stglueHashSetIncludes(set.dbOc, set.pageSlot, k->dbOc, k->pageSlot, ctx) != 1)
            ++missing;
        wanted = *k;
        const unsigned hash = (unsigned)stglueHashFvId(k->dbOc, k->pageSlot, ctx);
        if (stglueHashSetIncludes2(set.dbOc, set.pageSlot, hash, compareWanted, ctx) != 1)
            ++missingByValue;
    }
    check(missing == 0, "every set member found");
    check(missingByValue == 0, "every set member found by value");
    check(stglueTreeSize(set.dbOc, set.pageSlot, ctx) == kEntries, "the set's size");

    check(stglueCommitTrans(&cell, ctx) == 1, "committed");
    stglueTermThread(ctx);
    free(entries);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
