/*
 * fls_hash: the lock server's chained hash table.
 *
 * The lock table sits on it (fls_locktable.h). Keys and values are the
 * caller's pointers; the table owns only its nodes and its bin array. A new
 * node goes to the head of its bin. Sizes are primes: a requested size below
 * 11 becomes 11, then the first prime at or above it is taken. Before a node
 * is added, the integer quotient nodes / bins is compared with the maximum
 * load; when it is greater the table first grows to the first prime at or
 * above bins * growth (truncated). A growth whose bin array cannot be had
 * keeps the old bins, and the insertion goes on into them.
 *
 * Locking: none; the lock server calls it under its server mutex.
 */
#ifndef FV_LOCKSERVER_FLS_HASH_H
#define FV_LOCKSERVER_FLS_HASH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the two keys are equal. */
typedef int (*hash_table_compare_func)(const void *a, const void *b);
/* Any value; the table reduces it modulo its size. size is the bin count,
 * for the callbacks that reduce by themselves. */
typedef uint32_t (*hash_table_hash_func)(const void *key, uint32_t size);

typedef struct hash_node {
    const void *key;
    void *value;
    struct hash_node *next;
} hash_node;

typedef struct hash_table {
    hash_table_compare_func compare;
    hash_table_hash_func hash;
    uint32_t bins;    /* number of bins */
    uint32_t nodes;   /* number of nodes */
    uint32_t maxLoad; /* nodes / bins above this grows the table */
    uint32_t flag;    /* given at initialisation; not read by the table */
    double growth;
    hash_node **bin; /* null until initialised */
} hash_table;

/* Answers of a hash_table_foreach callback. */
typedef enum hash_table_retval {
    HASH_TABLE_CONTINUE = 0,
    HASH_TABLE_STOP = 1,
    HASH_TABLE_DELETE = 2 /* unlink and free the node just visited, go on */
} hash_table_retval;
typedef hash_table_retval (*hash_table_foreach_func)(const void *key, void *value, void *argument);

enum { hash_table_min_size = 11 };

/* Initialises a zeroed table. 0 on success; -1 when it is already
 * initialised or the bin array cannot be had (the table stays zeroed). */
int hash_table_init(hash_table *table, hash_table_compare_func compare, hash_table_hash_func hash,
                    uint32_t size, uint32_t maxLoad, double growth, uint32_t flag);
/* The key's value, or null. */
void *hash_table_lookup(const hash_table *table, const void *key);
/* 1 when the key was present (its value is replaced), 0 when a node was
 * added, -1 when no node could be had (the table is unchanged). */
int hash_table_insert(hash_table *table, const void *key, void *value);
/* Present: returns the value and sets *created to null. Absent: adds a node
 * holding key and a null value, hands it back in *created so that the
 * caller can fill in key and value, and returns null; when no node can be
 * had, *created is null too and the table is unchanged. */
void *hash_table_find_or_create(hash_table *table, const void *key, hash_node **created);
/* Present: unlinks and frees the node, sets *key to the node's stored key
 * and returns its value. Absent: null, *key unchanged. */
void *hash_table_remove(hash_table *table, const void **key);
/* Calls function for every node, bin by bin, each chain from its head.
 * 1 when the walk went over the whole table, 0 when a callback stopped it. */
int hash_table_foreach(hash_table *table, hash_table_foreach_func function, void *argument);
/* Frees every node and the bins and zeroes the header. */
void hash_table_freeAll(hash_table *table);
/* Number of non-empty bins. */
uint32_t hash_table_calc_bins_used(const hash_table *table);
/* Grows to the first prime at or above bins * growth and moves every node
 * (head insertion). 0 on success, -1 when the new bins cannot be had (the
 * old ones stay in use). */
int hash_table_rehash(hash_table *table);
/* One line "value=%lX,key=%lX\n" per node, to the named file (mode "w") or
 * to standard output when the name is null. 0, or -1 when the file cannot
 * be opened. */
int hash_table_dump(const hash_table *table, const char *fileName);

/* Callbacks for other kinds of keys. */
uint32_t hash_table_strhash(const void *key, uint32_t size); /* h = h * 997 + c; |h| mod size */
uint32_t hash_table_numhash(const void *key, uint32_t size); /* |key| mod size */
uint32_t hash_table_ptrhash(const void *key, uint32_t size); /* (address >> 2) mod size */
int hash_table_numcmp(const void *a, const void *b);         /* a - b, as numbers */
int hash_table_ptrcmp(const void *a, const void *b);         /* a - b, as addresses */

/* The first prime at or above n (0 to 3 count as prime). */
uint32_t hash_table_next_prime(uint32_t n);
/* Square root by Newton's iteration from x / 2, stopping at a relative
 * error |g * g - x| / x below 1e-5 or after 999 rounds; 0 for x <= 0. */
double my_sqrt(double x);

#ifdef __cplusplus
}
#endif

#endif
