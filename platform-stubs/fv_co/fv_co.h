/*
 * fv_co: persistent collections of persistent objects. Sets, maps and
 * lists whose elements, keys and values are object identifiers; the
 * collections, their hash buckets and their tree nodes are persistent
 * objects of the generated pattern (api/fpi_gen.h), type numbers 9124 to
 * 9135, whose stored descriptions the Java foundation's installer enters
 * (fpiJavaEnterSchema). README.md beside this file gives the storage and
 * the comparison contract.
 *
 *   class               number  base          own members
 *   fvCollection        9124    fvObj         comparator, administrator and the
 *                                             two containers, each as its
 *                                             (dbOc, pageSlot) words; placed
 *   fvHashSet           9125    fvCollection  count, buckets
 *   fvHashMap           9126    fvCollection  count, buckets
 *   fvBTree             9127    fvCollection  count, counts, nodes, lasts
 *   fvTreeSet           9128    fvBTree
 *   fvTreeMap           9129    fvBTree
 *   fvTreeList          9130    fvBTree
 *   fvCompare           9131    fvObj         descending
 *   fvCollectionAdmin   9132    fvObj         the three settings
 *   fvHashBucket        9133    fvObj         keys, values
 *   fvTreeNode          9134    fvObj         keys, values
 *   (9135 is kept for the library's next class.)
 *
 * Every operation runs on the session current in the calling thread, in
 * its transaction; a failure is signalled to the session's error handler
 * (the records below) and the operation answers 0, -1 or the null
 * identifier, the collection as it was.
 *
 * Identifiers pass as fpiHandle<fvObj>; an object result is an fvId (the
 * null identifier for none). Indexes are 0-based.
 */
#ifndef FV_CO_H
#define FV_CO_H

#include <jni.h>
#include <stdint.h>

#include "api/fpi_cont.h"
#include "api/fpi_gen.h"
#include "api/fpi_handle.h"
#include "api/fpi_varray.h"

enum : uint32_t {
    fvcoTypeCollection = 9124,
    fvcoTypeHashSet = 9125,
    fvcoTypeHashMap = 9126,
    fvcoTypeBTree = 9127,
    fvcoTypeTreeSet = 9128,
    fvcoTypeTreeMap = 9129,
    fvcoTypeTreeList = 9130,
    fvcoTypeCompare = 9131,
    fvcoTypeAdmin = 9132,
    fvcoTypeHashBucket = 9133,
    fvcoTypeTreeNode = 9134
};

/* The library's refusals (level 2). */
extern const fvError fvcoeDeletedElement;  /* 9151, "%s": the identifier */
extern const fvError fvcoeIndexOutOfRange; /* 9152, "%d" "%d": the index, the size */
extern const fvError fvcoeNullComparator;  /* 9153 */
extern const fvError fvcoeMapNeedsValue;   /* 9154, "%s": the operation */
extern const fvError fvcoeOpen;            /* 9155, "%s": the identifier */
extern const fvError fvcoeJavaCallback;    /* 9156, "%s": the Java method */
extern const fvError fvcoeNotACollection;  /* 9157, "%s": the identifier */
extern const fvError fvcoeNotAComparator;  /* 9158, "%s": the identifier (the Java
                                               * binding's refusal at creation) */

/* Defaults of the settings that hold 0. */
enum : uint32_t {
    fvcoDefaultBuckets = 257,       /* buckets of a hash collection made with n 0 */
    fvcoDefaultNodeSize = 128,      /* elements of a tree node before it splits */
    fvcoDefaultPerContainer = 1000, /* buckets, nodes or arrays in the first container */
};

/* A C comparison: handed the (dbOc, pageSlot) words of one stored element,
 * answers 0 when it equals the argument the caller holds, less than 0 when
 * the stored element comes before it, greater after. A hash function:
 * handed the same pair, answers that element's hash. Either is called only
 * during the call it is given to. */
typedef int (*fvCompareFunc)(unsigned int dbOc, unsigned int pageSlot);

/* The two words of an identifier and back. */
inline unsigned int fvcoDbOc(const fvId &id) { return (unsigned(id.db) << 16) | id.oc; }
inline unsigned int fvcoPageSlot(const fvId &id) { return (unsigned(id.page) << 16) | id.slot; }
inline fvId fvcoId(unsigned int dbOc, unsigned int pageSlot) {
    return fvId{uint16_t(dbOc >> 16), uint16_t(dbOc), uint16_t(pageSlot >> 16), uint16_t(pageSlot)};
}

class fvCollectionIterator;
class fvCollection;
class fvCompare;
class fvTreeMap;

/* A comparator: orders identifiers by compareFvId, ascending or (when
 * descending is not 0) descending. */
class fvCompare : public fvObj {
    fpiGeneratedMembersDecl(fvCompare, fvObj, fvcoTypeCompare)

    fvCompare() : descending(0) {}
    explicit fvCompare(int desc) : descending(desc != 0) {}
    explicit fvCompare(fvInternalObj tag) : fvObj(tag) {}
    ~fvCompare() override;

    /* The order of a before b under this comparator. */
    virtual int compare(const fvId &a, const fvId &b) const;
    /* Database, container, page, slot in turn: -1, 0 or 1. */
    static int compareFvId(const fvId &a, const fvId &b);
    /* A hash of the four numbers. */
    static unsigned int hashFvId(const fvId &a);

    uint32_t descending;
};

/* The settings of one collection. 0 means the library's default
 * (fvcoDefaultPerContainer): how many buckets, tree nodes or element
 * arrays go to the collection's first container before the second one is
 * used. */
class fvCollectionAdmin : public fvObj {
    fpiGeneratedMembersDecl(fvCollectionAdmin, fvObj, fvcoTypeAdmin)

    fvCollectionAdmin()
        : maxBucketsPerContainer(0), maxNodesPerContainer(0), maxVArraysPerContainer(0) {}
    explicit fvCollectionAdmin(fvInternalObj tag) : fvObj(tag) {}
    ~fvCollectionAdmin() override;

    uint32_t maxBucketsPerContainer;
    uint32_t maxNodesPerContainer;
    uint32_t maxVArraysPerContainer;
};

/* One hash bucket: the keys (the elements of a set) and, for a map, the
 * values at the same indexes. */
class fvHashBucket : public fvObj {
    fpiGeneratedMembersDecl(fvHashBucket, fvObj, fvcoTypeHashBucket)

    fvHashBucket() {}
    explicit fvHashBucket(fvInternalObj tag) : fvObj(tag) {}
    ~fvHashBucket() override;

    fpiVArray<fpiRef<fvObj>> keys;
    fpiVArray<fpiRef<fvObj>> values;
};

/* One tree node: a run of elements (keys) in the tree's order and, for a
 * map, their values. */
class fvTreeNode : public fvObj {
    fpiGeneratedMembersDecl(fvTreeNode, fvObj, fvcoTypeTreeNode)

    fvTreeNode() {}
    explicit fvTreeNode(fvInternalObj tag) : fvObj(tag) {}
    ~fvTreeNode() override;

    fpiVArray<fpiRef<fvObj>> keys;
    fpiVArray<fpiRef<fvObj>> values;
};

fpiDeclareObjectHandle(fvCompare, fvObj);

/* The base of every collection. */
class fvCollection : public fvObj {
    fpiGeneratedMembersDecl(fvCollection, fvObj, fvcoTypeCollection)

    fvCollection();
    fvCollection(const fpiHandle<fvContObj> &c1, const fpiHandle<fvContObj> &c2);
    explicit fvCollection(fvInternalObj tag) : fvObj(tag) {}
    ~fvCollection() override;

    /* Adds the element (a set: unless present; a list: at the end). 1 when
     * the collection changed. */
    virtual int add(const fpiHandle<fvObj> &element);
    /* Adds every element of other; 1 when the collection changed. */
    virtual int addAll(const fpiHandle<fvCollection> &other);
    /* The identifier of the settings object (fvCollectionAdmin). */
    virtual fvId administrator() const;
    virtual int clear();
    /* The comparator, null for identifier order. */
    virtual fvId getComparator() const;
    virtual int containsAll(const fpiHandle<fvCollection> &other) const;
    virtual int contains(const fpiHandle<fvObj> &element) const;
    /* A new iterator over the elements (a map: its keys); the caller
     * deletes it. */
    virtual fvCollectionIterator *iterator() const;
    virtual fvCollectionIterator *keyIterator() const;
    virtual fvCollectionIterator *valueIterator() const;
    virtual int isEmpty() const;
    /* Reopens the collection's object in the mode (fvcRead, fvcUpdate). */
    virtual int refresh(int mode);
    virtual int remove(const fpiHandle<fvObj> &element);
    virtual int removeAll(const fpiHandle<fvCollection> &other);
    /* Removes every element (a map: key) whose object no longer exists;
     * the number removed. */
    virtual int removeAllDeleted();
    /* Keeps only the elements other contains; 1 when the collection
     * changed. */
    virtual int retainAll(const fpiHandle<fvCollection> &other);
    virtual int size() const;
    /* Deletes empty buckets or nodes. */
    virtual int compact();
    /* The first element in the collection's order; null when empty. */
    virtual fvId first() const;
    /* The index of the first occurrence at or after from; -1 when none. */
    virtual int indexOf(const fpiHandle<fvObj> &element, int from) const;

    /* Comparison forms: the element is the caller's, given by a C function
     * (with its hash for a hash collection) or by two Java references and
     * the call's environment. get answers a map's value, else the element
     * found; contains 1 or 0; remove 1 when it removed one. In the Java
     * forms y is the comparison object and x the argument: the library
     * calls y.compare(x, storedId) (storedId as dbOc << 32 | pageSlot) and
     * reads its sign as the argument's order before the stored element; a
     * pending Java exception ends the operation with the failure result.
     * A hash collection looks only in the bucket of hash. */
    virtual fvId getWithCompare(unsigned int hash, fvCompareFunc compare) const;
    virtual int containsWithCompare(unsigned int hash, fvCompareFunc compare) const;
    virtual int removeWithCompare(unsigned int hash, fvCompareFunc compare);
    virtual fvId getWithCompare(unsigned int hash, jobject &y, jobject &x, JNIEnv *env) const;
    virtual int containsWithCompare(unsigned int hash, jobject &y, jobject &x, JNIEnv *env) const;
    virtual int removeWithCompare(unsigned int hash, jobject &y, jobject &x, JNIEnv *env);

    uint32_t comparatorDbOc, comparatorPageSlot;
    uint32_t adminDbOc, adminPageSlot;
    uint32_t firstContDbOc, firstContPageSlot;
    uint32_t secondContDbOc, secondContPageSlot;
    /* Buckets or nodes placed in the first container so far. */
    uint32_t placed;
};

fpiDeclareObjectHandle(fvCollection, fvObj);

/* A hash set: n buckets (0: fvcoDefaultBuckets); a made but unused integer
 * a; buckets go to the first container, then the second. */
class fvHashSet : public fvCollection {
    fpiGeneratedMembersDecl(fvHashSet, fvCollection, fvcoTypeHashSet)

    fvHashSet(int n, int a, fpiHandle<fvContObj> c1, fpiHandle<fvContObj> c2);
    fvHashSet(fpiHandle<fvCompare> &cmp, int n, int a, fpiHandle<fvContObj> c1,
              fpiHandle<fvContObj> c2);
    explicit fvHashSet(fvInternalObj tag) : fvCollection(tag) {}
    ~fvHashSet() override;

    int add(const fpiHandle<fvObj> &element) override;
    int remove(const fpiHandle<fvObj> &element) override;
    /* The comparison forms: hash and compare find an equal element; add
     * puts the element into the bucket of hash when none is found. The
     * hash function is accepted for the callers' form and not called: a
     * bucket is chosen by the hash given. */
    int add(const fpiHandle<fvObj> &element, unsigned int hash, fvCompareFunc compare,
            fvCompareFunc hashFunction);
    int remove(unsigned int hash, fvCompareFunc compare);
    /* The Java forms: the bucket is the one of y.hash(x) (signature
     * (Ljava/lang/Object;)I), asked once per call; y.compare(x, storedId)
     * finds an equal element there. */
    int add(const fpiHandle<fvObj> &element, jobject &y, jobject &x, JNIEnv *env);
    int remove(jobject &y, jobject &x, JNIEnv *env);

    uint32_t count;
    fpiVArray<fpiRef<fvObj>> buckets;
};

/* A hash map of keys to values. */
class fvHashMap : public fvCollection {
    fpiGeneratedMembersDecl(fvHashMap, fvCollection, fvcoTypeHashMap)

    fvHashMap(int n, int a, fpiHandle<fvContObj> c1, fpiHandle<fvContObj> c2);
    fvHashMap(fpiHandle<fvCompare> &cmp, int n, int a, fpiHandle<fvContObj> c1,
              fpiHandle<fvContObj> c2);
    explicit fvHashMap(fvInternalObj tag) : fvCollection(tag) {}
    ~fvHashMap() override;

    /* Binds key to value; the value it had before, null when new. */
    fvId put(const fpiHandle<fvObj> &key, const fpiHandle<fvObj> &value);
    fvId get(const fpiHandle<fvObj> &key) const;
    int containsKey(const fpiHandle<fvObj> &key) const;
    int containsValue(const fpiHandle<fvObj> &value) const;
    /* Removes the key; 1 when it was bound. */
    int unbind(const fpiHandle<fvObj> &key);
    /* The comparison forms, as fvHashSet's: put binds the key found (or
     * the new key) to value and answers the value it had; unbind removes
     * the entry found and answers its key (null when none). */
    fvId put(const fpiHandle<fvObj> &key, const fpiHandle<fvObj> &value, unsigned int hash,
             fvCompareFunc compare, fvCompareFunc hashFunction);
    fpiHandle<fvObj> unbind(unsigned int hash, fvCompareFunc compare);
    /* The Java form, the bucket that of y.hash(x) as fvHashSet's. */
    fvId put(const fpiHandle<fvObj> &key, const fpiHandle<fvObj> &value, jobject &y, jobject &x,
             JNIEnv *env);
    /* A map adds nothing without a value. */
    int add(const fpiHandle<fvObj> &element) override;

    uint32_t count;
    fpiVArray<fpiRef<fvObj>> buckets;
};

/* The ordered collections: runs of elements in tree nodes, each node
 * split at fvcoDefaultNodeSize. */
class fvBTree : public fvCollection {
    fpiGeneratedMembersDecl(fvBTree, fvCollection, fvcoTypeBTree)

    fvBTree() : count(0) {}
    fvBTree(const fpiHandle<fvContObj> &c1, const fpiHandle<fvContObj> &c2);
    explicit fvBTree(fvInternalObj tag) : fvCollection(tag) {}
    ~fvBTree() override;

    /* The element at index; null (signalled) out of range. */
    fvId get(int index) const;
    fvId last() const;
    /* The index of the last occurrence at or before from; -1 when none. */
    int lastIndexOf(const fpiHandle<fvObj> &element, int from) const;

    uint32_t count;
    fpiVArray<unsigned int> counts;
    fpiVArray<fpiRef<fvObj>> nodes;
    /* The last element of each node: a search opens only the node it
     * ends in. */
    fpiVArray<fpiRef<fvObj>> lasts;
};

class fvTreeSet : public fvBTree {
    fpiGeneratedMembersDecl(fvTreeSet, fvBTree, fvcoTypeTreeSet)

    fvTreeSet(int n, fpiHandle<fvContObj> c1, fpiHandle<fvContObj> c2);
    fvTreeSet(fpiHandle<fvCompare> &cmp, int n, fpiHandle<fvContObj> c1, fpiHandle<fvContObj> c2);
    explicit fvTreeSet(fvInternalObj tag) : fvBTree(tag) {}
    ~fvTreeSet() override;

    int add(const fpiHandle<fvObj> &element) override;
    int contains(const fpiHandle<fvObj> &element) const override;
    int remove(const fpiHandle<fvObj> &element) override;
    /* The comparison forms: compare (which must agree with the set's
     * order) finds the place; add with compare 0 is the plain add. */
    int add(const fpiHandle<fvObj> &element, fvCompareFunc compare);
    int contains(fvCompareFunc compare) const;
    int remove(fvCompareFunc compare);
    /* The Java form: y.compare(x, storedId) finds the place. */
    int add(const fpiHandle<fvObj> &element, jobject &y, jobject &x, JNIEnv *env);
};

class fvTreeMap : public fvBTree {
    fpiGeneratedMembersDecl(fvTreeMap, fvBTree, fvcoTypeTreeMap)

    fvTreeMap(int n, fpiHandle<fvContObj> c1, fpiHandle<fvContObj> c2);
    fvTreeMap(fpiHandle<fvCompare> &cmp, int n, fpiHandle<fvContObj> c1, fpiHandle<fvContObj> c2);
    explicit fvTreeMap(fvInternalObj tag) : fvBTree(tag) {}
    ~fvTreeMap() override;

    fvId put(const fpiHandle<fvObj> &key, const fpiHandle<fvObj> &value);
    /* compare finds the key's place (0: the plain put). */
    fvId put(const fpiHandle<fvObj> &key, const fpiHandle<fvObj> &value, fvCompareFunc compare);
    /* The Java form: y.compare(x, storedId) finds the key's place. */
    fvId put(const fpiHandle<fvObj> &key, const fpiHandle<fvObj> &value, jobject &y, jobject &x,
             JNIEnv *env);
    fvId get(const fpiHandle<fvObj> &key) const;
    int containsValue(const fpiHandle<fvObj> &value) const;
    int add(const fpiHandle<fvObj> &element) override;
};

/* A list: elements in the order they were placed, duplicates allowed. */
class fvTreeList : public fvBTree {
    fpiGeneratedMembersDecl(fvTreeList, fvBTree, fvcoTypeTreeList)

    fvTreeList(int n, fpiHandle<fvContObj> c1, fpiHandle<fvContObj> c2);
    explicit fvTreeList(fvInternalObj tag) : fvBTree(tag) {}
    ~fvTreeList() override;

    int add(const fpiHandle<fvObj> &element) override;
    int add(int index, const fpiHandle<fvObj> &element);
    /* Replaces the element at index; the one it held, null after a
     * refusal. */
    fvId set(int index, const fpiHandle<fvObj> &element);
    int addAll(int index, const fpiHandle<fvCollection> &other);
    /* Removes the elements from index from to index to, both included. */
    int removeRange(int from, int to);
};

fpiDeclareObjectHandle(fvHashSet, fvCollection);
fpiDeclareObjectHandle(fvHashMap, fvCollection);
fpiDeclareObjectHandle(fvBTree, fvCollection);
fpiDeclareObjectHandle(fvTreeSet, fvBTree);
fpiDeclareObjectHandle(fvTreeMap, fvBTree);
fpiDeclareObjectHandle(fvTreeList, fvBTree);

/* ---- Iterators ------------------------------------------------------------------------------ */

/* A cursor over a collection's elements (a map's keys, or its values)
 * taken in the collection's order when the iterator is made: next
 * returns the element at the cursor and makes it current; previous steps
 * back. remove and set change the collection at the current element. */
class fvCollectionIterator {
public:
    fvCollectionIterator(const fvId &collection, int values);
    virtual ~fvCollectionIterator();
    /* The iterator owns its copy of the elements. */
    fvCollectionIterator(const fvCollectionIterator &) = delete;
    fvCollectionIterator &operator=(const fvCollectionIterator &) = delete;

    fvId current() const;
    /* A map's value of the current key; null otherwise. */
    fvId currentValue() const;
    /* The index of the current element; -1 when there is none. */
    int currentIndex() const;
    /* Puts the cursor before element; 1 when found. */
    int goTo(const fpiHandle<fvObj> &element);
    /* The element at index, made current; null (signalled) out of range. */
    fvId at(int index);
    int hasNext() const;
    int hasPrevious() const;
    /* Makes element current (the cursor after it); 1 when found. */
    int moveCurrentTo(const fpiHandle<fvObj> &element);
    fvId next();
    int nextIndex() const;
    fvId previous();
    int previousIndex() const;
    /* Removes the current element from the collection; 1 or 0. */
    int remove();
    /* Replaces the current element (a map's value iterator: the current
     * key's value); 1 or 0. */
    int set(const fpiHandle<fvObj> &element);

protected:
    /* Positions the cursor before the first element found by the probe. */
    int goToFound(int index);

    fvId collection_;
    int values_; /* walks a map's values */
    fvId *keys_; /* the snapshot, keyCount_ of them */
    fvId *vals_; /* values beside keys_ (maps), else null */
    int keyCount_;
    int cursor_;
    int current_;
};

class fvHashIterator : public fvCollectionIterator {
public:
    explicit fvHashIterator(const fvId &collection, int values = 0);
    ~fvHashIterator() override;
    /* Puts the cursor before the element the Java comparison finds. */
    int goTo(unsigned int hash, jobject &y, jobject &x, JNIEnv *env);
    using fvCollectionIterator::goTo;
};

class fvTreeIterator : public fvCollectionIterator {
public:
    explicit fvTreeIterator(const fvId &collection, int values = 0);
    ~fvTreeIterator() override;
    int goTo(jobject &y, jobject &x, JNIEnv *env);
    using fvCollectionIterator::goTo;
};

/* The values of a sorted map in its keys' order. */
class fvTreeMapValueIterator : public fvTreeIterator {
public:
    explicit fvTreeMapValueIterator(fpiHandle<fvTreeMap> &map);
    ~fvTreeMapValueIterator() override;
};

/* ---- Registration --------------------------------------------------------------------------- */

/* Records a prototype of each of the eleven classes. Queued with the type
 * manager when the library is loaded; a schema without the classes makes
 * it a silent no-op. */
void fvcoInitVTables();
/* What the queueing answered at load (1000 when queued). */
int fvcoUnitInitializer();

#endif
