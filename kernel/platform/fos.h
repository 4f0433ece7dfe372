/*
 * fos: the operating-system layer.
 *
 * The kernel's only allocator, threads and thread variables, mutexes that
 * all belong to one process-wide ring, the operating-system block of a
 * session (component 0) with the result buffers of the re-entrant wrappers,
 * the user name and a few string helpers; also the clock and sleep seam
 * through which every wait of the kernel goes.
 *
 * This layer sits below the session manager and reports its own failures
 * through the process-level report function (fer.h), never through a
 * session's error handler, because it must work before any session exists.
 */
#ifndef FV_PLATFORM_FOS_H
#define FV_PLATFORM_FOS_H

#include <dirent.h>
#include <mntent.h>
#include <pthread.h>
#include <pwd.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Kernel mutex ------------------------------------------------------ */

/* A POSIX mutex linked into the process mutex ring, so that process end can
 * ask whether any kernel mutex is still held. */
typedef struct fosMutex {
    pthread_mutex_t mutex;
    struct fosMutex *prev;
    struct fosMutex *next;
} fosMutex;

/* The ring's own guard; itself a member of the ring. */
extern fosMutex fosMutexRingMutex;

/* ---- Session block of the operating-system layer (component 0) --------- */

enum {
    fosNameBufferSize = 1024, /* full name, path name, search result */
    fosMntBufferSize = 1282,  /* strings of one mount-table entry */
    fosTimeTextSize = 256,
    fosLoginNameSize = 256,
    fosPasswdBufferSize = 512
};

/* Result buffers only: a pointer returned by a wrapper stays valid until the
 * next call of the same wrapper in the same session. Allocated uncleared
 * with the session and freed with it. */
typedef struct fosSessionData {
    char fullName[fosNameBufferSize];
    char pathName[fosNameBufferSize];
    char searchName[fosNameBufferSize];
    struct mntent mntEntry;
    char mntBuffer[fosMntBufferSize];
    struct dirent dirEntry;
    char *strtokSave;
    struct tm gmTime;
    char timeText[fosTimeTextSize];
    char loginName[fosLoginNameSize];
    struct passwd pwByName;
    char pwByNameBuffer[fosPasswdBufferSize];
    struct passwd pwByUid;
    char pwByUidBuffer[fosPasswdBufferSize];
} fosSessionData;

typedef void *(*fosSessionDataGetFunc)(void);
typedef void (*fosProcessTermFunc)(void);
typedef void (*fosSessionFunc)(void);

/* Set at process start; returns component 0's block of the current session. */
extern fosSessionDataGetFunc fosSessionDataGetFPtr;

/* ---- Process start and end --------------------------------------------- */

/* Records the accessor, makes the mutex ring empty, constructs the ring
 * mutex, and describes component 0 through the out-parameters. Called only
 * by the session manager's process start. */
void fosProcessInit(fosSessionDataGetFunc sessionDataGet, fosProcessTermFunc *processTerm,
                    size_t *dataSize, fosSessionFunc *sessionInit, fosSessionFunc *sessionTerm);
/* Destroys the ring mutex; no kernel mutex may be made or destroyed after. */
void fosProcessTerm(void);

/* ---- Memory ------------------------------------------------------------- */

/* malloc, calloc and realloc; an exhausted allocation is reported once to
 * the process-level report function (records 401, 402, 403) and then null is
 * returned. Free everything with fosFree. */
void *fosMalloc(size_t size);
void *fosCalloc(size_t count, size_t size);
void *fosRealloc(void *pointer, size_t size);
int fosFree(void *pointer);

/* ---- Threads and thread variables --------------------------------------- */

typedef pthread_t fosThread;
typedef pthread_key_t fosThreadVariable;

fosThread fosThreadCurrent(void);
int fosThreadIsCurrent(fosThread thread);
void fosThreadTermOrSuspend(fosThread thread);
void fosThreadForget(fosThread thread);
void fosThreadFree(fosThread thread);

void fosThreadVariableProcessInitFunction(fosThreadVariable *key, void *initialValue,
                                          void (*destructor)(void *));
void *fosThreadVariableGet(fosThreadVariable key);
void fosThreadVariableSet(fosThreadVariable key, void *value);

/* ---- Mutexes -------------------------------------------------------------- */

void fosMutexConstruct(fosMutex *mutex);
void fosMutexDestruct(fosMutex *mutex);
void fosMutexLock(fosMutex *mutex);
void fosMutexUnlock(fosMutex *mutex);
/* 1 when the mutex was acquired. */
uint8_t fosMutexTryLock(fosMutex *mutex);
/* 1 when any kernel mutex is held, by any thread including the caller.
 * Walks the ring without its guard: only for process end. */
uint8_t fosMutexAnyLocked(void);

/* ---- Re-entrant wrappers (results live in the session's block) ----------- */

char *fv_linux_ctime_r(const time_t *time);
struct tm *fv_linux_gmtime_r(const time_t *time);
char *fv_linux_getlogin_r(void);
struct passwd *fv_linux_getpwnam_r(const char *name);
struct passwd *fv_linux_getpwuid_r(uid_t uid);
struct dirent *fv_linux_readdir_r(DIR *directory);
char *fv_linux_strtok_r(char *string, const char *delimiters);
struct mntent *fv_getmntent(FILE *file);

/* ---- Other helpers -------------------------------------------------------- */

/* The user name of the process, worked out once and then returned unchanged
 * (the same pointer every time); null when no source gives a name. */
const char *fosGetUserName(void);
/* getcwd into the caller's buffer of fosNameBufferSize characters. */
char *fv_getwd(char *buffer);
/* Copies at most size - 1 characters and always terminates when size > 0;
 * a null source gives an empty string; size <= 0 writes nothing. */
void fv_strcpyn(char *destination, const char *source, int size);
char *fv_strdup(const char *string);
/* strcoll of the first n characters of both (writable) strings. */
int fv_strncoll(char *a, char *b, int n);

/* ---- Clock and sleep ------------------------------------------------------ */

/* Every wait and every reading of the wall clock in the kernel goes through
 * these two, so that tests can run the specified waits (minutes, sometimes)
 * against a clock of their own. */
typedef time_t (*fosClockFunc)(void);
typedef void (*fosSleepFunc)(unsigned int seconds);

time_t fosClockSeconds(void);
void fosSleepSeconds(unsigned int seconds);
/* Replace the clock or the sleep; null restores the system's. */
void fosClockSet(fosClockFunc clock);
void fosSleepSet(fosSleepFunc sleep);

#ifdef __cplusplus
}
#endif

#endif
