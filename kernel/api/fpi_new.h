/*
 * fpi_new: persistent creation and deletion.
 *
 * The operator new forms of the persistent classes, the allocators of the
 * creation macros and fvDelete / fvDeleteNoProp. The object manager
 * creates and deletes (fomNewObj, fomNewKObj, fomNewCObj, fomNewBOC,
 * fomDeleteObj); this module picks the clustering hint, checks it, passes
 * the container parameters on, and supplies the transient fallback when no
 * persistent object can be made.
 *
 * The clustering hint is any handle (object, identifier, database; a
 * federation or partition handle is refused), an identifier (through a
 * temporary handle) or an object pointer. A database hint goes to the
 * object manager as the identifier #db-0-0-0, which places the object in
 * the database's default container (2).
 *
 * Unplaced creation (operator new with no hint) uses the session's
 * default-database handle; a default-container handle takes its place
 * while a default database is set. Without a default database the object
 * is transient (heap memory with its vptr and header word cleared) and 146
 * is signalled; garbage-collection classes (8000 to 9000) then go to the
 * session's garbage-collection database instead.
 *
 * A created object is returned open: its open reference belongs to the
 * caller (a handle made from the pointer takes it over). In the creation
 * macros the open handle is the current entry of the session's handle
 * stack and is handed to the macro's result handle.
 *
 * Failure: a refused hint signals its record and gives null (the handle
 * forms) or the transient fallback (no hint, the pointer forms and the
 * macros); an object-manager failure raises the pending error
 * (fvThrowException) and gives null. Nothing is half made: the object
 * manager either creates the object or leaves nothing behind.
 *
 * Deleting runs the object's virtual destructor in place before the
 * object manager deletes it; when the delete then fails, the remembered
 * virtual table is written back, so the object is usable again.
 */
#ifndef FV_API_FPI_NEW_H
#define FV_API_FPI_NEW_H

#include <stddef.h>
#include <stdint.h>

#include <new>
#include <utility>

#include "api/fpi_handle.h"
#include "api/fpi_init.h"
#include "api/fpi_obj.h"
#include "api/fpi_objops.h"

/* Type numbers of the garbage-collection classes (inclusive). */
enum : uint32_t { fpiGCTypeFirst = 8000, fpiGCTypeLast = 9000 };
/* Most initial pages of a new container. */
enum : unsigned { fpiMaxContainerPages = 65535 };

/* ---- Creation ------------------------------------------------------------------------ */

/* A new object of the type near the hint: its memory (the constructor
 * runs there), open for update; null when the hint was refused or the
 * object manager failed. A null hint: the transient fallback and 146,
 * or, when the hint is the session's default-database handle itself, the
 * garbage-collection database for types 8000 to 9000. The default-database
 * handle as hint gives way to the default-container handle when that is
 * set. */
void *fpiNewObj(unsigned int typeN, unsigned int size, const fvHandleBase &hint);
/* Near a persistent object; a transient object or null gives the
 * transient fallback without a message (5 when even that fails). */
void *fpiNewObj(unsigned int typeN, unsigned int size, const fvObj *hint);
/* A new container (of a container class) with its container object near
 * the hint; name (empty: none), hash setting, initial pages (at most
 * 65535, else 8), percent growth (0: the class's defaults). No fallback
 * for a null hint handle: it is refused by the hint check. */
void *fpiNewContObj(unsigned int typeN, unsigned int size, const char *name, unsigned int hash,
                    unsigned int pages, unsigned int growth, const fvHandleBase &hint);
void *fpiNewContObj(unsigned int typeN, unsigned int size, const char *name, unsigned int hash,
                    unsigned int pages, unsigned int growth, const fvObj *hint);

/* The shared check of the hint and the object manager's call: 1 with out
 * the open handle of the new object, linked; otherwise out stays null and
 * the result is the refusal's handler result or 0. */
int fpiNewObjAux(unsigned int typeN, fpiHandle<fvObj> &out, const fvHandleBase &hint);
int fpiNewContObjAux(unsigned int typeN, fpiHandle<fvObj> &out, const fvHandleBase &hint,
                     const char *name, unsigned int hash, unsigned int pages, unsigned int growth);

/* The keyed object of the type in the scope's hashed container (a
 * database's default container, or the container of an object): 1 with
 * out open and linked; else out null and the refusal's result or 0. A string key
 * (type 6) is copied into the session's key buffer and zero-padded to the
 * key size; a string longer than the key size, or a key size the buffer
 * cannot hold, is refused (71) before anything is copied. */
int fpiNewKeyObj(unsigned int typeN, fpiHandle<fvObj> &out, const fvHandleBase &scope,
                 const fvKey &key);

/* The container object of the existing container number in the hint's
 * database: its memory, out open and linked; null on failure. */
void *fpiNewContObjObj(unsigned int typeN, fpiHandle<fvObj> &out, unsigned int container,
                       const fvHandleBase &hint);

class d_Database;

/* The allocator of ODMG-style creation (`new(database) T`). A null
 * database: as a null hint (146 and the transient fallback). Otherwise,
 * when the session has no default database, the database named by the
 * environment variable "FV_DB_NAME" (read as it is; unset or empty:
 * "default_odmg_db") is opened for update in the session's federation, or
 * created there with image weight 1 when missing, and becomes the default
 * database; the object is then created as plain `new T` creates it. The
 * database object itself is not consulted. */
void *fpiODMGDatabaseNew(unsigned int size, unsigned int typeN, const d_Database *database);

/* ---- The allocators of the creation macros --------------------------------------------- */

/* Each leaves the new object's open handle in the current entry of the
 * session's handle stack (null when none was made) and returns the memory
 * for the constructor: the new object, or the transient fallback. */
void *fpiNewContObjForMacro(unsigned int size, unsigned int typeN, const fvHandleBase &hint,
                            const char *name, unsigned int hash, unsigned int pages,
                            unsigned int growth);
void *fpiNewKeyForMacro(unsigned int size, unsigned int typeN, const fvHandleBase &scope,
                        const fvKey &key);
/* count new containers of the type in the hint's database at once: the
 * number of the first (the others follow it), or 0. */
unsigned int fpiNewContSForMacro(unsigned int typeN, unsigned int count, const fvHandleBase &hint,
                                 unsigned int hash, unsigned int pages, unsigned int growth);

/* The handle-stack protocol of the macros: push advances top by one
 * (cleared) entry and returns it, or null when the stack is full or
 * missing; pop steps top back and hands the entry's handle (open or null)
 * to result, which is closed first and linked when it receives an open
 * object. Without an entry, result takes over the object itself (null or
 * transient: a null handle). */
fpiHanStackEntry *fpiHanStackPush();
void fpiHanStackPop(fpiHanStackEntry *entry, fpiHandle<fvObj> &result, const fvObj *object);

/* Runs one creation macro: pushes an entry, calls the allocator with the
 * class's size, constructs T in the memory it returns, pops the entry into
 * result (also when the allocator raises or the constructor throws). The
 * object's address, or null when no memory at all could be had. */
template <class T, class Allocate, class... Args>
T *fpiRunCreationMacro(fpiHandle<fvObj> &result, Allocate allocate, Args &&...args) {
    fpiHanStackEntry *entry = fpiHanStackPush();
    void *memory = nullptr;
    T *object = nullptr;
    try {
        memory = allocate(static_cast<unsigned int>(sizeof(T)));
        if (memory != nullptr) object = ::new (memory) T(std::forward<Args>(args)...);
    } catch (...) {
        /* A transient fallback whose constructor threw is nobody's. */
        if (memory != nullptr && !fpiIsStorePers(memory)) fpiFree(memory);
        fpiHanStackPop(entry, result, nullptr);
        throw;
    }
    fpiHanStackPop(entry, result, object);
    return object;
}

/* The creation macros. Each constructs an object of class T with the
 * trailing constructor arguments, leaves its handle in result (null for a
 * transient fallback) and yields its address.
 *   fvNewCont(T, result, hint, name, hash, pages, growth, ...): a new
 *     container of container class T (150 and the fallback otherwise);
 *   fvNewKey(T, result, scope, key, ...): a keyed object;
 *   fvNewConts(T, hint, count, hash, pages, growth): count containers at
 *     once, yielding the number of the first, or 0. */
#define fvNewCont(T, result, hint, name, hash, pages, growth, ...) \
    fpiRunCreationMacro<T>((result), \
                           [&](unsigned int fpiSize_) { \
                               return fpiNewContObjForMacro(fpiSize_, T::fpiTypeN, (hint), (name), \
                                                            (hash), (pages), (growth)); \
                           }, \
                           ##__VA_ARGS__)
#define fvNewKey(T, result, scope, key, ...) \
    fpiRunCreationMacro<T>((result), \
                           [&](unsigned int fpiSize_) { \
                               return fpiNewKeyForMacro(fpiSize_, T::fpiTypeN, (scope), (key)); \
                           }, \
                           ##__VA_ARGS__)
#define fvNewConts(T, hint, count, hash, pages, growth) \
    fpiNewContSForMacro(T::fpiTypeN, (count), (hint), (hash), (pages), (growth))

/* ---- The operator new forms of persistent classes ---------------------------------------- */

/* What the operator new forms of a persistent class of type typeN call
 * (fvObj's, fvContObj's and the generated classes'): with no hint the
 * session's default-database handle, else the handle, a temporary handle
 * of the identifier, or the object pointer; the container forms with the
 * container's name, hash setting, initial pages and growth. Never null:
 * where the creation function gives null (a refused hint or a failure,
 * signalled and, where due, raised already) the result is the transient
 * fallback, and std::bad_alloc when not even that can be had. */
void *fpiOperatorNew(unsigned int typeN, size_t size);
void *fpiOperatorNew(unsigned int typeN, size_t size, const fvHandleBase &hint);
void *fpiOperatorNew(unsigned int typeN, size_t size, const fvId &hint);
void *fpiOperatorNew(unsigned int typeN, size_t size, const fvObj *hint);
/* The ODMG form: the object goes into the session's default database, which
 * is found or created first when there is none (fpiODMGDatabaseNew). */
void *fpiOperatorNew(unsigned int typeN, size_t size, const d_Database *database);
void *fpiOperatorNewCont(unsigned int typeN, size_t size, const char *name, unsigned int hash,
                         unsigned int pages, unsigned int growth);
void *fpiOperatorNewCont(unsigned int typeN, size_t size, const char *name, unsigned int hash,
                         unsigned int pages, unsigned int growth, const fvHandleBase &hint);
void *fpiOperatorNewCont(unsigned int typeN, size_t size, const char *name, unsigned int hash,
                         unsigned int pages, unsigned int growth, const fvId &hint);
void *fpiOperatorNewCont(unsigned int typeN, size_t size, const char *name, unsigned int hash,
                         unsigned int pages, unsigned int growth, const fvObj *hint);

/* The operator new and delete members of a persistent class of type
 * TYPE, as its generated unit declares them: no hint, a handle, an
 * identifier, an object, a handle with a text (not used), and in place;
 * delete through fvObj's. */
#define fpiPersistentNewForms(TYPE) \
    static void *operator new(size_t fpiSize_) { return fpiOperatorNew(TYPE, fpiSize_); } \
    static void *operator new(size_t fpiSize_, const fvHandleBase &fpiHint_) { \
        return fpiOperatorNew(TYPE, fpiSize_, fpiHint_); \
    } \
    static void *operator new(size_t fpiSize_, const fvId &fpiHint_) { \
        return fpiOperatorNew(TYPE, fpiSize_, fpiHint_); \
    } \
    static void *operator new(size_t fpiSize_, const fvObj *fpiHint_) { \
        return fpiOperatorNew(TYPE, fpiSize_, fpiHint_); \
    } \
    static void *operator new(size_t fpiSize_, const d_Database *fpiDatabase_) { \
        return fpiOperatorNew(TYPE, fpiSize_, fpiDatabase_); \
    } \
    static void *operator new(size_t fpiSize_, const fvHandleBase &fpiHint_, const char *) { \
        return fpiOperatorNew(TYPE, fpiSize_, fpiHint_); \
    } \
    static void *operator new(size_t, void *fpiPlace_) { return fpiPlace_; } \
    static void operator delete(void *fpiAddress_) { fvObj::operator delete(fpiAddress_); } \
    static void operator delete(void *, void *) {}

/* The four further forms of a container class: the container's name (empty:
 * none), hash setting, initial pages and growth percent, then no hint (the
 * session's default-database handle, without the default-container rule),
 * a handle, an identifier or an object. */
#define fpiContainerNewForms(TYPE) \
    static void *operator new(size_t fpiSize_, const char *fpiName_, unsigned int fpiHash_, \
                              unsigned int fpiPages_, unsigned int fpiGrowth_) { \
        return fpiOperatorNewCont(TYPE, fpiSize_, fpiName_, fpiHash_, fpiPages_, fpiGrowth_); \
    } \
    static void *operator new(size_t fpiSize_, const char *fpiName_, unsigned int fpiHash_, \
                              unsigned int fpiPages_, unsigned int fpiGrowth_, \
                              const fvHandleBase &fpiHint_) { \
        return fpiOperatorNewCont(TYPE, fpiSize_, fpiName_, fpiHash_, fpiPages_, fpiGrowth_, \
                                  fpiHint_); \
    } \
    static void *operator new(size_t fpiSize_, const char *fpiName_, unsigned int fpiHash_, \
                              unsigned int fpiPages_, unsigned int fpiGrowth_, \
                              const fvId &fpiHint_) { \
        return fpiOperatorNewCont(TYPE, fpiSize_, fpiName_, fpiHash_, fpiPages_, fpiGrowth_, \
                                  fpiHint_); \
    } \
    static void *operator new(size_t fpiSize_, const char *fpiName_, unsigned int fpiHash_, \
                              unsigned int fpiPages_, unsigned int fpiGrowth_, \
                              const fvObj *fpiHint_) { \
        return fpiOperatorNewCont(TYPE, fpiSize_, fpiName_, fpiHash_, fpiPages_, fpiGrowth_, \
                                  fpiHint_); \
    }

/* ---- Deletion ----------------------------------------------------------------------------- */

/* Deletes the handle's object (with the objects its propagating
 * associations reach): 1, or the refusal's result, or 0. A null handle is
 * warning 56 and 0. A federation or database handle deletes the
 * federation or database (fpiDeleteFD, fpiDeleteDB; 23 and 39 when not
 * valid); partition handles are refused (303). On success the session's
 * handles to the object are cleared; on failure the object is unchanged
 * and its virtual table restored. */
int fvDelete(fpiHandle<fvObj> &handle);
int fvDelete(fpiHandle<fvFDObj> &handle);
int fvDelete(fpiHandle<fvDBObj> &handle);
int fvDelete(fpiHandle<fvAPObj> &handle);
/* The same without propagation: 66 for federation, database and partition
 * handles, warning 61 for a null handle. */
int fvDeleteNoProp(fpiHandle<fvObj> &handle);
int fvDeleteNoProp(fvHandleBase &numberedHandle);
/* The object manager's step of the two: 1, 0, or the refusal (57, 62) of
 * an unusable handle. */
int fpiDeleteAux(fpiHandle<fvObj> &handle);
int fpiDeleteNoPropAux(fpiHandle<fvObj> &handle);

#endif
