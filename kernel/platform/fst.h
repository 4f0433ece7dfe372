/*
 * fst: the kernel's general hash table.
 *
 * Chained buckets; keys are one machine word (a pointer or an integer),
 * values one pointer. Caller-supplied compare and hash functions, with
 * inline fast paths when they are the built-in integer or pointer ones; an
 * optional move-to-front rule; growth to the next prime number of buckets
 * when an entry is added at maximum load; a callback walk with deletion;
 * and generators. Tables only grow.
 */
#ifndef FV_PLATFORM_FST_H
#define FV_PLATFORM_FST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t fst_key;

/* 0 when equal. */
typedef int (*fst_compare_func)(fst_key a, fst_key b);
/* A bucket index in 0 .. buckets - 1. */
typedef int (*fst_hash_func)(fst_key key, int buckets);

typedef struct fst_entry {
    fst_key key;
    void *value;
    struct fst_entry *next;
} fst_entry;

typedef struct fst_table {
    fst_compare_func compare;
    fst_hash_func hash;
    int num_bins;
    int num_entries;
    int max_density;
    int reorder_flag;
    double grow_factor;
    fst_entry **bins;
} fst_table;

typedef struct fst_generator {
    fst_table *table;
    fst_entry *entry;
    int index;
    int saved_reorder_flag;
} fst_generator;

enum { FST_DEFAULT_INIT_TABLE_SIZE = 11, FST_DEFAULT_MAX_DENSITY = 5 };
#define FST_DEFAULT_GROW_FACTOR 2.0

/* Answers of a fst_foreach callback. */
enum fst_retval { FST_CONTINUE = 0, FST_STOP = 1, FST_DELETE = 2 };
typedef int (*fst_foreach_func)(fst_key key, void *value, void *argument);

/* A new empty table: 11 buckets, maximum load 5, growth 2.0, no
 * move-to-front. Null when memory runs out. */
fst_table *fst_init_table(fst_compare_func compare, fst_hash_func hash);
/* The same with the caller's parameters. A bucket count below 1 becomes 1,
 * and so does a maximum load below 1 (a table that grew on every add would
 * exhaust memory after a few dozen entries). The table grows, before an
 * entry is added, when entries / buckets (integer division) has reached the
 * maximum load: to fst_next_prime(growth * (n + 1)) buckets while n <= 10,
 * else fst_next_prime(growth * (n - 1)), the product truncated (11, 23, 47,
 * 97, 193 ... with the defaults). With move-to-front, every search that
 * finds an entry moves it to the front of its bucket. */
fst_table *fst_init_table_with_params(fst_compare_func compare, fst_hash_func hash, int buckets,
                                      int maxLoad, double growth, int moveToFront);
/* Frees entries, bins and table; not the keys and values. */
void fst_free_table(fst_table *table);
/* The same, first freeing every non-null value and key with fosFree. */
void fst_free_table_2(fst_table *table);

/* Out-pointers may be null. A value cell (slot) stays valid until its entry
 * is deleted; growth moves entries, not cells.
 *
 * Adding an entry allocates it with fosMalloc, which reports an exhausted
 * memory itself; should its report return, the add leaves the table as it
 * was and answers -1 (with a null slot). A growth whose bucket array cannot
 * be had keeps the old buckets. */

/* 1 and the value when the key is present, else 0. */
int fst_lookup(fst_table *table, fst_key key, void **value);
/* 1 and the entry's value cell when the key is present, else 0. */
int fst_find(fst_table *table, fst_key key, void ***slot);
/* Present: replaces the value and returns 1. Absent: adds the entry, 0. */
int fst_insert(fst_table *table, fst_key key, void *value);
/* Adds without looking for the key (0); of duplicates the newest is found. */
int fst_add_direct(fst_table *table, fst_key key, void *value);
/* Present: the entry's value cell and 1. Absent: adds an entry whose value
 * is null, gives its cell and returns 0. */
int fst_find_or_add(fst_table *table, fst_key key, void ***slot);
/* Present: removes the entry, gives its value, replaces *key with the stored
 * key (so that the caller can free it) and returns 1. Absent: 0. */
int fst_delete(fst_table *table, fst_key *key, void **value);
/* A new table with the same parameters and its own entries, sharing the keys
 * and values; each bucket's chain comes out reversed. Null when memory runs
 * out (nothing is left allocated). */
fst_table *fst_copy(const fst_table *table);
/* Calls function(key, value, argument) for every entry, bucket by bucket,
 * each chain from the front. FST_CONTINUE goes on, FST_STOP ends the walk
 * (result 0), FST_DELETE removes and frees the entry just visited (not its
 * key or value) and goes on; any other answer goes on like FST_CONTINUE.
 * 1 when the walk completed. */
int fst_foreach(fst_table *table, fst_foreach_func function, void *argument);

/* Iteration. fst_init_gen switches the table's move-to-front off until
 * fst_free_gen restores it, so that lookups made meanwhile do not reorder
 * the chains (null when memory runs out). fst_gen gives the next key and
 * value and returns 1, or 0 at the end. While a generator is alive the
 * entry it returned last may be deleted; deleting others or adding entries
 * is not allowed. */
fst_generator *fst_init_gen(fst_table *table);
int fst_gen(fst_generator *generator, fst_key *key, void **value);
void fst_free_gen(fst_generator *generator);

/* Built-in functions; buckets must be at least 1. A table whose hash is
 * fst_ptrhash or fst_numhash, or whose compare is fst_numcmp or fst_ptrcmp,
 * computes them inline (the compare as equality of the key words).
 *   fst_ptrhash: (key >> 2) mod buckets, the whole pointer.
 *   fst_numhash: |(int32_t)key| mod buckets (INT32_MIN included).
 *   fst_strhash: the NUL-terminated string whose address is the key;
 *     h = h * 997 + c over its characters as signed 8-bit values, in 32-bit
 *     wrap-around arithmetic, then |h| mod buckets. "" hashes to 0.
 *   fst_numcmp, fst_ptrcmp: -1, 0 or 1 as a is below, equal to or above b
 *     (signed and unsigned words respectively).
 *   fst_strcmp: strcmp of two such string keys. */
int fst_strhash(fst_key string, int buckets);
int fst_numhash(fst_key number, int buckets);
int fst_ptrhash(fst_key pointer, int buckets);
int fst_numcmp(fst_key a, fst_key b);
int fst_ptrcmp(fst_key a, fst_key b);
int fst_strcmp(fst_key a, fst_key b);

/* The smallest prime at or above n; 1 for n <= 1, n itself for 2 and 3. */
int fst_next_prime(int n);
/* 1 when m is prime (trial division by odd divisors), else 0. */
int fst_is_prime(unsigned m);

#ifdef __cplusplus
}
#endif

#endif
