// The operating-system layer: the allocator, threads and thread variables,
// the process-wide mutex ring, the session's operating-system block and
// the clock and sleep seam.
#include "platform/fos.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/feh.h"

/* ---- Process-level records ----------------------------------------------- */

static const ferError fosErrorMallocFailed = {401, "malloc failed.", 1};
// All records here are fatal. The bootstrap handler exits on them, but a registered handler may
// return, as fehErrorReportHandler does without a session. Code after a FER_REPORT must therefore
// cope with the failure itself, by returning null or leaving early. Pthread failures pass the
// error number as the code, allocation failures pass 0.
static const ferError fosErrorReallocFailed = {402, "realloc failed.", 1};
static const ferError fosErrorCallocFailed = {403, "calloc failed.", 1};
static const ferError fosErrorPthreadKeyCreateFailed = {411, "pthread_keycreate failed.", 1};
static const ferError fosErrorPthreadSetSpecificFailed = {413, "shr_setspecific failed.", 1};
static const ferError fosErrorPthreadMutexInitFailed = {414, "pthread_mutex_init failed.", 1};
static const ferError fosErrorPthreadMutexDestroyFailed = {415, "pthread_mutex_destroy failed.", 1};
static const ferError fosErrorPthreadMutexLockFailed = {416, "pthread_mutex_lock failed.", 1};
static const ferError fosErrorPthreadMutexUnlockFailed = {417, "pthread_mutex_unlock failed.", 1};
static const ferError fosErrorPthreadCancelFailed = {418, "pthread_cancel failed.", 1};

/* ---- Process state ----------------------------------------------------------- */

fosSessionDataGetFunc fosSessionDataGetFPtr = nullptr;

/* Sentinel of the mutex ring: only its links are used. */
static fosMutex fosMutexRingHead = {PTHREAD_MUTEX_INITIALIZER, &fosMutexRingHead,
                                    &fosMutexRingHead};
// Guards the links of the whole ring. It must be constructed before any other kernel mutex, since
// fosMutexConstruct and fosMutexDestruct lock it.
fosMutex fosMutexRingMutex;

// Null when no accessor has been set or when the accessor finds no block. Each wrapper below turns
// that into a null result, so they can be called without a session.
static fosSessionData *sessionData() {
    return static_cast<fosSessionData *>(fosSessionDataGetFPtr ? fosSessionDataGetFPtr() : nullptr);
}

static void fosMallocProcessInit() {}
static void fosMallocProcessTerm() {}

static void fosThreadProcessInit() {
    // An empty ring is the sentinel linked to itself. This comes first because constructing the
    // ring mutex already inserts into the ring.
    fosMutexRingHead.prev = fosMutexRingHead.next = &fosMutexRingHead;
    fosMutexConstruct(&fosMutexRingMutex);
}

static void fosThreadProcessTerm() { fosMutexDestruct(&fosMutexRingMutex); }

void fosProcessInit(fosSessionDataGetFunc sessionDataGet, fosProcessTermFunc *processTerm,
                    size_t *dataSize, fosSessionFunc *sessionInit, fosSessionFunc *sessionTerm) {
    fosSessionDataGetFPtr = sessionDataGet;
    fosMallocProcessInit();
    fosThreadProcessInit();
    *processTerm = fosProcessTerm;
    *dataSize = sizeof(fosSessionData);
    *sessionInit = nullptr;
    *sessionTerm = nullptr;
}

// Undoes the two parts of process start in reverse order.
void fosProcessTerm() {
    fosThreadProcessTerm();
    fosMallocProcessTerm();
}

/* ---- Memory ------------------------------------------------------------------ */

void *fosMalloc(size_t size) {
    void *p = malloc(size);
    // Null counts as a failure even for size 0, for which the C standard lets malloc return null.
    if (p == nullptr) FER_REPORT(fosErrorMallocFailed, 0, nullptr);
    return p;
}

void *fosCalloc(size_t count, size_t size) {
    // A count times size too large for size_t gives null as well and is reported as record 403.
    void *p = calloc(count, size);
    if (p == nullptr) FER_REPORT(fosErrorCallocFailed, 0, nullptr);
    return p;
}

void *fosRealloc(void *pointer, size_t size) {
    // When the block cannot be enlarged, the old one stays allocated and still belongs to the
    // caller, who must keep the old pointer until the result is known.
    void *p = realloc(pointer, size);
    if (p == nullptr) FER_REPORT(fosErrorReallocFailed, 0, nullptr);
    return p;
}

int fosFree(void *pointer) {
    // A null pointer is accepted, as free ignores it. The result is always 0 and tells the caller
    // nothing.
    free(pointer);
    return 0;
}

/* ---- Threads ------------------------------------------------------------------- */

fosThread fosThreadCurrent() { return pthread_self(); }

// pthread_t is opaque, so handles are compared with pthread_equal and not with ==; the result is
// reduced to 0 or 1.
int fosThreadIsCurrent(fosThread thread) { return pthread_equal(thread, pthread_self()) != 0; }

void fosThreadTermOrSuspend(fosThread thread) {
    // This only requests cancellation: the thread may go on running until it reaches a
    // cancellation point, and nothing here waits for it.
    int rc = pthread_cancel(thread);
    if (rc != 0)
        FER_REPORT(fosErrorPthreadCancelFailed, static_cast<unsigned>(rc),
                   reinterpret_cast<const void *>(thread));
}

void fosThreadForget(fosThread) {}
void fosThreadFree(fosThread) {}

void fosThreadVariableProcessInitFunction(fosThreadVariable *key, void *initialValue,
                                          void (*destructor)(void *)) {
    // The destructor runs at the end of each thread whose value is not null.
    int rc = pthread_key_create(key, destructor);
    if (rc != 0) {
        FER_REPORT(fosErrorPthreadKeyCreateFailed, static_cast<unsigned>(rc), key);
        return;
    }
    // Sets the value for the calling thread only; in every other thread the variable starts as
    // null.
    fosThreadVariableSet(*key, initialValue);
}

void *fosThreadVariableGet(fosThreadVariable key) { return pthread_getspecific(key); }

void fosThreadVariableSet(fosThreadVariable key, void *value) {
    int rc = pthread_setspecific(key, value);
    if (rc != 0)
        FER_REPORT(fosErrorPthreadSetSpecificFailed, static_cast<unsigned>(rc),
                   reinterpret_cast<const void *>(static_cast<uintptr_t>(key)));
}

/* ---- Mutexes -------------------------------------------------------------------- */

void fosMutexConstruct(fosMutex *mutex) {
    int rc = pthread_mutex_init(&mutex->mutex, nullptr);
    if (rc != 0) {
        // A mutex that could not be initialised stays out of the ring, so fosMutexAnyLocked never
        // tries to lock it.
        FER_REPORT(fosErrorPthreadMutexInitFailed, static_cast<unsigned>(rc), mutex);
        return;
    }
    // When the ring mutex itself is being constructed, this locks the very mutex initialised just
    // above, which is why the initialisation has to come first.
    fosMutexLock(&fosMutexRingMutex);
    mutex->prev = &fosMutexRingHead;
    // Inserts at the front: a ring of head, A becomes head, B, A. The old first member is read
    // here and relinked below before head.next is overwritten. In an empty ring that member is the
    // sentinel, so no special case is needed.
    mutex->next = fosMutexRingHead.next;
    fosMutexRingHead.next->prev = mutex;
    fosMutexRingHead.next = mutex;
    fosMutexUnlock(&fosMutexRingMutex);
}

void fosMutexDestruct(fosMutex *mutex) {
    /* The ring mutex unlinks itself while it is still usable. */
    fosMutexLock(&fosMutexRingMutex);
    mutex->prev->next = mutex->next;
    mutex->next->prev = mutex->prev;
    // Linked to itself, the mutex keeps no pointer to its former neighbours, which may be
    // destroyed before it.
    mutex->prev = mutex->next = mutex;
    fosMutexUnlock(&fosMutexRingMutex);
    // Comes after the unlinking, so the ring never holds a destroyed mutex, and after the unlock,
    // because the ring mutex may be the one destroyed and a locked mutex must not be.
    int rc = pthread_mutex_destroy(&mutex->mutex);
    if (rc != 0) FER_REPORT(fosErrorPthreadMutexDestroyFailed, static_cast<unsigned>(rc), mutex);
}

void fosMutexLock(fosMutex *mutex) {
    int rc = pthread_mutex_lock(&mutex->mutex);
    if (rc != 0) FER_REPORT(fosErrorPthreadMutexLockFailed, static_cast<unsigned>(rc), mutex);
}

void fosMutexUnlock(fosMutex *mutex) {
    int rc = pthread_mutex_unlock(&mutex->mutex);
    if (rc != 0) FER_REPORT(fosErrorPthreadMutexUnlockFailed, static_cast<unsigned>(rc), mutex);
}

// Any failure, not just a mutex that is already held, gives 0 and is not reported. After a 1 the
// caller holds the mutex and must unlock it.
uint8_t fosMutexTryLock(fosMutex *mutex) { return pthread_mutex_trylock(&mutex->mutex) == 0; }

uint8_t fosMutexAnyLocked() {
    // Tries each member and releases it at once. The ring mutex is a member too, so holding it
    // during the walk would make the answer 1 every time.
    for (fosMutex *m = fosMutexRingHead.next; m != &fosMutexRingHead; m = m->next) {
        if (!fosMutexTryLock(m)) return 1;
        pthread_mutex_unlock(&m->mutex);
    }
    return 0;
}

/* ---- Re-entrant wrappers ---------------------------------------------------------- */

char *fv_linux_ctime_r(const time_t *time) {
    fosSessionData *d = sessionData();
    return d ? ctime_r(time, d->timeText) : nullptr;
}

struct tm *fv_linux_gmtime_r(const time_t *time) {
    fosSessionData *d = sessionData();
    return d ? gmtime_r(time, &d->gmTime) : nullptr;
}

char *fv_linux_getlogin_r() {
    fosSessionData *d = sessionData();
    // getlogin_r returns an error number, for instance when the process has no controlling
    // terminal; the buffer is then not handed out.
    if (d == nullptr || getlogin_r(d->loginName, sizeof d->loginName) != 0) return nullptr;
    return d->loginName;
}

struct passwd *fv_linux_getpwnam_r(const char *name) {
    fosSessionData *d = sessionData();
    struct passwd *result = nullptr;
    // Null covers both a failed look-up and an unknown name, for which getpwnam_r returns 0 but
    // leaves result null. The strings of the entry lie in pwByNameBuffer, so copying the struct
    // alone does not preserve them.
    if (d == nullptr ||
        getpwnam_r(name, &d->pwByName, d->pwByNameBuffer, sizeof d->pwByNameBuffer, &result) != 0)
        return nullptr;
    return result;
}

struct passwd *fv_linux_getpwuid_r(uid_t uid) {
    fosSessionData *d = sessionData();
    struct passwd *result = nullptr;
    // Uses its own struct and buffer, so a look-up by uid leaves an earlier result by name intact.
    if (d == nullptr ||
        getpwuid_r(uid, &d->pwByUid, d->pwByUidBuffer, sizeof d->pwByUidBuffer, &result) != 0)
        return nullptr;
    return result;
}

struct dirent *fv_linux_readdir_r(DIR *directory) {
    fosSessionData *d = sessionData();
    if (d == nullptr || directory == nullptr) return nullptr;
    /* readdir on a stream private to the caller is re-entrant on this
     * platform; the entry is copied into the session's buffer so that it
     * outlives the next readdir of the same stream. */
    errno = 0;
    struct dirent *entry = readdir(directory);
    // As errno was cleared just before, a caller who gets null here can tell the end of the
    // directory (errno 0) from a read error.
    if (entry == nullptr) return nullptr;
    memcpy(&d->dirEntry, entry, sizeof d->dirEntry);
    return &d->dirEntry;
}

char *fv_linux_strtok_r(char *string, const char *delimiters) {
    fosSessionData *d = sessionData();
    if (d == nullptr) return nullptr;
    if (string == nullptr && d->strtokSave == nullptr) return nullptr;
    // The position lies in the session block, so a session can scan one string at a time; starting
    // a second one drops the place in the first.
    return strtok_r(string, delimiters, &d->strtokSave);
}

struct mntent *fv_getmntent(FILE *file) {
    fosSessionData *d = sessionData();
    if (d == nullptr || file == nullptr) return nullptr;
    return getmntent_r(file, &d->mntEntry, d->mntBuffer, sizeof d->mntBuffer);
}

/* ---- Other helpers ------------------------------------------------------------- */

// The login name of the process's user, looked up once: the data server's
// connection threads ask for it side by side, so the look-up runs under the
// guard of a function-local static and no thread's copy is lost.
static const char *lookUpUserName() {
    // Tries three sources in turn: the login name, the password entry of the real uid, then USER.
    // An empty name counts as none. Without a session both wrappers return null and only USER is
    // left.
    const char *name = fv_linux_getlogin_r();
    if (name == nullptr || *name == '\0') {
        struct passwd *pw = fv_linux_getpwuid_r(getuid());
        name = pw ? pw->pw_name : nullptr;
    }
    if (name == nullptr || *name == '\0') name = getenv("USER");
    // Copied because the name may lie in a session buffer, which the next call overwrites, or in
    // the environment.
    return name != nullptr && *name != '\0' ? fv_strdup(name) : nullptr;
}

const char *fosGetUserName() {
    // A null result is kept as well: the look-up is not repeated later in the process.
    static const char *const userName = lookUpUserName();
    return userName;
}

// Returns null when the path and its NUL do not fit in the 1024 characters.
char *fv_getwd(char *buffer) { return getcwd(buffer, fosNameBufferSize); }

void fv_strcpyn(char *destination, const char *source, int size) {
    if (size <= 0) return;
    if (source == nullptr) {
        destination[0] = '\0';
        return;
    }
    // Leaves room for the NUL: with size 4 and "kernel", n is 3 and the result is "ker". At most
    // size - 1 source bytes are read.
    size_t n = strnlen(source, static_cast<size_t>(size) - 1);
    memcpy(destination, source, n);
    destination[n] = '\0';
}

char *fv_strdup(const char *string) {
    // Null in, null out; otherwise the caller owns the copy and frees it with fosFree.
    if (string == nullptr) return nullptr;
    size_t n = strlen(string) + 1;
    char *copy = static_cast<char *>(fosMalloc(n));
    if (copy != nullptr) memcpy(copy, string, n);
    return copy;
}

int fv_strncoll(char *a, char *b, int n) {
    if (n < 0) n = 0;
    size_t limit = static_cast<size_t>(n);
    char savedA = '\0', savedB = '\0';
    // strcoll takes no length, so a longer string is cut by a temporary NUL. Looking one character
    // past the limit shows whether a cut is needed; a string of n characters or fewer is not
    // written to.
    bool cutA = strnlen(a, limit + 1) > limit;
    bool cutB = strnlen(b, limit + 1) > limit;
    if (cutA) {
        savedA = a[limit];
        a[limit] = '\0';
    }
    if (cutB) {
        savedB = b[limit];
        b[limit] = '\0';
    }
    // With n = 3, "abcdef" and "abcxyz" are both compared as "abc", giving 0, and then get back
    // their 'd' and 'x'. With n = 0 or below both are empty and compare equal.
    int result = strcoll(a, b);
    if (cutA) a[limit] = savedA;
    if (cutB) b[limit] = savedB;
    return result;
}

/* ---- Clock and sleep ------------------------------------------------------------- */

static fosClockFunc fosClock = nullptr;
// Null here, as in fosClock, selects the system's own function. The two are replaced separately,
// so setting only a clock leaves the sleeps real.
static fosSleepFunc fosSleep = nullptr;

time_t fosClockSeconds() { return fosClock ? fosClock() : time(nullptr); }

void fosSleepSeconds(unsigned int seconds) {
    if (fosSleep) {
        fosSleep(seconds);
        return;
    }
    struct timespec left = {static_cast<time_t>(seconds), 0};
    // When a signal interrupts the wait, nanosleep stores the remaining time in left, so a
    // 10-second sleep broken off after 3 goes on for 7 instead of starting again. Any other error
    // ends the loop.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void fosClockSet(fosClockFunc clock) { fosClock = clock; }
void fosSleepSet(fosSleepFunc sleep) { fosSleep = sleep; }
