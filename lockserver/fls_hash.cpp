// The lock server's chained hash table: prime sizes, growth by a factor
// when the integer load passes its bound, head insertion.
#include "lockserver/fls_hash.h"

#include <stdio.h>

#include "platform/fos.h"

namespace {

// The modulo needs bins above zero, so a caller must know that the table is initialised before it
// comes here.
uint32_t binOf(const hash_table *table, const void *key) {
    return table->hash(key, table->bins) % table->bins;
}

bool isPrime(uint32_t n) {
    // The iterates of my_sqrt come down to the root from above, so truncation does not lose a
    // divisor: for 25 it stops near 5.00001, limit is 5 and 25 % 5 rejects it.
    uint32_t limit = static_cast<uint32_t>(my_sqrt(static_cast<double>(n)));
    if (limit < 2) return true;
    for (uint32_t d = 2; d <= limit; ++d)
        if (n % d == 0) return false;
    return true;
}

hash_node **newBins(uint32_t count) {
    return static_cast<hash_node **>(fosCalloc(count, sizeof(hash_node *)));
}

// Grows the table first when the load has passed its bound; a failed
// growth keeps the old bins.
void growIfLoaded(hash_table *table) {
    // With 11 bins and maxLoad 2, 32 nodes give quotient 2 and stay; at 33 the quotient is 3, so
    // the next addition grows the table first.
    if (table->nodes / table->bins > table->maxLoad) hash_table_rehash(table);
}

// Does not look for duplicates; callers run findNode first, which keeps one node per key.
hash_node *addNode(hash_table *table, const void *key, void *value) {
    growIfLoaded(table);
    hash_node *node = static_cast<hash_node *>(fosMalloc(sizeof(hash_node)));
    if (node == nullptr) return nullptr;
    // Taken only after the possible growth, because a rehash changes bins and with it the key's
    // place.
    uint32_t b = binOf(table, key);
    node->key = key;
    node->value = value;
    node->next = table->bin[b];
    table->bin[b] = node;
    table->nodes++;
    return node;
}

hash_node *findNode(const hash_table *table, const void *key) {
    if (table->bin == nullptr) return nullptr;
    for (hash_node *n = table->bin[binOf(table, key)]; n != nullptr; n = n->next)
        if (table->compare(key, n->key) == 0) return n;
    return nullptr;
}

}  // namespace

extern "C" {

double my_sqrt(double x) {
    if (x <= 0) return 0;
    double g = x / 2;
    for (int round = 0; round < 999; ++round) {
        // The error is relative to x, so one bound serves small and large arguments.
        double error = (g * g - x) / x;
        if (error < 0) error = -error;
        if (error < 1e-5) break;
        g = (g + x / g) / 2;
    }
    return g;
}

uint32_t hash_table_next_prime(uint32_t n) {
    while (!isPrime(n)) ++n;
    return n;
}

int hash_table_init(hash_table *table, hash_table_compare_func compare, hash_table_hash_func hash,
                    uint32_t size, uint32_t maxLoad, double growth, uint32_t flag) {
    // A non-null bin array marks a table in use; initialising again would lose its nodes.
    if (table->bin != nullptr) return -1;
    uint32_t bins = hash_table_next_prime(size < hash_table_min_size ? uint32_t(hash_table_min_size)
                                                                     : size);
    hash_node **bin = newBins(bins);
    // The header is filled in only after this test, so a failure leaves it untouched.
    if (bin == nullptr) return -1;
    table->compare = compare;
    table->hash = hash;
    table->bins = bins;
    table->nodes = 0;
    table->maxLoad = maxLoad;
    table->flag = flag;
    table->growth = growth;
    table->bin = bin;
    return 0;
}

// A key stored with a null value gives the same answer as an absent key.
void *hash_table_lookup(const hash_table *table, const void *key) {
    hash_node *n = findNode(table, key);
    return n ? n->value : nullptr;
}

int hash_table_insert(hash_table *table, const void *key, void *value) {
    hash_node *n = findNode(table, key);
    if (n != nullptr) {
        // Only the value changes: the node keeps its first key pointer, which must therefore stay
        // valid.
        n->value = value;
        return 1;
    }
    return addNode(table, key, value) ? 0 : -1;
}

// The node is already linked by the hash of key, so a key the caller puts in its place must hash
// and compare equal to it. Growth relinks nodes without copying them, so the pointer lasts until
// the node is removed.
void *hash_table_find_or_create(hash_table *table, const void *key, hash_node **created) {
    hash_node *n = findNode(table, key);
    if (n != nullptr) {
        *created = nullptr;
        return n->value;
    }
    *created = addNode(table, key, nullptr);
    return nullptr;
}

void *hash_table_remove(hash_table *table, const void **key) {
    if (table->bin == nullptr) return nullptr;
    // link addresses the pointer that leads to the node, so the head of a bin and a later node are
    // unlinked the same way.
    for (hash_node **link = &table->bin[binOf(table, *key)]; *link != nullptr;
         link = &(*link)->next) {
        hash_node *n = *link;
        if (table->compare(*key, n->key) != 0) continue;
        *link = n->next;
        table->nodes--;
        *key = n->key;
        void *value = n->value;
        fosFree(n);
        return value;
    }
    return nullptr;
}

// The callback must not add or remove nodes itself: a rehash would replace the bin array under
// link. It may release the key and value of a node it answers DELETE for, as they are not used
// afterwards.
int hash_table_foreach(hash_table *table, hash_table_foreach_func function, void *argument) {
    for (uint32_t b = 0; b < table->bins; ++b) {
        hash_node **link = &table->bin[b];
        while (*link != nullptr) {
            hash_node *n = *link;
            switch (function(n->key, n->value, argument)) {
            case HASH_TABLE_STOP: return 0;
            case HASH_TABLE_DELETE:
                *link = n->next;
                // link stays put, since it now leads to the deleted node's successor.
                table->nodes--;
                fosFree(n);
                break;
            default: link = &n->next; break;
            }
        }
    }
    return 1;
}

// Keys and values are not freed, so the caller releases them beforehand. The zeroed header can be
// initialised again.
void hash_table_freeAll(hash_table *table) {
    for (uint32_t b = 0; b < table->bins; ++b) {
        hash_node *n = table->bin[b];
        while (n != nullptr) {
            hash_node *next = n->next;
            fosFree(n);
            n = next;
        }
    }
    fosFree(table->bin);
    *table = hash_table{};
}

uint32_t hash_table_calc_bins_used(const hash_table *table) {
    uint32_t used = 0;
    for (uint32_t b = 0; b < table->bins; ++b)
        if (table->bin[b] != nullptr) ++used;
    return used;
}

int hash_table_rehash(hash_table *table) {
    // 11 bins with growth 2.0 give 22, hence 23. A growth of 1.0 would keep the size at 11.
    uint32_t bins = hash_table_next_prime(static_cast<uint32_t>(table->bins * table->growth));
    hash_node **bin = newBins(bins);
    if (bin == nullptr) return -1;
    uint32_t count = 0;
    for (uint32_t b = 0; b < table->bins; ++b) {
        hash_node *n = table->bin[b];
        while (n != nullptr) {
            // Saved before the node is relinked, which overwrites next.
            hash_node *next = n->next;
            // binOf would still use the old bin count here. Moving needs no allocation, so the
            // rehash cannot fail halfway.
            uint32_t to = table->hash(n->key, bins) % bins;
            n->next = bin[to];
            bin[to] = n;
            ++count;
            n = next;
        }
    }
    fosFree(table->bin);
    table->bin = bin;
    table->bins = bins;
    table->nodes = count;
    return 0;
}

int hash_table_dump(const hash_table *table, const char *fileName) {
    FILE *out = stdout;
    if (fileName != nullptr) {
        out = fopen(fileName, "w");
        if (out == nullptr) return -1;
    }
    for (uint32_t b = 0; b < table->bins; ++b)
        for (hash_node *n = table->bin[b]; n != nullptr; n = n->next)
            fprintf(out, "value=%lX,key=%lX\n", reinterpret_cast<unsigned long>(n->value),
                    reinterpret_cast<unsigned long>(n->key));
    if (out != stdout) fclose(out);
    else fflush(out);
    return 0;
}

uint32_t hash_table_strhash(const void *key, uint32_t size) {
    uint32_t h = 0;
    for (const char *c = static_cast<const char *>(key); *c != '\0'; ++c)
        h = h * 997u + static_cast<uint32_t>(static_cast<int32_t>(*c));
    // Widened to 64 bits so that even the lowest 32-bit value can be negated. For "ab", 97 * 997 +
    // 98 = 96807, which lands in bin 7 of 11.
    int64_t s = static_cast<int32_t>(h);
    if (s < 0) s = -s;
    return static_cast<uint32_t>(s % size);
}

uint32_t hash_table_numhash(const void *key, uint32_t size) {
    // The key is the number held in the pointer itself, cut to 32 bits; -7 and 7 share a bin.
    int64_t s = static_cast<int32_t>(reinterpret_cast<intptr_t>(key));
    if (s < 0) s = -s;
    return static_cast<uint32_t>(s % size);
}

uint32_t hash_table_ptrhash(const void *key, uint32_t size) {
    // Drops the two low bits, which are zero in 4-byte aligned addresses: 0x1000 and 0x1004 become
    // 1024 and 1025, bins 1 and 2 of 11.
    return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(key) >> 2) % size);
}

int hash_table_numcmp(const void *a, const void *b) {
    intptr_t x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
    // Two comparisons give -1, 0 or 1; a subtraction could overflow or be cut to int.
    return (x > y) - (x < y);
}

int hash_table_ptrcmp(const void *a, const void *b) {
    // Unsigned, so addresses with the top bit set order above the others.
    uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return (x > y) - (x < y);
}

}  // extern "C"
