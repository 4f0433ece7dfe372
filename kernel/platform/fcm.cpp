// The session and context manager: component registration, creating and
// destroying sessions, the thread's current session, and process start
// and end.
#include "platform/fcm.h"

#include <stdarg.h>
#include <string.h>

// Keeps the process's sessions and the per-component data each of them carries. Components
// register a descriptor; a session gets one data slot per component, filled by that component's
// initialiser and emptied by its terminator, both run with the session made current. Each thread
// has a current session in a thread variable, and a session's attach count follows how many
// threads hold it. fcmProcessInit must come first, since it sets up the list, the mutex and the
// initial session that registration relies on; fcmProcessTermAll sets a flag that turns later
// thread ends into no-ops and runs the components' process terminators.
const ferError fcmErrorSessionDestructAttached = {
    441, "Destructing a session that is attached to a thread.", 0};
const ferError fcmErrorSessionCurrentMultiThread = {
    442, "Setting the current session to another thread's current session.", 0};
const ferError fcmErrorProcessTermCannotCleanup = {
    443, "Could not cleanup transactions; use fvCleanup or auto-recovery.", 1};

// Change this through fcmSessionCurrentSetAux, which keeps the attach counts in step; a direct
// store does not adjust them.
fosThreadVariable fcmSessionCurrent;

static fcmComponentDesc fcmComponentDescVector[fcmComponentCount];
/* Most recently registered component first. */
static fcmComponentDesc *fcmComponentTermOrderList = nullptr;

// Sentinel of a circular, doubly linked list. An empty list is the head linked to itself, so
// inserting and unlinking need no null tests.
static fcmSession fcmSessionListHead;
static fosMutex fcmSessionProcessDataMutex;
// Counts the sessions ever created and is not lowered when one is destroyed. The first session
// gets id 1, and the value 1 also selects the shortcut in fcmSessionCurrentGetFunction.
static uint32_t fcmSessionIdCounter = 0;
static fcmSession *fcmSessionInitial = nullptr;

static fcmSpecialCleanupFunc fcmProcessSpecialCleanupFPtr = fcmProcessSpecialCleanupFunctionDefault;
static fcmCleanupDisableCheckFunc fcmSessionProcessCleanupDisableCheckFPtr =
    fcmSessionProcessCleanupDisableCheckFunctionDefault;

static uint8_t fcmSessionDisableAllForProcessCleanupP = 0;
static uint8_t fcmProcessCleanupOldCodeEnabledP = 0;
static uint8_t fcmProcessInitDone = 0;
static uint8_t fcmProcessTermDone = 0;

/* Seconds a refused caller sleeps while process clean-up runs. */
static const unsigned fcmCleanupRefusalSleep = 100;

static fcmSession *threadSession() {
    return static_cast<fcmSession *>(fosThreadVariableGet(fcmSessionCurrent));
}

/* ---- Process ----------------------------------------------------------------- */

void fcmProcessInit() {
    if (fcmProcessInitDone) return;
    fcmProcessInitDone = 1;

    fosProcessTermFunc osTerm;
    size_t osSize;
    fosSessionFunc osInit, osSessionTerm;
    fosProcessInit(fcmOsSessionDataGet, &osTerm, &osSize, &osInit, &osSessionTerm);

    // The list and the mutex must be ready before fcmSessionCreate below, which locks the one and
    // links into the other.
    fcmSessionListHead.prev = fcmSessionListHead.next = &fcmSessionListHead;
    fosMutexConstruct(&fcmSessionProcessDataMutex);

    fosThreadVariableProcessInitFunction(&fcmSessionCurrent, nullptr, fcmSessionCurrentDestruct);

    memset(fcmComponentDescVector, 0, sizeof fcmComponentDescVector);
    fcmComponentTermOrderList = nullptr;

    // The descriptors are still all zero at this point, so the initial session starts with every
    // data slot null. Each component fills its own slot when it registers.
    fcmSession *initial = fcmSessionCreate(fcmComponentParamEnd);
    fcmSessionCurrentSetShared(initial);
    // Must be set before the registration below: with one session created,
    // fcmSessionCurrentGetFunction returns this pointer, and a null would make the component's
    // session set-up return without doing anything.
    fcmSessionInitial = initial;

    fcmComponentRegister(fcmComponentFos, osTerm, osSize, osInit, nullptr, osSessionTerm);
}

void fcmProcessTermAll() {
    if (fcmProcessTermDone) return;
    fcmProcessTermDone = 1;
    // Raised before any clean-up work so that threads ending meanwhile leave their sessions alone
    // and callers of the disable check are held back.
    fcmSessionDisableAllForProcessCleanupP = 1;

    // With the old-code flag set and some mutex still locked, the special clean-up is skipped and
    // the error reported instead. Without the flag, the locks are not looked at.
    if (fcmProcessCleanupOldCodeEnabledP && fosMutexAnyLocked())
        FER_REPORT(fcmErrorProcessTermCannotCleanup, 0, nullptr);
    else fcmProcessSpecialCleanupFPtr();

    for (fcmComponentDesc *d = fcmComponentTermOrderList; d != nullptr; d = d->termOrderLink) {
        // The operating system component registers first and so stands last in this newest-first
        // list. The process mutex goes just before that component's own terminator, after the
        // other components have ended.
        if (d == &fcmComponentDescVector[fcmComponentFos])
            fosMutexDestruct(&fcmSessionProcessDataMutex);
        if (d->processTerm) d->processTerm();
    }
}

uint8_t fcmProcessCleanupBegun() { return fcmSessionDisableAllForProcessCleanupP; }

/* ---- Components ----------------------------------------------------------------- */

void fcmComponentRegister(fcmComponentIndex index, fcmProcessTermFunc processTerm, size_t dataSize,
                          fcmSessionInitFunc sessionInit, fcmInitParamFunc initParam,
                          fcmSessionTermFunc sessionTerm) {
    // Register an index once. Registering the newest component again would link its descriptor to
    // itself, and the walk in fcmProcessTermAll would not end.
    fcmComponentDesc *d = &fcmComponentDescVector[index];
    d->processTerm = processTerm;
    d->dataSize = dataSize;
    d->sessionInit = sessionInit;
    d->initParam = initParam;
    d->sessionTerm = sessionTerm;
    d->termOrderLink = fcmComponentTermOrderList;
    fcmComponentTermOrderList = d;
    // Comes after the descriptor is filled, since it reads the size and initialiser from there. It
    // serves the caller's current session; sessions created later get their data in
    // fcmSessionCreate.
    fcmSessionComponentInit(index);
}

void fcmSessionComponentInit(int index) {
    fcmSession *s = fcmSessionCurrentGetFunction();
    if (s == nullptr) return;
    const fcmComponentDesc *d = &fcmComponentDescVector[index];
    // The slot is set before the initialiser runs, so the initialiser can reach its data through
    // fcmComponentData. A component with size 0 keeps a null slot but still has its initialiser
    // called.
    s->data[index] = d->dataSize ? fosMalloc(d->dataSize) : nullptr;
    if (d->sessionInit) d->sessionInit();
}

void fcmSessionComponentInitParam(int index, void *const vector[fcmComponentCount]) {
    const fcmComponentDesc *d = &fcmComponentDescVector[index];
    if (vector[index] != nullptr && d->initParam != nullptr) d->initParam(vector[index]);
}

// Reads pairs of a component index and a pointer until fcmComponentParamEnd appears in an index
// position. An empty list is just that end mark. If an index occurs twice, the later pointer wins.
void fcmSessionInitParamParse(void *vector[fcmComponentCount], int firstIndex, va_list arguments) {
    for (int i = 0; i < fcmComponentCount; ++i) vector[i] = nullptr;
    int index = firstIndex;
    while (index != fcmComponentParamEnd) {
        // The value is taken before the index is checked, so a pair with an index out of range is
        // skipped whole and the reading stays in step.
        void *value = va_arg(arguments, void *);
        if (index >= 0 && index < fcmComponentCount) vector[index] = value;
        index = va_arg(arguments, int);
    }
}

/* ---- Sessions ---------------------------------------------------------------------- */

fcmSession *fcmSessionCreate(int firstIndex, ...) {
    void *vector[fcmComponentCount];
    va_list arguments;
    va_start(arguments, firstIndex);
    fcmSessionInitParamParse(vector, firstIndex, arguments);
    va_end(arguments);

    fcmSession *s = static_cast<fcmSession *>(fosMalloc(sizeof(fcmSession)));
    if (s == nullptr) return nullptr;
    memset(s, 0, sizeof *s);

    fosMutexLock(&fcmSessionProcessDataMutex);
    // Counted before the session is made current below. For the second session the counter is then
    // 2, so the initialisers find the new session through the thread variable and not the initial
    // one.
    s->id = ++fcmSessionIdCounter;
    s->prev = &fcmSessionListHead;
    s->next = fcmSessionListHead.next;
    fcmSessionListHead.next->prev = s;
    fcmSessionListHead.next = s;
    fosMutexUnlock(&fcmSessionProcessDataMutex);

    s->autoDestroy = 1;
    s->cleanupExempt = 0;
    s->attachCount = 0;
    fosMutexConstruct(&s->mutex);

    // Component initialisers work on the current session, so the new one is attached for the loop
    // and the former one put back afterwards. The attach count goes from 0 to 1 and back to 0, and
    // the caller receives an unattached session.
    fcmSession *previous = threadSession();
    fcmSessionCurrentSetShared(s);
    for (int index = 0; index < fcmComponentCount; ++index) {
        // Each component gets its parameter right after its own set-up, before the next index
        // starts, so a component can rely on those with lower indexes being configured.
        fcmSessionComponentInit(index);
        fcmSessionComponentInitParam(index, vector);
    }
    fcmSessionCurrentSetShared(previous);
    return s;
}

void fcmSessionDestroy(fcmSession *session) {
    if (session == nullptr) return;
    // A session that some thread still has as current is refused, as that thread would be left
    // with a pointer to freed memory.
    if (session->attachCount != 0) {
        FER_REPORT(fcmErrorSessionDestructAttached, 0, session);
        return;
    }
    fcmSession *previous = threadSession();
    fcmSessionCurrentSetShared(session);
    // Runs against the order of creation, so a component can still use those with lower indexes
    // while it ends. Its data is freed after its terminator, which may need it.
    for (int index = fcmComponentCount - 1; index >= 0; --index) {
        const fcmComponentDesc *d = &fcmComponentDescVector[index];
        if (d->sessionTerm) d->sessionTerm();
        if (session->data[index] != nullptr) {
            fosFree(session->data[index]);
            session->data[index] = nullptr;
        }
    }
    // Detaching here does not destroy the session a second time, because the shared setter passes
    // 0 for destroyOldIfLast.
    fcmSessionCurrentSetShared(previous);
    fosMutexDestruct(&session->mutex);
    if (session == fcmSessionInitial) fcmSessionInitial = nullptr;

    fosMutexLock(&fcmSessionProcessDataMutex);
    session->prev->next = session->next;
    session->next->prev = session->prev;
    fosMutexUnlock(&fcmSessionProcessDataMutex);
    fosFree(session);
}

void fcmSessionInitialInitParam(int firstIndex, ...) {
    void *vector[fcmComponentCount];
    va_list arguments;
    va_start(arguments, firstIndex);
    fcmSessionInitParamParse(vector, firstIndex, arguments);
    va_end(arguments);
    for (int index = 0; index < fcmComponentCount; ++index)
        fcmSessionComponentInitParam(index, vector);
}

void fcmSessionCurrentSet(fcmSession *session) { fcmSessionCurrentSetAux(session, 0, 0); }

void fcmSessionCurrentSetShared(fcmSession *session) { fcmSessionCurrentSetAux(session, 1, 0); }

// Moves the calling thread from its old session to the given one, which may be null to detach. An
// unshared request for a session that another thread holds is reported and changes nothing.
// Setting the session already current returns at once, so its count is not raised twice.
void fcmSessionCurrentSetAux(fcmSession *session, uint8_t shared, uint8_t destroyOldIfLast) {
    fcmSession *old = threadSession();
    if (session == old) return;
    if (session != nullptr && session->attachCount != 0 && !shared) {
        FER_REPORT(fcmErrorSessionCurrentMultiThread, 0, session);
        return;
    }
    bool destroyOld = false;
    if (old != nullptr) {
        --old->attachCount;
        // Decided after the decrement: a count of 1 falls to 0 and allows destruction, while a
        // count of 2 leaves the session to the other thread.
        destroyOld = destroyOldIfLast && old->attachCount == 0 && old->autoDestroy;
    }
    fosThreadVariableSet(fcmSessionCurrent, session);
    if (session != nullptr) ++session->attachCount;
    // Done last because fcmSessionDestroy saves and restores the thread's current session. By now
    // that is the new one; earlier it would have put the destroyed session back.
    if (destroyOld) fcmSessionDestroy(old);
}

fcmSession *fcmSessionCurrentGetFunction() {
    // While a single session has ever been created, every thread gets it, attached or not. Once a
    // second has been created, a thread sees just what was set for it, possibly null.
    if (fcmSessionIdCounter == 1) return fcmSessionInitial;
    return threadSession();
}

fcmSession *fcmSessionInitialGet() { return fcmSessionInitial; }

uint32_t fcmSessionIdGet(const fcmSession *session) { return session->id; }

// Visits sessions newest first and stops at the first callback that returns 0, which is then the
// result. The process mutex is held throughout, so a callback must not create or destroy sessions,
// which lock the same mutex.
uint8_t fcmSessionMap(fcmSessionMapFunc function, void *argument) {
    uint8_t result = 1;
    fosMutexLock(&fcmSessionProcessDataMutex);
    for (fcmSession *s = fcmSessionListHead.next; s != &fcmSessionListHead; s = s->next) {
        if (!function(s, argument)) {
            result = 0;
            break;
        }
    }
    fosMutexUnlock(&fcmSessionProcessDataMutex);
    return result;
}

// Stores null without touching any attach count, so it is meant for a thread that holds no session
// yet.
void fcmThreadInit() { fosThreadVariableSet(fcmSessionCurrent, nullptr); }

void fcmThreadTerm() {
    if (fcmSessionDisableAllForProcessCleanupP) return;
    // Detaches the thread and destroys its session if no other thread holds it and autoDestroy is
    // set.
    fcmSessionCurrentSetAux(nullptr, 0, 1);
}

void fcmSessionCurrentDestruct(void *value) {
    /* The thread library clears the variable before it calls this; put the
     * session back so that detaching it sees what the thread had. */
    if (fcmSessionDisableAllForProcessCleanupP || value == nullptr) return;
    fosThreadVariableSet(fcmSessionCurrent, value);
    fcmThreadTerm();
}

void *fcmOsSessionDataGet() {
    fcmSession *s = fcmSessionCurrentGetFunction();
    return s ? s->data[fcmComponentFos] : nullptr;
}

void *fcmComponentData(int index) {
    fcmSession *s = fcmSessionCurrentGetFunction();
    return s ? s->data[index] : nullptr;
}

/* ---- End-of-process clean-up ------------------------------------------------------------ */

void fcmSpecialCleanupFunctionRegister(fcmSpecialCleanupFunc function) {
    // Null restores the default, so the pointer can be called without a test.
    fcmProcessSpecialCleanupFPtr = function ? function : fcmProcessSpecialCleanupFunctionDefault;
}

void fcmProcessSpecialCleanupFunctionDefault() {}

uint8_t fcmSessionProcessCleanupDisableCheck() {
    return fcmSessionProcessCleanupDisableCheckFPtr();
}

void fcmSessionProcessCleanupDisableCheckFPtrSet(fcmCleanupDisableCheckFunc function) {
    fcmSessionProcessCleanupDisableCheckFPtr =
        function ? function : fcmSessionProcessCleanupDisableCheckFunctionDefault;
}

// Returns 0 when the caller may go on and 1 when it is refused. Once process clean-up has begun, a
// session marked exempt still passes; others sleep first, which keeps them from retrying in a
// tight loop while the process ends.
uint8_t fcmSessionProcessCleanupDisableCheckFunctionDefault() {
    if (!fcmSessionDisableAllForProcessCleanupP) return 0;
    fcmSession *s = fcmSessionCurrentGetFunction();
    if (s != nullptr && s->cleanupExempt) return 0;
    fosSleepSeconds(fcmCleanupRefusalSleep);
    return 1;
}

void fcmProcessCleanupOldCodeEnabledSet(uint8_t flag) { fcmProcessCleanupOldCodeEnabledP = flag; }
