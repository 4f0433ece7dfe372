// The persistent hash map: fvMap, its elements, the map iterator, the name
// hash and the growth rule, the printed reports, the mapElems end of every
// persistent object and the unit's registration.
#include "api/fpi_map.h"

#include <math.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "api/fpi_assoc.h"
#include "api/fpi_err.h"
#include "platform/fnl.h"
#include "platform/fos.h"
#include "types/ftm.h"

namespace {

/* The handle fvcDefaultMapElemHandle points at: it stays null. */
fpiHandle<fvMapElem> defaultElemHandle;

/* The bin counts that 100 per cent growth chooses from. */
const unsigned primeTable[] = {2,        3,        11,        23,        59,        113,
                               251,      503,      1019,      2039,      4091,      8179,
                               16369,    32749,    65521,     131063,    262139,    524269,
                               1048571,  2097143,  4194287,   8388593,   16777199,  33554393,
                               67108859, 134217689, 268435399, 536870879, 1073741789};
// Upper bound of the binary search in fpiTableSize, which relies on the table being in ascending
// order.
constexpr unsigned kPrimes = sizeof primeTable / sizeof primeTable[0];

/* A map without bins takes this many at its next insertion. */
constexpr unsigned kDefaultBins = 11;
// Elements per bin at which addElem grows the map, by whole-number division: with 11 bins the 56th
// insertion is the first to grow it, as 55 / 11 reaches 5.
constexpr unsigned kDefaultDensity = 5;
// 100 per cent gives the factor 2.0 in rehash, the one factor for which fpiTableSize takes its
// answer from primeTable.
constexpr unsigned kDefaultGrowth = 100;
/* print shows at most this many elements of a bin. */
constexpr unsigned kPrintedPerBin = 21;

bool same(const fvId &a, const fvId &b) { return fpiSameId(a, b); }

/* The text of an identifier, "#db-oc-page-slot". */
struct IdText {
    char text[32];
    explicit IdText(const fvId &id) {
        snprintf(text, sizeof text, "#%d-%d-%d-%d", id.db, id.oc, id.page, id.slot);
    }
};

/* h takes the identifier and opens it in the mode: 1, or 0 (signalled by
 * the open). */
int openElem(fpiHandle<fvMapElem> &h, const fvId &id, fvMode mode) {
    h = id;
    return h.open(mode);
}

// An unchecked cast of the object's memory: the handle has to be open, and the pointer is good for
// no longer than that.
fvMapElem *elemOf(const fvHandleBase &h) { return static_cast<fvMapElem *>(h.h.data); }

/* An element matches a name when its own name is a non-empty text equal to
 * it: an element without a name is found by no name. */
bool matches(const fvMapElem *e, const char *name) {
    const char *own = e->name();
    return name != nullptr && own != nullptr && own[0] != 0 && strcmp(own, name) == 0;
}

/* The refusal of a null name: 171 with the map's handle, the pending error
 * raised when the handler answers 0. */
int refuseNullName(const fvObj *map) {
    if (fvSignal(fvErrorLevelError, fpieMapElemName, map->fvThis(fvcNoOpen)) == 0) fpiThrow();
    return 0;
}

}  // namespace

// addWith compares the address of the caller's handle with this one to learn whether the element
// is wanted back, so the shared default is not written to.
fpiHandle<fvMapElem> *fvcDefaultMapElemHandle = &defaultElemHandle;
// One function serves the maps of the whole process. A stored element sits in the bin this
// function gave its name, so with another function in place existing names would be looked for in
// the wrong bins until the map is rehashed.
fpiMapHashFunction fvMap::_hashFunc = fpiStrHash;

/* ---- Name hash, growth, square root ------------------------------------------------------- */

extern "C" unsigned fpiStrHash(const char *name, unsigned nBin) {
    // Zero bins answer 0 here because the remainder below would otherwise divide by zero.
    if (name == nullptr || nBin == 0) return 0;
    uint32_t h = 0;
    // Arithmetic wraps at 32 bits, and each byte counts as a signed number whatever the platform's
    // char is, so bytes from 128 up subtract. Persistent bins depend on the exact result. Example:
    // "ab" gives 97 * 997 + 98 = 96807, which in 11 bins is bin 7.
    for (const char *p = name; *p != 0; ++p)
        h = h * 997u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    /* Negative as a signed number: negated; the most negative stays. */
    if (static_cast<int32_t>(h) < 0) h = 0u - h;
    // The remainder is taken unsigned, so the most negative value counts as 2147483648 and the bin
    // still lies below nBin.
    return h % nBin;
}

// The new bin count for a growth factor and the present count n. Factor 2.0 picks the table prime
// nearest to the doubled count: 11 bins aim at 22, which is 1 from 23 and 11 from 11, so 23 is
// taken. Other factors give an odd number: 1.5 x 11 = 16.5 becomes 16, then 17.
unsigned fpiTableSize(double factor, int n) {
    const unsigned old = n > 0 ? unsigned(n) : 0;
    /* The exact product truncated: a rounded product that lands on an
     * integer from below (1.2 x 10) is one less. */
    const double product = factor * double(old);
    double whole = floor(product);
    // fma yields the exact product minus the rounded one, so a negative result means the product
    // was rounded up onto the integer. 1.2 is stored slightly below 1.2, so 1.2 x 10 rounds to 12
    // and is taken as 11.
    if (whole == product && fma(factor, double(old), -product) < 0) whole -= 1;
    // Clamped before the conversion, because converting a double outside the range of unsigned is
    // undefined behaviour.
    unsigned target = whole >= 4294967295.0 ? 4294967295u : whole <= 0 ? 0u : unsigned(whole);
    if (factor == 2.0) {
        unsigned lo = 0, hi = kPrimes;
        while (lo < hi) {
            const unsigned mid = (lo + hi) / 2;
            if (primeTable[mid] < target) lo = mid + 1;
            else hi = mid;
        }
        /* lo: the first prime not below the target. */
        if (lo < kPrimes && primeTable[lo] == target) return target;
        // Above the last prime the table's largest value is the answer, and reading primeTable[lo]
        // below would run past the end.
        if (lo == kPrimes) return primeTable[kPrimes - 1];
        if (lo == 0) return primeTable[0];
        const unsigned below = primeTable[lo - 1], above = primeTable[lo];
        // A tie goes to the smaller prime. For a target of 4 the neighbours are 3 and 11, so 3 is
        // chosen.
        return target - below <= above - target ? below : above;
    }
    // A small factor can truncate back to the old count: 1.05 x 11 = 11.55 gives 11, raised to 12
    // here and to 13 by the next step.
    if (target == old) ++target;
    if (target % 2 == 0) ++target;
    return target;
}

// Newton's iteration from x / 2, stopping once r * r is within a hundred-thousandth of x relative
// to x. Zero and negative input give 0, which also absorbs a variance that rounding has pushed
// just below zero in printStat.
double fpiSqrt(double x) {
    if (x <= 0) return 0;
    double r = x / 2;
    for (;;) {
        double e = (r * r - x) / x;
        if (e < 0) e = -e;
        if (e < 0.00001) return r;
        r = (r + x / r) / 2;
    }
}

/* ---- fvMapElem -------------------------------------------------------------------------------- */

fpiDefineGeneratedMembers(fvMapElem, fvObj)

fvMapElem::fvMapElem(const char *name) : _name(), _oid(), _map(), _next() {
    // A null name is signalled but the constructor still finishes: the element then has no name
    // and no name search finds it.
    if (name == nullptr) {
        fvSignal(fvErrorLevelError, fpieMapElemName, nullptr);
        return;
    }
    _name = name;
}

fvMapElem::fvMapElem(fvInternalObj internal) : fvObj(internal), _name(), _oid(), _map(), _next() {}

// Can be null for an element without a name, so the code here tests the result before reading or
// printing it.
const char *fvMapElem::name() const { return _name.head(); }

// What is left to undo is read from _map. A page other than 0 means the element is still chained,
// so it must unlink itself and correct the map's counts. Page 0 with slot 1 means the map has
// unlinked it but the target's mapElems link remains to be removed. Page 0 with slot 0 leaves
// nothing to do.
fvMapElem::~fvMapElem() {
    if (_map.id.page != 0) {
        /* Deleted directly while in its map: the map lies in this
         * element's container (the database and container of _next). */
        const fvId self = fvThisId();
        // _map stores a page and slot only. _next supplies the rest, since a chained element
        // points at least at itself and the chain stays within the map's container.
        const fvId mapId{_next.db, _next.oc, _map.id.page, _map.id.slot};
        fpiHandle<fvMap> map(mapId);
        if (map.open(fvcUpdate)) {
            fvMap *m = *map;
            m->_nElement -= 1;
            m->_nRemoved += 1;
            bool ok = true;
            if (m->_refEnable == 1 && _oid.isOK() && _oid.isValid()) {
                fpiHandle<fvObj> target(_oid);
                ok = target.open(fvcRead) && (*target)->sub_mapElems(fvThis(fvcNoOpen), 1);
            }
            unsigned bin = 0;
            if (ok && m->_nBin != 0 && m->binOf(name(), m->_nBin, bin)) {
                // An element that is its own successor is alone in the bin, so the bin becomes
                // empty.
                if (same(_next, self)) {
                    m->setBinHead(bin, fvcNullId);
                } else {
                    /* The predecessor: the element whose _next is this one. */
                    fpiHandle<fvMapElem> prev;
                    // The chain is a ring, so walking on from the successor ends at the
                    // predecessor. In A to B to C to A, deleting B starts at C, moves to A and
                    // finds that A points at B.
                    fvId at = _next;
                    bool found = false;
                    // The bound ends the walk on a ring that does not lead back to this element.
                    // The count has already been lowered by one, hence the + 1.
                    for (unsigned steps = 0; steps <= m->_nElement + 1; ++steps) {
                        if (!openElem(prev, at, fvcRead)) break;
                        if (same(elemOf(prev)->_next, self)) {
                            found = true;
                            break;
                        }
                        at = elemOf(prev)->_next;
                    }
                    if (found && prev.open(fvcUpdate)) {
                        elemOf(prev)->_next = _next;
                        // The head is the newest element. When it goes, its predecessor is the
                        // newest left, and its _next has just been set to the oldest, as a head's
                        // must be.
                        if (same(m->binHead(bin), self)) m->setBinHead(bin, prev.id());
                    }
                }
            }
        }
    } else if (_map.id.slot == 1 && _oid.isOK() && _oid.isValid()) {
        /* Detached by a map that keeps referential integrity. */
        fpiHandle<fvObj> target(_oid);
        if (target.open(fvcRead)) (*target)->sub_mapElems(fvThis(fvcNoOpen), 1);
    }
}

// Points the element at another object. Under referential integrity the old target loses its
// mapElems link and the new one gains it before _oid is written. An unchanged identifier succeeds
// without asking for update, and an element that is in no map is refused with 0.
int fvMapElem::set_oid(const fvId &oid) {
    const fpiOperationScope inOperation("fvMapElem::set_oid()");
    if (same(oid, _oid)) return 1;
    if (!fvUpdate()) return 0;
    if (_map.id.page == 0) return 0;
    const fvId mapId{_next.db, _next.oc, _map.id.page, _map.id.slot};
    fpiHandle<fvMap> map(mapId);
    if (!map.open(fvcRead)) return 0;
    if (map->_refEnable == 1) {
        const fpiHandle<fvMapElem> self(fvThisId());
        // A target that no longer exists is passed over, so a dangling identifier can still be
        // replaced.
        if (_oid.isOK() && _oid.isValid()) {
            fpiHandle<fvObj> old(_oid);
            if (!old.open(fvcRead) || !(*old)->sub_mapElems(self, 1)) return 0;
        }
        // A null identifier is allowed and clears the target without a new link. One that is set
        // but cannot be opened makes the call fail before _oid changes.
        if (oid.isOK()) {
            fpiHandle<fvObj> target(oid);
            if (!target.open(fvcRead) || !(*target)->add_mapElems(self)) return 0;
        }
    }
    _oid = oid;
    return 1;
}

void fvMapElem::print(FILE *out) const {
    if (out == nullptr) out = stdout;
    const char *own = name();
    fprintf(out, "[\"%s\" %s]", own != nullptr ? own : "", IdText(_oid).text);
}

void fvMapElem::dump(FILE *out) const {
    if (out == nullptr) out = stdout;
    const char *own = name();
    fprintf(out, "%s:\n", IdText(fvThisId()).text);
    fprintf(out, "\tkey:\t\"%s\"\n", own != nullptr ? own : "");
    fprintf(out, "\tvalue:\t%s\n", IdText(_oid).text);
    fprintf(out, "\tnext:\t%s\n", IdText(_next).text);
}

/* ---- fvMap: construction ------------------------------------------------------------------- */

fpiDefineGeneratedMembers(fvMap, fvObj)

fvMap::fvMap(unsigned nBin, unsigned maxAvgDensity, unsigned percentGrow)
    : _nBin(nBin != 0 ? nBin : kDefaultBins), _nElement(0),
      _maxAvgDensity(maxAvgDensity != 0 ? maxAvgDensity : kDefaultDensity), _nAdded(0),
      _nRemoved(0), _reserved{0, 0}, _nRehash(0),
      _percentGrow(percentGrow != 0 ? percentGrow : kDefaultGrowth), _bins(), _refEnable(1) {
    // The array gets as many entries as _nBin says; their heads start out null, meaning an empty
    // bin.
    _bins.resize(_nBin);
}

/* A prototype has no bins, so that its destructor deletes nothing. */
fvMap::fvMap(fvInternalObj internal) : fvObj(internal), _nBin(0), _nElement(0), _bins() {}

/* A copy takes nothing of the other map: it is an empty map without bins,
 * whose next insertion gives it 11 (counts left unset would be read by its
 * destructor). */
fvMap::fvMap(const fvMap &other)
    : fvObj(other), _nBin(0), _nElement(0), _maxAvgDensity(kDefaultDensity), _nAdded(0),
      _nRemoved(0), _reserved{0, 0}, _nRehash(0), _percentGrow(kDefaultGrowth), _bins(),
      _refEnable(1) {}

// Deletes the map's elements with it, but not the objects they point at; those lose their mapElems
// links when referential integrity is on.
fvMap::~fvMap() { deinitialize(); }

fvId fvMap::selfId() const { return fvThisId(); }

// A bin beyond the array reads as empty instead of failing. The head is the newest element of the
// bin's ring, and its _next is the oldest.
fvId fvMap::binHead(unsigned bin) const {
    if (bin >= _bins.size()) return fvcNullId;
    return _bins[bin].head;
}

// Replaces the bin's whole entry. A result of 0 is a failed write, which the inserting and
// removing code passes on to its caller.
int fvMap::setBinHead(unsigned bin, const fvId &head) {
    fvMapBin b;
    b.head = head;
    return _bins.iset(bin, b);
}

// Gives the bin without the range check that binOf makes; an empty name goes to bin 0 without a
// call of the hash function.
unsigned fvMap::hash(const fvVString &name, unsigned nBin) {
    const char *text = name.head();
    return text == nullptr || text[0] == 0 ? 0 : _hashFunc(text, nBin);
}

// Bin of a name for a given bin count, which rehash uses with the new count before it is in force.
// The hash function can be replaced, so its result is checked against nBin; false means it must
// not be used as an index.
bool fvMap::binOf(const char *name, unsigned nBin, unsigned &bin) const {
    bin = name == nullptr || name[0] == 0 ? 0 : _hashFunc(name, nBin);
    return fpiVArrayCheckIndex(nBin, bin) != 0;
}

/* ---- Searching ------------------------------------------------------------------------------ */

/* The head first, then from the oldest to the second-newest: 1 found (elem
 * open for read), 0 a miss, -1 a failure (signalled). */
int fvMap::findElem(unsigned bin, const char *name, fpiHandle<fvMapElem> &elem) {
    // With A, B and C added in that order the head is C and the ring runs C, A, B, C, so they are
    // tested as C, A, B. Among equal names from forceAdd the newest is found if it is the head,
    // otherwise the oldest.
    const fvId head = binHead(bin);
    if (head.isNull()) return 0;
    fpiHandle<fvMapElem> cur;
    if (!openElem(cur, head, fvcRead)) return -1;
    // The step limit ends the search as a miss if a damaged ring does not return to its head.
    for (unsigned steps = 0; steps <= _nElement; ++steps) {
        if (matches(elemOf(cur), name)) {
            elem = cur;
            return 1;
        }
        // Read before cur moves on, because opening the next element replaces the handle through
        // which this one is read.
        const fvId next = elemOf(cur)->_next;
        if (same(next, head)) return 0;
        if (!openElem(cur, next, fvcRead)) return -1;
    }
    return 0;
}

/* From the oldest to the head, each with its predecessor: the element of
 * the name (or, with target, the element of that identifier). 1, 0, -1 as
 * above. */
int fvMap::findElem(unsigned bin, const char *name, fpiHandle<fvMapElem> &elem,
                    fpiHandle<fvMapElem> &prev, const fvId *target) {
    // Starting prev at the head makes the oldest element the first one tested and the head the
    // last, each with its predecessor in hand for unlinking. In a ring of one, elem and prev are
    // the same element, which unlinkAndDelete recognises.
    const fvId head = binHead(bin);
    if (head.isNull()) return 0;
    if (!openElem(prev, head, fvcRead)) return -1;
    for (unsigned steps = 0; steps <= _nElement; ++steps) {
        const fvId at = elemOf(prev)->_next;
        if (!openElem(elem, at, fvcRead)) return -1;
        // With a target the identifier alone decides and name may be null. This picks the right
        // one among equal names and also finds elements with an empty name.
        if (target != nullptr ? same(at, *target) : matches(elemOf(elem), name)) return 1;
        if (same(at, head)) break;
        prev = elem;
    }
    // A miss gives back null handles, so the caller cannot mistake the last pair visited for a
    // find.
    elem.nullify();
    prev.nullify();
    return 0;
}

/* ---- Inserting --------------------------------------------------------------------------- */

int fvMap::chainElem(fpiHandle<fvMapElem> &elem, unsigned bin) {
    // Both objects are opened for update before a link is changed, so a refusal here leaves the
    // ring as it was.
    if (!fvUpdate() || !elem.open(fvcUpdate)) return 0;
    const fvId self = elem.id();
    const fvId head = binHead(bin);
    if (head.isNull()) {
        elemOf(elem)->_next = self;
    } else {
        fpiHandle<fvMapElem> h;
        if (!openElem(h, head, fvcUpdate)) return 0;
        // The new element goes between the head and the oldest, then becomes the head. In ring A,
        // B with head B, adding C gives C to A and B to C. The old head's _next must be read
        // before the next line overwrites it.
        elemOf(elem)->_next = elemOf(h)->_next;
        elemOf(h)->_next = self;
    }
    if (!setBinHead(bin, self)) return 0;
    // Counted once the bin knows the element; the searches use _nElement as their step limit, so
    // it must not fall below the true number.
    _nElement += 1;
    return fvUpdate();
}

// Creates, fills, chains and links one element without looking for the name, which is the caller's
// task. The map must already have bins, because the density test divides by _nBin.
int fvMap::addElem(const char *name, const fpiHandle<fvObj> &obj, unsigned bin,
                   fpiHandle<fvMapElem> &elem) {
    if (!fvUpdate()) return 0;
    // Growth comes before the insertion, and the bin passed in was computed for the old count, so
    // it is worked out again. With 11 bins and density 5, 54 elements give 4 and stay; 55 give 5
    // and grow the map to 23 bins.
    if (_nElement / _nBin >= _maxAvgDensity) {
        if (!rehash(1, 0)) return 0;
        if (!binOf(name, _nBin, bin)) return 0;
    }
    fvId target{0, 0, 0, 0};
    target = obj;
    // The map is the placement hint that puts the element into the map's container. The short
    // reference in _map holds no database or container and depends on this.
    fvMapElem *created = new (static_cast<const fvObj *>(this)) fvMapElem(name);
    if (!fpiIsStorePers(created)) {
        /* The transient fallback of a refused creation (already
         * signalled). */
        delete created;
        return 0;
    }
    elem = created;
    if (elem.isNullHandle()) return 0;
    /* Counted once the element exists: a refused creation adds nothing. */
    _nAdded += 1;
    // _oid and _map are set before the element is chained, so whatever is reachable through a bin
    // already knows its map and target.
    created->_oid = target;
    created->_map = fpiShortRef<fvMap>(this);
    if (!chainElem(elem, bin)) return 0;
    // The target gets a mapElems link back to the element, which is what lets it find the map
    // entries that point at it. A null target needs none.
    if (_refEnable == 1 && target.isOK()) {
        fpiHandle<fvObj> t(target);
        if (!t.open(fvcRead) || !(*t)->add_mapElems(elem)) return 0;
    }
    return fvUpdate();
}

/* how: 0 add, 1 forceAdd, 2 replace. */
int fvMap::addWith(const char *name, const fpiHandle<fvObj> &obj, fpiHandle<fvMapElem> &elem,
                   int how) {
    // The common path of add, forceAdd and replace. It gives a map without bins its first ones,
    // searches unless duplicates are allowed, and falls through to addElem when the name is not
    // there. A replace of an unknown name is therefore an insertion.
    if (name == nullptr) return refuseNullName(this);
    const bool wanted = &elem != fvcDefaultMapElemHandle;
    if (_nBin == 0 && (!rehash(1, 0) || _nBin == 0)) return 0;
    unsigned bin = 0;
    if (!binOf(name, _nBin, bin)) return 0;
    fpiHandle<fvMapElem> found;
    // forceAdd skips the search, so a name may occur several times. An empty name matches nothing,
    // so add with "" also inserts a further element at each call.
    if (how != 1) {
        const int r = findElem(bin, name, found);
        // A failed search is not a miss: going on could insert a name the map already holds.
        if (r < 0) return 0;
        if (r == 1 && how == 0) {
            // The existing element is handed over before the signal, so the caller has it even
            // though add answers 0.
            if (wanted) elem = found;
            if (fvSignal(fvErrorLevelError, fpieMapAdd, fvThis(fvcNoOpen), name) == 0) fpiThrow();
            return 0;
        }
        if (r == 1) {
            /* replace: the element keeps its place; its target changes. */
            if (!found.open(fvcUpdate)) return 0;
            fvMapElem *e = elemOf(found);
            fvId target{0, 0, 0, 0};
            target = obj;
            // The same exchange as in set_oid: the old target's link goes, the new one's is added,
            // and _oid is written last.
            if (_refEnable == 1) {
                if (e->_oid.isOK() && e->_oid.isValid()) {
                    fpiHandle<fvObj> old(e->_oid);
                    if (!old.open(fvcRead) || !(*old)->sub_mapElems(found, 1)) return 0;
                }
                if (target.isOK()) {
                    fpiHandle<fvObj> t(target);
                    if (!t.open(fvcRead) || !(*t)->add_mapElems(found)) return 0;
                }
            }
            e->_oid = target;
            if (wanted) elem = found;
            return 1;
        }
    }
    fpiHandle<fvMapElem> created;
    if (!addElem(name, obj, bin, created)) return 0;
    if (wanted) elem = created;
    return 1;
}

int fvMap::add(const char *name, const fpiHandle<fvObj> &obj, fpiHandle<fvMapElem> &elem) {
    const fpiOperationScope inOperation("fvMap::add()");
    return addWith(name, obj, elem, 0);
}

int fvMap::forceAdd(const char *name, const fpiHandle<fvObj> &obj, fpiHandle<fvMapElem> &elem) {
    const fpiOperationScope inOperation("fvMap::forceAdd()");
    return addWith(name, obj, elem, 1);
}

int fvMap::replace(const char *name, const fpiHandle<fvObj> &obj, fpiHandle<fvMapElem> &elem) {
    const fpiOperationScope inOperation("fvMap::replace()");
    return addWith(name, obj, elem, 2);
}

// The local handle is not the shared default, so the element is always asked for. After a failure
// elem becomes null, except for a name already present, where it refers to the existing element
// although the result is 0.
int fvMap::add(const char *name, const fpiHandle<fvObj> &obj, fpiRef<fvMapElem> &elem) {
    fpiHandle<fvMapElem> h;
    const int r = add(name, obj, h);
    elem = h;
    return r;
}

int fvMap::forceAdd(const char *name, const fpiHandle<fvObj> &obj, fpiRef<fvMapElem> &elem) {
    fpiHandle<fvMapElem> h;
    const int r = forceAdd(name, obj, h);
    elem = h;
    return r;
}

int fvMap::replace(const char *name, const fpiHandle<fvObj> &obj, fpiRef<fvMapElem> &elem) {
    fpiHandle<fvMapElem> h;
    const int r = replace(name, obj, h);
    elem = h;
    return r;
}

/* ---- Removing ------------------------------------------------------------------------------ */

int fvMap::unlinkAndDelete(fpiHandle<fvMapElem> &elem, fpiHandle<fvMapElem> &prev, unsigned bin) {
    // Expects the pair that the searching form of findElem returns: elem and its predecessor in
    // this bin. Kept as an identifier because elem is gone after the deletion while the
    // comparisons need it.
    const fvId self = elem.id();
    if (same(prev.id(), self)) {
        if (!setBinHead(bin, fvcNullId)) return 0;
    } else {
        if (!prev.open(fvcUpdate)) return 0;
        elemOf(prev)->_next = elemOf(elem)->_next;
        // Removing the head makes its predecessor the new head. In ring A, B, C with head C,
        // removing C leaves B pointing at A and B as head.
        if (same(binHead(bin), self) && !setBinHead(bin, prev.id())) return 0;
    }
    _nElement -= 1;
    _nRemoved += 1;
    if (!elem.open(fvcUpdate)) return 0;
    // Page 0 tells the element's destructor that it is already out of the map; otherwise it would
    // unlink and count the removal a second time. The slot carries _refEnable so that the
    // destructor still removes the target's link when there is one.
    elemOf(elem)->_map.id.page = 0;
    elemOf(elem)->_map.id.slot = _refEnable;
    prev.nullify();
    return fvDelete(elem) != 0 ? 1 : 0;
}

// Removes one element of the name; a name that is not there counts as success. The search starts
// at the oldest, so of two equal names X1 and X2 with X2 as head, X1 is removed although lookup
// would find X2.
int fvMap::remove(const char *name) {
    const fpiOperationScope inOperation("fvMap::remove()");
    if (name == nullptr) return refuseNullName(this);
    if (_nBin == 0) return 1;
    if (!fvUpdate()) return 0;
    unsigned bin = 0;
    if (!binOf(name, _nBin, bin)) return 0;
    fpiHandle<fvMapElem> elem, prev;
    const int r = findElem(bin, name, elem, prev, nullptr);
    if (r <= 0) return r == 0 ? 1 : 0;
    return unlinkAndDelete(elem, prev, bin);
}

int fvMap::remove(const fpiHandle<fvMapElem> &elem) {
    const fpiOperationScope inOperation("fvMap::remove()");
    if (_nBin == 0 || elem.isNullHandle()) return 1;
    // A copy, so opening and releasing it leaves the caller's handle as it is.
    fpiHandle<fvMapElem> given(elem);
    if (!given.open(fvcRead)) return 0;
    const fvId target = given.id();
    const fvMapElem *e = elemOf(given);
    /* An element of another map, or one no longer in a map, is not
     * removed here. */
    if (e->_map.id.page == 0 || !same(fvId{e->_next.db, e->_next.oc, e->_map.id.page,
                                           e->_map.id.slot},
                                      selfId()))
        return 1;
    if (!fvUpdate()) return 0;
    unsigned bin = 0;
    if (!binOf(e->name(), _nBin, bin)) return 0;
    // Released only after the name has been hashed, since e points into the object this handle
    // keeps open.
    given.nullify();
    fpiHandle<fvMapElem> found, prev;
    // Searched by identifier, because another element may bear the same name.
    const int r = findElem(bin, nullptr, found, prev, &target);
    if (r <= 0) return r == 0 ? 1 : 0;
    return unlinkAndDelete(found, prev, bin);
}

/* ---- Looking up ---------------------------------------------------------------------------- */

fvId fvMap::lookup(const char *name) {
    const fpiOperationScope inOperation("fvMap::operator[]()");
    if (name == nullptr) {
        refuseNullName(this);
        return fvcNullId;
    }
    unsigned bin = 0;
    if (_nBin == 0 || !binOf(name, _nBin, bin)) return fvcNullId;
    fpiHandle<fvMapElem> elem;
    if (findElem(bin, name, elem) != 1) return fvcNullId;
    return elemOf(elem)->_oid;
}

// oid is written on a find only, so after 0 it still holds what the caller put there.
int fvMap::lookup(const char *name, fvId &oid) {
    const fpiOperationScope inOperation("fvMap::lookup()");
    if (name == nullptr) return refuseNullName(this);
    unsigned bin = 0;
    if (_nBin == 0 || !binOf(name, _nBin, bin)) return 0;
    fpiHandle<fvMapElem> elem;
    if (findElem(bin, name, elem) != 1) return 0;
    oid = elemOf(elem)->_oid;
    return 1;
}

int fvMap::lookup(const char *name, fpiHandle<fvObj> &obj, fvMode mode) {
    const fpiOperationScope inOperation("fvMap::lookup()");
    fvId target{0, 0, 0, 0};
    if (!lookup(name, target)) return 0;
    obj = target;
    // With fvcNoOpen a 1 means the name was found. In the other modes the result is that of the
    // open, so 0 can also mean a name that is present with a target that does not open.
    if (mode == fvcNoOpen) return 1;
    return obj.open(mode);
}

int fvMap::lookup(const char *name, fpiRef<fvObj> &obj, fvMode mode) {
    fpiHandle<fvObj> h;
    const int r = lookup(name, h, mode);
    obj = h;
    return r;
}

int fvMap::lookup(const char *name, fpiHandle<fvMapElem> &elem) {
    const fpiOperationScope inOperation("fvMap::lookup()");
    if (name == nullptr) return refuseNullName(this);
    if (_nBin == 0) return 0;
    unsigned bin = 0;
    fpiHandle<fvMapElem> found;
    // A bin out of range is treated like a failed search, and either one ends with a null handle
    // and 0, just as a miss does.
    const int r = binOf(name, _nBin, bin) ? findElem(bin, name, found) : -1;
    if (r == 1) {
        elem = found;
        return 1;
    }
    elem.nullify();
    return 0;
}

int fvMap::lookup(const char *name, fpiRef<fvMapElem> &elem) {
    fpiHandle<fvMapElem> h;
    const int r = lookup(name, h);
    elem = h;
    return r;
}

// A failed search also answers 0, so 0 does not prove that the name is absent.
int fvMap::isMember(const char *name) {
    const fpiOperationScope inOperation("fvMap::isMember()");
    if (name == nullptr) return refuseNullName(this);
    unsigned bin = 0;
    if (_nBin == 0 || !binOf(name, _nBin, bin)) return 0;
    fpiHandle<fvMapElem> elem;
    return findElem(bin, name, elem) == 1 ? 1 : 0;
}

/* ---- Rehashing and emptying ---------------------------------------------------------------- */

int fvMap::rehash(unsigned n) {
    const fpiOperationScope inOperation("fvMap::rehash()");
    if (n > 0) return rehash(0, n);
    deinitialize();
    return 1;
}

// With grow set, n is ignored and the new count comes from _percentGrow. The work is done in
// memory first and written last, because elements share one ring per bin and a half-written ring
// would lose some of them.
int fvMap::rehash(unsigned char grow, unsigned n) {
    if (!fvUpdate()) return 0;
    if (_nBin == 0) {
        /* The array is sized before the count says so. */
        const unsigned fresh = grow ? kDefaultBins : n;
        if (!_bins.resize(fresh)) return 0;
        _nBin = fresh;
        _nRehash += 1;
        return fvUpdate();
    }
    // A growth of 100 gives exactly 2.0 and so the prime table; 50 gives 1.5, which takes 11 bins
    // to 17.
    const unsigned newBins =
        grow ? fpiTableSize(double(_percentGrow) / 100.0 + 1.0, int(_nBin)) : n;

    /* 1. Every element with its new bin: bins in index order, within a bin
     * from the oldest to the newest (so equal names keep their order).
     * Nothing is written yet. */
    struct Entry {
        fvId id;
        unsigned bin;
    };
    std::vector<Entry> entries;
    entries.reserve(_nElement);
    fpiHandle<fvMapElem> cur;
    for (unsigned b = 0; b < _nBin; ++b) {
        const fvId head = binHead(b);
        if (head.isNull()) continue;
        if (!openElem(cur, head, fvcRead)) return 0;
        // The head's successor is the oldest element. Starting there and stopping after the head
        // lists the ring in order of insertion.
        fvId at = elemOf(cur)->_next;
        for (;;) {
            if (!openElem(cur, at, fvcRead)) return 0;
            Entry e{at, 0};
            if (!binOf(elemOf(cur)->name(), newBins, e.bin)) return 0;
            entries.push_back(e);
            if (same(at, head)) break;
            // A ring that is intact closes by the time _nElement entries are collected, so more
            // than that means the walk would not end.
            if (entries.size() > _nElement) return 0; /* a chain that does not close */
            at = elemOf(cur)->_next;
        }
    }
    // An empty map keeps its present bins and the rehash is not counted, yet the call succeeds.
    if (entries.empty()) return fvUpdate();

    /* 2. The new chains: each element's next and each bin's head. */
    std::vector<fvId> heads(newBins, fvcNullId);
    // SIZE_MAX marks a bin that has received no element yet, both here and in last.
    std::vector<size_t> oldest(newBins, SIZE_MAX);
    std::vector<fvId> nexts(entries.size());
    std::vector<size_t> last(newBins, SIZE_MAX);
    // Each entry is appended to its new bin, and the latest one is the head. For A, B, C going to
    // bins 1, 0, 1, A points at C and C heads bin 1; B heads bin 0. The loop after this one closes
    // the rings: C to A, B to B.
    for (size_t i = 0; i < entries.size(); ++i) {
        const unsigned b = entries[i].bin;
        if (last[b] == SIZE_MAX) oldest[b] = i;
        else nexts[last[b]] = entries[i].id;
        last[b] = i;
        heads[b] = entries[i].id;
    }
    for (unsigned b = 0; b < newBins; ++b)
        if (last[b] != SIZE_MAX) nexts[last[b]] = entries[oldest[b]].id;

    /* 3. Every element open for update and the array sized before the
     * first write: a failure so far leaves the old chains whole. */
    for (const Entry &e : entries)
        if (!openElem(cur, e.id, fvcUpdate)) return 0;
    // The array may grow here but is not shortened yet, since the old bins are in use until the
    // new heads are written.
    if (!_bins.resize(newBins > _nBin ? newBins : _nBin)) return 0;

    /* 4. The new chains written. */
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!openElem(cur, entries[i].id, fvcUpdate)) return 0;
        elemOf(cur)->_next = nexts[i];
    }
    cur.nullify();
    // Bins that received no element are written too, with null heads, or they would keep heads
    // from the old layout.
    for (unsigned b = 0; b < newBins; ++b)
        if (!setBinHead(b, heads[b])) return 0;
    // When shrinking, the surplus bins still hold old heads; they are dropped before _nBin takes
    // the new count.
    if (newBins < _nBin && !_bins.resize(newBins)) return 0;
    _nBin = newBins;
    // Set to the number of elements actually found by the walk, which puts right a count that was
    // too high.
    _nElement = unsigned(entries.size());
    _nRehash += 1;
    return fvUpdate();
}

// Deletes the elements of each bin and leaves the map without bins. The destructor and rehash(0)
// both come here; with _nBin at 0 a second call does nothing.
void fvMap::deinitialize() {
    if (_nBin == 0 || !fvUpdate()) return;
    fpiHandle<fvMapElem> cur;
    for (unsigned b = 0; b < _nBin; ++b) {
        const fvId head = binHead(b);
        if (head.isNull()) continue;
        fvId at = head;
        for (unsigned steps = 0; steps <= _nElement; ++steps) {
            if (!openElem(cur, at, fvcUpdate)) break;
            // The successor has to be read before the element is deleted.
            const fvId next = elemOf(cur)->_next;
            // Marks the element as detached, as unlinkAndDelete does, so its destructor does not
            // try to repair the ring that is being taken apart.
            elemOf(cur)->_map.id.page = 0;
            elemOf(cur)->_map.id.slot = _refEnable;
            fvDelete(cur);
            // The head was the first to be deleted, so the end of the ring is recognised by
            // comparing identifiers, without opening it again.
            if (same(next, head)) break;
            at = next;
        }
        // The array itself is not shortened here, so its heads must be null for when a later
        // rehash puts these entries back into use.
        setBinHead(b, fvcNullId);
    }
    _nElement = 0;
    _nBin = 0;
    _nAdded = 0;
    _nRemoved = 0;
    _nRehash = 0;
}

/* ---- Settings ------------------------------------------------------------------------------ */

int fvMap::set_refEnable(unsigned char on) {
    // Refused while there are elements: their targets were linked, or not, under the present
    // setting, and later removals would then drop links that were not made or leave others behind.
    // The result is the error handler's.
    if (_nElement != 0) {
        const fpiOperationScope inOperation("fvMap::set_refEnable()");
        return fvSignal(fvErrorLevelError, fpieMapRefEnable, fvThis(fvcNoOpen));
    }
    if (!fvUpdate()) return 0;
    // Reduced to 0 or 1, because the code compares with 1 and copies the value into a detached
    // element's slot.
    _refEnable = on != 0 ? 1 : 0;
    return 1;
}

// Clears the counters that printStat reports; the elements, the bins and the growth settings are
// untouched.
int fvMap::clearParam() {
    if (!fvUpdate()) return 0;
    _nAdded = 0;
    _nRemoved = 0;
    _nRehash = 0;
    return 1;
}

/* ---- Printing ------------------------------------------------------------------------------ */

void fvMap::print(FILE *out) {
    if (out == nullptr) out = stdout;
    fprintf(out, "Dump of fvMap %s\n", IdText(selfId()).text);
    fprintf(out, "\tNumber of bins\t   = %d\n", int(_nBin));
    fprintf(out, "\tNumber of elements = %d\n", int(_nElement));
    fprintf(out, "\n");
    fpiHandle<fvMapElem> cur;
    for (unsigned b = 0; b < _nBin; ++b) {
        fprintf(out, "%4d:", int(b));
        const fvId head = binHead(b);
        if (head.isNull()) {
            fprintf(out, " <<NO ENTRIES>>\n");
            continue;
        }
        fvId at = head;
        for (unsigned k = 0;; ++k) {
            // Bins are shown head first, then from the oldest. A bin of 21 is shown whole, since
            // its ring closes before this test is reached again; one of 22 shows 21 and the mark.
            // The limit also ends a ring that does not close.
            if (k >= kPrintedPerBin) {
                fprintf(out, "<<...>>");
                break;
            }
            if (!openElem(cur, at, fvcRead)) break;
            fprintf(out, " %s:", IdText(at).text);
            elemOf(cur)->print(out);
            at = elemOf(cur)->_next;
            if (same(at, head)) break;
            if ((k + 1) % 2 == 0) fprintf(out, "\n\t");
        }
        fprintf(out, "\n");
    }
    fprintf(out, "\n\n");
}

void fvMap::printStat(FILE *out) const {
    if (out == nullptr) out = stdout;
    const fvId self = selfId();
    const time_t now = time(nullptr);
    char stamp[64] = "";
    if (const char *text = fv_linux_ctime_r(&now)) {
        // Copied into a local buffer so that the trailing newline of the time text can be cut off.
        snprintf(stamp, sizeof stamp, "%s", text);
        const size_t length = strlen(stamp);
        if (length > 0 && stamp[length - 1] == '\n') stamp[length - 1] = 0;
    }
    /* The chains' lengths, counted by walking them. */
    double total = 0, squares = 0;
    unsigned longest = 0;
    fpiHandle<fvMapElem> cur;
    for (unsigned b = 0; b < _nBin; ++b) {
        const fvId head = binHead(b);
        unsigned length = 0;
        if (!head.isNull()) {
            fvId at = head;
            // The limit keeps a damaged ring from looping for ever; such a bin is counted as
            // _nElement + 1 long.
            while (length <= _nElement && openElem(cur, at, fvcRead)) {
                ++length;
                at = elemOf(cur)->_next;
                if (same(at, head)) break;
            }
        }
        total += length;
        squares += double(length) * length;
        if (length > longest) longest = length;
    }
    /* A map without bins has no chains: every figure is 0. */
    const double mean = _nBin != 0 ? total / _nBin : 0;
    // Mean of the squares less the square of the mean. Two bins of 2 and 4 elements have mean 3
    // and squares summing to 20, so 20 / 2 - 9 = 1 and the deviation is about 1.
    const double deviation = _nBin != 0 ? fpiSqrt(squares / _nBin - mean * mean) : 0;

    fvfprintf(21, out, "\n*********************************************\n");
    fvfprintf(22, out, "Run statistics of fvMap #%d-%d-%d-%d  (%s)\n", self.db, self.oc, self.page,
              self.slot, stamp);
    fvfprintf(23, out, "\n** Number of elements added\t     =>\t %d\n", int(_nAdded));
    fvfprintf(24, out, "** Number of elements removed\t   =>  %d\n", int(_nRemoved));
    fvfprintf(28, out, "** Number of rehashes\t\t   =>  %d\n", int(_nRehash));
    // The walked total is compared with the stored count, so a chain that has lost or gained
    // elements shows up in the report.
    if (unsigned(total) != _nElement)
        fprintf(out, "Internal Error: _nElement (%d) != actual number (%d)\n", int(_nElement),
                int(total));
    fvfprintf(29, out, "** Current state:\n");
    fvfprintf(30, out, "\tNumber of bins\t\t     =>\t %d\n", int(_nBin));
    fvfprintf(31, out, "\tNumber of elements\t     =>\t %d\n", int(_nElement));
    fvfprintf(32, out, "\tMaximum average density\t     =>\t %d\n", int(_maxAvgDensity));
    fvfprintf(33, out, "\tPercent growth\t\t     =>\t %d\n", int(_percentGrow));
    fvfprintf(34, out, "\tAverage length per bin\t     =>\t %g\n", mean);
    fvfprintf(35, out, "\tMaximum length\t\t     =>\t %d\n", int(longest));
    fvfprintf(36, out, "\tStandard deviation of length   =>\t %g\n", deviation);
    fvfprintf(37, out, "\tMaintain referential integrity =>\t %s\n", _refEnable == 1 ? "Yes" : "No");
    fvfprintf(38, out, "***********************************************\n");
}

extern "C" void fpiPrintMap(fvMap *map) {
    if (map != nullptr) map->print(stdout);
}

extern "C" void fpiPrintMapElem(unsigned short db, unsigned short oc, unsigned short page,
                                unsigned short slot) {
    fpiHandle<fvMapElem> elem(fvId{db, oc, page, slot});
    if (elem.open(fvcRead)) elemOf(elem)->dump(stdout);
}

/* ---- The iterator ------------------------------------------------------------------------- */

bool fvItrMapState::next(fvHandleBase *handle) {
    fpiHandle<fvObj> &item = *static_cast<fpiHandle<fvObj> *>(handle);
    if (remaining == 0) {
        map.close();
        item.nullify();
        return false;
    }
    // init has already opened the first element in the item, so the first call delivers it without
    // moving.
    if (first) {
        first = 0;
    } else {
        // An item that is not open no longer tells where the walk stands, so it continues with the
        // next bin that has elements.
        const fvMapElem *current = item.isOpen() ? elemOf(item) : nullptr;
        fvId next = current != nullptr ? current->_next : fvcNullId;
        // Delivery starts at the head, so a successor equal to the head means the ring is
        // finished.
        if (current == nullptr || same(next, binHead)) {
            next = fvcNullId;
            const fvMap *m = map.isOpen() ? static_cast<fvMap *>(map.h.data) : nullptr;
            if (m != nullptr) {
                for (unsigned b = binIndex + 1; b < m->_nBin; ++b) {
                    const fvId head = m->binHead(b);
                    if (head.isNull()) continue;
                    binIndex = b;
                    binHead = head;
                    next = head;
                    break;
                }
            }
        }
        if (next.isNull()) {
            map.close();
            remaining = 0;
            item.nullify();
            return false;
        }
        item = next;
        // A failed open ends the walk for good, as remaining is then 0.
        if (!item.open(fvcRead)) {
            remaining = 0;
            item.nullify();
            return false;
        }
    }
    remaining -= 1;
    return true;
}

void fvItrMapState::release() {
    map.close();
    remaining = 0;
}

fvMapItr::fvMapItr(fpiHandle<fvMap> &map) {
    const fpiOperationScope inOperation("fvMapItr::fvMapItr()");
    init(map);
}

fvMapItr::fvMapItr(fpiRef<fvMap> &map) {
    const fpiOperationScope inOperation("fvMapItr::fvMapItr()");
    fpiHandle<fvMap> h(map);
    init(h);
}

fvMapItr &fvMapItr::operator=(fpiHandle<fvMap> &map) {
    const fpiOperationScope inOperation("fvMapItr::operator=()");
    // The old walk is dropped first, because init returns early for a null or empty map without
    // replacing the state.
    nullify();
    init(map);
    return *this;
}

int fvMapItr::init(fpiHandle<fvMap> &map) {
    const bool named = map.isOpen() || (map.kind() == fpiKindId && map.id().isOK());
    // A null map handle is not an error: the iterator simply gets no walk.
    if (!named) return 1;
    // The walk holds its own handle to the map, opened for read, and leaves the caller's as it
    // was.
    fpiHandle<fvMap> m(map);
    if (!m.open(fvcRead)) return 0;
    const fvMap *object = static_cast<fvMap *>(m.h.data);
    if (object->_nElement == 0) return 1;
    fvItrMapState *state = fpiPrepareItrState<fvItrMapState>(*this, fpiItrMap, &map);
    if (state == nullptr) return 0;
    state->remaining = object->_nElement;
    state->map = m;
    state->first = 0;
    for (unsigned b = 0; b < object->_nBin; ++b) {
        const fvId head = object->binHead(b);
        if (head.isNull()) continue;
        state->binIndex = b;
        state->binHead = head;
        state->first = 1;
        // Called by its qualified name because the iterator's own operator=, which takes a map,
        // hides the handle's.
        fpiHandle<fvMapElem>::operator=(head);
        if (!open(fvcRead)) {
            state->remaining = 0;
            return 0;
        }
        return 1;
    }
    // Reached when no bin has a head in spite of the count: the first next() then ends the walk.
    state->remaining = 0;
    return 1;
}

/* ---- The mapElems end of every persistent object ------------------------------------------ */

int fvObj::mapElems(fpiItr<fvMapElem> &itr, fvMode mode) const {
    // The elements that point at this object, through the association add_mapElems maintains.
    // Elements of maps with referential integrity off do not appear, since those maps add no
    // links.
    return fpiInitAssocItr(itr, fvDysoc(), mapElems_fvAssocN, mode);
}
int fvObj::mapElems(fpiItr<fvMapElem> &itr, const char *predicate) const {
    return fpiInitAssocVPredItr(itr, fvDysoc(), mapElems_fvAssocN, predicate, fvcDefaultAccess,
                                fvcNoOpen);
}
int fvObj::mapElems(fpiItr<fvMapElem> &itr, fvMode mode, fvAccessMode access,
                    const char *predicate) const {
    return fpiInitAssocVPredItr(itr, fvDysoc(), mapElems_fvAssocN, predicate, access, mode);
}
// Called by the map and by set_oid on the target object when an element comes to point at it; it
// records the link and leaves the element's _oid to the caller.
int fvObj::add_mapElems(const fpiHandle<fvMapElem> &h) {
    return fpiAddUssoc(fvDysoc(), h, mapElems_fvAssocN);
}
// The map passes a count of 1, taking away the one link that was added for the element.
int fvObj::sub_mapElems(const fpiHandle<fvMapElem> &h, unsigned count) {
    return fpiSubUssoc(fvDysoc(), h, mapElems_fvAssocN, count);
}
int fvObj::del_mapElems() { return fpiDelUssoc(fvDysoc(), mapElems_fvAssocN); }
uint8_t fvObj::exist_mapElems(const fpiHandle<fvMapElem> &h) const {
    return fpiExistAssoc(fvDysoc(), mapElems_fvAssocN, h);
}
uint8_t fvObj::exist_mapElems() const {
    return fpiExistAssoc(fvDysoc(), mapElems_fvAssocN, fvcNullHandle);
}

/* ---- The unit's registration -------------------------------------------------------------- */

void fpiMapInitVTables() {
    fpiStealVTable<fvMapElem>();
    fpiStealVTable<fvMap>();
}

// Registers the associations of both classes and hands over the function for their virtual tables,
// which is not run here. The result is that of the last registration.
int fpiMapFileInit() {
    fvMapElem::fvAssocRegister();
    fvMap::fvAssocRegister();
    return ftmAddToVTableInitList(fpiMapInitVTables);
}
