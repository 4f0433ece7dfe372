/*
 * fpi_db: databases from C++: fvDBObj and its creation, the database
 * handle fpiHandle<fvDBObj> and reference fpiRef<fvDBObj>, the replace
 * allocator of the creation macros (fpiReplaceDB), the database branch of
 * fvDelete (fpiDeleteDB) and the session's default database.
 *
 * A database handle is kind 3 with the database number in the
 * identifier's first field; it is valid when that number is not 0 and the
 * other three are 0.
 *
 * The session's default database (fpiSessionData::defaultDBHandle) is the
 * database last created, opened or found by exist in the session; plain
 * `new T` puts objects into it (fpi_new.h). Deleting it through fvDelete
 * clears it.
 *
 * Creation is two steps: `new(fd) fvDBObj(name, ...)` first runs
 * fvDBObj::operator new, which records the federation (and partition) in
 * the session, sets the new-database flag and returns the sentinel
 * fpiDummyDBPtr; then the constructor runs in the sentinel, takes what
 * operator new recorded and asks the object manager to create the
 * database. Assigning the sentinel to a database handle or reference gives
 * the session's default database, which the constructor has set to the
 * new one. The replace macro's allocator sets the replace flag instead, so
 * that an existing database of the name is deleted first (its objects'
 * destructors run). The constructor clears both flags on every path, and
 * refuses before the object manager is called (36/37 for a federation
 * handle that is not valid, 8 for more than 65535 initial pages, 46 for a
 * number outside 2 to 65534), so a refused creation makes nothing. The
 * two steps must not be interleaved with another creation in the same
 * session.
 *
 * Error paths as in fpi_fd.h: the error-context text
 * "fvHandle(fvDBObj)::...()", the handle checked before anything else (a
 * lock mode before the handle), refusals at level 2 with the handler's
 * result, object-manager failures raised and 0. exist never signals.
 */
#ifndef FV_API_FPI_DB_H
#define FV_API_FPI_DB_H

#include <stdint.h>

#include "api/fpi_fd.h"
#include "api/fpi_handle.h"
#include "api/fpi_obj.h"

/* Database numbers a caller may ask for (0 lets the object manager
 * choose). */
enum : unsigned { fpiFirstDBNumber = 2, fpiLastDBNumber = 65534 };

/* The name of every database's default container. */
extern const char fpiDefaultContName[];

/* A database: never stored; type 1004. Created by the two-step protocol
 * above. */
class fvDBObj : public fvObj {
public:
    static const uint32_t fpiTypeN = fpiTypeDBObj;

    /* Creates the database name (required) in the federation recorded by
     * operator new: its default container with initialPages (at most
     * 65535; 0: the object manager's default) and growth percent (0: the
     * default), its file on host and path (null: the partition's
     * directory), the first image's weight, and the number (0: the next
     * free one; otherwise 2 to 65534). */
    fvDBObj(const char *name, unsigned int initialPages = 0, unsigned int growth = 0,
            const char *host = nullptr, const char *path = nullptr, unsigned int weight = 1,
            unsigned short number = 0);
    ~fvDBObj() override;
    int fvValidate() override;

    /* Record the federation (the session's, or the one given) and the
     * partition (null: the boot partition) for the constructor and return
     * the sentinel. */
    static void *operator new(size_t size);
    static void *operator new(size_t size, const fpiHandle<fvFDObj> &federation);
    static void *operator new(size_t size, const fpiRef<fvFDObj> &federation);
    static void *operator new(size_t size, const fpiHandle<fvFDObj> &federation,
                              const fpiHandle<fvAPObj> &partition);
    static void *operator new(size_t size, const fpiRef<fvFDObj> &federation,
                              const fpiHandle<fvAPObj> &partition);
    static void *operator new(size_t size, const fpiHandle<fvFDObj> &federation,
                              const fpiRef<fvAPObj> &partition);
    static void *operator new(size_t size, const fpiRef<fvFDObj> &federation,
                              const fpiRef<fvAPObj> &partition);
    static void *operator new(size_t, void *place) { return place; }
    /* The sentinel is never freed. */
    static void operator delete(void *) {}
    static void operator delete(void *, const fpiHandle<fvFDObj> &) {}
    static void operator delete(void *, const fpiRef<fvFDObj> &) {}
    static void operator delete(void *, const fpiHandle<fvFDObj> &, const fpiHandle<fvAPObj> &) {}
    static void operator delete(void *, const fpiRef<fvFDObj> &, const fpiHandle<fvAPObj> &) {}
    static void operator delete(void *, const fpiHandle<fvFDObj> &, const fpiRef<fvAPObj> &) {}
    static void operator delete(void *, const fpiRef<fvFDObj> &, const fpiRef<fvAPObj> &) {}
    static void operator delete(void *, void *) {}
};

/* What every fvDBObj::operator new returns (see above). */
extern fvDBObj *const fpiDummyDBPtr;

/* The database reference: the four numbers without kind. Its members run
 * on a temporary handle of the numbers. */
template <> class fpiRef<fvDBObj> {
public:
    fvId id;

    fpiRef() : id() {}
    fpiRef(const fvId &i) : id(i) {}
    /* The sentinel: the session's default database; null: zero; any other
     * pointer: 45 and zero. */
    fpiRef(const fvDBObj *pointer);
    fpiRef &operator=(const fvHandleBase &handle) {
        id = handle;
        return *this;
    }
    /* As the constructor, but another pointer leaves the reference as it
     * was. */
    fpiRef &operator=(const fvDBObj *pointer);
    operator const fvId &() const { return id; }

    int numContObjs() const;
    unsigned char isReadOnly() const;
    int setReadOnly(unsigned char flag) const;
    unsigned int typeN() const { return fpiTypeDBObj; }
    /* The handle form (fpi_convert.cpp), on a handle of the reference. */
    int convertObjects() const;

    /* The image, tie-breaker and quorum members of the handle, each on a
     * temporary handle of the reference (api/fpi_dbimage.cpp); deleting an
     * image needs the handle. */
    int isReplicated() const;
    int hasImageIn(const fpiHandle<fvAPObj> &partition) const;
    int numImages() const;
    int isAvailable() const;
    int isImageAvailable(const fpiHandle<fvAPObj> &partition) const;
    int replicate(const fpiHandle<fvAPObj> &partition, const char *host, const char *path,
                  unsigned int weight) const;
    int partitionsContainingImage(fpiItr<fvAPObj> &iterator) const;
    unsigned int getImageWeight(const fpiHandle<fvAPObj> &partition) const;
    int setImageWeight(const fpiHandle<fvAPObj> &partition, unsigned int weight) const;
    const char *getImageHostName(const fpiHandle<fvAPObj> &partition) const;
    const char *getImagePathName(const fpiHandle<fvAPObj> &partition) const;
    const char *getImageFileName(const fpiHandle<fvAPObj> &partition) const;
    fpiHandle<fvAPObj> getTieBreaker() const;
    int setTieBreaker(const fpiHandle<fvAPObj> &partition) const;
    fpiHandle<fvAPObj> &containingPartition(fpiHandle<fvAPObj> &partition) const;
    fpiHandle<fvAPObj> containingPartition() const;
    fpiRef<fvAPObj> &containingPartition(fpiRef<fvAPObj> &partition) const;
    int setAllowNonQuorumRead(unsigned char allow) const;
    int getAllowNonQuorumRead() const;
    /* Asks the object manager with the reference's number directly. */
    int isNonQuorumRead() const;
    int negotiateQuorum(fvMode mode) const;
};

/* The session's buffers of the image name members: each call overwrites
 * the buffer of its kind. */
enum : size_t { fpiImageHostSize = 256, fpiImagePathSize = 1024, fpiImageFileSize = 1024 };

/* Which containers of a database a containers iterator walks: all, those
 * whose file is the database's own, or those a partition controls. */
enum fvContainsFilter : uint16_t { fvcAllContObjs = 3, fvcDBContObjs = 4, fvcAPContObjs = 5 };

template <> class fpiHandle<fvDBObj> : public fpiNumberedHandle<fpiKindDB> {
public:
    fpiHandle() {}
    fpiHandle(const fpiHandle &source) : fpiNumberedHandle<fpiKindDB>(source) {}
    fpiHandle(const fpiRef<fvDBObj> &ref);
    /* The sentinel: the session's default database; null: the null handle;
     * any other pointer: 45 and the null handle. */
    fpiHandle(const fvDBObj *pointer);
    fpiHandle &operator=(const fpiHandle &source);
    fpiHandle &operator=(const fpiRef<fvDBObj> &ref);
    /* As the constructor, but another pointer leaves the handle as it
     * was. */
    fpiHandle &operator=(const fvDBObj *pointer);

    /* Kind 3, number not 0, the other numbers 0. */
    bool isValidDB() const;

    /* The database's name, or null (the name string emptied). */
    const char *name() const;
    /* 1 when the federation holds a database of the name (and, with a mode
     * other than fvcNoOpen, it opened); the handle then names it and
     * becomes the session's default database. A null or empty name or a
     * federation handle of number 0: 0. Signals nothing. */
    int exist(const fpiHandle<fvFDObj> &federation, const char *name, fvMode mode = fvcNoOpen);
    /* Finds the database by name and opens it in mode (fvcNoOpen: only
     * finds it); the handle names it and it becomes the session's default
     * database. 1; 908 for a mode above 9; 38 for a federation handle that
     * is not valid; otherwise 0 after the object manager's error. */
    int open(const fpiHandle<fvFDObj> &federation, const char *name, fvMode mode = fvcRead);
    /* Opens the database of the handle; 1, 39, or 0 (nothing raised). */
    int open(fvMode mode);
    int update();
    fvMode openMode() const;
    /* Closes the database in the transaction; 1, 39, or 0 after 40. */
    int close() const;
    /* The host, directory and full name of the database's file, each in a
     * name string of the ring; null when it cannot be read. */
    const char *hostName() const;
    const char *pathName() const;
    const char *fileName() const;
    /* Locks the database for the transaction: read (0) or update (1). The
     * mode is checked before the handle (909, then 39). */
    int lock(fvLockMode mode) const;
    int unlock() const;
    /* The federation of the database (null handle after 39 or a failure). */
    fpiHandle<fvFDObj> &containedIn(fpiHandle<fvFDObj> &federation) const;
    fpiHandle<fvFDObj> containedIn() const;
    fpiRef<fvFDObj> &containedIn(fpiRef<fvFDObj> &federation) const;
    /* The database's default container, opened in mode; with fvcNoOpen
     * its identifier only. A null container handle after 39 or a
     * failure. */
    fpiHandle<fvContObj> &getDefaultContObj(fpiHandle<fvContObj> &container,
                                            fvMode mode = fvcNoOpen) const;
    fpiHandle<fvContObj> getDefaultContObj(fvMode mode = fvcNoOpen) const;
    fpiRef<fvContObj> &getDefaultContObj(fpiRef<fvContObj> &container,
                                         fvMode mode = fvcNoOpen) const;
    /* Containers of the database. */
    int numContObjs() const;
    /* The read-only flag (0 when it cannot be read) and its setter (1, or
     * 0 after the object manager's error). */
    unsigned char isReadOnly() const;
    int setReadOnly(unsigned char flag) const;
    /* 1 when the database exists. Signals nothing. */
    int isValid() const;
    unsigned int typeN() const { return fpiTypeDBObj; }
    /* Moves the database's only image to the partition (39, or 303 for a
     * partition handle that is not valid); 1 or 0. */
    int changePartition(const fpiHandle<fvAPObj> &partition) const;
    /* Points the catalog at the database's file moved to host:path (both
     * required; newName must be empty: a database keeps its name), through
     * the administration back end, which prints the old and new names on
     * log when given. 39 for a handle that is not valid; a read-only
     * database fails with no message of its own. 1 or 0. */
    int change(const char *newName, const char *host, const char *path, FILE *log = nullptr) const;
    /* Tidies the database's file through a scratch file on scratchHost in
     * scratchDirectory (empty: beside the file), logging to log (standard
     * output when null). 1; 39; 0 for a read-only database (nothing
     * signalled of its own) or after a failure. */
    int tidy(FILE *log = nullptr, const char *scratchHost = nullptr,
             const char *scratchDirectory = nullptr) const;
    /* ---- Images, tie-breaker and quorum (api/fpi_dbimage.cpp) ----
     * A database of a partitioned federation may have an image in several
     * partitions, each with a weight, and a tie-breaker partition that
     * votes without a file. None of these members checks the handle: its
     * number goes to the object manager, which reports an unknown
     * database. The questions never raise: an object-manager failure
     * answers 0, null or a null partition handle after its error. The
     * changes raise the pending error (fvThrowException) and answer 0 when
     * the object manager refuses, which then has changed nothing. */
    /* 1 when the database has more than one image. */
    int isReplicated() const;
    int hasImageIn(const fpiHandle<fvAPObj> &partition) const;
    /* The number of images; 0 after the object manager's error. */
    int numImages() const;
    /* Whether the database, or its image in the partition, can be used now
     * (a database the session has not opened counts as available). */
    int isAvailable() const;
    int isImageAvailable(const fpiHandle<fvAPObj> &partition) const;
    /* Adds an image of the database in the partition with the weight, its
     * file on host at path (a directory or the file; without either,
     * beside the partition's system database). 1, 0 after a failure (2212
     * the tie-breaker's partition, 2194 a weight of 0, 2190 an image there
     * already), or any other status of the object manager as it came. */
    int replicate(const fpiHandle<fvAPObj> &partition, const char *host, const char *path,
                  unsigned int weight) const;
    /* Deletes the image in the partition with its file. The last image is
     * refused (2193) unless deleteDBIfLast: then the database goes as
     * fvDelete deletes it (its objects' destructors run, the session's
     * handles to them are cleared, this handle's number and the session's
     * default database, when it is this one, become 0). 1, or 0 after a
     * failure. */
    int deleteImage(const fpiHandle<fvAPObj> &partition, unsigned char deleteDBIfLast);
    /* Iterator kind 23: the partitions that hold an image of the
     * database, in the catalog's order. 1. */
    int partitionsContainingImage(fpiItr<fvAPObj> &iterator) const;
    /* The weight of the image in the partition; 0 when it cannot be read. */
    unsigned int getImageWeight(const fpiHandle<fvAPObj> &partition) const;
    /* 1, 0 after a failure (2194 a weight of 0, 2200 no image there), or
     * any other status of the object manager as it came. */
    int setImageWeight(const fpiHandle<fvAPObj> &partition, unsigned int weight) const;
    /* The host, directory and full name of the image's file in the
     * session's buffers (fpiImage*Size); null when it cannot be read, or,
     * after 307, when it does not fit (nothing is written past a buffer). */
    const char *getImageHostName(const fpiHandle<fvAPObj> &partition) const;
    const char *getImagePathName(const fpiHandle<fvAPObj> &partition) const;
    const char *getImageFileName(const fpiHandle<fvAPObj> &partition) const;
    /* The tie-breaker's partition; a null partition handle when there is
     * none or it cannot be read. */
    fpiHandle<fvAPObj> getTieBreaker() const;
    /* A null partition handle (kind 0 with both pointers null, or any kind
     * with all four numbers 0) removes the tie-breaker; any other handle
     * names the partition that becomes it. 1, or 0 after a failure. */
    int setTieBreaker(const fpiHandle<fvAPObj> &partition) const;
    /* The partition of the database's only image (null after a failure,
     * 2196 for a database of several images). */
    fpiHandle<fvAPObj> &containingPartition(fpiHandle<fvAPObj> &partition) const;
    fpiHandle<fvAPObj> containingPartition() const;
    fpiRef<fvAPObj> &containingPartition(fpiRef<fvAPObj> &partition) const;
    /* Allows (nonzero) or forbids (0) the session to read the database
     * without a quorum; asks nothing of the object manager when the
     * switch is already so. 1, or 0 after a failure (4390, 4391). */
    int setAllowNonQuorumRead(unsigned char allow) const;
    int getAllowNonQuorumRead() const;
    /* 1 while the session reads the database without a quorum. */
    int isNonQuorumRead() const;
    /* Opens the database in mode and has a new view of its images
     * negotiated when it has more than one voter: 1, or 0 after the
     * object manager's error. */
    int negotiateQuorum(fvMode mode) const;

    /* Iterator kind 6: the container objects of the database that the
     * filter selects, opened in mode. 1, or the refusal's result: 39 not a
     * valid database handle, 908 mode above 9, 116 the walk could not
     * start (raised when the handler answers 0). */
    int contains(fpiItr<fvContObj> &iterator, fvMode mode = fvcRead,
                 fvContainsFilter filter = fvcAllContObjs) const;
    /* Brings every object of the database to the latest shape of its class
     * (fpi_convert.cpp): 1 when all converted; 0 otherwise, silently when
     * the database is not open for update. */
    int convertObjects() const;
};

/* The allocator of the replace macro: with the type of fvDBObj it records
 * the federation and the replace flag and returns the sentinel; any other
 * type signals 51 and gets the transient fallback. */
void *fpiReplaceDB(unsigned int size, unsigned int typeN, const fvHandleBase &federation);

/* The handle-stack steps of the replace macro: the constructor leaves the
 * new database in the entry that begin pushed (null when the stack is
 * full); end pops it into result (without an entry, the session's default
 * database). */
fomHandle *fpiReplaceBegin();
void fpiReplaceEnd(fomHandle *entry, fvHandleBase &result);

template <class T, class... Args>
T *fpiRunReplace(fvHandleBase &result, const fvHandleBase &federation, Args &&...args) {
    fomHandle *entry = fpiReplaceBegin();
    T *object = nullptr;
    try {
        void *memory = fpiReplaceDB(unsigned(sizeof(T)), T::fpiTypeN, federation);
        if (memory != nullptr) object = ::new (memory) T(static_cast<Args &&>(args)...);
    } catch (...) {
        fpiReplaceEnd(entry, result);
        throw;
    }
    fpiReplaceEnd(entry, result);
    return object;
}

/* fvReplace(fvDBObj, result, federation, name, ...): creates the database
 * as `new(federation) fvDBObj(name, ...)` does, deleting an existing
 * database of the name first; result (a database handle) names the new
 * database, or is null when none was made. */
#define fvReplace(T, result, federation, ...) \
    fpiRunReplace<T>((result), (federation), ##__VA_ARGS__)

/* The database branch of fvDelete: deletes the database, running its
 * objects' destructors and clearing the session's handles to them; zeroes
 * the handle's number and, for the session's default database, the
 * default-database handle's. 1; 39 for an invalid handle; 0 after 41. */
int fpiDeleteDB(fpiHandle<fvDBObj> &handle);

#endif
