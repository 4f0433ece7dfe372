/*
 * fpi_map: the persistent hash map, a dictionary from text names to
 * persistent objects.
 *
 * A map (fvMap, 4001) is a persistent object with an array of bins; each
 * entry is a persistent object of its own (fvMapElem, 4002) created in the
 * map's container and chained into the bin its name hashes to. The elements
 * of a bin form a circular singly linked chain through _next: the bin holds
 * the newest element (the head), the head's _next is the oldest, every
 * other element's _next is the next newer one. An element names its map by
 * the page and slot of _map and the database and container of _next (an
 * element is always in its map's container).
 *
 * With referential integrity on (the default) every element is also linked
 * from its target through the target's one-way association mapElems, whose
 * deletes propagate: deleting the target deletes its map entries, and an
 * element's destructor unlinks it from its map.
 *
 * Every search opens the elements it touches through the object manager
 * and every change opens the map and the elements it changes for update;
 * the map has no lock of its own. The bin of a name is decided by one
 * process-wide hash function (fpiStrHash unless replaced): every process
 * that opens a map must use the same one. A hash function must answer a bin
 * below the count it is given; an answer outside is refused (92) rather
 * than used.
 *
 * Growth keeps the mean chain at or below _maxAvgDensity: the insertion
 * made while _nElement / _nBin reaches it grows the bin count by
 * _percentGrow per cent (fpiTableSize). A rehash collects the elements and
 * works out every new chain, opens every element for update and sizes the
 * bin array before it writes anything, so a rehash that fails leaves the
 * chains as they were.
 *
 * The unit registers at process start (fpiMapFileInit, beside the index
 * unit): fvAssocRegister of 4002 then 4001 (both empty), then
 * fpiMapInitVTables to the type manager's queue, which registers the
 * prototypes of 4002 and then 4001.
 */
#ifndef FV_API_FPI_MAP_H
#define FV_API_FPI_MAP_H

#include <stdint.h>
#include <stdio.h>

#include "api/fpi_gen.h"
#include "api/fpi_itr.h"
#include "api/fpi_new.h"
#include "api/fpi_obj.h"
#include "api/fpi_varray.h"

enum : uint32_t { fpiTypeMap = 4001, fpiTypeMapElem = 4002 };

class fvMap;
class fvMapElem;

/* One bin: its newest element, or the null identifier when empty. */
struct fvMapBin {
    fvId head;
};

/* The handle the element-handle argument of add, forceAdd and replace
 * refers to when the caller does not want the element: those operations
 * store nothing into it. It holds the null handle. */
extern fpiHandle<fvMapElem> *fvcDefaultMapElemHandle;

/* The default name hash: h = h * 997 + c over the name's bytes taken as
 * signed chars (32-bit wrapping), made non-negative (the most negative
 * value stays and reads as 2^31), modulo nBin. A null name or a bin count
 * of 0 gives 0. */
extern "C" unsigned fpiStrHash(const char *name, unsigned nBin);
/* The bin count after growth by factor from n: factor 2.0 takes the prime
 * of the table nearest to 2n (the smaller on a tie); any other factor takes
 * factor * n truncated, one more when that equals n, one more again when
 * even. */
unsigned fpiTableSize(double factor, int n);
/* Square root by Newton's steps to a relative error below 0.00001; 0 for
 * x <= 0. */
double fpiSqrt(double x);

typedef unsigned (*fpiMapHashFunction)(const char *name, unsigned nBin);

/* An entry of a map. */
class fvMapElem : public fvObj {
    fpiGeneratedMembersDecl(fvMapElem, fvObj, fpiTypeMapElem)

    /* Target, map and next null; the name copied. A null name signals 171
     * and leaves the element without a name. */
    explicit fvMapElem(const char *name);
    /* Target, map and next null; the name's word cleared outside
     * persistent storage. */
    explicit fvMapElem(fvInternalObj internal);
    fvMapElem &operator=(const fvMapElem &) { return *this; }
    /* Unlinks an element deleted while in its map; with referential
     * integrity, removes it from its target's mapElems. */
    ~fvMapElem() override;

    /* The name, null when it has none. */
    const char *name() const;
    fvId oid() const { return _oid; }
    /* The next element of the bin's chain. */
    fvId next() const { return _next; }
    /* Gives the element a new target (its map must still hold it); with
     * referential integrity the target's mapElems follow. 1, or 0. */
    int set_oid(const fvId &oid);

    /* "[\"name\" #target]"; a null stream is standard output. */
    void print(FILE *out = nullptr) const;
    /* The element's identifier, key, value and next, one a line. */
    void dump(FILE *out = nullptr) const;

private:
    friend class fvMap;
    friend class fvItrMapState;

    fvVString _name;
    fvId _oid;
    fpiShortRef<fvMap> _map; /* page 0: no longer in a map (slot 1: detached with integrity) */
    fvId _next;
};

/* The map. */
class fvMap : public fvObj {
    fpiGeneratedMembersDecl(fvMap, fvObj, fpiTypeMap)

    /* 0 selects the default: 11 bins, density 5, growth 100 per cent.
     * Referential integrity on. */
    explicit fvMap(unsigned nBin = 0, unsigned maxAvgDensity = 0, unsigned percentGrow = 0);
    explicit fvMap(fvInternalObj internal);
    /* Copies nothing: an empty map without bins (an object copy of a map
     * has no elements). */
    fvMap(const fvMap &other);
    fvMap &operator=(const fvMap &) { return *this; }
    /* Deletes every element, then the bin array. */
    ~fvMap() override;

    /* Adds the name unless present: 173 with the existing element in elem
     * and 0 when it is. 1 with the new element in elem. */
    int add(const char *name, const fpiHandle<fvObj> &obj,
            fpiHandle<fvMapElem> &elem = *fvcDefaultMapElemHandle);
    int add(const char *name, const fpiHandle<fvObj> &obj, fpiRef<fvMapElem> &elem);
    /* Adds the name even when present (the newer is found first). */
    int forceAdd(const char *name, const fpiHandle<fvObj> &obj,
                 fpiHandle<fvMapElem> &elem = *fvcDefaultMapElemHandle);
    int forceAdd(const char *name, const fpiHandle<fvObj> &obj, fpiRef<fvMapElem> &elem);
    /* Gives the name a new target, adding it when absent. */
    int replace(const char *name, const fpiHandle<fvObj> &obj,
                fpiHandle<fvMapElem> &elem = *fvcDefaultMapElemHandle);
    int replace(const char *name, const fpiHandle<fvObj> &obj, fpiRef<fvMapElem> &elem);

    /* Removes and deletes the oldest element of the name; a name not
     * present, or a map without bins: 1. */
    int remove(const char *name);
    /* Removes and deletes that element (another of the same name stays);
     * an element not in this map: 1, nothing done. */
    int remove(const fpiHandle<fvMapElem> &elem);

    /* The target of the name, or the null identifier. */
    fvId lookup(const char *name);
    /* The target into oid: 1; a miss: 0, oid left alone. */
    int lookup(const char *name, fvId &oid);
    /* obj takes the target, opened in mode unless fvcNoOpen (the open's
     * result); a miss: 0, obj left alone. */
    int lookup(const char *name, fpiHandle<fvObj> &obj, fvMode mode);
    int lookup(const char *name, fpiRef<fvObj> &obj, fvMode mode);
    /* elem takes the element (open for read); a miss makes it null and
     * answers 0 (a map without bins leaves it alone). */
    int lookup(const char *name, fpiHandle<fvMapElem> &elem);
    int lookup(const char *name, fpiRef<fvMapElem> &elem);
    /* 1 when the name is in the map. */
    int isMember(const char *name);

    /* n > 0: redistributes the elements over n bins. n = 0: deletes every
     * element and leaves the map without bins. */
    int rehash(unsigned n);
    /* Only while the map is empty (else 172). */
    int set_refEnable(unsigned char on);

    unsigned char refEnable() const { return _refEnable; }
    unsigned nElement() const { return _nElement; }
    unsigned nBin() const { return _nBin; }
    unsigned maxAvgDensity() const { return _maxAvgDensity; }
    unsigned percentGrow() const { return _percentGrow; }
    unsigned nAdded() const { return _nAdded; }
    unsigned nRemoved() const { return _nRemoved; }
    unsigned nRehash() const { return _nRehash; }
    /* Zeroes the run statistics; 0 when the map cannot be opened for update. */
    int clearParam();

    /* The map's bins and elements (at most 21 elements a bin); a null
     * stream is standard output. */
    void print(FILE *out);
    void print() { print(stdout); }
    /* The run statistics and the chains' lengths (catalog messages 21 to
     * 38); a null stream is standard output. */
    void printStat(FILE *out) const;
    void printStat() const { printStat(stdout); }
    int verify(FILE *) { return 1; }
    int verify() { return 1; }

    static fpiMapHashFunction nameHashFunction() { return _hashFunc; }
    /* Installs f; null is ignored. */
    static void set_nameHashFunction(fpiMapHashFunction f) {
        if (f != nullptr) _hashFunc = f;
    }
    unsigned hash(const char *name, unsigned nBin) { return _hashFunc(name, nBin); }
    unsigned hash(const fvVString &name, unsigned nBin);

private:
    friend class fvMapElem;
    friend class fvItrMapState;
    friend class fvMapItr;

    int addWith(const char *name, const fpiHandle<fvObj> &obj, fpiHandle<fvMapElem> &elem,
                int how);
    /* The bin of the name under the current function, 92 when the function
     * answers outside [0, nBin). */
    bool binOf(const char *name, unsigned nBin, unsigned &bin) const;
    int findElem(unsigned bin, const char *name, fpiHandle<fvMapElem> &elem);
    int findElem(unsigned bin, const char *name, fpiHandle<fvMapElem> &elem,
                 fpiHandle<fvMapElem> &prev, const fvId *target);
    int addElem(const char *name, const fpiHandle<fvObj> &obj, unsigned bin,
                fpiHandle<fvMapElem> &elem);
    int chainElem(fpiHandle<fvMapElem> &elem, unsigned bin);
    int rehash(unsigned char grow, unsigned n);
    /* Takes the element out of its bin's chain (prev: its predecessor),
     * counts it removed, detaches and deletes it. */
    int unlinkAndDelete(fpiHandle<fvMapElem> &elem, fpiHandle<fvMapElem> &prev, unsigned bin);
    void deinitialize();
    fvId binHead(unsigned bin) const;
    int setBinHead(unsigned bin, const fvId &head);
    fvId selfId() const;

    static fpiMapHashFunction _hashFunc;

    uint32_t _nBin;
    uint32_t _nElement;
    uint32_t _maxAvgDensity;
    uint32_t _nAdded;
    uint32_t _nRemoved;
    uint32_t _reserved[2];
    uint32_t _nRehash;
    uint32_t _percentGrow;
    fpiVArray<fvMapBin> _bins;
    uint8_t _refEnable;
};

/* Kind 16: the elements of a map, bins in index order, within a bin the
 * newest first, then from the oldest to the second-newest; at most the
 * count of elements at the start. */
class fvItrMapState : public fvItrStateBase {
public:
    fvItrMapState() : remaining(0), binIndex(0), binHead(), map(), first(0) {}
    bool next(fvHandleBase *handle) override;
    void release() override;

    uint32_t remaining;
    uint32_t binIndex;
    fvId binHead;
    fpiHandle<fvMap> map;
    uint8_t first;
};

class fvMapItr : public fpiItr<fvMapElem> {
public:
    fvMapItr() {}
    explicit fvMapItr(fpiHandle<fvMap> &map);
    explicit fvMapItr(fpiRef<fvMap> &map);
    fvMapItr &operator=(fpiHandle<fvMap> &map);
    /* Starts the walk: a map with no elements, or a handle that names no
     * object, leaves the iterator as it was (1). 1, or 5 signalled. */
    int init(fpiHandle<fvMap> &map);
};

/* Debugging entry points: the map to standard output; the element with the
 * identifier dumped to standard output. */
extern "C" void fpiPrintMap(fvMap *map);
extern "C" void fpiPrintMapElem(unsigned short db, unsigned short oc, unsigned short page,
                                unsigned short slot);

/* The unit's registration: fvAssocRegister of 4002 then 4001, then
 * fpiMapInitVTables handed to the type manager; its result. */
int fpiMapFileInit();
/* Registers a prototype of 4002, then of 4001. */
void fpiMapInitVTables();

#endif
