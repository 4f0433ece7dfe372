/*
 * fpi_lookup: lookup keys, the explicit index update of an object and the
 * walk over the key descriptions of a scope.
 *
 * A lookup key describes a search through an index: the class whose
 * objects are wanted and lookup fields, each naming a member (by a key
 * field, as an index's key fields do), a value and a relational operator.
 * The index-scan form of fvIteratorObjOrContObj::scan (fpi_itr.h) hands it
 * to the index manager, which chooses the index of the scope whose leading
 * key fields the key matches best and positions its scan; the iterator is
 * then stepped like any other (kinds 20 container, 21 database, 22
 * federated database).
 *
 * Ownership: a lookup field copies its key field but not its value, which
 * must stay valid while the key is used; a lookup key stores the addresses
 * of the fields it is given and frees only its own array, so whoever made
 * the fields deletes them, and only together with the key.
 *
 * Values are in memory form: a number is the address of a variable of the
 * member's type, a string the address of its characters.
 */
#ifndef FV_API_FPI_LOOKUP_H
#define FV_API_FPI_LOOKUP_H

#include <stdint.h>

#include "api/fpi_handle.h"
#include "api/fpi_index.h"
#include "api/fpi_itr.h"
#include "objects/fom_index.h"

/* The relational operators of a lookup field: the member compared with the
 * value. */
enum fvRelatOp {
    fvLessThan = 1,
    fvLessThanEqual = 2,
    fvEqual = 3,
    fvGreaterThan = 4,
    fvGreaterThanEqual = 5
};

/* What happened to an object, for fvUpdateIndexes: its entries are removed,
 * added, or re-keyed. */
enum fvIndexOp { fvIndexObjDeleted = 2, fvIndexObjNew = 3, fvIndexObjChanged = 4 };

/* One lookup field: a member, a value and an operator. */
class fvLookupFieldBase {
public:
    /* The key field is copied; the value is not. */
    fvLookupFieldBase(const fvKeyField &field, const void *value, fvRelatOp op);
    /* The key field of the member path of the class, with the key form of
     * a default string key (28 bytes: 24 of text). */
    fvLookupFieldBase(unsigned int typeN, const char *path, const void *value, fvRelatOp op);
    virtual ~fvLookupFieldBase();
    fvLookupFieldBase(const fvLookupFieldBase &) = delete;
    fvLookupFieldBase &operator=(const fvLookupFieldBase &) = delete;

    virtual fvRelatOp getRelatOp() const { return op_; }
    virtual unsigned int getID() const { return field_.getID(); }
    virtual unsigned int getType() const { return field_.getType(); }
    virtual unsigned int getLength() const { return field_.getLength(); }
    virtual const void *getValue() const { return value_; }
    /* The key field's nullify, then no value; the operator stays. */
    virtual void nullify();
    /* 1 when the name is the key field's member path. */
    virtual int isNamed(const char *name) const;

    const fvKeyField &keyField() const { return field_; }

private:
    fvKeyField field_;
    const void *value_;
    fvRelatOp op_;
};

/* The five operators, each a lookup field of its own class. */
#define fpiLookupFieldClass(Name, Op)                                                          \
    class Name : public fvLookupFieldBase {                                                    \
    public:                                                                                    \
        Name(const fvKeyField &field, const void *value)                                       \
            : fvLookupFieldBase(field, value, Op) {}                                           \
        Name(unsigned int typeN, const char *path, const void *value)                          \
            : fvLookupFieldBase(typeN, path, value, Op) {}                                     \
    };
fpiLookupFieldClass(fvLessThanLookupField, fvLessThan)
fpiLookupFieldClass(fvLessThanEqualLookupField, fvLessThanEqual)
fpiLookupFieldClass(fvEqualLookupField, fvEqual)
fpiLookupFieldClass(fvGreaterThanLookupField, fvGreaterThan)
fpiLookupFieldClass(fvGreaterThanEqualLookupField, fvGreaterThanEqual)
#undef fpiLookupFieldClass

/* A search: the class of the wanted objects and up to `capacity` lookup
 * fields, in the order they were added. */
class fvLookupKey {
public:
    fvLookupKey(unsigned int typeN, unsigned int capacity);
    /* Frees the array only: the fields are the caller's. */
    ~fvLookupKey();
    fvLookupKey(const fvLookupKey &) = delete;
    fvLookupKey &operator=(const fvLookupKey &) = delete;

    /* Stores the field's address: 1; a full key refuses it with 184 and
     * stays as it was (the handler's result; 0 raises the pending error). */
    int addField(const fvLookupFieldBase &field);
    /* 1 when the scope (a container or an object in it, a database, the
     * federated database) has an index this key can use. */
    int anyIndex(const fpiHandle<fvObj> &scope) const;

    unsigned int getTypeN() const { return typeN_; }
    unsigned int nField() const { return count_; }
    unsigned int capacity() const { return capacity_; }
    const fvLookupFieldBase *field(unsigned int position) const {
        return position < count_ ? fields_[position] : nullptr;
    }

private:
    uint32_t typeN_;
    uint32_t count_;
    uint32_t capacity_;
    const fvLookupFieldBase **fields_;
};

/* Applies the operation to every index of the object's container when the
 * session's index mode is 3 (explicit); in the other modes the index
 * manager does nothing. 1 on success, else 0. */
int fvUpdateIndexes(fpiHandle<fvObj> &object, fvIndexOp operation);

/* The state of a walk over the key descriptions of a scope (kind 3): the
 * index manager keeps the walk; record.status mirrors its status. */
class fvItrKeyDescState : public fvItrOMState {
public:
    fvItrKeyDescState() : descs() {}
    bool next(fvHandleBase *handle) override;

    fomIndexItr descs;
};

/* Starts a walk over the key descriptions of the scope's indexes whose
 * class the given class is a kind of (iterator kind 3), each opened in
 * mode: 907 for a scope that is not valid, 908 for a mode above 9, 334 for
 * a partition; 113 when the walk cannot start (the pending error raised).
 * 1 when started (next() then delivers the descriptions). */
int fpiInitScanKeyDescItr(fpiItr<fvKeyDesc> &iterator, const fvHandleBase &scope,
                          unsigned int typeN, fvMode mode);
/* The next key description into the iterator's handle: 1, or 0 at the end
 * (the handle null). */
int fpiNextKeyDesc(fpiItr<fvKeyDesc> &iterator);

/* ---- The index manager's side (for the index scan, fpi_itr.cpp) ------------------------ */

/* Whether a scope handle is valid: an open object, an identifier of an
 * existing object, or a federated database, database or partition with a
 * number. */
bool fpiScopeIsValid(const fvHandleBase &scope);

/* The index of the scope (a handle of any kind) that the index manager
 * finds best for the key, into *index, with its description's class: 1
 * found; 0 when there is none (nothing signalled) or after the index
 * manager's failure (signalled, pending). */
int fpiBestIndexForKey(const fvHandleBase &scope, const fvLookupKey &key, fsmOID *index,
                       uint32_t *indexClass);
/* Starts the index manager's scan of the index with the key into the
 * object manager's walk record: the index manager's result (2000 an object
 * delivered into item, 2001 none, 0 after a signalled failure). */
int fpiIterIndexScope(const fvHandleBase &scope, const fvLookupKey &key, fvMode mode,
                      fomItHandle *record, fomHandle *item,
                      int (*test)(const void *, int, uint32_t, uint32_t), uint32_t classFilter,
                      const fsmOID &index);

#endif
