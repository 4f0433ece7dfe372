// The kernel's general hash table: chained buckets, look-up, insertion and
// deletion, growth, copies, walks and generators.
#include "platform/fst.h"

#include <limits.h>
#include <string.h>

#include "platform/fos.h"

/* ---- Buckets and equality ---------------------------------------------------- */

/* |v| mod buckets for the 32-bit integer v. The absolute value is taken in
 * unsigned arithmetic so that INT32_MIN (whose magnitude has no int32_t form)
 * still lands in 0 .. buckets - 1. */
static inline int fstAbsMod(uint32_t v, int buckets) {
    uint32_t magnitude = (v & 0x80000000u) ? 0u - v : v;
    return static_cast<int>(magnitude % static_cast<uint32_t>(buckets));
}

static inline int fstPtrBucket(fst_key key, int buckets) {
    return static_cast<int>((key >> 2) % static_cast<uintptr_t>(buckets));
}

static inline int fstNumBucket(fst_key key, int buckets) {
    return fstAbsMod(static_cast<uint32_t>(key), buckets);
}

/* The built-in functions are recognised by address and computed inline: one
 * indirect call less per probe and per comparison on the kernel's hottest
 * tables. */
static inline int fstBucket(const fst_table *table, fst_key key) {
    if (table->hash == fst_ptrhash) return fstPtrBucket(key, table->num_bins);
    if (table->hash == fst_numhash) return fstNumBucket(key, table->num_bins);
    return table->hash(key, table->num_bins);
}

static inline bool fstEqual(const fst_table *table, fst_key a, fst_key b) {
    if (table->compare == fst_numcmp || table->compare == fst_ptrcmp) return a == b;
    return table->compare(a, b) == 0;
}

/* The link that points at the first entry of the bucket with an equal key
 * (null when there is none). With move-to-front the found entry is first
 * brought to the front, so the link returned is then the bucket head. */
static fst_entry **fstSearch(fst_table *table, fst_key key, int bucket) {
    fst_entry **link = &table->bins[bucket];
    while (*link != nullptr && !fstEqual(table, (*link)->key, key)) link = &(*link)->next;
    if (*link == nullptr) return nullptr;
    if (table->reorder_flag && link != &table->bins[bucket]) {
        fst_entry *found = *link;
        *link = found->next;
        found->next = table->bins[bucket];
        table->bins[bucket] = found;
        link = &table->bins[bucket];
    }
    return link;
}

/* ---- Growth ------------------------------------------------------------------- */

/* Moves every entry into a larger bucket array. When the array cannot be had
 * (fosCalloc has reported it), the table keeps its old buckets: it stays
 * correct, only more loaded. */
static void fstRebuild(fst_table *table) {
    int n = table->num_bins;
    double wanted = table->grow_factor * static_cast<double>(n <= 10 ? n + 1 : n - 1);
    /* Truncation toward zero, kept inside int: a negative or NaN product
     * gives the smallest table, an oversized one the largest prime int. */
    int target;
    if (!(wanted >= 0.0)) target = 0;
    else if (wanted >= static_cast<double>(INT_MAX)) target = INT_MAX;
    else target = static_cast<int>(wanted);
    int newCount = fst_next_prime(target);

    fst_entry **newBins = static_cast<fst_entry **>(
        fosCalloc(static_cast<size_t>(newCount), sizeof(fst_entry *)));
    if (newBins == nullptr) return;

    fst_entry **oldBins = table->bins;
    table->bins = newBins;
    table->num_bins = newCount;
    table->num_entries = 0;
    for (int i = 0; i < n; i++) {
        fst_entry *entry = oldBins[i];
        while (entry != nullptr) {
            fst_entry *next = entry->next;
            int bucket = fstBucket(table, entry->key);
            entry->next = newBins[bucket];
            newBins[bucket] = entry;
            table->num_entries++;
            entry = next;
        }
    }
    fosFree(oldBins);
}

/* Adds a new entry at the front of the key's bucket, growing the table first
 * when it has reached its maximum load. Null when no entry can be had. */
static fst_entry *fstAdd(fst_table *table, fst_key key, void *value) {
    if (table->num_entries / table->num_bins >= table->max_density) fstRebuild(table);
    fst_entry *entry = static_cast<fst_entry *>(fosMalloc(sizeof(fst_entry)));
    if (entry == nullptr) return nullptr;
    int bucket = fstBucket(table, key);
    entry->key = key;
    entry->value = value;
    entry->next = table->bins[bucket];
    table->bins[bucket] = entry;
    table->num_entries++;
    return entry;
}

/* ---- Tables ------------------------------------------------------------------- */

fst_table *fst_init_table_with_params(fst_compare_func compare, fst_hash_func hash, int buckets,
                                      int maxLoad, double growth, int moveToFront) {
    if (buckets <= 0) buckets = 1;
    fst_table *table = static_cast<fst_table *>(fosMalloc(sizeof(fst_table)));
    if (table == nullptr) return nullptr;
    table->bins = static_cast<fst_entry **>(
        fosCalloc(static_cast<size_t>(buckets), sizeof(fst_entry *)));
    if (table->bins == nullptr) {
        fosFree(table);
        return nullptr;
    }
    table->compare = compare;
    table->hash = hash;
    table->num_bins = buckets;
    table->num_entries = 0;
    table->max_density = maxLoad < 1 ? 1 : maxLoad;
    table->reorder_flag = moveToFront;
    table->grow_factor = growth;
    return table;
}

fst_table *fst_init_table(fst_compare_func compare, fst_hash_func hash) {
    return fst_init_table_with_params(compare, hash, FST_DEFAULT_INIT_TABLE_SIZE,
                                      FST_DEFAULT_MAX_DENSITY, FST_DEFAULT_GROW_FACTOR, 0);
}

static void fstFree(fst_table *table, bool freeContents) {
    if (table == nullptr) return;
    for (int i = 0; i < table->num_bins; i++) {
        fst_entry *entry = table->bins[i];
        while (entry != nullptr) {
            fst_entry *next = entry->next;
            if (freeContents) {
                if (entry->value != nullptr) fosFree(entry->value);
                if (entry->key != 0) fosFree(reinterpret_cast<void *>(entry->key));
            }
            fosFree(entry);
            entry = next;
        }
    }
    fosFree(table->bins);
    fosFree(table);
}

void fst_free_table(fst_table *table) { fstFree(table, false); }

void fst_free_table_2(fst_table *table) { fstFree(table, true); }

int fst_lookup(fst_table *table, fst_key key, void **value) {
    fst_entry **link = fstSearch(table, key, fstBucket(table, key));
    if (link == nullptr) return 0;
    if (value != nullptr) *value = (*link)->value;
    return 1;
}

int fst_find(fst_table *table, fst_key key, void ***slot) {
    fst_entry **link = fstSearch(table, key, fstBucket(table, key));
    if (link == nullptr) return 0;
    if (slot != nullptr) *slot = &(*link)->value;
    return 1;
}

int fst_insert(fst_table *table, fst_key key, void *value) {
    fst_entry **link = fstSearch(table, key, fstBucket(table, key));
    if (link != nullptr) {
        (*link)->value = value;
        return 1;
    }
    return fstAdd(table, key, value) != nullptr ? 0 : -1;
}

int fst_add_direct(fst_table *table, fst_key key, void *value) {
    return fstAdd(table, key, value) != nullptr ? 0 : -1;
}

int fst_find_or_add(fst_table *table, fst_key key, void ***slot) {
    fst_entry **link = fstSearch(table, key, fstBucket(table, key));
    if (link != nullptr) {
        if (slot != nullptr) *slot = &(*link)->value;
        return 1;
    }
    fst_entry *entry = fstAdd(table, key, nullptr);
    if (slot != nullptr) *slot = entry != nullptr ? &entry->value : nullptr;
    return entry != nullptr ? 0 : -1;
}

int fst_delete(fst_table *table, fst_key *key, void **value) {
    fst_entry **link = fstSearch(table, *key, fstBucket(table, *key));
    if (link == nullptr) return 0;
    fst_entry *entry = *link;
    *link = entry->next;
    table->num_entries--;
    if (value != nullptr) *value = entry->value;
    *key = entry->key;
    fosFree(entry);
    return 1;
}

fst_table *fst_copy(const fst_table *table) {
    fst_table *copy = static_cast<fst_table *>(fosMalloc(sizeof(fst_table)));
    if (copy == nullptr) return nullptr;
    *copy = *table;
    copy->num_entries = 0;
    copy->bins = static_cast<fst_entry **>(
        fosCalloc(static_cast<size_t>(table->num_bins), sizeof(fst_entry *)));
    if (copy->bins == nullptr) {
        fosFree(copy);
        return nullptr;
    }
    for (int i = 0; i < table->num_bins; i++) {
        for (const fst_entry *entry = table->bins[i]; entry != nullptr; entry = entry->next) {
            fst_entry *duplicate = static_cast<fst_entry *>(fosMalloc(sizeof(fst_entry)));
            if (duplicate == nullptr) {
                fst_free_table(copy);
                return nullptr;
            }
            duplicate->key = entry->key;
            duplicate->value = entry->value;
            duplicate->next = copy->bins[i];
            copy->bins[i] = duplicate;
            copy->num_entries++;
        }
    }
    return copy;
}

int fst_foreach(fst_table *table, fst_foreach_func function, void *argument) {
    for (int i = 0; i < table->num_bins; i++) {
        fst_entry **link = &table->bins[i];
        while (*link != nullptr) {
            fst_entry *entry = *link;
            switch (function(entry->key, entry->value, argument)) {
            case FST_STOP: return 0;
            case FST_DELETE:
                *link = entry->next;
                table->num_entries--;
                fosFree(entry);
                break;
            default:
                /* FST_CONTINUE, and any answer outside the three: going on
                 * (rather than asking again) cannot loop forever. */
                link = &entry->next;
                break;
            }
        }
    }
    return 1;
}

/* ---- Generators --------------------------------------------------------------- */

fst_generator *fst_init_gen(fst_table *table) {
    fst_generator *generator = static_cast<fst_generator *>(fosMalloc(sizeof(fst_generator)));
    if (generator == nullptr) return nullptr;
    generator->table = table;
    generator->entry = nullptr;
    generator->index = 0;
    /* Lookups made while iterating must not reorder the chains being walked. */
    generator->saved_reorder_flag = table->reorder_flag;
    table->reorder_flag = 0;
    return generator;
}

int fst_gen(fst_generator *generator, fst_key *key, void **value) {
    if (generator->entry == nullptr) {
        const fst_table *table = generator->table;
        while (generator->index < table->num_bins && table->bins[generator->index] == nullptr)
            generator->index++;
        if (generator->index >= table->num_bins) return 0;
        generator->entry = table->bins[generator->index];
        generator->index++;
    }
    fst_entry *entry = generator->entry;
    if (key != nullptr) *key = entry->key;
    if (value != nullptr) *value = entry->value;
    /* The successor is taken now, so the caller may delete the entry returned. */
    generator->entry = entry->next;
    return 1;
}

void fst_free_gen(fst_generator *generator) {
    if (generator == nullptr) return;
    generator->table->reorder_flag = generator->saved_reorder_flag;
    fosFree(generator);
}

/* ---- Built-in functions ------------------------------------------------------- */

int fst_strhash(fst_key string, int buckets) {
    uint32_t h = 0;
    for (const char *s = reinterpret_cast<const char *>(string); *s != '\0'; s++) {
        int32_t c = static_cast<signed char>(*s);
        h = h * 997u + static_cast<uint32_t>(c);
    }
    return fstAbsMod(h, buckets);
}

int fst_numhash(fst_key number, int buckets) { return fstNumBucket(number, buckets); }

int fst_ptrhash(fst_key pointer, int buckets) { return fstPtrBucket(pointer, buckets); }

/* The ordering of a - b, not the difference itself: a 64-bit difference cut
 * to int can be 0 for two different keys. Integer keys order as signed
 * words, pointers as unsigned ones. */
int fst_numcmp(fst_key a, fst_key b) {
    intptr_t x = static_cast<intptr_t>(a), y = static_cast<intptr_t>(b);
    return (x > y) - (x < y);
}

int fst_ptrcmp(fst_key a, fst_key b) { return (a > b) - (a < b); }

int fst_strcmp(fst_key a, fst_key b) {
    return strcmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b));
}

/* ---- Primes ------------------------------------------------------------------- */

int fst_is_prime(unsigned m) {
    if (m < 2) return 0;
    if (m < 4) return 1;
    if ((m & 1u) == 0) return 0;
    /* The square is taken in 64 bits: for m near 2^32 the divisor passes
     * 65535, whose square no longer fits in 32. */
    for (uint64_t d = 3;; d += 2) {
        if (m % d == 0) return 0;
        if (d * d > m) return 1;
    }
}

int fst_next_prime(int n) {
    if (n <= 1) return 1;
    if (n <= 3) return n;
    /* INT_MAX is itself prime, so the search never leaves int. */
    unsigned m = static_cast<unsigned>(n) | 1u;
    while (!fst_is_prime(m)) m += 2;
    return static_cast<int>(m);
}
