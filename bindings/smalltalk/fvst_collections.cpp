// Persistent collections and their iterators for the Smalltalk side. The
// entries do no collection work: each turns its identifier word pairs into
// temporary handles, reaches the collection, calls one operation of the
// collection library and hands the result back as words. A collection is
// reached in one of three ways, as each entry's operation needs:
//   opened  - opened for read first; when that fails nothing is called;
//   reached - an identifier handle is opened for read, then its object;
//   pinned  - pinned for read through its identifier under a guard.
// In every case a collection that cannot be had never reaches the library
// (the kernel has signalled why), and an object of another class is
// refused with the library's 9157 before it is taken for a collection.
#include <stdio.h>

#include <optional>

#include "api/fpi_hlist.h"
#include "api/fpi_new.h"
#include "api/fpi_obj.h"
#include "fv_co.h"
#include "fvst.h"
#include "fvst_check.h"

namespace {

// The text lives in one buffer per thread, so the next call in the same thread overwrites it; use
// the pointer at once, as the two signals below do. The four words of an identifier made by
// fvstIdOf are at most 65535 each, so the longest text, #65535-65535-65535-65535, is 24 characters
// and fits the 48 bytes with its terminator.
char *idText(const fvId &id) {
    static thread_local char buffer[48];
    snprintf(buffer, sizeof buffer, "#%u-%u-%u-%u", id.db, id.oc, id.page, id.slot);
    return buffer;
}

// The object when its class (type) is T or derived from it; otherwise
// 9157 and null. The class is asked of the kernel's type tables, not of the
// object: an object of a Java class has no C++ class (nor virtual table)
// behind it.
template <class T> T *ofClass(fvObj *object, unsigned type, const fvId &id) {
    // A null object goes back without a signal from here, so a failed open or pin is not reported
    // a second time as an object of the wrong class.
    if (object == nullptr) return nullptr;
    // The test goes by type number and admits derived classes, so the class a caller names as T
    // decides how wide the entry is: fvCollection lets in whatever is derived from it, fvTreeMap
    // only tree maps and their descendants.
    if (!fpiIsKindOf_2(type, T::fpiTypeN)) {
        fvSignal(fvErrorLevelError, fvcoeNotACollection, nullptr, idText(id));
        return nullptr;
    }
    // A static_cast checks nothing at run time. It is the kind test above that makes this cast
    // correct, so the two must stay together and name the same T.
    return static_cast<T *>(object);
}

// The collection of an identifier pair opened for read; null when the open
// fails.
template <class T> T *opened(fpiHandle<fvObj> &h) {
    // The handle is passed by reference and stays the caller's, because the pointer returned is
    // the object that handle holds. The entries keep it as a local, which lives until the
    // library's result has been computed, since locals are destroyed only after the return
    // expression is evaluated. A helper that made its own handle and returned the bare pointer
    // would lose that.
    if (h.open(fvcRead) != 1) return nullptr;
    return ofClass<T>(*h, h.typeN(), h.id());
}

// The collection of an identifier pair: a handle that does not hold the
// object open is opened for read, and the object it then holds is the
// collection; null when there is none.
template <class T> T *reached(fpiHandle<fvObj> &h) {
    // The result of open is not looked at; the second isOpen decides instead. A handle that was
    // open already and one opened just now therefore take the same path, and only a handle that is
    // still closed gives null.
    if (!h.isOpen()) h.open(fvcRead);
    if (!h.isOpen()) return nullptr;
    return ofClass<T>(*h, h.typeN(), h.id());
}

// An object pinned for read through its identifier for the life of this
// record; the guard gives the pin back.
class Pinned {
public:
    // The guard is built only round a pin that succeeded, so a record whose object could not be
    // pinned has nothing to give back when it goes out of scope. An instance must be a named
    // local: an unnamed temporary would end, and its guard with it, at the end of its own
    // statement.
    explicit Pinned(const fvId &id) : id_(id), object_(fpiRefPin(&id, fvcRead)) {
        if (object_ != nullptr) guard_.emplace(object_);
    }
    // The record keeps an identifier and a pointer but no handle, so the type number is asked
    // through a temporary handle made from the identifier. The pointer returned is good only while
    // this record lives, as the pin ends with it.
    template <class T> T *as() const {
        if (object_ == nullptr) return nullptr;
        return ofClass<T>(object_, fpiHandle<fvObj>(id_).typeN(), id_);
    }

private:
    fvId id_;
    fvObj *object_;
    // Optional, because whether there is a pin to give back is known only after object_ has been
    // set; it stays empty when the pin failed.
    std::optional<fvDerefBase> guard_;
};

// Results that are identifiers, in the forms of the entries.
unsigned toWordCallback(const fvId &id, fvstWordCallback callback) {
    // An identifier is two words and a C function returns one, so the pageSlot word goes out
    // through the callback before the dbOc word is returned. For 2-3-4-5 the callback receives 4 x
    // 65536 + 5 = 262149 and the result is 2 x 65536 + 3 = 131075. There is no null test: the
    // callback is called for a null identifier too.
    callback(fvstPageSlotOf(id));
    return fvstDbOcOf(id);
}
// The same split as toWordCallback, with the pageSlot word stored in the caller's cell. The cell
// is written for a null identifier as well, and it is not checked here, so each caller runs
// checkNull on it first.
unsigned toCell(const fvId &id, unsigned *cell) {
    *cell = fvstPageSlotOf(id);
    return fvstDbOcOf(id);
}
// Both words go through the callback, and a null identifier makes no call at all. The entries that
// use this return nothing, so a callback that was not called is how the Smalltalk side sees that
// nothing was found.
void toPairCallback(const fvId &id, fvstPairCallback callback) {
    if (!id.isNull()) callback(fvstDbOcOf(id), fvstPageSlotOf(id));
}

// Smalltalk gets a plain truth value whatever non-zero number the library answers: 5 and -1 both
// become 1.
int oneOrZero(int r) { return r != 0 ? 1 : 0; }

// ---- Creation ----

// A container given at creation: its pair when the dbOc word is not 0,
// else no container.
fpiHandle<fvContObj> containerOf(unsigned dbOc, unsigned pageSlot) {
    // The dbOc word alone decides. A pair of 0 and 7 still means no container, and its pageSlot
    // word is ignored.
    if (dbOc == 0) return fpiHandle<fvContObj>();
    return fpiHandle<fvContObj>(fvstIdOf(dbOc, pageSlot));
}

// Makes a T near the pair with construct(memory): the new collection's
// pageSlot word. When no persistent object can be placed near the pair the
// memory is given back unconstructed and the result is 0.
template <class T, class Construct>
unsigned create(unsigned nearDbOc, unsigned nearPageSlot, Construct construct) {
    const fpiHandle<fvObj> near(fvstIdOf(nearDbOc, nearPageSlot));
    // Allocation is called apart from construction, so that the place the memory came from can be
    // examined before a constructor runs. A plain new expression would do both in one step and
    // leave no room for the test below.
    void *memory = T::operator new(sizeof(T), near);
    if (memory == nullptr) return 0;
    if (!fpiIsStorePers(memory)) {
        // The memory is still raw here, so it is freed as memory; a delete expression would run
        // the destructor of an object that was never made.
        fpiFree(memory);  // the transient fallback, never constructed
        return 0;
    }
    // The handle is made from the new object to learn its identifier. Only the pageSlot word goes
    // back, and 0 is kept for failure.
    const fpiHandle<T> made(construct(memory));
    return fvstPageSlotOf(made.id());
}

// A comparator pair that names an existing object of another class is
// refused (9158): every look-up of the collection would read the order
// from that object. An identifier that names nothing is passed on as it
// is; the library then orders by identifier.
bool comparatorUsable(unsigned cmpDbOc, unsigned cmpPageSlot) {
    // A pageSlot word of 0 means that no comparator was given, whatever the dbOc word holds.
    // createTree and createHash choose their constructor by the same test, so the three must
    // change together.
    if (cmpPageSlot == 0) return true;
    const fvId id = fvstIdOf(cmpDbOc, cmpPageSlot);
    // This has to come before the type is asked below, because an identifier that is not valid has
    // no object whose type could be looked up.
    if (!id.isValid()) return true;
    if (fpiIsKindOf_2(fpiHandle<fvObj>(id).typeN(), fvcoTypeCompare)) return true;
    fvSignal(fvErrorLevelError, fvcoeNotAComparator, nullptr, idText(id));
    return false;
}

// The sorted collections: with the comparator's pair when its pageSlot
// word is not 0.
template <class T> unsigned createTree(unsigned nearDbOc, unsigned nearPageSlot, unsigned cmpDbOc,
                                       unsigned cmpPageSlot, int n, unsigned aDbOc,
                                       unsigned aPageSlot, unsigned bDbOc, unsigned bPageSlot) {
    // The comparator is judged before any memory is asked for, so a refusal leaves nothing to
    // undo.
    if (!comparatorUsable(cmpDbOc, cmpPageSlot)) return 0;
    const fpiHandle<fvContObj> a = containerOf(aDbOc, aPageSlot), b = containerOf(bDbOc, bPageSlot);
    // The lambda captures by reference, which is sound because create calls it before returning,
    // while the two container handles and the parameters still exist. It must not be stored for
    // later use.
    return create<T>(nearDbOc, nearPageSlot, [&](void *memory) -> T * {
        if (cmpPageSlot == 0) return new (memory) T(n, a, b);
        fpiHandle<fvCompare> cmp(fvstIdOf(cmpDbOc, cmpPageSlot));
        return new (memory) T(cmp, n, a, b);
    });
}

// The hash collections; nA 0 takes the library's default bucket count.
template <class T> unsigned createHash(unsigned nearDbOc, unsigned nearPageSlot, unsigned cmpDbOc,
                                       unsigned cmpPageSlot, int nA, int nB, unsigned aDbOc,
                                       unsigned aPageSlot, unsigned bDbOc, unsigned bPageSlot) {
    if (!comparatorUsable(cmpDbOc, cmpPageSlot)) return 0;
    const fpiHandle<fvContObj> a = containerOf(aDbOc, aPageSlot), b = containerOf(bDbOc, bPageSlot);
    // Only 0 is replaced. Other values of nA, and nB whatever it is, go to the constructor as the
    // caller gave them.
    const int buckets = nA == 0 ? int(fvcoDefaultBuckets) : nA;
    return create<T>(nearDbOc, nearPageSlot, [&](void *memory) -> T * {
        if (cmpPageSlot == 0) return new (memory) T(buckets, nB, a, b);
        fpiHandle<fvCompare> cmp(fvstIdOf(cmpDbOc, cmpPageSlot));
        return new (memory) T(cmp, buckets, nB, a, b);
    });
}

// ---- Settings ----

// The administrator of the collection, pinned for read, then marked for
// update and set.
void setSetting(unsigned collDbOc, unsigned collPageSlot, uint32_t fvCollectionAdmin::*setting,
                unsigned n) {
    // The identifier of the administrator is copied out of the inner block because the
    // collection's pin ends there, and c with it. The administrator is then pinned by itself, so
    // the two pins are never held at the same time.
    fvId admin{};
    {
        const Pinned coll(fvstIdOf(collDbOc, collPageSlot));
        const fvCollection *c = coll.as<fvCollection>();
        if (c == nullptr) return;
        admin = c->administrator();
    }
    const Pinned pinned(admin);
    fvCollectionAdmin *a = pinned.as<fvCollectionAdmin>();
    // The field may be written only after fvUpdate has answered 1; with any other answer the
    // setting keeps its old value. The test for null stands first, so fvUpdate is not called on an
    // object that could not be pinned.
    if (a == nullptr || a->fvUpdate() != 1) return;
    // The member pointer names the field, which lets one function serve the three settings
    // entries. The number is stored as it comes, without a range check.
    a->*setting = n;
}

}  // namespace

extern "C" {

// The result is the pageSlot word of the new set. A 0 stands alike for a null context, a refused
// comparator and memory that could not be placed near the pair, so the caller must test for it
// before using the word as part of an identifier.
unsigned stglueCreateTreeSet(unsigned nearDbOc, unsigned nearPageSlot, unsigned cmpDbOc,
                             unsigned cmpPageSlot, int n, unsigned contADbOc,
                             unsigned contAPageSlot, unsigned contBDbOc, unsigned contBPageSlot,
                             void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return createTree<fvTreeSet>(nearDbOc, nearPageSlot, cmpDbOc, cmpPageSlot, n, contADbOc,
                                 contAPageSlot, contBDbOc, contBPageSlot);
}

unsigned stglueCreateTreeMap(unsigned nearDbOc, unsigned nearPageSlot, unsigned cmpDbOc,
                             unsigned cmpPageSlot, int n, unsigned contADbOc,
                             unsigned contAPageSlot, unsigned contBDbOc, unsigned contBPageSlot,
                             void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return createTree<fvTreeMap>(nearDbOc, nearPageSlot, cmpDbOc, cmpPageSlot, n, contADbOc,
                                 contAPageSlot, contBDbOc, contBPageSlot);
}

// The order of the two numbers matters: nA is the bucket count, for which 0 selects the default,
// while nB reaches the constructor unchanged.
unsigned stglueCreateHashSet(unsigned nearDbOc, unsigned nearPageSlot, unsigned cmpDbOc,
                             unsigned cmpPageSlot, int nA, int nB, unsigned contADbOc,
                             unsigned contAPageSlot, unsigned contBDbOc, unsigned contBPageSlot,
                             void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return createHash<fvHashSet>(nearDbOc, nearPageSlot, cmpDbOc, cmpPageSlot, nA, nB, contADbOc,
                                 contAPageSlot, contBDbOc, contBPageSlot);
}

unsigned stglueCreateHashMap(unsigned nearDbOc, unsigned nearPageSlot, unsigned cmpDbOc,
                             unsigned cmpPageSlot, int nA, int nB, unsigned contADbOc,
                             unsigned contAPageSlot, unsigned contBDbOc, unsigned contBPageSlot,
                             void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return createHash<fvHashMap>(nearDbOc, nearPageSlot, cmpDbOc, cmpPageSlot, nA, nB, contADbOc,
                                 contAPageSlot, contBDbOc, contBPageSlot);
}

unsigned stglueCreateList(unsigned nearDbOc, unsigned nearPageSlot, int n, unsigned contADbOc,
                          unsigned contAPageSlot, unsigned contBDbOc, unsigned contBPageSlot,
                          void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    const fpiHandle<fvContObj> a = containerOf(contADbOc, contAPageSlot),
                               b = containerOf(contBDbOc, contBPageSlot);
    // A list takes no comparator, so it goes to create directly and skips the comparator check
    // that the sorted and hash collections need.
    return create<fvTreeList>(nearDbOc, nearPageSlot,
                              [&](void *memory) { return new (memory) fvTreeList(n, a, b); });
}

/* ---- Every collection ---------------------------------------------------------------------- */

int stglueTreeAdd(unsigned collDbOc, unsigned collPageSlot, unsigned elemDbOc,
                  unsigned elemPageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    const fpiHandle<fvObj> elem(fvstIdOf(elemDbOc, elemPageSlot));
    // Asked for as fvCollection, so in spite of its name the entry works on whatever is derived
    // from that class and is not limited to trees.
    fvCollection *c = opened<fvCollection>(coll);
    return c != nullptr ? oneOrZero(c->add(elem)) : 0;
}

int stglueCollectionRemove(unsigned collDbOc, unsigned collPageSlot, unsigned elemDbOc,
                           unsigned elemPageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    const fpiHandle<fvObj> elem(fvstIdOf(elemDbOc, elemPageSlot));
    // The handle is open for read although the operation changes the collection. The entries in
    // this section ask for no update themselves; in this binding layer only setSetting calls
    // fvUpdate.
    fvCollection *c = reached<fvCollection>(coll);
    return c != nullptr ? oneOrZero(c->remove(elem)) : 0;
}

int stglueTreeIncludes(unsigned collDbOc, unsigned collPageSlot, unsigned elemDbOc,
                       unsigned elemPageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    const fpiHandle<fvObj> elem(fvstIdOf(elemDbOc, elemPageSlot));
    const fvCollection *c = reached<fvCollection>(coll);
    return c != nullptr ? oneOrZero(c->contains(elem)) : 0;
}

int stglueHashSetIncludes(unsigned collDbOc, unsigned collPageSlot, unsigned elemDbOc,
                          unsigned elemPageSlot, void *ctx) {
    // The element form needs no hash from the caller, so the tree entry, which asks only for an
    // fvCollection, does the work here too. The context is checked once, inside that call.
    return stglueTreeIncludes(collDbOc, collPageSlot, elemDbOc, elemPageSlot, ctx);
}

int stglueTreeSize(unsigned collDbOc, unsigned collPageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    const fvCollection *c = reached<fvCollection>(coll);
    // An empty collection and one that could not be reached both give 0; the signalled error is
    // what tells them apart.
    return c != nullptr ? c->size() : 0;
}

void stglueTreeAddAll(unsigned collDbOc, unsigned collPageSlot, unsigned otherDbOc,
                      unsigned otherPageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    const fpiHandle<fvCollection> other(fvstIdOf(otherDbOc, otherPageSlot));
    if (fvCollection *c = opened<fvCollection>(coll)) c->addAll(other);
}

void stglueCollectionClear(unsigned collDbOc, unsigned collPageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    // The pin is a local of the entry, so it is held through the whole of clear and given back on
    // return. A null context leaves before any pin is taken.
    const Pinned coll(fvstIdOf(collDbOc, collPageSlot));
    if (fvCollection *c = coll.as<fvCollection>()) c->clear();
}

void stglueCollectionRemoveAllDeleted(unsigned collDbOc, unsigned collPageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    const Pinned coll(fvstIdOf(collDbOc, collPageSlot));
    if (fvCollection *c = coll.as<fvCollection>()) c->removeAllDeleted();
}

void stglueCollectionRefresh(unsigned collDbOc, unsigned collPageSlot, int mode, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    const Pinned coll(fvstIdOf(collDbOc, collPageSlot));
    // The mode is handed to the library as it came; nothing here checks its range.
    if (fvCollection *c = coll.as<fvCollection>()) c->refresh(mode);
}

/* ---- Sorted collections and lists ---------------------------------------------------------- */

unsigned stglueTreeAt(unsigned collDbOc, unsigned collPageSlot, int index,
                      fvstWordCallback callback, void *ctx) {
    // The context comes first in the condition, so that a null callback is signalled in the
    // caller's own session. The cast is needed because a function pointer does not convert to a
    // void pointer by itself.
    if (!fvstEnterChecked(ctx) || !checkNull(reinterpret_cast<void *>(callback))) return 0;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    const fvBTree *t = reached<fvBTree>(coll);
    return t != nullptr ? toWordCallback(t->get(index), callback) : 0;
}

int stglueTreeIndexOf(unsigned collDbOc, unsigned collPageSlot, unsigned elemDbOc,
                      unsigned elemPageSlot, int from, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    const fpiHandle<fvObj> elem(fvstIdOf(elemDbOc, elemPageSlot));
    const fvCollection *c = reached<fvCollection>(coll);
    return c != nullptr ? c->indexOf(elem, from) : -1;
}

int stglueTreeLastIndexOf(unsigned collDbOc, unsigned collPageSlot, unsigned elemDbOc,
                          unsigned elemPageSlot, int from, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    const fpiHandle<fvObj> elem(fvstIdOf(elemDbOc, elemPageSlot));
    // The backward search is asked of fvBTree while the forward one above is asked of
    // fvCollection, so a collection that is not derived from fvBTree is refused here even where
    // stglueTreeIndexOf would search it.
    const fvBTree *t = reached<fvBTree>(coll);
    return t != nullptr ? t->lastIndexOf(elem, from) : -1;
}

unsigned stglueTreeComparator(unsigned collDbOc, unsigned collPageSlot, fvstWordCallback callback,
                              void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(reinterpret_cast<void *>(callback))) return 0;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    const fvCollection *c = reached<fvCollection>(coll);
    return c != nullptr ? toWordCallback(c->getComparator(), callback) : 0;
}

void stglueTreeCompact(unsigned collDbOc, unsigned collPageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    if (fvCollection *c = reached<fvCollection>(coll)) c->compact();
}

int stglueTreeInsertBefore(unsigned collDbOc, unsigned collPageSlot, int index, unsigned elemDbOc,
                           unsigned elemPageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    const fpiHandle<fvObj> elem(fvstIdOf(elemDbOc, elemPageSlot));
    fvTreeList *l = opened<fvTreeList>(coll);
    return l != nullptr ? l->add(index, elem) : 0;
}

int stglueTreeAtPut(unsigned collDbOc, unsigned collPageSlot, int index, unsigned elemDbOc,
                    unsigned elemPageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    const fpiHandle<fvObj> elem(fvstIdOf(elemDbOc, elemPageSlot));
    fvTreeList *l = opened<fvTreeList>(coll);
    // The library answers the element it replaced: a list holds no null
    // element, so null means refused.
    return l != nullptr && !l->set(index, elem).isNull() ? 1 : 0;
}

void stglueTreeListAddAllBeforeIndex(unsigned collDbOc, unsigned collPageSlot, unsigned otherDbOc,
                                     unsigned otherPageSlot, int index, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    fpiHandle<fvCollection> other(fvstIdOf(otherDbOc, otherPageSlot));
    if (fvTreeList *l = opened<fvTreeList>(coll)) l->addAll(index, other);
}

void stglueTreeListRemoveRange(unsigned collDbOc, unsigned collPageSlot, int from, int to,
                               void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    if (fvTreeList *l = reached<fvTreeList>(coll)) l->removeRange(from, to);
}

/* ---- Maps ---------------------------------------------------------------------------------- */

void stglueTreeBind(unsigned collDbOc, unsigned collPageSlot, unsigned keyDbOc,
                    unsigned keyPageSlot, unsigned valueDbOc, unsigned valuePageSlot,
                    fvstCompareFunction compare, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    const fpiHandle<fvObj> key(fvstIdOf(keyDbOc, keyPageSlot));
    const fpiHandle<fvObj> value(fvstIdOf(valueDbOc, valuePageSlot));
    fvTreeMap *m = opened<fvTreeMap>(coll);
    if (m == nullptr) return;
    // A null compare is a choice here and not an error, so it is not passed to checkNull: the map
    // then uses its own form of put. The entry returns nothing, which leaves a signalled error as
    // the only sign that the map could not be opened.
    if (compare != nullptr) m->put(key, value, compare);
    else m->put(key, value);
}

void stglueHashBind(unsigned collDbOc, unsigned collPageSlot, unsigned keyDbOc,
                    unsigned keyPageSlot, unsigned valueDbOc, unsigned valuePageSlot, unsigned hash,
                    fvstCompareFunction compare, fvstCompareFunction hashFunction, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    const fpiHandle<fvObj> key(fvstIdOf(keyDbOc, keyPageSlot));
    const fpiHandle<fvObj> value(fvstIdOf(valueDbOc, valuePageSlot));
    fvHashMap *m = opened<fvHashMap>(coll);
    if (m == nullptr) return;
    // The hash and the hash function count only together with compare. When compare is null both
    // are ignored and the pair is stored through the two-argument put.
    if (compare != nullptr) m->put(key, value, hash, compare, hashFunction);
    else m->put(key, value);
}

void stglueTreeLookup(unsigned collDbOc, unsigned collPageSlot, unsigned keyDbOc,
                      unsigned keyPageSlot, fvstPairCallback callback, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(reinterpret_cast<void *>(callback))) return;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    const fpiHandle<fvObj> key(fvstIdOf(keyDbOc, keyPageSlot));
    // The look-up is finished before the callback runs, and the handles of the map and the key
    // still exist while it does. A missing key and a map that could not be reached both leave the
    // callback uncalled.
    if (const fvTreeMap *m = reached<fvTreeMap>(coll)) toPairCallback(m->get(key), callback);
}

void stglueHashLookup(unsigned collDbOc, unsigned collPageSlot, unsigned keyDbOc,
                      unsigned keyPageSlot, fvstPairCallback callback, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(reinterpret_cast<void *>(callback))) return;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    const fpiHandle<fvObj> key(fvstIdOf(keyDbOc, keyPageSlot));
    if (const fvHashMap *m = reached<fvHashMap>(coll)) toPairCallback(m->get(key), callback);
}

// The Lookup2 entries put the dbOc word in the cell and return the
// pageSlot word; nothing found leaves the cell.
static unsigned lookup2(unsigned collDbOc, unsigned collPageSlot, unsigned hash, unsigned *cell,
                        fvstCompareFunction compare) {
    // The callers have made the context current already, so these signals reach the right session.
    // The cell is checked before the search because it is written only at the end.
    if (!checkNull(cell) || !checkNull(reinterpret_cast<void *>(compare))) return 0;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    const fvCollection *c = reached<fvCollection>(coll);
    if (c == nullptr) return 0;
    const fvId found = c->getWithCompare(hash, compare);
    // This test must stay ahead of the write to the cell, so that a caller's value survives a
    // failed search. The words go out the other way round from toCell: 2-3-4-5 puts 131075 in the
    // cell and returns 262149.
    if (found.isNull()) return 0;
    *cell = fvstDbOcOf(found);
    return fvstPageSlotOf(found);
}

unsigned stglueTreeLookup2(unsigned collDbOc, unsigned collPageSlot, unsigned *cell,
                           fvstCompareFunction compare, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    // The shared search takes a hash for both kinds of collection; the tree entry has none from
    // its caller and fills the place with 0.
    return lookup2(collDbOc, collPageSlot, 0, cell, compare);
}

unsigned stglueHashLookup2(unsigned collDbOc, unsigned collPageSlot, unsigned hash, unsigned *cell,
                           fvstCompareFunction compare, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return lookup2(collDbOc, collPageSlot, hash, cell, compare);
}

int stglueHashMapRemoveKey(unsigned collDbOc, unsigned collPageSlot, unsigned hash,
                           fvstCompareFunction compare, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(reinterpret_cast<void *>(compare))) return 0;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    fvHashMap *m = reached<fvHashMap>(coll);
    if (m == nullptr) return 0;
    const fpiHandle<fvObj> removed = m->unbind(hash, compare);
    // The handle from unbind serves only to tell whether an entry was removed: a null identifier
    // means that no key matched.
    return removed.id().isNull() ? 0 : 1;
}

/* ---- Sets searched with the caller's functions --------------------------------------------- */

int stglueTreeSetAdd(unsigned collDbOc, unsigned collPageSlot, unsigned elemDbOc,
                     unsigned elemPageSlot, fvstCompareFunction compare, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    const fpiHandle<fvObj> elem(fvstIdOf(elemDbOc, elemPageSlot));
    fvTreeSet *s = opened<fvTreeSet>(coll);
    return s != nullptr ? oneOrZero(s->add(elem, compare)) : 0;
}

int stglueHashAdd(unsigned collDbOc, unsigned collPageSlot, unsigned elemDbOc,
                  unsigned elemPageSlot, unsigned hash, fvstCompareFunction compare,
                  fvstCompareFunction hashFunction, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    fpiRef<fvObj> checked(fvstIdOf(elemDbOc, elemPageSlot));
    // The element is checked before the set is opened, so an identifier that is not valid signals
    // 16002 and the collection is left untouched.
    if (!checkOid(checked)) return 0;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    const fpiHandle<fvObj> elem(checked.id);
    // Without compare the element goes through the general add, which takes whatever is derived
    // from fvCollection, and the hash and hash function are not used. With compare the object must
    // be an fvHashSet, since only the add of that class is given the caller's functions.
    if (compare == nullptr) {
        fvCollection *c = opened<fvCollection>(coll);
        return c != nullptr ? oneOrZero(c->add(elem)) : 0;
    }
    fvHashSet *s = opened<fvHashSet>(coll);
    return s != nullptr ? oneOrZero(s->add(elem, hash, compare, hashFunction)) : 0;
}

int stglueTreeIncludes2(unsigned collDbOc, unsigned collPageSlot, fvstCompareFunction compare,
                        void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(reinterpret_cast<void *>(compare))) return 0;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    const fvTreeSet *s = reached<fvTreeSet>(coll);
    // No element is passed; the caller's compare function alone decides what matches, which is why
    // a null one is refused above.
    return s != nullptr ? oneOrZero(s->contains(compare)) : 0;
}

int stglueHashSetIncludes2(unsigned collDbOc, unsigned collPageSlot, unsigned hash,
                           fvstCompareFunction compare, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(reinterpret_cast<void *>(compare))) return 0;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    // Asked for as fvCollection, so this search is wider than stglueHashSetRemove below, which
    // refuses what is not an fvHashSet.
    const fvCollection *c = reached<fvCollection>(coll);
    return c != nullptr ? oneOrZero(c->containsWithCompare(hash, compare)) : 0;
}

int stglueTreeSetRemove(unsigned collDbOc, unsigned collPageSlot, fvstCompareFunction compare,
                        void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(reinterpret_cast<void *>(compare))) return 0;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    fvTreeSet *s = reached<fvTreeSet>(coll);
    return s != nullptr ? oneOrZero(s->remove(compare)) : 0;
}

int stglueHashSetRemove(unsigned collDbOc, unsigned collPageSlot, unsigned hash,
                        fvstCompareFunction compare, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(reinterpret_cast<void *>(compare))) return 0;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    fvHashSet *s = reached<fvHashSet>(coll);
    return s != nullptr ? oneOrZero(s->remove(hash, compare)) : 0;
}

/* ---- Settings, identity helpers and deletion ----------------------------------------------- */

void stglueMaxBucketsPerContainer(unsigned collDbOc, unsigned collPageSlot, unsigned n, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    setSetting(collDbOc, collPageSlot, &fvCollectionAdmin::maxBucketsPerContainer, n);
}

void stglueMaxNodesPerContainer(unsigned collDbOc, unsigned collPageSlot, unsigned n, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    setSetting(collDbOc, collPageSlot, &fvCollectionAdmin::maxNodesPerContainer, n);
}

void stglueMaxVArraysPerContainer(unsigned collDbOc, unsigned collPageSlot, unsigned n, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    setSetting(collDbOc, collPageSlot, &fvCollectionAdmin::maxVArraysPerContainer, n);
}

int stglueCompareFvId(unsigned aDbOc, unsigned aPageSlot, unsigned bDbOc, unsigned bPageSlot,
                      void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    // The comparison works on the two word pairs alone: no handle is made and neither object is
    // opened.
    return fvCompare::compareFvId(fvstIdOf(aDbOc, aPageSlot), fvstIdOf(bDbOc, bPageSlot));
}

int stglueHashFvId(unsigned aDbOc, unsigned aPageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    // A hash with its top bit set comes out negative, but no bits are lost: 4294967295 goes out as
    // -1 and, given back to an entry that takes its hash as unsigned, is 4294967295 again.
    return int(fvCompare::hashFvId(fvstIdOf(aDbOc, aPageSlot)));
}

int stglueFvDelete(unsigned objDbOc, unsigned objPageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    // The class of the object is not tested, so this entry is not limited to collections. The
    // answer of the kernel is passed on as it is, without oneOrZero.
    fpiHandle<fvObj> object(fvstIdOf(objDbOc, objPageSlot));
    return fvDeleteNoProp(object);
}

/* ---- Iterators ----------------------------------------------------------------------------- */

void *stglueIterator(unsigned collDbOc, unsigned collPageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    const fvCollection *c = reached<fvCollection>(coll);
    // The iterator passes to the caller, who must hand it to stglueTreeIteratorFinalize when done;
    // nothing else here deletes it. The same holds for the key and value iterators below.
    return c != nullptr ? c->iterator() : nullptr;
}

void *stglueKeyIterator(unsigned collDbOc, unsigned collPageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    const fvCollection *c = reached<fvCollection>(coll);
    return c != nullptr ? c->keyIterator() : nullptr;
}

void *stglueValueIterator(unsigned collDbOc, unsigned collPageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    fpiHandle<fvObj> coll(fvstIdOf(collDbOc, collPageSlot));
    const fvCollection *c = reached<fvCollection>(coll);
    return c != nullptr ? c->valueIterator() : nullptr;
}

// Only null is caught, with 16000. The cast cannot tell what the pointer really is, so callers
// must pass one that came from the three entries above and has not been finalized.
static fvCollectionIterator *iteratorOf(void *iter) {
    return checkNull(iter) ? static_cast<fvCollectionIterator *>(iter) : nullptr;
}

unsigned stglueTreeIteratorNext(void *iter, fvstWordCallback callback, void *ctx) {
    // The callback is checked before next is called, so a null one does not move the iterator past
    // an element that nobody would receive.
    if (!fvstEnterChecked(ctx) || !checkNull(reinterpret_cast<void *>(callback))) return 0;
    fvCollectionIterator *it = iteratorOf(iter);
    return it != nullptr ? toWordCallback(it->next(), callback) : 0;
}

unsigned stglueTreeIteratorNextX(void *iter, unsigned *cell, void *ctx) {
    // The cell is checked first for the same reason: the iterator must not advance when there is
    // nowhere to put the word.
    if (!fvstEnterChecked(ctx) || !checkNull(cell)) return 0;
    fvCollectionIterator *it = iteratorOf(iter);
    return it != nullptr ? toCell(it->next(), cell) : 0;
}

unsigned stglueTreeIteratorPrevious(void *iter, fvstWordCallback callback, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(reinterpret_cast<void *>(callback))) return 0;
    fvCollectionIterator *it = iteratorOf(iter);
    return it != nullptr ? toWordCallback(it->previous(), callback) : 0;
}

unsigned stglueTreeIteratorCurrent(void *iter, unsigned *cell, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(cell)) return 0;
    fvCollectionIterator *it = iteratorOf(iter);
    return it != nullptr ? toCell(it->current(), cell) : 0;
}

unsigned stglueTreeIteratorCurrentValue(void *iter, unsigned *cell, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(cell)) return 0;
    fvCollectionIterator *it = iteratorOf(iter);
    return it != nullptr ? toCell(it->currentValue(), cell) : 0;
}

unsigned stglueTreeIteratorAt(void *iter, int index, fvstWordCallback callback, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(reinterpret_cast<void *>(callback))) return 0;
    fvCollectionIterator *it = iteratorOf(iter);
    return it != nullptr ? toWordCallback(it->at(index), callback) : 0;
}

int stglueCollectionIteratorCurrentIndex(void *iter, void *ctx) {
    // Failure gives -1 here and below, because 0 could be taken for the index of a first element.
    if (!fvstEnterChecked(ctx)) return -1;
    const fvCollectionIterator *it = iteratorOf(iter);
    return it != nullptr ? it->currentIndex() : -1;
}

int stglueTreeIteratorHasNext(void *iter, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    const fvCollectionIterator *it = iteratorOf(iter);
    // A null context or iterator answers 0 just as an exhausted iterator does, so a loop driven by
    // this entry stops instead of running on.
    return it != nullptr ? oneOrZero(it->hasNext()) : 0;
}

int stglueTreeIteratorHasPrevious(void *iter) {
    // There is no context parameter, so the call, and the signal for a null iterator, happen in
    // whatever session the thread has at that moment.
    const fvCollectionIterator *it = iteratorOf(iter);
    return it != nullptr ? oneOrZero(it->hasPrevious()) : 0;
}

int stglueCollectionIteratorGoTo(void *iter, unsigned elemDbOc, unsigned elemPageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    fvCollectionIterator *it = iteratorOf(iter);
    const fpiHandle<fvObj> elem(fvstIdOf(elemDbOc, elemPageSlot));
    return it != nullptr ? oneOrZero(it->goTo(elem)) : 0;
}

// The second positioning form takes the element as its two words.
int stglueCollectionIteratorGoTo2(void *iter, unsigned a, unsigned b, void *ctx) {
    // The two words go on in the same order, a as the dbOc word and b as the pageSlot word.
    return stglueCollectionIteratorGoTo(iter, a, b, ctx);
}

void stglueCollectionIteratorMoveCurrentTo(void *iter, unsigned elemDbOc, unsigned elemPageSlot,
                                           void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    fvCollectionIterator *it = iteratorOf(iter);
    const fpiHandle<fvObj> elem(fvstIdOf(elemDbOc, elemPageSlot));
    if (it != nullptr) it->moveCurrentTo(elem);
}

void stglueTreeIteratorRemove(void *iter, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    if (fvCollectionIterator *it = iteratorOf(iter)) it->remove();
}

void stglueTreeIteratorSet(void *iter, unsigned elemDbOc, unsigned elemPageSlot, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    fvCollectionIterator *it = iteratorOf(iter);
    const fpiHandle<fvObj> elem(fvstIdOf(elemDbOc, elemPageSlot));
    if (it != nullptr) it->set(elem);
}

void stglueTreeIteratorFinalize(void *iter, void *ctx) {
    // A null iterator is accepted in silence, unlike in the other iterator entries, and before the
    // context is touched, so the thread's current session does not change.
    if (iter == nullptr) return;
    if (!fvstEnterChecked(ctx)) return;
    // After this the pointer must not be used again. When the context was null the entry has
    // returned already and the iterator still exists, so it can be finalized later with a proper
    // context.
    delete static_cast<fvCollectionIterator *>(iter);
}

}  // extern "C"

/* ---- The two entries with C++ linkage ------------------------------------------------------ */

int anErrorHandler(fvErrorLevel, fvError &, fpiHandle<fvObj> *, char *) { return 0; }

// Only the identifier is examined; the object is not opened and ref is left unchanged. The signal
// goes to the thread's current session, so a caller enters its context first, as stglueHashAdd
// does.
int checkOid(fpiRef<fvObj> &ref) {
    if (ref.id.isValid()) return 1;
    fvSignal(fvErrorLevelSystemError, oidError, nullptr);
    return 0;
}
