/*
 * fss: system services of the operating-system layer.
 *
 * The one reader of the kernel's configuration (environment variables named
 * "FV_" followed by the setting), file-name helpers, locale and string code
 * set, a stack of signal actions per signal, process spawning, interval
 * timers in seconds and a process-existence test. Result strings live in the
 * current session's operating-system block and stay valid until the same
 * function is called again in the same session. Nothing here signals.
 */
#ifndef FV_PLATFORM_FSS_H
#define FV_PLATFORM_FSS_H

#include <signal.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fss_timer_t {
    time_t start;
    time_t stop;
    time_t elapsed;
} fss_timer_t;

/* Code sets of fssGetCodeSet. */
enum {
    fssCodeSetNone = 0,
    fssCodeSetAscii = 1,
    fssCodeSetBinary = 2,
    fssCodeSetUjis = 3,
    fssCodeSetSjis = 4,
    fssCodeSetJis7 = 6,
    fssCodeSetJis8 = 7
};

enum { fssSignalStackDepth = 4, fssMaxSignal = 32 };

/* Environment. */
const char *fssGetEnv(const char *name);
const char *fssDefaultFDName(void);
const char *fssDefaultPath(void);

/* File names. */
char *fssFullName(const char *name);
char *fssPathName(const char *path);
const char *fssFileName(const char *path);
char *fssFileSearch(const char *name, const char *pathList, unsigned requiredModeBits,
                    unsigned excludedModeBits);
char *fssPathSearch(const char *name);

/* Locale and code set. */
void fssInitLocale(void);
void fssNoInitLocale(void);
int fssGetCodeSet(void);
int fssCheckLocale(const char *text);

/* Signals. A null set means the default set (HUP, INT, QUIT, ILL, TRAP,
 * ABRT, BUS, FPE, SEGV, TERM) for push and pop, all signals for the masks. */
typedef void (*fssSignalHandler)(int);
void fssPushSignalHandler(const sigset_t *set, fssSignalHandler handler);
void fssPopSignalHandler(const sigset_t *set);
void fssRestoreOldHandler(int signal);
void fssBlockSignals(const sigset_t *set, sigset_t *oldSet);
void fssSetBlockedSignals(const sigset_t *set);
void fssUnBlockSignals(const sigset_t *set);
void fssKill(int signal);

/* Processes and time. */
int fssCheckProc(pid_t pid);
/* Starts argv[0] as a detached process; 0 at once, -1 on failure. */
int fssSpawnProc(char *const argv[], int options);
fss_timer_t *fssAllocTimer(void);
void fssStartTimer(fss_timer_t *timer);
void fssStopTimer(fss_timer_t *timer);
time_t fssCompESec(fss_timer_t *timer);
void fssFreeTimer(fss_timer_t *timer);

/* Miscellaneous. */
char *fssNewString(const char *string);
int fssInternal(void);

#ifdef __cplusplus
}
#endif

#endif
