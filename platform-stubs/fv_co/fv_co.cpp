// Persistent collections: hash collections over buckets, ordered
// collections and lists over runs of tree nodes, and their iterators
// (fv_co.h; README.md beside it gives the storage).
#include "fv_co.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "api/fpi_err.h"
#include "api/fpi_obj.h"
#include "types/ftm.h"

// Stores, finds and removes object identifiers in hash collections, ordered collections and lists,
// and walks them with iterators. An operation turns the caller's element, C++ comparison or Java
// comparison into a Probe; findProbe, putKey and removeProbe then pick the hash or the tree
// helpers by the collection's type. A tree keeps nodes, counts and lasts as parallel arrays beside
// a total count, a hash collection a bucket array and a count, and a change must keep these in
// step. Iterators work on a copy of the identifiers taken when they are built, and write their own
// changes back to the collection. The classes' virtual tables are queued for registration at
// library load.
const fvError fvcoeDeletedElement = {9151, "The element %s does not exist (it was deleted)"};
const fvError fvcoeIndexOutOfRange = {9152, "Index %d is out of range: the collection holds %d"};
const fvError fvcoeNullComparator = {9153,
                                     "The comparator is null: the collection orders by identifier"};
const fvError fvcoeMapNeedsValue = {9154, "%s: a map binds a key to a value"};
const fvError fvcoeOpen = {9155, "The collection's object %s cannot be opened"};
const fvError fvcoeJavaCallback = {9156, "The Java comparison %s failed or raised an exception"};
const fvError fvcoeNotACollection = {9157, "The object %s is not a collection"};
const fvError fvcoeNotAComparator = {9158, "The object %s is not a comparator"};

fpiDefineGeneratedMembers(fvCollection, fvObj)
fpiDefineGeneratedMembers(fvHashSet, fvCollection)
fpiDefineGeneratedMembers(fvHashMap, fvCollection)
fpiDefineGeneratedMembers(fvBTree, fvCollection)
fpiDefineGeneratedMembers(fvTreeSet, fvBTree)
fpiDefineGeneratedMembers(fvTreeMap, fvBTree)
fpiDefineGeneratedMembers(fvTreeList, fvBTree)
fpiDefineGeneratedMembers(fvCompare, fvObj)
fpiDefineGeneratedMembers(fvCollectionAdmin, fvObj)
fpiDefineGeneratedMembers(fvHashBucket, fvObj)
fpiDefineGeneratedMembers(fvTreeNode, fvObj)

namespace {

using Ref = fpiRef<fvObj>;
using Refs = fpiVArray<Ref>;

// The caller's element: a search answers the order of a stored element
// before it (negative), equal (0) or after; failed ends the search.
struct Probe {
    // The sign speaks of the stored element, not of the caller's: -1 means the stored one comes
    // first, so a search must go on to the right.
    std::function<int(const fvId &)> order;
    // Picks the bucket in a hash collection. The tree searches do not read it, which is why tree
    // callers pass 0.
    unsigned hash = 0;
    bool hashed = false;  // hash holds the bucket's hash
    // Mutable because ask records a failure through a const Probe. Nothing resets it, so a probe
    // that failed once stays failed and a new search needs a new probe.
    mutable bool failed = false;
};

fvId idOf(uint32_t dbOc, uint32_t pageSlot) { return fvcoId(dbOc, pageSlot); }

// Writes into one buffer per thread, so the result holds until the next call on that thread; two
// calls in one message would show the same text. With 16-bit parts the longest form is 24
// characters, well under the 48 here.
char *text(const fvId &id) {
    static thread_local char buffer[48];
    snprintf(buffer, sizeof buffer, "#%u-%u-%u-%u", id.db, id.oc, id.page, id.slot);
    return buffer;
}

// An element the caller hands in must exist: a deleted one is refused
// before anything changes.
bool existing(const fvId &id) {
    if (!id.isNull() && id.isValid()) return true;
    fvSignal(fvErrorLevelError, fvcoeDeletedElement, nullptr, text(id));
    return false;
}

// Accepts 0 to size - 1 and signals otherwise. Callers that also allow the position after the last
// element test for it first, so that no error is signalled for an append.
bool inRange(int index, int size) {
    if (index >= 0 && index < size) return true;
    fvSignal(fvErrorLevelError, fvcoeIndexOutOfRange, nullptr, index, size);
    return false;
}

// Null identifiers and objects that cannot be opened are passed over silently. Callers first take
// the identifier out of their own arrays, so the collection does not refer to an object that is
// gone.
void deleteObject(const fvId &id) {
    if (id.isNull()) return;
    fpiHandle<fvObj> h(id);
    if (!h.open(fvcUpdate)) return;
    fvObj *object = *h;
    delete object;
}

// Shifts the elements [at, n-1] one place up after growing by one, then
// stores value at at.
template <class T> int insertAt(fpiVArray<T> &array, unsigned at, const T &value) {
    const unsigned n = array.size();
    if (!array.extend(value)) return 0;
    // The base is taken after extend, so it belongs to the grown array. The ranges overlap, hence
    // the copy from the back: with A B C and at = 1 the array becomes A B B C, and then slot 1
    // takes the value. With at equal to n nothing moves.
    T *base = array.head();
    std::copy_backward(base + at, base + n, base + n + 1);
    base[at] = value;
    return 1;
}

// Removes count elements from at on by moving the tail down and cutting the array. With 5
// elements, at = 1 and count = 2, elements 3 and 4 move to 1 and 2 and the size becomes 3. The
// caller must ensure that at + count does not pass the end.
template <class T> int eraseAt(fpiVArray<T> &array, unsigned at, unsigned count = 1) {
    const unsigned n = array.size();
    if (!array.resize(n)) return 0;  // opens the owner for update
    T *base = array.head();
    std::copy(base + at + count, base + n, base + at);
    return array.resize(n - count);
}

// ---- Order ---------------------------------------------------------------------------------------

// The order of a collection: its comparator's, by identifier without one.
struct Order {
    bool descending = false;
    int operator()(const fvId &a, const fvId &b) const {
        const int c = fvCompare::compareFvId(a, b);
        return descending ? -c : c;
    }
};

// A stored comparator contributes nothing but its direction; two elements are equal only if their
// identifiers are. Flipping the direction of a comparator while a tree holds elements would break
// the binary search in treeFind, which relies on the order used at insertion.
Order orderOf(const fvCollection *c) {
    Order order;
    const fvId cmp = idOf(c->comparatorDbOc, c->comparatorPageSlot);
    if (cmp.isNull()) return order;
    fpiHandle<fvCompare> h(cmp);
    if (h.open(fvcRead)) order.descending = h->descending != 0;
    return order;
}

Probe probeOf(const fvId &element, const Order &order) {
    Probe p;
    // Element and order are captured by value, so the probe does not depend on the caller's
    // variables. The stored element is the first argument, which gives the sign that Probe asks
    // for.
    p.order = [element, order](const fvId &stored) { return order(stored, element); };
    p.hash = fvCompare::hashFvId(element);
    p.hashed = true;
    return p;
}

// The caller's function gets the stored identifier as two 32-bit halves and must answer the stored
// element's order before the sought one. For a hash collection the hash must be the one the
// element was added with, or another bucket is searched.
Probe probeOf(unsigned hash, fvCompareFunc compare) {
    Probe p;
    p.order = [compare](const fvId &stored) {
        return compare(fvcoDbOc(stored), fvcoPageSlot(stored));
    };
    p.hash = hash;
    p.hashed = true;
    return p;
}

// The Java form: y.compare(x, storedId), read as x's order before the
// stored element, so the stored element's order before x is its negation.
Probe probeOf(unsigned hash, jobject &y, jobject &x, JNIEnv *env) {
    Probe p;
    p.hash = hash;
    p.hashed = true;
    jmethodID method = nullptr;
    // A null env or comparator leaves the method null and takes the failure path below. That path
    // tests the method first, so ExceptionCheck is not reached through a null env.
    if (env != nullptr && y != nullptr) {
        jclass cls = env->GetObjectClass(y);
        if (cls != nullptr) method = env->GetMethodID(cls, "compare", "(Ljava/lang/Object;J)I");
    }
    if (method == nullptr || env->ExceptionCheck()) {
        fvSignal(fvErrorLevelError, fvcoeJavaCallback, nullptr, "compare");
        p.failed = true;
        // The failed probe still gets an order function, since calling an empty std::function
        // throws. A Java exception is not cleared here, so it stays pending for the Java caller.
        p.order = [](const fvId &) { return 1; };
        return p;
    }
    // y and x are captured by reference, so this probe must not outlive the caller's two
    // variables. It is also tied to the current thread, as a JNIEnv is.
    p.order = [env, &y, &x, method](const fvId &stored) {
        // The stored identifier travels as one long: database and container half in the upper 32
        // bits, page and slot half in the lower.
        const jlong word = jlong((uint64_t(fvcoDbOc(stored)) << 32) | fvcoPageSlot(stored));
        const jint r = env->CallIntMethod(y, method, x, word);
        if (env->ExceptionCheck()) return INT32_MIN;
        // A negative answer means x comes before the stored element, so the stored one comes after
        // and 1 is returned. Mapping to -1, 0 and 1 also keeps an ordinary answer apart from
        // INT32_MIN, which stands for a pending exception.
        return r < 0 ? 1 : (r > 0 ? -1 : 0);
    };
    return p;
}

// Runs the probe's order on a stored element; a pending Java exception (the
// Java form answers INT32_MIN) marks the probe failed.
int ask(const Probe &p, const fvId &stored) {
    const int r = p.order(stored);
    if (r == INT32_MIN) {
        p.failed = true;
        fvSignal(fvErrorLevelError, fvcoeJavaCallback, nullptr, "compare");
        // The 0 given on failure looks like a match. Users of hashFind and treeFind therefore test
        // failed before they use the place found.
        return 0;
    }
    return r;
}

// ---- Placement ---------------------------------------------------------------------------------

// Where the next bucket or node of a collection goes: its first container
// until the setting's count was placed there, then its second; without
// containers, beside the collection.
fvId placeFor(fvCollection *c, bool node) {
    // The returned identifier is used as the placement argument of new for a bucket or node.
    const fvId self = c->fvThisId();
    const fvId first = idOf(c->firstContDbOc, c->firstContPageSlot);
    const fvId second = idOf(c->secondContDbOc, c->secondContPageSlot);
    if (first.isNull()) return self;
    if (second.isNull()) return first;
    uint32_t limit = 0;
    fpiHandle<fvCollectionAdmin> admin(idOf(c->adminDbOc, c->adminPageSlot));
    if (admin.open(fvcRead))
        limit = node ? admin->maxNodesPerContainer : admin->maxBucketsPerContainer;
    // A missing administrator, one that cannot be opened and a limit of 0 all lead to the default
    // limit.
    if (limit == 0) limit = fvcoDefaultPerContainer;
    // With a limit of 3, placed values 0, 1 and 2 lead to the first container and 3 to the second.
    // The counter goes up on placement and is not lowered when a bucket or node is deleted. If the
    // collection cannot be opened for update, the first container is used without counting.
    if (c->placed >= limit || !c->fvUpdate()) return c->placed >= limit ? second : first;
    c->placed += 1;
    return first;
}

// ---- Hash collections ----------------------------------------------------------------------------

struct HashView {
    fvCollection *c;
    Refs *buckets;
    uint32_t *count;
    bool map;
};

// Whatever is not exactly a hash map is taken for a hash set, so ask isHash first, or call it from
// a hash collection's own code.
HashView hashView(fvCollection *c) {
    if (c->fvGetTypeN() == fvcoTypeHashMap) {
        fvHashMap *m = static_cast<fvHashMap *>(c);
        return {c, &m->buckets, &m->count, true};
    }
    fvHashSet *s = static_cast<fvHashSet *>(c);
    return {c, &s->buckets, &s->count, false};
}

bool isHash(const fvCollection *c) {
    return c->fvIsKindOf(fvcoTypeHashSet) || c->fvIsKindOf(fvcoTypeHashMap);
}

// Sets the number of buckets for the collection's life; n of 0 or less takes the default. The
// number must not change while elements are stored, because an element's bucket is its hash modulo
// that number.
void initBuckets(fvCollection *c, int n) {
    HashView v = hashView(c);
    *v.count = 0;
    v.buckets->resize(unsigned(n > 0 ? n : int(fvcoDefaultBuckets)));
}

// The bucket of a probe, its index in it, or -1.
struct HashHit {
    unsigned bucket = 0;
    fvId bucketId{};
    int index = -1;
};

// Searches one bucket from front to back. With 16 buckets, hash 37 goes to bucket 5, and the
// elements of the other buckets are not compared. An absent bucket is an ordinary miss, and its
// number is still returned for an insertion.
HashHit hashFind(const HashView &v, const Probe &p) {
    HashHit hit;
    const unsigned n = v.buckets->size();
    if (n == 0 || p.failed) return hit;
    hit.bucket = p.hash % n;
    hit.bucketId = (*v.buckets)[hit.bucket].id;
    if (hit.bucketId.isNull()) return hit;
    fpiHandle<fvHashBucket> b(hit.bucketId);
    if (!b.open(fvcRead)) return hit;
    const unsigned size = b->keys.size();
    for (unsigned i = 0; i < size; ++i) {
        // On a failed comparison ask also gives 0, so index may be set then; callers have to look
        // at failed as well.
        if (ask(p, b->keys[i].id) == 0) {
            hit.index = int(i);
            break;
        }
        if (p.failed) break;
    }
    return hit;
}

// The delta is added as a signed number, so that -1 lowers the unsigned count. The collection is
// opened for update before the write.
bool bumpCount(const HashView &v, int delta) {
    if (!v.c->fvUpdate()) return false;
    *v.count = uint32_t(int(*v.count) + delta);
    return true;
}

// Expects the hit of a search that did not find the key, as it does not look for duplicates
// itself. A bucket is created on the first insertion into it and entered in the bucket array
// before the key is stored.
int hashInsert(HashView &v, const HashHit &hit, const fvId &key, const fvId &value) {
    fvId bucket = hit.bucketId;
    if (bucket.isNull()) {
        fpiHandle<fvHashBucket> made(new (placeFor(v.c, false)) fvHashBucket);
        if (!made.isValid()) return 0;
        bucket = made.id();
        if (!v.buckets->iset(hit.bucket, Ref(bucket))) return 0;
    }
    fpiHandle<fvHashBucket> b(bucket);
    if (!b.open(fvcUpdate)) return 0;
    if (!b->keys.extend(Ref(key))) return 0;
    // In a map, key and value share an index, so both arrays grow together. A set's buckets leave
    // values empty.
    if (v.map && !b->values.extend(Ref(value))) return 0;
    return bumpCount(v, 1) ? 1 : 0;
}

// Needs a hit with index 0 or more. A bucket that becomes empty stays in place, to be reused by a
// later insertion or deleted by compact or clear.
int hashErase(HashView &v, const HashHit &hit) {
    fpiHandle<fvHashBucket> b(hit.bucketId);
    if (!b.open(fvcUpdate)) return 0;
    if (!eraseAt(b->keys, unsigned(hit.index))) return 0;
    if (v.map && !eraseAt(b->values, unsigned(hit.index))) return 0;
    return bumpCount(v, -1) ? 1 : 0;
}

// Lists the elements bucket by bucket, in insertion order within one bucket, so the result is not
// sorted. Values get one entry per key, null for a set, which keeps the two vectors the same
// length. Callers work on the copy and may therefore change the collection while walking it.
void hashSnapshot(const HashView &v, std::vector<fvId> &keys, std::vector<fvId> *values) {
    const unsigned n = v.buckets->size();
    for (unsigned i = 0; i < n; ++i) {
        const fvId bucket = (*v.buckets)[i].id;
        if (bucket.isNull()) continue;
        fpiHandle<fvHashBucket> b(bucket);
        if (!b.open(fvcRead)) continue;
        for (unsigned k = 0; k < b->keys.size(); ++k) {
            keys.push_back(b->keys[k].id);
            if (values != nullptr)
                values->push_back(v.map && k < b->values.size() ? b->values[k].id : fvId{});
        }
    }
}

// ---- Trees ---------------------------------------------------------------------------------------

unsigned nodeSize() { return fvcoDefaultNodeSize; }

bool isTree(const fvCollection *c) { return c->fvIsKindOf(fvcoTypeBTree) != 0; }
bool isList(const fvCollection *c) { return c->fvGetTypeN() == fvcoTypeTreeList; }
bool isMap(const fvCollection *c) {
    return c->fvGetTypeN() == fvcoTypeTreeMap || c->fvGetTypeN() == fvcoTypeHashMap;
}

// A place in a tree: node n, position pos in it; found when the element
// there equals the probe.
struct TreePlace {
    unsigned node = 0;
    unsigned pos = 0;
    bool found = false;
};

// Null when the node cannot be opened or i is past its end, so callers need no test of their own.
fvId nodeKey(const fvId &node, unsigned i) {
    fpiHandle<fvTreeNode> h(node);
    if (!h.open(fvcRead) || i >= h->keys.size()) return fvId{};
    return h->keys[i].id;
}

// The first place whose element is not before the probe.
TreePlace treeFind(const fvBTree *t, const Probe &p) {
    TreePlace place;
    const unsigned n = t->nodes.size();
    if (n == 0) return place;
    // The first node whose last element is not before the probe.
    unsigned lo = 0, hi = n;
    while (lo < hi && !p.failed) {
        const unsigned mid = (lo + hi) / 2;
        if (ask(p, t->lasts[mid].id) < 0) lo = mid + 1;
        else hi = mid;
    }
    // The probe lies after every element: the place is the end of the last node, so an insertion
    // appends there instead of starting a new node.
    if (lo == n) {
        place.node = n - 1;
        place.pos = t->counts[n - 1];
        return place;
    }
    place.node = lo;
    fpiHandle<fvTreeNode> h(t->nodes[lo].id);
    if (!h.open(fvcRead)) return place;
    unsigned a = 0, b = h->keys.size();
    while (a < b && !p.failed) {
        const unsigned mid = (a + b) / 2;
        if (ask(p, h->keys[mid].id) < 0) a = mid + 1;
        else b = mid;
    }
    place.pos = a;
    // The search stops at the first element not before the probe, which may lie after it, so
    // equality is asked once more.
    place.found = a < h->keys.size() && !p.failed && ask(p, h->keys[a].id) == 0;
    return place;
}

// The place of index i (i may equal the count: after the last).
TreePlace treeAt(const fvBTree *t, unsigned i) {
    TreePlace place;
    const unsigned n = t->nodes.size();
    for (unsigned k = 0; k < n; ++k) {
        const unsigned c = t->counts[k];
        if (i < c || k + 1 == n) {
            place.node = k;
            place.pos = std::min(i, c);
            return place;
        }
        i -= c;
    }
    return place;
}


// Keeps the total equal to the sum of the nodes' counts. get, set and the range checks trust it
// without walking the nodes.
bool treeCount(fvBTree *t, int delta) {
    if (!t->fvUpdate()) return false;
    t->count = uint32_t(int(t->count) + delta);
    return true;
}

// Inserts at the place, splitting a full node in two.
int treeInsert(fvBTree *t, TreePlace place, const fvId &key, const fvId &value) {
    const bool map = isMap(t);
    if (t->nodes.size() == 0) {
        fpiHandle<fvTreeNode> made(new (placeFor(t, true)) fvTreeNode);
        if (!made.isValid()) return 0;
        // The new node is entered in the three parallel arrays with a count of 0; the insertion
        // below then goes the same way as into an existing node.
        if (!t->nodes.extend(Ref(made.id())) || !t->counts.extend(0u) || !t->lasts.extend(Ref(key)))
            return 0;
        place = TreePlace{};
    }
    fpiHandle<fvTreeNode> h(t->nodes[place.node].id);
    if (!h.open(fvcUpdate)) return 0;
    if (!insertAt(h->keys, place.pos, Ref(key))) return 0;
    if (map && !insertAt(h->values, place.pos, Ref(value))) return 0;
    const unsigned size = h->keys.size();
    if (!t->counts.iset(place.node, size)) return 0;
    // If the key became the node's last element, lasts must follow, or treeFind would skip this
    // node when it looks for that key.
    if (place.pos + 1 == size && !t->lasts.iset(place.node, Ref(key))) return 0;
    if (size > nodeSize()) {
        // The lower half stays and the rest moves to a new node right after it. With 5 elements, 2
        // stay and 3 move. The order across the nodes remains, so neither sorted searches nor list
        // positions change.
        const unsigned keep = size / 2;
        fpiHandle<fvTreeNode> made(new (placeFor(t, true)) fvTreeNode);
        if (!made.isValid() || !made.open(fvcUpdate)) return 0;
        made->keys.resize(size - keep);
        for (unsigned i = keep; i < size; ++i) made->keys[i - keep] = h->keys[i];
        h->keys.resize(keep);
        if (map) {
            made->values.resize(size - keep);
            for (unsigned i = keep; i < size; ++i) made->values[i - keep] = h->values[i];
            h->values.resize(keep);
        }
        if (!t->counts.iset(place.node, keep)) return 0;
        // Both halves need their last element recorded, because the old entry for this node now
        // describes the moved half.
        const Ref lastKept = h->keys[keep - 1], lastMoved = made->keys[size - keep - 1];
        if (!t->lasts.iset(place.node, lastKept)) return 0;
        if (!insertAt(t->nodes, place.node + 1, Ref(made.id()))) return 0;
        if (!insertAt(t->counts, place.node + 1, size - keep)) return 0;
        if (!insertAt(t->lasts, place.node + 1, lastMoved)) return 0;
    }
    return treeCount(t, 1) ? 1 : 0;
}

// Erases count elements within one node; the caller must keep place.pos + count within that node's
// count. removeRange splits a longer range accordingly.
int treeErase(fvBTree *t, const TreePlace &place, unsigned count = 1) {
    fpiHandle<fvTreeNode> h(t->nodes[place.node].id);
    if (!h.open(fvcUpdate)) return 0;
    if (!eraseAt(h->keys, place.pos, count)) return 0;
    if (isMap(t) && !eraseAt(h->values, place.pos, count)) return 0;
    const unsigned size = h->keys.size();
    // An empty node is not kept: first and last read a node's end element without testing for
    // emptiness. Its entries leave the three arrays before the node object is deleted.
    if (size == 0) {
        const fvId node = t->nodes[place.node].id;
        h.close();
        if (!eraseAt(t->nodes, place.node) || !eraseAt(t->counts, place.node) ||
            !eraseAt(t->lasts, place.node))
            return 0;
        deleteObject(node);
    } else if (!t->counts.iset(place.node, size) ||
               !t->lasts.iset(place.node, Ref(h->keys[size - 1].id))) {
        return 0;
    }
    return treeCount(t, -int(count)) ? 1 : 0;
}

// Follows the nodes in order, so a key's index in the result is its position in the list or sorted
// collection. Iterators use that index as the list position.
void treeSnapshot(const fvBTree *t, std::vector<fvId> &keys, std::vector<fvId> *values) {
    const bool map = isMap(t);
    for (unsigned k = 0; k < t->nodes.size(); ++k) {
        fpiHandle<fvTreeNode> h(t->nodes[k].id);
        if (!h.open(fvcRead)) continue;
        for (unsigned i = 0; i < h->keys.size(); ++i) {
            keys.push_back(h->keys[i].id);
            if (values != nullptr)
                values->push_back(map && i < h->values.size() ? h->values[i].id : fvId{});
        }
    }
}

fvId treeValueAt(const fvBTree *t, const TreePlace &place) {
    fpiHandle<fvTreeNode> h(t->nodes[place.node].id);
    if (!h.open(fvcRead) || place.pos >= h->values.size()) return fvId{};
    return h->values[place.pos].id;
}

// In a map the value is replaced and the key stays. Otherwise the element itself is replaced, and
// lasts must follow if it is the node's last. The order is not checked, so outside a map this
// suits a list, where position alone counts.
int treeSetValue(fvBTree *t, const TreePlace &place, const fvId &value) {
    fpiHandle<fvTreeNode> h(t->nodes[place.node].id);
    if (!h.open(fvcUpdate)) return 0;
    if (isMap(t)) return h->values.iset(place.pos, Ref(value));
    if (!h->keys.iset(place.pos, Ref(value))) return 0;
    return place.pos + 1 == h->keys.size() ? t->lasts.iset(place.node, Ref(value)) : 1;
}

// ---- Generic ---------------------------------------------------------------------------------

void snapshot(const fvCollection *c, std::vector<fvId> &keys, std::vector<fvId> *values) {
    if (isHash(c)) hashSnapshot(hashView(const_cast<fvCollection *>(c)), keys, values);
    else if (isTree(c)) treeSnapshot(static_cast<const fvBTree *>(c), keys, values);
}

// Finds the probe's element: whether found, and the value for a map.
bool findProbe(const fvCollection *c, const Probe &p, fvId *key, fvId *value) {
    fvCollection *m = const_cast<fvCollection *>(c);
    if (isHash(c)) {
        HashView v = hashView(m);
        const HashHit hit = hashFind(v, p);
        if (hit.index < 0 || p.failed) return false;
        fpiHandle<fvHashBucket> b(hit.bucketId);
        if (!b.open(fvcRead)) return false;
        if (key) *key = b->keys[unsigned(hit.index)].id;
        if (value) *value = v.map ? b->values[unsigned(hit.index)].id : fvId{};
        return true;
    }
    if (!isTree(c)) return false;
    const fvBTree *t = static_cast<const fvBTree *>(c);
    if (isList(c)) {
        // A list is in no order: every element is asked.
        std::vector<fvId> keys;
        treeSnapshot(t, keys, nullptr);
        for (const fvId &k : keys) {
            if (ask(p, k) == 0) {
                if (key) *key = k;
                if (value) *value = fvId{};
                return true;
            }
            if (p.failed) return false;
        }
        return false;
    }
    const TreePlace place = treeFind(t, p);
    if (!place.found || p.failed) return false;
    if (key) *key = nodeKey(t->nodes[place.node].id, place.pos);
    if (value) *value = isMap(c) ? treeValueAt(t, place) : fvId{};
    return true;
}

// For a list this erases the first matching element and leaves later duplicates; removeAll calls
// remove repeatedly for that reason.
int removeProbe(fvCollection *c, const Probe &p) {
    if (isHash(c)) {
        HashView v = hashView(c);
        const HashHit hit = hashFind(v, p);
        if (hit.index < 0 || p.failed) return 0;
        return hashErase(v, hit);
    }
    if (!isTree(c)) return 0;
    fvBTree *t = static_cast<fvBTree *>(c);
    if (isList(c)) {
        std::vector<fvId> keys;
        treeSnapshot(t, keys, nullptr);
        for (size_t i = 0; i < keys.size(); ++i) {
            if (ask(p, keys[i]) == 0) return treeErase(t, treeAt(t, unsigned(i)));
            if (p.failed) return 0;
        }
        return 0;
    }
    const TreePlace place = treeFind(t, p);
    if (!place.found || p.failed) return 0;
    return treeErase(t, place);
}

// A list is searched from front to back for equality, so its direction does not matter and the
// comparator is not opened.
Probe elementProbe(const fvCollection *c, const fvId &element) {
    return probeOf(element, isList(c) ? Order{} : orderOf(c));
}

// Puts key → value into a map (value null for a set); the old value.
int putKey(fvCollection *c, const fvId &key, const fvId &value, fvId *old, const Probe &p) {
    if (old) *old = fvId{};
    if (isHash(c)) {
        HashView v = hashView(c);
        const HashHit hit = hashFind(v, p);
        if (p.failed) return 0;
        if (hit.index >= 0) {
            if (!v.map) return 0;
            fpiHandle<fvHashBucket> b(hit.bucketId);
            if (!b.open(fvcUpdate)) return 0;
            if (old) *old = b->values[unsigned(hit.index)].id;
            return b->values.iset(unsigned(hit.index), Ref(value));
        }
        return hashInsert(v, hit, key, value);
    }
    fvBTree *t = static_cast<fvBTree *>(c);
    const TreePlace place = treeFind(t, p);
    if (p.failed) return 0;
    if (place.found) {
        if (!isMap(c)) return 0;
        if (old) *old = treeValueAt(t, place);
        return treeSetValue(t, place, value);
    }
    return treeInsert(t, place, key, value);
}

// Fills the identifiers common to the collection classes and must run before setComparator, since
// it zeroes the comparator.
void setIds(fvCollection *c, const fpiHandle<fvContObj> &c1, const fpiHandle<fvContObj> &c2) {
    c->comparatorDbOc = c->comparatorPageSlot = 0;
    const fvId first = c1.id(), second = c2.id();
    c->firstContDbOc = fvcoDbOc(first);
    c->firstContPageSlot = fvcoPageSlot(first);
    c->secondContDbOc = fvcoDbOc(second);
    c->secondContPageSlot = fvcoPageSlot(second);
    c->adminDbOc = c->adminPageSlot = 0;
    c->placed = 0;
    // A transient collection gets no administrator, and placeFor then uses the default limit. A
    // persistent one places its administrator beside itself and owns it.
    if (!fpiIsStorePers(c)) return;
    const fvId self = c->fvThisId();
    fpiHandle<fvCollectionAdmin> admin(new (self) fvCollectionAdmin);
    const fvId a = admin.id();
    c->adminDbOc = fvcoDbOc(a);
    c->adminPageSlot = fvcoPageSlot(a);
}

// A null comparator is signalled, but the collection remains usable and orders by ascending
// identifier.
void setComparator(fvCollection *c, const fpiHandle<fvCompare> &cmp) {
    const fvId id = cmp.id();
    if (id.isNull()) {
        fvSignal(fvErrorLevelError, fvcoeNullComparator, nullptr);
        return;
    }
    c->comparatorDbOc = fvcoDbOc(id);
    c->comparatorPageSlot = fvcoPageSlot(id);
}

// Opens another collection given by handle: one that cannot be opened or
// is no collection is refused.
bool openOther(const fpiHandle<fvCollection> &other, fpiHandle<fvCollection> &h) {
    // The class is asked of the kernel's type tables before the object is
    // taken for a collection: an object of a Java class has no C++ class
    // (nor virtual table) behind it to ask.
    const fpiHandle<fvObj> any(other.id());
    if (!any.open(fvcRead)) {
        fvSignal(fvErrorLevelError, fvcoeOpen, nullptr, text(other.id()));
        return false;
    }
    if (!fpiIsKindOf_2(any.typeN(), fvcoTypeCollection)) {
        fvSignal(fvErrorLevelError, fvcoeNotACollection, nullptr, text(other.id()));
        return false;
    }
    h = other.id();
    return h.open(fvcRead) == 1;
}

// The elements of another collection.
bool elementsOf(const fpiHandle<fvCollection> &other, std::vector<fvId> &keys) {
    fpiHandle<fvCollection> h;
    if (!openOther(other, h)) return false;
    snapshot(*h, keys, nullptr);
    return true;
}

}  // namespace

/* ---- fvCompare ------------------------------------------------------------------------------ */

fvCompare::~fvCompare() {}

int fvCompare::compare(const fvId &a, const fvId &b) const {
    const int c = compareFvId(a, b);
    return descending != 0 ? -c : c;
}

// Compares database, container, page and slot in that order, the first difference deciding:
// 2-3-9-1 comes before 2-4-1-1. The result is -1, 0 or 1, so a caller can negate it without
// overflow.
int fvCompare::compareFvId(const fvId &a, const fvId &b) {
    const uint16_t x[4] = {a.db, a.oc, a.page, a.slot};
    const uint16_t y[4] = {b.db, b.oc, b.page, b.slot};
    for (int i = 0; i < 4; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

// Mixes both halves of the identifier into 32 bits. The result decides where stored elements lie,
// so changing the formula would send searches to other buckets than those used at insertion.
unsigned int fvCompare::hashFvId(const fvId &a) {
    uint64_t h = (uint64_t(fvcoDbOc(a)) << 32) | fvcoPageSlot(a);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return unsigned(h);
}

fvCollectionAdmin::~fvCollectionAdmin() {}
fvHashBucket::~fvHashBucket() {}
fvTreeNode::~fvTreeNode() {}

/* ---- fvCollection --------------------------------------------------------------------------- */

fvCollection::fvCollection() {
    const fpiHandle<fvContObj> none;
    setIds(this, none, none);
}

fvCollection::fvCollection(const fpiHandle<fvContObj> &c1, const fpiHandle<fvContObj> &c2) {
    setIds(this, c1, c2);
}

// The buckets or nodes go with the collection (each class's destructor
// clears while its arrays still stand), the administrator last.
fvCollection::~fvCollection() {
    if (!fpiIsStorePers(this)) return;
    deleteObject(idOf(adminDbOc, adminPageSlot));
}

int fvCollection::add(const fpiHandle<fvObj> &element) {
    const fvId e = element.id();
    if (!existing(e)) return 0;
    return putKey(this, e, fvId{}, nullptr, elementProbe(this, e));
}

// The existence of the elements is checked for the whole batch first, so a deleted one stops the
// call before anything is added. The result is 1 if at least one element was added.
int fvCollection::addAll(const fpiHandle<fvCollection> &other) {
    std::vector<fvId> keys;
    if (!elementsOf(other, keys)) return 0;
    for (const fvId &k : keys)
        if (!existing(k)) return 0;
    int changed = 0;
    for (const fvId &k : keys) changed |= add(fpiHandle<fvObj>(k));
    return changed;
}

fvId fvCollection::administrator() const { return idOf(adminDbOc, adminPageSlot); }

// Removes the elements by deleting buckets or nodes; the elements' own objects are not deleted.
// The number of buckets stays, so the collection can be filled again. The references go first,
// then the objects, then the count is brought to 0.
int fvCollection::clear() {
    if (isHash(this)) {
        HashView v = hashView(this);
        for (unsigned i = 0; i < v.buckets->size(); ++i) {
            const fvId b = (*v.buckets)[i].id;
            if (b.isNull()) continue;
            if (!v.buckets->iset(i, Ref())) return 0;
            deleteObject(b);
        }
        return bumpCount(v, -int(*v.count)) ? 1 : 0;
    }
    if (isTree(this)) {
        fvBTree *t = static_cast<fvBTree *>(this);
        std::vector<fvId> nodes;
        for (unsigned i = 0; i < t->nodes.size(); ++i) nodes.push_back(t->nodes[i].id);
        if (!t->nodes.resize(0) || !t->counts.resize(0) || !t->lasts.resize(0)) return 0;
        for (const fvId &n : nodes) deleteObject(n);
        return treeCount(t, -int(t->count)) ? 1 : 0;
    }
    return 1;
}

fvId fvCollection::getComparator() const { return idOf(comparatorDbOc, comparatorPageSlot); }

// An empty other collection gives 1, one that cannot be opened 0.
int fvCollection::containsAll(const fpiHandle<fvCollection> &other) const {
    std::vector<fvId> keys;
    if (!elementsOf(other, keys)) return 0;
    for (const fvId &k : keys)
        if (!contains(fpiHandle<fvObj>(k))) return 0;
    return 1;
}

int fvCollection::contains(const fpiHandle<fvObj> &element) const {
    return findProbe(this, elementProbe(this, element.id()), nullptr, nullptr) ? 1 : 0;
}

// The iterator is allocated with new and belongs to the caller. The second argument chooses what
// current gives back: 0 for keys or elements, 1 for values.
fvCollectionIterator *fvCollection::iterator() const {
    if (isHash(this)) return new fvHashIterator(fvThisId(), 0);
    return new fvTreeIterator(fvThisId(), 0);
}

fvCollectionIterator *fvCollection::keyIterator() const { return iterator(); }

fvCollectionIterator *fvCollection::valueIterator() const {
    if (isHash(this)) return new fvHashIterator(fvThisId(), 1);
    return new fvTreeIterator(fvThisId(), 1);
}

int fvCollection::isEmpty() const { return size() == 0 ? 1 : 0; }

int fvCollection::refresh(int mode) {
    fpiHandle<fvObj> h(fvThisId());
    return h.open(mode == fvcUpdate ? fvcUpdate : fvcRead);
}

int fvCollection::remove(const fpiHandle<fvObj> &element) {
    return removeProbe(this, elementProbe(this, element.id()));
}

// The inner loop repeats until nothing equal is left, because a list may hold the same element
// several times.
int fvCollection::removeAll(const fpiHandle<fvCollection> &other) {
    std::vector<fvId> keys;
    if (!elementsOf(other, keys)) return 0;
    int changed = 0;
    for (const fvId &k : keys)
        while (remove(fpiHandle<fvObj>(k))) changed = 1;
    return changed;
}

// Works on a copy and looks the elements up by identifier, so the deleted object's contents are
// not needed. In a list with duplicates the copy names each occurrence, and each call removes one.
// The result is the number removed.
int fvCollection::removeAllDeleted() {
    std::vector<fvId> keys;
    snapshot(this, keys, nullptr);
    int removed = 0;
    for (const fvId &k : keys)
        if (k.isNull() || !k.isValid()) removed += remove(fpiHandle<fvObj>(k));
    return removed;
}

// Collects what the other collection lacks before removing anything, so membership is judged for
// the whole collection first.
int fvCollection::retainAll(const fpiHandle<fvCollection> &other) {
    fpiHandle<fvCollection> h;
    if (!openOther(other, h)) return 0;
    std::vector<fvId> keys;
    snapshot(this, keys, nullptr);
    std::vector<fvId> gone;
    for (const fvId &k : keys)
        if (!h->contains(fpiHandle<fvObj>(k))) gone.push_back(k);
    int changed = 0;
    for (const fvId &k : gone) changed |= remove(fpiHandle<fvObj>(k));
    return changed;
}

int fvCollection::size() const {
    if (isHash(this)) return int(*hashView(const_cast<fvCollection *>(this)).count);
    if (isTree(this)) return int(static_cast<const fvBTree *>(this)->count);
    return 0;
}

// Deletes empty buckets and leaves the number of slots alone, as the hash depends on it. A slot
// set to null reads as an absent bucket, and the next insertion there makes a new one.
int fvCollection::compact() {
    if (!isHash(this)) return 1;  // a tree deletes a node when it empties
    HashView v = hashView(this);
    for (unsigned i = 0; i < v.buckets->size(); ++i) {
        const fvId b = (*v.buckets)[i].id;
        if (b.isNull()) continue;
        fpiHandle<fvHashBucket> h(b);
        if (!h.open(fvcRead) || h->keys.size() != 0) continue;
        h.close();
        if (!v.buckets->iset(i, Ref())) return 0;
        deleteObject(b);
    }
    return 1;
}

// For a tree this is the smallest element in its order, or a list's element 0. For a hash
// collection it is the first in bucket order, found by copying the whole collection.
fvId fvCollection::first() const {
    if (isTree(this)) {
        const fvBTree *t = static_cast<const fvBTree *>(this);
        return t->nodes.size() == 0 ? fvId{} : nodeKey(t->nodes[0].id, 0);
    }
    std::vector<fvId> keys;
    snapshot(this, keys, nullptr);
    return keys.empty() ? fvId{} : keys.front();
}

// Compares identifiers from front to back, starting at from; a negative from counts as 0, one past
// the end gives -1. For a hash collection the index means the position in bucket order, which
// insertions and removals can shift.
int fvCollection::indexOf(const fpiHandle<fvObj> &element, int from) const {
    std::vector<fvId> keys;
    snapshot(this, keys, nullptr);
    const fvId e = element.id();
    for (size_t i = size_t(std::max(from, 0)); i < keys.size(); ++i)
        if (fvCompare::compareFvId(keys[i], e) == 0) return int(i);
    return -1;
}

// Gives a map's value or another collection's element. A null result means not found, or a map key
// bound to null; containsWithCompare tells the two apart.
fvId fvCollection::getWithCompare(unsigned int hash, fvCompareFunc compare) const {
    fvId key{}, value{};
    if (!findProbe(this, probeOf(hash, compare), &key, &value)) return fvId{};
    return isMap(this) ? value : key;
}

int fvCollection::containsWithCompare(unsigned int hash, fvCompareFunc compare) const {
    return findProbe(this, probeOf(hash, compare), nullptr, nullptr) ? 1 : 0;
}

int fvCollection::removeWithCompare(unsigned int hash, fvCompareFunc compare) {
    return removeProbe(this, probeOf(hash, compare));
}

fvId fvCollection::getWithCompare(unsigned int hash, jobject &y, jobject &x, JNIEnv *env) const {
    const Probe p = probeOf(hash, y, x, env);
    fvId key{}, value{};
    if (p.failed || !findProbe(this, p, &key, &value)) return fvId{};
    return isMap(this) ? value : key;
}

int fvCollection::containsWithCompare(unsigned int hash, jobject &y, jobject &x,
                                      JNIEnv *env) const {
    const Probe p = probeOf(hash, y, x, env);
    return !p.failed && findProbe(this, p, nullptr, nullptr) ? 1 : 0;
}

int fvCollection::removeWithCompare(unsigned int hash, jobject &y, jobject &x, JNIEnv *env) {
    const Probe p = probeOf(hash, y, x, env);
    return p.failed ? 0 : removeProbe(this, p);
}

/* ---- Hash collections ----------------------------------------------------------------------- */

fvHashSet::fvHashSet(int n, int, fpiHandle<fvContObj> c1, fpiHandle<fvContObj> c2)
    : fvCollection(c1, c2) {
    initBuckets(this, n);
}

fvHashSet::fvHashSet(fpiHandle<fvCompare> &cmp, int n, int, fpiHandle<fvContObj> c1,
                     fpiHandle<fvContObj> c2)
    : fvCollection(c1, c2) {
    initBuckets(this, n);
    setComparator(this, cmp);
}

// Clearing has to happen here, while the bucket array still exists: it is a member of this class
// and is gone when the base destructor runs.
fvHashSet::~fvHashSet() {
    if (fpiIsStorePers(this)) clear();
}

int fvHashSet::add(const fpiHandle<fvObj> &element) { return fvCollection::add(element); }
int fvHashSet::remove(const fpiHandle<fvObj> &element) { return fvCollection::remove(element); }

// An element stored under the caller's hash has to be removed with that hash again. The plain
// remove computes the hash from the identifier and may look in another bucket.
int fvHashSet::add(const fpiHandle<fvObj> &element, unsigned int hash, fvCompareFunc compare,
                   fvCompareFunc) {
    if (compare == nullptr) return add(element);
    const fvId e = element.id();
    if (!existing(e)) return 0;
    return putKey(this, e, fvId{}, nullptr, probeOf(hash, compare));
}

int fvHashSet::remove(unsigned int hash, fvCompareFunc compare) {
    if (compare == nullptr) return 0;
    return removeProbe(this, probeOf(hash, compare));
}

fvHashMap::fvHashMap(int n, int, fpiHandle<fvContObj> c1, fpiHandle<fvContObj> c2)
    : fvCollection(c1, c2) {
    initBuckets(this, n);
}

fvHashMap::fvHashMap(fpiHandle<fvCompare> &cmp, int n, int, fpiHandle<fvContObj> c1,
                     fpiHandle<fvContObj> c2)
    : fvCollection(c1, c2) {
    initBuckets(this, n);
    setComparator(this, cmp);
}

fvHashMap::~fvHashMap() {
    if (fpiIsStorePers(this)) clear();
}

// A null value is allowed, a deleted one is not. The result is the old value, so null can mean a
// new key, an old null value or a refused call.
fvId fvHashMap::put(const fpiHandle<fvObj> &key, const fpiHandle<fvObj> &value) {
    const fvId k = key.id(), v = value.id();
    if (!existing(k) || (!v.isNull() && !existing(v))) return fvId{};
    fvId old{};
    // The default order is enough here, since a hash search asks for equality alone and the
    // direction does not affect that.
    putKey(this, k, v, &old, probeOf(k, Order{}));
    return old;
}

fvId fvHashMap::get(const fpiHandle<fvObj> &key) const {
    fvId value{};
    findProbe(this, probeOf(key.id(), Order{}), nullptr, &value);
    return value;
}

int fvHashMap::containsKey(const fpiHandle<fvObj> &key) const { return contains(key); }

// Values are not indexed, so this copies the whole map and scans it.
int fvHashMap::containsValue(const fpiHandle<fvObj> &value) const {
    std::vector<fvId> keys, values;
    hashSnapshot(hashView(const_cast<fvHashMap *>(this)), keys, &values);
    for (const fvId &v : values)
        if (fvCompare::compareFvId(v, value.id()) == 0) return 1;
    return 0;
}

int fvHashMap::unbind(const fpiHandle<fvObj> &key) { return remove(key); }

fvId fvHashMap::put(const fpiHandle<fvObj> &key, const fpiHandle<fvObj> &value, unsigned int hash,
                    fvCompareFunc compare, fvCompareFunc) {
    if (compare == nullptr) return put(key, value);
    const fvId k = key.id(), v = value.id();
    if (!existing(k) || (!v.isNull() && !existing(v))) return fvId{};
    fvId old{};
    putKey(this, k, v, &old, probeOf(hash, compare));
    return old;
}

// removeProbe reports success but not the key, so the key is looked up before the removal. The
// handle returned names the key that was unbound, or null if nothing was.
fpiHandle<fvObj> fvHashMap::unbind(unsigned int hash, fvCompareFunc compare) {
    fvId key{};
    if (compare == nullptr) return fpiHandle<fvObj>(key);
    const Probe p = probeOf(hash, compare);
    if (!findProbe(this, p, &key, nullptr) || !removeProbe(this, probeOf(hash, compare)))
        key = fvId{};
    return fpiHandle<fvObj>(key);
}

int fvHashMap::add(const fpiHandle<fvObj> &) {
    fvSignal(fvErrorLevelError, fvcoeMapNeedsValue, nullptr, "add");
    return 0;
}

/* ---- Trees ---------------------------------------------------------------------------------- */

fvBTree::fvBTree(const fpiHandle<fvContObj> &c1, const fpiHandle<fvContObj> &c2)
    : fvCollection(c1, c2), count(0) {}

fvBTree::~fvBTree() {
    if (fpiIsStorePers(this)) clear();
}

// The range check comes first because treeAt does not refuse a large index: it would give the
// place after the last element.
fvId fvBTree::get(int index) const {
    if (!inRange(index, int(count))) return fvId{};
    const TreePlace place = treeAt(this, unsigned(index));
    return nodeKey(nodes[place.node].id, place.pos);
}

fvId fvBTree::last() const {
    return count == 0 ? fvId{} : nodeKey(nodes[nodes.size() - 1].id, counts[nodes.size() - 1] - 1);
}

// Scans backwards from the smaller of from and the last index. With 4 elements and from = 10 the
// scan starts at 3; a negative from gives -1.
int fvBTree::lastIndexOf(const fpiHandle<fvObj> &element, int from) const {
    std::vector<fvId> keys;
    treeSnapshot(this, keys, nullptr);
    const fvId e = element.id();
    if (keys.empty() || from < 0) return -1;
    for (int i = std::min(from, int(keys.size()) - 1); i >= 0; --i)
        if (fvCompare::compareFvId(keys[size_t(i)], e) == 0) return i;
    return -1;
}

fvTreeSet::fvTreeSet(int, fpiHandle<fvContObj> c1, fpiHandle<fvContObj> c2) : fvBTree(c1, c2) {}
fvTreeSet::fvTreeSet(fpiHandle<fvCompare> &cmp, int, fpiHandle<fvContObj> c1,
                     fpiHandle<fvContObj> c2)
    : fvBTree(c1, c2) {
    setComparator(this, cmp);
}
fvTreeSet::~fvTreeSet() {}
int fvTreeSet::add(const fpiHandle<fvObj> &element) { return fvCollection::add(element); }
int fvTreeSet::contains(const fpiHandle<fvObj> &element) const {
    return fvCollection::contains(element);
}
int fvTreeSet::remove(const fpiHandle<fvObj> &element) { return fvCollection::remove(element); }

// The comparison must sort as the elements already stored do, since treeFind halves the run by its
// answers. Mixing this form with the plain add needs a comparison that agrees with the identifier
// order.
int fvTreeSet::add(const fpiHandle<fvObj> &element, fvCompareFunc compare) {
    if (compare == nullptr) return add(element);
    const fvId e = element.id();
    if (!existing(e)) return 0;
    return putKey(this, e, fvId{}, nullptr, probeOf(0, compare));
}

int fvTreeSet::contains(fvCompareFunc compare) const {
    return compare != nullptr && findProbe(this, probeOf(0, compare), nullptr, nullptr) ? 1 : 0;
}

int fvTreeSet::remove(fvCompareFunc compare) {
    return compare == nullptr ? 0 : removeProbe(this, probeOf(0, compare));
}

fvTreeMap::fvTreeMap(int, fpiHandle<fvContObj> c1, fpiHandle<fvContObj> c2) : fvBTree(c1, c2) {}
fvTreeMap::fvTreeMap(fpiHandle<fvCompare> &cmp, int, fpiHandle<fvContObj> c1,
                     fpiHandle<fvContObj> c2)
    : fvBTree(c1, c2) {
    setComparator(this, cmp);
}
fvTreeMap::~fvTreeMap() {}

fvId fvTreeMap::put(const fpiHandle<fvObj> &key, const fpiHandle<fvObj> &value) {
    const fvId k = key.id(), v = value.id();
    if (!existing(k) || (!v.isNull() && !existing(v))) return fvId{};
    fvId old{};
    putKey(this, k, v, &old, probeOf(k, orderOf(this)));
    return old;
}

fvId fvTreeMap::put(const fpiHandle<fvObj> &key, const fpiHandle<fvObj> &value,
                    fvCompareFunc compare) {
    if (compare == nullptr) return put(key, value);
    const fvId k = key.id(), v = value.id();
    if (!existing(k) || (!v.isNull() && !existing(v))) return fvId{};
    fvId old{};
    putKey(this, k, v, &old, probeOf(0, compare));
    return old;
}

fvId fvTreeMap::get(const fpiHandle<fvObj> &key) const {
    fvId value{};
    findProbe(this, probeOf(key.id(), orderOf(this)), nullptr, &value);
    return value;
}

int fvTreeMap::containsValue(const fpiHandle<fvObj> &value) const {
    std::vector<fvId> keys, values;
    treeSnapshot(this, keys, &values);
    for (const fvId &v : values)
        if (fvCompare::compareFvId(v, value.id()) == 0) return 1;
    return 0;
}

int fvTreeMap::add(const fpiHandle<fvObj> &) {
    fvSignal(fvErrorLevelError, fvcoeMapNeedsValue, nullptr, "add");
    return 0;
}

fvTreeList::fvTreeList(int, fpiHandle<fvContObj> c1, fpiHandle<fvContObj> c2) : fvBTree(c1, c2) {}
fvTreeList::~fvTreeList() {}

// The total count as index means the place after the last element.
int fvTreeList::add(const fpiHandle<fvObj> &element) { return add(int(count), element); }

// Positions from 0 to the count are accepted; the equality test stands first so that an append is
// not signalled as out of range. Elements from index on move up by one, and duplicates are
// allowed.
int fvTreeList::add(int index, const fpiHandle<fvObj> &element) {
    const fvId e = element.id();
    if (index != int(count) && !inRange(index, int(count))) return 0;
    if (!existing(e)) return 0;
    return treeInsert(this, treeAt(this, unsigned(index)), e, fvId{});
}

// The old element is read before it is overwritten. A null result means the call was refused or
// failed, which the iterator's set relies on.
fvId fvTreeList::set(int index, const fpiHandle<fvObj> &element) {
    const fvId e = element.id();
    if (!inRange(index, int(count)) || !existing(e)) return fvId{};
    const TreePlace place = treeAt(this, unsigned(index));
    const fvId old = nodeKey(nodes[place.node].id, place.pos);
    return treeSetValue(this, place, e) ? old : fvId{};
}

int fvTreeList::addAll(int index, const fpiHandle<fvCollection> &other) {
    if (index != int(count) && !inRange(index, int(count))) return 0;
    std::vector<fvId> keys;
    if (!elementsOf(other, keys)) return 0;
    for (const fvId &k : keys)
        if (!existing(k)) return 0;
    // The place is looked up again for each element, because an insertion may split a node. Adding
    // i keeps the other collection's order: X Y put at 1 into A B gives A X Y B.
    for (size_t i = 0; i < keys.size(); ++i)
        if (!treeInsert(this, treeAt(this, unsigned(index) + unsigned(i)), keys[i], fvId{}))
            return 0;
    return keys.empty() ? 0 : 1;
}

// Both ends are included. The range is erased node by node: with counts 4 and 4, removing 2 to 5
// takes two elements from node 0, then two from node 1.
int fvTreeList::removeRange(int from, int to) {
    if (!inRange(from, int(count)) || !inRange(to, int(count))) return 0;
    if (to < from) {
        fvSignal(fvErrorLevelError, fvcoeIndexOutOfRange, nullptr, to, int(count));
        return 0;
    }
    for (int n = to - from + 1; n > 0;) {
        // from stays the same in each round, since the elements behind the erased ones move down
        // to it, also when an emptied node was dropped.
        const TreePlace place = treeAt(this, unsigned(from));
        const unsigned here = std::min(unsigned(n), counts[place.node] - place.pos);
        if (!treeErase(this, place, here)) return 0;
        n -= int(here);
    }
    return 1;
}

/* ---- Iterators ------------------------------------------------------------------------------ */

fvCollectionIterator::fvCollectionIterator(const fvId &collection, int values)
    : collection_(collection), values_(values), keys_(nullptr), vals_(nullptr), keyCount_(0),
      cursor_(0), current_(-1) {
    fpiHandle<fvCollection> h;
    // If the collection cannot be opened, both arrays stay null and the count 0, so the iterator
    // behaves as one over an empty collection.
    if (!openOther(fpiHandle<fvCollection>(collection), h)) return;
    std::vector<fvId> keys, vals;
    snapshot(*h, keys, &vals);
    keyCount_ = int(keys.size());
    // Keys and values are parallel arrays of the same length. One extra slot keeps the allocation
    // non-empty for an empty collection. Later changes made to the collection by other means do
    // not appear in this copy.
    keys_ = new fvId[keys.size() + 1];
    vals_ = new fvId[keys.size() + 1];
    std::copy(keys.begin(), keys.end(), keys_);
    std::copy(vals.begin(), vals.end(), vals_);
}

fvCollectionIterator::~fvCollectionIterator() {
    delete[] keys_;
    delete[] vals_;
}

fvId fvCollectionIterator::current() const {
    if (current_ < 0 || current_ >= keyCount_) return fvId{};
    return values_ ? vals_[current_] : keys_[current_];
}

fvId fvCollectionIterator::currentValue() const {
    if (current_ < 0 || current_ >= keyCount_) return fvId{};
    return vals_[current_];
}

int fvCollectionIterator::currentIndex() const { return current_; }

// Puts the cursor before the element, so that next gives it, and leaves no current element: remove
// and set do nothing until the iterator moves.
int fvCollectionIterator::goToFound(int index) {
    if (index < 0) return 0;
    cursor_ = index;
    current_ = -1;
    return 1;
}

int fvCollectionIterator::goTo(const fpiHandle<fvObj> &element) {
    const fvId e = element.id();
    for (int i = 0; i < keyCount_; ++i)
        if (fvCompare::compareFvId(values_ ? vals_[i] : keys_[i], e) == 0) return goToFound(i);
    return 0;
}

// Leaves the iterator as if next had just returned this index.
fvId fvCollectionIterator::at(int index) {
    if (!inRange(index, keyCount_)) return fvId{};
    current_ = index;
    cursor_ = index + 1;
    return current();
}

int fvCollectionIterator::hasNext() const { return cursor_ < keyCount_ ? 1 : 0; }
int fvCollectionIterator::hasPrevious() const { return cursor_ > 0 ? 1 : 0; }

int fvCollectionIterator::moveCurrentTo(const fpiHandle<fvObj> &element) {
    if (!goTo(element)) return 0;
    current_ = cursor_;
    cursor_ += 1;
    return 1;
}

// cursor_ stands between elements and names the one next would give; current_ names the one given
// last. After the first next they are 1 and 0, and a previous then gives element 0 again.
fvId fvCollectionIterator::next() {
    if (!hasNext()) return fvId{};
    current_ = cursor_++;
    return current();
}

int fvCollectionIterator::nextIndex() const { return cursor_; }

fvId fvCollectionIterator::previous() {
    if (!hasPrevious()) return fvId{};
    current_ = --cursor_;
    return current();
}

int fvCollectionIterator::previousIndex() const { return cursor_ - 1; }

// Removes the current element from the collection, then from the copy; a failed removal leaves the
// copy as it was.
int fvCollectionIterator::remove() {
    if (current_ < 0 || current_ >= keyCount_) return 0;
    fpiHandle<fvCollection> h(collection_);
    if (!h.open(fvcUpdate)) {
        fvSignal(fvErrorLevelError, fvcoeOpen, nullptr, text(collection_));
        return 0;
    }
    int done;
    // A list is erased by position, as it may hold the element more than once. This needs the
    // copy's positions to match the list's, so the list must not be changed by other means during
    // the walk.
    if (isList(*h)) {
        fpiHandle<fvTreeList> list(collection_);
        done = list->removeRange(current_, current_);
    } else {
        done = h->remove(fpiHandle<fvObj>(keys_[current_]));
    }
    if (!done) return 0;
    std::copy(keys_ + current_ + 1, keys_ + keyCount_, keys_ + current_);
    std::copy(vals_ + current_ + 1, vals_ + keyCount_, vals_ + current_);
    keyCount_ -= 1;
    // After next the cursor lies past the removed element and has to step back; after previous it
    // stands on it and already names the following one.
    if (cursor_ > current_) cursor_ -= 1;
    current_ = -1;
    return 1;
}

namespace {

// put on a hash or sorted map given by identifier; 1 when it bound.
int putKeyOf(const fvId &map, unsigned type, const fpiHandle<fvObj> &key,
             const fpiHandle<fvObj> &value) {
    if (type == fvcoTypeHashMap) {
        fpiHandle<fvHashMap> m(map);
        if (!m.open(fvcUpdate)) return 0;
        m->put(key, value);
        return m->containsKey(key);
    }
    fpiHandle<fvTreeMap> m(map);
    if (!m.open(fvcUpdate)) return 0;
    m->put(key, value);
    // put gives the old value, which is null for a new key as well as for a refusal, so success is
    // judged by looking for the key.
    return m->contains(key);
}

}  // namespace

// Replaces the current entry in the collection and in the copy. The copy keeps its positions, so
// in a sorted collection the new element may stand elsewhere than the walk shows.
int fvCollectionIterator::set(const fpiHandle<fvObj> &element) {
    if (current_ < 0 || current_ >= keyCount_) return 0;
    const fvId e = element.id();
    if (!existing(e)) return 0;
    fpiHandle<fvCollection> h(collection_);
    if (!h.open(fvcUpdate)) {
        fvSignal(fvErrorLevelError, fvcoeOpen, nullptr, text(collection_));
        return 0;
    }
    const fpiHandle<fvObj> key(keys_[current_]);
    const unsigned type = h->fvGetTypeN();
    if (type == fvcoTypeTreeList) {
        fpiHandle<fvTreeList> list(collection_);
        if (list->set(current_, element).isNull()) return 0;
        keys_[current_] = e;
    } else if ((type == fvcoTypeHashMap || type == fvcoTypeTreeMap) && values_) {
        // A map's value walk: the current key's value changes.
        if (!putKeyOf(collection_, type, key, element)) return 0;
        vals_[current_] = e;
    } else if (type == fvcoTypeHashMap || type == fvcoTypeTreeMap) {
        // A map's key walk: the value moves to the new key.
        const fpiHandle<fvObj> value(vals_[current_]);
        // A new key that is already bound is refused before the old binding is removed; otherwise
        // that key's own value would be overwritten.
        if (h->contains(element)) return 0;
        if (!h->remove(key)) return 0;
        if (!putKeyOf(collection_, type, element, value)) return 0;
        keys_[current_] = e;
    } else {
        // A set: the element is replaced by the new one.
        if (!h->remove(key)) return 0;
        if (!h->add(element)) {
            // If the new element is refused, for example because the set already holds it, the old
            // one is put back.
            h->add(key);
            return 0;
        }
        keys_[current_] = e;
    }
    return 1;
}

fvHashIterator::fvHashIterator(const fvId &collection, int values)
    : fvCollectionIterator(collection, values) {}
fvHashIterator::~fvHashIterator() {}

// Asks the collection itself for the key, then looks for that identifier in the copy. An element
// added after the iterator was built is thus found in the first step but not in the second, and
// gives 0. The index serves a value walk too, as keys and values are parallel.
int fvHashIterator::goTo(unsigned int hash, jobject &y, jobject &x, JNIEnv *env) {
    fpiHandle<fvCollection> h(collection_);
    if (!h.open(fvcRead)) return 0;
    fvId key{};
    const Probe p = probeOf(hash, y, x, env);
    if (p.failed || !findProbe(*h, p, &key, nullptr)) return 0;
    for (int i = 0; i < keyCount_; ++i)
        if (fvCompare::compareFvId(keys_[i], key) == 0) return goToFound(i);
    return 0;
}

fvTreeIterator::fvTreeIterator(const fvId &collection, int values)
    : fvCollectionIterator(collection, values) {}
fvTreeIterator::~fvTreeIterator() {}

int fvTreeIterator::goTo(jobject &y, jobject &x, JNIEnv *env) {
    fpiHandle<fvCollection> h(collection_);
    if (!h.open(fvcRead)) return 0;
    fvId key{};
    const Probe p = probeOf(0, y, x, env);
    if (p.failed || !findProbe(*h, p, &key, nullptr)) return 0;
    for (int i = 0; i < keyCount_; ++i)
        if (fvCompare::compareFvId(keys_[i], key) == 0) return goToFound(i);
    return 0;
}

fvTreeMapValueIterator::fvTreeMapValueIterator(fpiHandle<fvTreeMap> &map)
    : fvTreeIterator(map.id(), 1) {}
fvTreeMapValueIterator::~fvTreeMapValueIterator() {}

/* ---- Registration ----------------------------------------------------------------------------- */

void fvcoInitVTables() {
    // Names the same classes as the generated members at the top; a persistent class added there
    // needs its line here too.
    fpiStealVTable<fvCollection>();
    fpiStealVTable<fvHashSet>();
    fpiStealVTable<fvHashMap>();
    fpiStealVTable<fvBTree>();
    fpiStealVTable<fvTreeSet>();
    fpiStealVTable<fvTreeMap>();
    fpiStealVTable<fvTreeList>();
    fpiStealVTable<fvCompare>();
    fpiStealVTable<fvCollectionAdmin>();
    fpiStealVTable<fvHashBucket>();
    fpiStealVTable<fvTreeNode>();
}

namespace {

// Queued at library load, before any schema is loaded.
const int fvcoInitializer = ftmAddToVTableInitList(fvcoInitVTables);

}  // namespace

// Gives other units a symbol to refer to. A linker takes a unit from a static library only when
// something refers to it, and the initializer above runs only if the unit is linked in.
int fvcoUnitInitializer() { return fvcoInitializer; }

/* ---- Java comparison forms without a caller's hash ---------------------------------------------- */

namespace {

// The Java form whose bucket is y.hash(x): the hash is asked once, before
// any element is compared. A missing method or a pending exception fails
// the probe (signalled), as a failed comparison does.
Probe javaHashedProbe(jobject &y, jobject &x, JNIEnv *env) {
    jmethodID method = nullptr;
    if (env != nullptr && y != nullptr) {
        jclass cls = env->GetObjectClass(y);
        if (cls != nullptr) method = env->GetMethodID(cls, "hash", "(Ljava/lang/Object;)I");
        if (cls != nullptr) env->DeleteLocalRef(cls);
    }
    jint hash = 0;
    // JNI does not allow a method call while an exception is pending, hence the check between the
    // lookup and the call.
    if (method != nullptr && !env->ExceptionCheck()) hash = env->CallIntMethod(y, method, x);
    if (method == nullptr || env->ExceptionCheck()) {
        fvSignal(fvErrorLevelError, fvcoeJavaCallback, nullptr, "hash");
        Probe p;
        p.failed = true;
        p.order = [](const fvId &) { return 1; };
        return p;
    }
    // The conversion to unsigned keeps the bucket number from being negative: a hash of -1 becomes
    // 4294967295, which is bucket 15 of 16.
    return probeOf(unsigned(hash), y, x, env);
}

}  // namespace

// The element is checked before any Java code runs, so a deleted one costs no callback. A failed
// probe leaves the set unchanged.
int fvHashSet::add(const fpiHandle<fvObj> &element, jobject &y, jobject &x, JNIEnv *env) {
    const fvId e = element.id();
    if (!existing(e)) return 0;
    const Probe p = javaHashedProbe(y, x, env);
    return p.failed ? 0 : putKey(this, e, fvId{}, nullptr, p);
}

int fvHashSet::remove(jobject &y, jobject &x, JNIEnv *env) {
    const Probe p = javaHashedProbe(y, x, env);
    return p.failed ? 0 : removeProbe(this, p);
}

// Null is returned for a new key, for an old null value and for a failure; after a failed callback
// the pending Java exception tells the difference.
fvId fvHashMap::put(const fpiHandle<fvObj> &key, const fpiHandle<fvObj> &value, jobject &y,
                    jobject &x, JNIEnv *env) {
    const fvId k = key.id(), v = value.id();
    if (!existing(k) || (!v.isNull() && !existing(v))) return fvId{};
    const Probe p = javaHashedProbe(y, x, env);
    fvId old{};
    if (!p.failed) putKey(this, k, v, &old, p);
    return old;
}

int fvTreeSet::add(const fpiHandle<fvObj> &element, jobject &y, jobject &x, JNIEnv *env) {
    const fvId e = element.id();
    if (!existing(e)) return 0;
    // A tree needs no hash, so the Java object's hash method is not called here; its compare
    // method must sort as the stored elements do.
    const Probe p = probeOf(0, y, x, env);
    return p.failed ? 0 : putKey(this, e, fvId{}, nullptr, p);
}

fvId fvTreeMap::put(const fpiHandle<fvObj> &key, const fpiHandle<fvObj> &value, jobject &y,
                    jobject &x, JNIEnv *env) {
    const fvId k = key.id(), v = value.id();
    if (!existing(k) || (!v.isNull() && !existing(v))) return fvId{};
    const Probe p = probeOf(0, y, x, env);
    fvId old{};
    if (!p.failed) putKey(this, k, v, &old, p);
    return old;
}
