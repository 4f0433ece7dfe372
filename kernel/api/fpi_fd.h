/*
 * fpi_fd: the federated database from C++: fvFDObj, the federation handle
 * fpiHandle<fvFDObj> and reference fpiRef<fvFDObj>, and the federation
 * branch of fvDelete (fpiDeleteFD).
 *
 * A federation handle is kind 2 with the federation number in the
 * identifier's first field; it is valid when that number is not 0 and the
 * other three are 0. Opening a federation by its boot file makes it the
 * session's federation (fpiSessionData::fdHandle, used by the database
 * creation without a federation argument and by the sentinel conversions)
 * and database 1 the session's garbage-collection database.
 *
 * fvFDObj is never stored: the sentinel fpiDummyFDPtr (a block the size of
 * an fvObj, in the library) stands for the session's federation wherever a
 * pointer is converted to a handle or reference; any other non-null
 * pointer is refused (30).
 *
 * Each member stores its error-context text ("fvHandle(fvFDObj)::...()"),
 * checks the handle and then the mode, and only then calls the object
 * manager, so a refusal changes nothing. Refusals signal at level 2 and
 * return the handler's result; failures of the object manager (already
 * signalled) raise pending errors and return 0. exist and isValid never
 * signal: their probes run under the null error handler and drop what the
 * object manager recorded.
 *
 * All state is the calling thread's current session; nothing is locked.
 * Names are returned in the C interface's ring of twelve name strings.
 */
#ifndef FV_API_FPI_FD_H
#define FV_API_FPI_FD_H

#include <stdint.h>
#include <stdio.h>

#include "api/fpi_handle.h"
#include "api/fpi_obj.h"

/* The external identifier of a prepared transaction (a type, then its
 * text), as the journal keeps it. */
typedef struct fvExternalTransId fvExternalTransId;

/* What recovery is to do with a prepared transaction of a dead process. */
enum fv2PCTransState : int { fvcTransInDoubt = 0, fvcTransCommit = 1, fvcTransAbort = 2 };

/* Asked, while a federation is opened with recovery, for the state of each
 * prepared transaction found in the local journals. */
typedef fv2PCTransState (*fv2PCCallback)(fvExternalTransId *externalId);

class fvConvertInObject;
class fvConvertInOutObject;
/* An application's conversion function of a class (fpi_convert.h): the old
 * data of an object and its new data. */
typedef void (*fvConversionFunction)(const fvConvertInObject &oldData,
                                     fvConvertInOutObject &newData);

/* The federated database: never stored; type 1003. */
class fvFDObj : public fvObj {
public:
    static const uint32_t fpiTypeN = fpiTypeFDObj;
    int fvValidate() override;
    ~fvFDObj() override;
};

/* Stands for the session's federation (see above). */
extern fvFDObj *const fpiDummyFDPtr;

/* The federation reference: the four numbers without kind. */
template <> class fpiRef<fvFDObj> {
public:
    fvId id;

    fpiRef() : id() {}
    fpiRef(const fvId &i) : id(i) {}
    /* The sentinel: the session federation's numbers; null: zero; any other
     * pointer: 30 and zero. */
    fpiRef(const fvFDObj *pointer);
    fpiRef &operator=(const fvHandleBase &handle) {
        id = handle;
        return *this;
    }
    /* As the constructor, but another pointer leaves the reference as it
     * was. */
    fpiRef &operator=(const fvFDObj *pointer);
    operator const fvId &() const { return id; }
    unsigned int typeN() const { return fpiTypeFDObj; }

    /* The handle forms (fpi_convert.cpp), on a handle of the reference. */
    int setConversion(const char *className, fvConversionFunction function) const;
    int convertObjects(unsigned char purge = 0) const;
    int upgradeObjects(unsigned char purge = 0) const;
};

/* The form in which the catalog dump prints file names. */
enum fvFileNameFormat : unsigned {
    fvcNativeFileName = 0,  /* the path under which this machine sees the file */
    fvcHostPathFileName = 1 /* host::path */
};

template <> class fpiHandle<fvFDObj> : public fpiNumberedHandle<fpiKindFD> {
public:
    fpiHandle() {}
    fpiHandle(const fpiHandle &source) : fpiNumberedHandle<fpiKindFD>(source) {}
    fpiHandle(const fpiRef<fvFDObj> &ref);
    /* The sentinel: the session's federation; null: the null handle; any
     * other pointer: 30 and the null handle. */
    fpiHandle(const fvFDObj *pointer);
    fpiHandle &operator=(const fpiHandle &source);
    fpiHandle &operator=(const fpiRef<fvFDObj> &ref);
    /* As the constructor, but another pointer leaves the handle as it
     * was. */
    fpiHandle &operator=(const fvFDObj *pointer);

    /* Kind 2, number not 0, the other numbers 0. */
    bool isValidFD() const;

    /* The federation's name, or null (the name string emptied). */
    const char *name() const;
    /* 1 when the boot file names a federation whose file exists; with a
     * mode other than fvcNoOpen it is then also opened (the answer is the
     * open's). A null or empty name: 0. Signals nothing. */
    int exist(const char *bootFile, fvMode mode = fvcNoOpen);
    /* Opens the federation of the boot file in the session's transaction
     * (booting the session on first use). With recover set, the dead
     * transactions of this host are rolled back first, callback (may be
     * null) deciding prepared ones, and a transaction is begun. 1; 908 for
     * a mode above 9; 24 when the federation file cannot be opened;
     * otherwise 0 after the object manager's error. */
    int open(const char *bootFile, fvMode mode = fvcRead, unsigned char recover = 0,
             fv2PCCallback callback = nullptr);
    /* fvcRead, fvcUpdate, or fvcNoOpen when not open in the transaction. */
    fvMode openMode() const;
    /* Turns the session's open handles into identifier handles, empties
     * the creation stack and closes the federation (the object manager
     * keeps it until the transaction ends). 1, 23, or 0. */
    int close();
    /* Locks the federation in read (0) or update (1) mode for the
     * transaction. The handle is checked first (23), then the mode (909). */
    int lock(fvLockMode mode) const;
    int unlock() const;
    /* The lock-server host of the session's open federation, in a name
     * string; null (the string emptied) after 23 when the handle names
     * another federation. */
    const char *lockServerName() const;
    /* Prints the files of the federation to stream (standard output when
     * null), with their labels when labels is set. 1, 23, or 0. */
    int dumpCatalog(FILE *stream = nullptr, fvFileNameFormat format = fvcNativeFileName,
                    unsigned char labels = 1) const;
    /* The form above on second (standard output when null), with labels;
     * the first stream is not used. */
    int dumpCatalog(FILE *first, fvFileNameFormat format, FILE *second) const;
    /* Changes the federation's boot file (bootPath), lock-server host and
     * number (0 keeps it), each when given, logging to log (may be null);
     * the boot files are rewritten by the commit. 1, 23, or 0. */
    int change(const char *bootPath, const char *lockServer, unsigned int newNumber,
               FILE *log) const;
    /* Tidies every file of the federation (each partition's system
     * database, each database that is neither read-only nor replicated,
     * the federation's own file) through scratch files on scratchHost in
     * scratchDirectory (empty: beside each file), logging to log (standard
     * output when null). 1, 23, or 0. */
    int tidy(FILE *log = nullptr, const char *scratchHost = nullptr,
             const char *scratchDirectory = nullptr) const;
    /* The federation number. */
    unsigned int number() const;
    /* The page size of the session's open federation (0 when none). */
    uint16_t pageSize() const;
    /* Opens the federation for update; 1, 23, or 0. */
    int update() const;
    /* 1 when the handle names the session's open federation. Signals
     * nothing. */
    int isValid() const;
    unsigned int typeN() const { return fpiTypeFDObj; }
    /* The session's boot partition into partition (null when the
     * federation has none, or after 23 for an invalid handle). */
    fpiHandle<fvAPObj> &bootAP(fpiHandle<fvAPObj> &partition) const;
    fpiHandle<fvAPObj> bootAP() const;

    /* Iterator kind 4: the databases of the federation, opened in mode;
     * each element a database handle. 1, or the refusal's result: 23 not
     * a valid federation handle, 908 mode above 9, 114 the walk could not
     * start (raised when the handler answers 0). */
    int contains(fpiItr<fvDBObj> &iterator, fvMode mode = fvcRead) const;
    /* Iterator kind 17: the partitions of the federation; each element a
     * partition handle. As above, 325 when the walk could not start. */
    int contains(fpiItr<fvAPObj> &iterator, fvMode mode = fvcRead) const;

    /* Object conversion (fpi_convert.cpp). Registers the conversion
     * function of the named class: 1, 0 after 920 in post-upgrade mode or
     * after the object manager's error. */
    int setConversion(const char *className, fvConversionFunction function) const;
    /* Brings every object of the federation to the latest shape of its
     * class; with purge 1 the old class versions no schema uses are then
     * purged. 1 when all converted (and purged); 0 otherwise, silently when
     * the federation is not open for update. */
    int convertObjects(unsigned char purge = 0) const;
    /* convertObjects in upgrade or post-upgrade mode, then post-upgrade
     * mode; 0 in normal mode. */
    int upgradeObjects(unsigned char purge = 0) const;
};

/* The federation branch of fvDelete: deletes the federation (its
 * databases, their files, the boot file) in the transaction; zeroes the
 * handle's number and, for the session's federation, the session's
 * federation and garbage-collection database handles. 1; 23 for an
 * invalid handle; 0 after 26. */
int fpiDeleteFD(fpiHandle<fvFDObj> &handle);

#endif
