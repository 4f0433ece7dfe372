/*
 * Public error records, levels, handlers and the exception family.
 *
 * Every module reports an error by signalling an fvError record with a level
 * to the current session's error handler. The default handler prints it; an
 * application may install its own handlers per session, or enable exceptions
 * (fvException::_enabled), in which case errors and system errors are kept
 * as pending records and fvThrowException raises them.
 */
#ifndef FV_ERROR_H
#define FV_ERROR_H

#include <stdint.h>

#ifdef __cplusplus
#include <exception>
extern "C" {
#endif

/* One record per error: its number and its default text, a printf format. */
typedef struct fvError {
    uint32_t number;
    const char *text;
} fvError;

typedef enum fvErrorLevel {
    fvErrorLevelMessage = 0,
    fvErrorLevelWarning = 1,
    fvErrorLevelError = 2,
    fvErrorLevelSystemError = 3,
    fvErrorLevelFatal = 4
} fvErrorLevel;

/* An error handler gets the level, the record, the object concerned (or
 * null) and the formatted text; its result is handed back to the code that
 * signalled. A message handler prints one finished text. */
typedef int (*fvErrorHandler)(fvErrorLevel level, const fvError *record, const void *handle,
                              const char *text);
typedef void (*fvMsgHandler)(const char *text);
/* Writes a line naming the object into a buffer of fvObjContextSize. */
typedef void (*fvObjContextFunc)(const void *handle, char *buffer);
typedef uint8_t (*fvTwoMachineHandler)(void);

enum { fvObjContextSize = 256 };

/* One pending error kept while exceptions are enabled. */
typedef struct fehPendingError {
    uint32_t number;
    char text[1024];
    int level;
    const char *operation;
} fehPendingError;

int fvDefErrorHandler(fvErrorLevel level, const fvError *record, const void *handle,
                      const char *text);
void fvDefMsgHandler(const char *text);
void fvDefObjContextFunc(const void *handle, char *buffer);
uint8_t fvDefTwoMachineHandler(void);
int fvNullErrorHandler(fvErrorLevel level, const fvError *record, const void *handle,
                       const char *text);
void fvNullMsgHandler(const char *text);

/* Makes path the error file of the current session's default message
 * handler; 1 on success, otherwise the handler's result for error 2. */
int fvSetErrorFile(const char *path);

#ifdef __cplusplus
}

struct fehSessionData;

class fvException : public std::exception {
public:
    /* When set, errors and system errors are kept instead of printed. */
    static uint8_t _enabled;

    fvException(fehPendingError *records, unsigned count, unsigned index)
        : _records(records), _count(count), _index(index) {}
    virtual ~fvException() noexcept;
    /* The text of the pending record this exception stands for; valid until
     * the session signals errors again. */
    virtual const char *what() const noexcept;

    unsigned count() const { return _count; }
    unsigned index() const { return _index; }
    uint32_t number() const { return _records[_index].number; }
    int level() const { return _records[_index].level; }

private:
    fehPendingError *_records;
    unsigned _count;
    unsigned _index;
};

#define FV_EXCEPTION_CLASS(name, base) \
    class name : public base { \
    public: \
        name(fehPendingError *records, unsigned count, unsigned index) \
            : base(records, count, index) {} \
        virtual ~name() noexcept; \
        virtual const char *what() const noexcept; \
    }

FV_EXCEPTION_CLASS(fvOutOfException, fvException);
FV_EXCEPTION_CLASS(fvOutOfMememoryException, fvOutOfException);
FV_EXCEPTION_CLASS(fvCacheFullException, fvOutOfException);
FV_EXCEPTION_CLASS(fvOutOfContainerIDsException, fvOutOfException);
FV_EXCEPTION_CLASS(fvOutOfDbIDsException, fvOutOfException);
FV_EXCEPTION_CLASS(fvOutOfContainerPagesException, fvOutOfException);
FV_EXCEPTION_CLASS(fvOutOfDiskSpaceException, fvOutOfException);
FV_EXCEPTION_CLASS(fvFileOverflowException, fvOutOfException);
FV_EXCEPTION_CLASS(fvCommitFailedException, fvException);
FV_EXCEPTION_CLASS(fvObjectNameNotUniqueException, fvException);
FV_EXCEPTION_CLASS(fvNotFoundException, fvException);
FV_EXCEPTION_CLASS(fvContainerNotFoundException, fvNotFoundException);
FV_EXCEPTION_CLASS(fvDatabaseNotFoundException, fvNotFoundException);
FV_EXCEPTION_CLASS(fvAttemptToAccessOfflinePartitionException, fvException);
FV_EXCEPTION_CLASS(fvLockConflictException, fvException);
FV_EXCEPTION_CLASS(fvDeadlockException, fvLockConflictException);
FV_EXCEPTION_CLASS(fvCannotUpgradeLockException, fvLockConflictException);
FV_EXCEPTION_CLASS(fvNetworkException, fvException);

#undef FV_EXCEPTION_CLASS

/* Raises the pending records of the block as one exception; does nothing
 * when exceptions are off or nothing is pending. */
void fvThrowException(fehSessionData *block);

#endif /* __cplusplus */

#endif
