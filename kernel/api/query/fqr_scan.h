/*
 * fqr_scan: predicate scans and their index use.
 *
 * A predicate iterator keeps an ordinary inner iterator that produces
 * candidates and a parsed predicate that filters them; the caller's
 * iterator is always one match behind the inner one: after a start the
 * state holds the first match (also in the caller's handle), and each
 * next() hands the held match out and looks for the following one. An
 * unknown result counts as not satisfied.
 *
 * Kinds: 14 a class scan of a container or database (scan with a
 * predicate), 13 the targets of a to-many association, 15 those of an
 * inline to-many member. Kind 13's start returns 0 when the predicate
 * cannot be evaluated on a target; kind 15 skips such targets.
 *
 * Index use: when the session's use-index flag is set (fvUseIndex), the
 * comparisons of the predicate's top-level conjunction that an index can
 * serve (member path against a constant) become a lookup key, and the
 * inner iterator is an index scan; the whole predicate is still evaluated
 * on every candidate, so the key only has to select a superset. A pattern
 * match contributes the range of its literal prefix, and only where that
 * range holds every text the pattern matches.
 */
#ifndef FV_API_QUERY_FQR_SCAN_H
#define FV_API_QUERY_FQR_SCAN_H

#include <stdint.h>

#include "api/fpi_assoc.h"
#include "api/fpi_itr.h"
#include "api/fpi_lookup.h"
#include "api/query/fqr_query.h"


/* The inner iterator of a predicate state: its own handle holds the
 * candidate. */
struct fqrInnerItr {
    explicit fqrInnerItr(uint32_t typeNumber) : itr(item, typeNumber) {}
    fpiHandle<fvObj> item;
    fvIteratorObjOrContObj itr;
};

class fvItrQueryState : public fvItrStateBase {
public:
    fvItrQueryState() : inner(nullptr), query(nullptr) {}
    ~fvItrQueryState() override;
    /* Closes the inner iterator's objects and frees the predicate:
     * fvCloseItr (the iterator's end()). */
    void release() override;
    /* Frees the predicate (tree, key values, key, query). */
    void deletePredicate();
    /* Makes the inner iterator for the type (kept when it exists). */
    bool makeInner(uint32_t typeNumber);
    /* Steps the inner iterator to the next candidate the predicate holds
     * for; false at the end. With stopAtUnknown, also false at the first
     * candidate the predicate cannot be evaluated on (unknown then set). */
    bool advance(bool stopAtUnknown, bool *unknown);
    /* The common step of the three kinds: hands out the held match and
     * looks for the next one. */
    bool handOut(fvHandleBase *handle);

    fqrInnerItr *inner; /* owned */
    fqrQuery *query;    /* owned; null when the set-up failed or after a close */
};

/* Kind 14. */
class fvItrScanPredState : public fvItrQueryState {
public:
    fvItrScanPredState() : mode(fvcNoOpen) {}
    /* Also opens the handed-out object in the requested mode, or closes it
     * for mode 0. */
    bool next(fvHandleBase *handle) override;
    fvMode mode;
};

/* Kind 13. */
class fvItrAssocPredState : public fvItrQueryState {
public:
    bool next(fvHandleBase *handle) override { return handOut(handle); }
};

/* Kind 15. */
class fvItrIAssocPredState : public fvItrQueryState {
public:
    bool next(fvHandleBase *handle) override { return handOut(handle); }
};

/* Closes the objects the iterator holds and frees its predicate; a closed
 * predicate iterator delivers nothing more. The handle's close result. */
int fvCloseItr(fvIterator &iterator);

/* ---- Lookup keys from predicates ----------------------------------------------------------- */

/* Builds the key from the tree; 1 when it has a field and the scope has
 * an index it can use. */
int isIndex(fqrValue *root, const fvHandleBase &scope, unsigned typeNumber, fvLookupKey *key);
/* Frees the value each field of the key points to and deletes the fields
 * (the key itself is the caller's). */
void fvqrDeleteKeyValues(fvLookupKey *key);
/* The literal prefix of a pattern that every match begins with, into
 * prefix (room for strlen(pattern) + 1); false when there is none that
 * bounds the matches (an empty prefix, an alternative outside brackets). */
bool nonMagic(const char *pattern, char *prefix);
/* The character after c in the collation order, 0 when none. */
char fv_successor(char c);
/* Adds the range [prefix, successor) of a pattern's literal prefix to the
 * key: 0, 1 or 2 fields counted. Only where collation orders strings by
 * their bytes (C and POSIX); elsewhere nothing. */
void buildREEQKey(unsigned typeNumber, const char *path, const char *pattern, fvLookupKey *key,
                  int &count);

#endif
