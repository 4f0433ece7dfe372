/*
 * fpi_ap: autonomous partitions from C++: fvAPObj and its creation, the
 * partition handle fpiHandle<fvAPObj> and reference fpiRef<fvAPObj>, the
 * partition branch of fvDelete (fpiDeleteAP), the process-wide offline
 * mode and the purge of partitions.
 *
 * A partition handle is kind 4 with the partition id in the identifier's
 * first field; it is valid when that id is not 0 and the other three are
 * 0. It holds no open state: opening and closing a partition are the
 * object manager's (objects/fom_lfd.h).
 *
 * Creation is two steps, as for databases: `new(fd) fvAPObj(name, ...)`
 * first runs fvAPObj::operator new, which records the federation in the
 * session, sets the pending-creation flag and returns the placeholder
 * fpiDummyAPPtr; the constructor then runs in the placeholder and asks the
 * object manager to create the partition (fomNewLFD; empty locations take
 * its defaults). Assigning the placeholder to a partition handle or
 * reference gives the session's current partition, which creation, open
 * and exist set; any other non-null fvAPObj address is refused (306).
 *
 * The string getters copy into per-session buffers (name 255 bytes, hosts
 * 256, paths 1024), each overwritten by the next call of the same getter
 * in the session. A value that does not fit is refused (307) and the
 * getter answers null with its buffer emptied: nothing is written past a
 * buffer.
 *
 * Error paths as in fpi_fd.h: the error-context text
 * "fvHandle(fvAPObj)::...()", the handle checked first (303), refusals at
 * level 2 with the handler's result, object-manager failures raised and 0.
 * exist and isValid never signal.
 */
#ifndef FV_API_FPI_AP_H
#define FV_API_FPI_AP_H

#include <stddef.h>
#include <stdint.h>

#include "api/fpi_db.h"
#include "api/fpi_fd.h"
#include "api/fpi_handle.h"
#include "api/fpi_itr.h"
#include "api/fpi_obj.h"

template <class T> class fpiItr;
class fvContObj;

/* The per-session buffers of the string getters. */
enum : size_t { fpiAPNameSize = 255, fpiAPHostSize = 256, fpiAPPathSize = 1024 };

/* Copies value into a getter's result buffer of size bytes and returns
 * it; a value that does not fit is refused (307, naming the getter what)
 * and answers null with the buffer emptied. */
const char *fpiCopyResult(char *buffer, size_t size, const char *value, const char *what);

/* A partition: never stored; type 1009. */
class fvAPObj : public fvObj {
public:
    static const uint32_t fpiTypeN = fpiTypeAPObj;

    /* Creates the partition systemName (required) in the federation
     * recorded by operator new, with its lock server on lockServerHost
     * (required; empty: the system database's host) and the system
     * database, boot file and journal directory at the locations given
     * (null or empty: the object manager's defaults). */
    fvAPObj(const char *systemName, const char *lockServerHost, const char *sysDBFileHost = nullptr,
            const char *sysDBFilePath = nullptr, const char *bootFileHost = nullptr,
            const char *bootFilePath = nullptr, const char *jnlDirHost = nullptr,
            const char *jnlDirPath = nullptr);
    ~fvAPObj() override;
    int fvValidate() override;

    /* Record the federation (the session's, or the one given) for the
     * constructor and return the placeholder. */
    static void *operator new(size_t size);
    static void *operator new(size_t size, const fpiHandle<fvFDObj> &federation);
    static void *operator new(size_t size, const fpiRef<fvFDObj> &federation);
    static void *operator new(size_t, void *place) { return place; }
    /* The placeholder is never freed. */
    static void operator delete(void *) {}
    static void operator delete(void *, const fpiHandle<fvFDObj> &) {}
    static void operator delete(void *, const fpiRef<fvFDObj> &) {}
    static void operator delete(void *, void *) {}
};

/* What every fvAPObj::operator new returns (see above). */
extern fvAPObj *const fpiDummyAPPtr;

/* The partition reference: the partition id in the first field. */
template <> class fpiRef<fvAPObj> {
public:
    fvId id;

    fpiRef() : id() {}
    fpiRef(const fvId &i) : id(i) {}
    /* The placeholder: the session's current partition; null: zero; any
     * other pointer: 306 (raised when the handler answers 0). */
    fpiRef(const fvAPObj *pointer);
    fpiRef &operator=(const fvHandleBase &handle) {
        id = handle;
        return *this;
    }
    fpiRef &operator=(const fvAPObj *pointer);
    operator const fvId &() const { return id; }
    unsigned int typeN() const { return fpiTypeAPObj; }
};

template <> class fpiHandle<fvAPObj> : public fpiNumberedHandle<fpiKindAP> {
public:
    fpiHandle() {}
    fpiHandle(const fpiHandle &source) : fpiNumberedHandle<fpiKindAP>(source) {}
    fpiHandle(const fpiRef<fvAPObj> &ref);
    /* As the reference's pointer constructor. */
    fpiHandle(const fvAPObj *pointer);
    fpiHandle &operator=(const fpiHandle &source);
    fpiHandle &operator=(const fpiRef<fvAPObj> &ref);
    fpiHandle &operator=(const fvAPObj *pointer);

    /* The handle of partition n. */
    void set_APID(unsigned short n) { setNumber(n); }
    /* Kind 4, id not 0, the other numbers 0. */
    bool isValidAP() const;
    unsigned int typeN() const { return fpiTypeAPObj; }

    /* True when the federation has a partition of that name (null or
     * empty: false, the handle untouched); with a mode it is opened too.
     * Never signals. */
    int exist(const fpiHandle<fvFDObj> &federation, const char *systemName,
              fvMode mode = fvcNoOpen);
    /* Finds the partition by name and opens it in mode (fvcNoOpen: only
     * finds it); 1, or 0 after a refusal or failure. */
    int open(const fpiHandle<fvFDObj> &federation, const char *systemName, fvMode mode = fvcRead);
    /* Opens the partition in mode (fvcNoOpen: nothing); 1 or 0. */
    int open(fvMode mode = fvcRead) const;
    /* fvcRead or fvcUpdate while the transaction has it open, else
     * fvcNoOpen (also after 303). */
    fvMode openMode() const;
    int update() const { return 1; }
    int close() const;

    /* Partition information in the getters' buffers; null on failure. */
    const char *name() const;
    const char *sysDBFileHost() const;
    const char *sysDBFilePath() const;
    const char *lockServerHost() const;
    const char *bootFileHost() const;
    const char *bootFilePath() const;
    const char *jnlDirHost() const;
    const char *jnlDirPath() const;

    fpiHandle<fvFDObj> &containedIn(fpiHandle<fvFDObj> &federation) const;
    fpiHandle<fvFDObj> containedIn() const;
    fpiRef<fvFDObj> &containedIn(fpiRef<fvFDObj> &federation) const;

    /* Every container the partition controls goes back to its database. */
    int returnAll() const;
    /* The partition exists (errors suppressed). */
    int isValid() const;
    /* New locations (null: unchanged) and lock-server host; the partition's
     * boot file is rewritten. */
    int change(const char *lockServerHost, const char *sysDBFileHost = nullptr,
               const char *sysDBFilePath = nullptr, const char *bootFileHost = nullptr,
               const char *bootFilePath = nullptr, const char *jnlDirHost = nullptr,
               const char *jnlDirPath = nullptr) const;
    int markOffline() const;
    int markOnline() const;
    int isOffline() const;
    int isAvailable() const;

    /* Iterator kind 18: the databases that have their image in the
     * partition (its system database left out), opened in mode. 1, or the
     * refusal's result (303, 908, 328). */
    int imagesContainedIn(fpiItr<fvDBObj> &iterator, fvMode mode = fvcRead) const;
    /* Iterator kind 19: the containers the partition controls, opened in
     * mode. 1, or the refusal's result (303, 908, 331). */
    int containersControlledBy(fpiItr<fvContObj> &iterator, fvMode mode = fvcRead) const;
};

/* The object handle an iterator of databases or partitions walks with: a
 * base of its own so that it exists before the iteration frame is given
 * it. */
struct fpiDBItrWalk {
    fpiHandle<fvObj> walked;
};

/* An iterator whose elements are databases or partitions: its handle is a
 * handle of that kind. The iteration frame steps an object handle (the
 * walk), whose number each start and step hands over: the handle is the
 * current database or partition, or a null handle of the kind at the
 * end. */
template <class H, uint8_t Kind, uint32_t TypeN>
class fpiNumberedItr : private fpiDBItrWalk, public H, public fvIterator {
public:
    fpiNumberedItr() : fpiDBItrWalk(), H(), fvIterator(walked, TypeN) {}
    ~fpiNumberedItr() = default;
    fpiNumberedItr(const fpiNumberedItr &) = delete;
    fpiNumberedItr &operator=(const fpiNumberedItr &) = delete;
    /* The next element: true while there is one. */
    bool next() {
        const bool more = fvIterator::next();
        takeWalked();
        return more;
    }
    int end() {
        const int r = fvIterator::end();
        takeWalked();
        return r;
    }
    /* The walk's number becomes the handle's, or 0. */
    void takeWalked() { this->setNumber(walked.kind() == Kind ? walked.h.oid.db : 0); }
};

/* The databases of a federation (kind 4) or of a partition (kind 18). */
template <> class fpiItr<fvDBObj>
    : public fpiNumberedItr<fpiHandle<fvDBObj>, fpiKindDB, fpiTypeDBObj> {};

/* The partitions of a federation (kind 17) or those that hold an image of
 * a database (kind 23, api/fpi_dbimage.h). */
template <> class fpiItr<fvAPObj>
    : public fpiNumberedItr<fpiHandle<fvAPObj>, fpiKindAP, fpiTypeAPObj> {};

/* Deletes the partition of the handle (fvDelete of a partition handle):
 * its containers go back, its images and tie-breakers go, its catalog
 * objects go and its files go when the transaction commits. The handle
 * and, when it names the same partition, the session's current partition
 * become null. 1, or 0 after a refusal or failure. */
int fpiDeleteAP(fpiHandle<fvAPObj> &handle);

/* Whether opening a partition marked offline is refused. */
enum fvOfflineMode : int { fvcIgnoreOffline = 0, fvcHonorOffline = 1 };
/* Process-wide; any other value is refused (914). 1 or the refusal's
 * result. */
int fvSetOfflineMode(fvOfflineMode mode);
fvOfflineMode fvGetOfflineMode();

/* Removes the named partitions from the federation (each once, however
 * often named); a name that names no partition purges nothing and gives
 * 0. 1, or 0 after a failure. */
int fvPurgeAps(char **names, int count);

#endif
