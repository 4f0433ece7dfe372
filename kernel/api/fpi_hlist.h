/*
 * fpi_hlist: the operations on a session's handle list, marks and
 * dereference guards.
 *
 * The list (fpi_handle.h) is the one place where the interface learns of
 * transaction ends, moves and deletions: commit turns every open handle
 * into an identifier handle (fpiSwizzleHList), abort clears them
 * (fpiClearHList), and the object manager calls fpiChangeHandle and
 * fpiClearHandle back, in the same thread, inside a move or delete.
 * Handles are inserted directly after the head, so every handle linked
 * after a given one lies between the head and it; marks use that.
 *
 * A mark is a heap handle of kind 1 with identifier #0-0-0-1. Releasing it
 * empties every handle linked after it (without closing: the open
 * references stay with the object manager until the transaction ends) and
 * detaches them with null links, so that their next use links them again.
 *
 * A dereference guard (fvDerefBase) stands for one open reference of its
 * object while a raw pointer to it is in use; destroying it gives the
 * reference back. Guards form their own circular list per session, new
 * ones at the tail. Transaction end empties them without giving anything
 * back, because the object manager has dropped the open objects itself.
 *
 * Both lists are used only in the thread where their session is current.
 */
#ifndef FV_API_FPI_HLIST_H
#define FV_API_FPI_HLIST_H

#include <stdint.h>
#include <stdio.h>

#include "api/fpi_handle.h"
#include "objects/fom.h"

/* The loop check's switch (set by fvSetCheckHLoop, never cleared) and the
 * print switch of fpiCheckHLoop (exported, set by no function). */
extern uint8_t fpivCheckHLoop;
extern uint8_t fpivPrintTopHandle;

/* ---- Marks -------------------------------------------------------------------- */

/* A new mark linked into the current session; null after 136. */
fpiHandle<fvObj> *fvSetMark();
/* Empties and detaches every handle linked after the mark, then frees
 * the mark; 1, or the handler's result after 137 (not a mark) or 138 (not
 * in this session's list; nothing changes). */
int fvReleaseMark(fpiHandle<fvObj> *mark);
/* A mark: kind 1, page 0, slot 1. */
bool fpiIsMark(const fvHandleBase *handle);

/* ---- Transaction end, moves and deletions ------------------------------------------ */

/* Every open handle of the current session becomes kind 1 of its object
 * (open references are not given back); then every guard is emptied. */
void fpiSwizzleHList();
/* Every handle of the session but the marks is emptied without closing
 * (kinds 2 to 4 keep their kind with number 0); then the guards. */
void fpiClearHList(fcmSession *session);
/* Move callback: up to n other open handles on oldId are re-opened on the
 * moved object; guards for the rest are emptied. */
void fpiChangeHandle(const fsmOID *oldId, uint32_t n, fomHandle *moving, fomHandle *moved);
/* Delete callback: n > 0, up to n other open handles on oldId become null
 * (guards for the rest emptied); n = 0 with keep, the container of oldId
 * was deleted (fpiClearCHandles); without keep, its database
 * (fpiClearDBHandles). */
void fpiClearHandle(const fsmOID *oldId, uint32_t n, fomHandle *keep);
/* Closes and nulls every open handle of the current session in the
 * identifier's container (but keep), then gives back its guards. */
void fpiClearCHandles(fvId *id, fomHandle *keep);
/* The same for the identifier's database. */
void fpiClearDBHandles(fvId *id);
/* Closes up to n open handles on the object, then guards; the number of
 * open references still not given back. */
int fpiCloseHandle(fvObj *object, int n);
/* Closes every open handle in the container, then its guards. */
void fpiCloseCHandles(unsigned short db, unsigned short oc);
/* The first open handle of the current session whose object lies in the
 * container, other than except; null when there is none. */
fvHandleBase *fpiFindOpenCHandle(unsigned short db, unsigned short oc, const fvHandleBase *except);
/* Detaches every handle of the current session's list (flag 0: closed
 * and nulled first; 1: nulled without closing); the list is left empty. */
void fpiSimplifyDestructionOfHandlesInHandleList(unsigned char withoutClosing);

/* Detaches every handle of the list behind head (as above), then empties
 * the list; for session end, when the block is being taken down. */
void fpiDetachHandleList(fvHandleBase *head, unsigned char withoutClosing);

/* ---- The loop check -------------------------------------------------------------------- */

void fvSetCheckHLoop();
/* With the check on, a handle already in the current list signals 139
 * (level 3). */
void fpiCheckHLoop(fpiHandle<fvObj> *handle);

/* ---- Dereference guards -------------------------------------------------------------- */

/* Opens and pins the object (fomOidVM); null for the null identifier or a
 * failed open. */
fvObj *fpiRefPin(const fvId *id, fvMode mode);

class fvDerefBase {
public:
    /* Guards an object the caller has pinned; appended to the current
     * session's guards. */
    explicit fvDerefBase(fvObj *object);
    /* Gives the reference back when still guarding; unlinks. */
    ~fvDerefBase();
    fvDerefBase(const fvDerefBase &) = delete;
    fvDerefBase &operator=(const fvDerefBase &) = delete;
    /* One more open reference, so that two guards may hold one object. */
    void pinCompensate();
    fvObj *object() const { return _object; }

    /* A list head whose links point to itself. */
    static fvDerefBase *createDerefStackDummyHead();

private:
    fvDerefBase() : _object(nullptr), _next(this), _prev(this) {}
    friend class fvDerefUtil;
    fvObj *_object;
    fvDerefBase *_next;
    fvDerefBase *_prev;
};

/* The operations on a session's guards. */
class fvDerefUtil {
public:
    /* Empties every guard (no reference given back). */
    static void clearDList();
    /* Empties up to n guards of the object, no reference given back. */
    static void clearDeref(const fsmOID *id, int n);
    /* Gives back and empties every guard in the identifier's container
     * (inContainer 1) or database (0). */
    static void clearDerefs(const fsmOID *id, unsigned char inContainer);
    /* Gives back and empties up to n guards of the object; what is left
     * of n. */
    static int closeDeref(fvObj *object, int n);
    static void closeCDerefs(unsigned short db, unsigned short oc);
    /* Gives one open reference of the object back. */
    static void giveBack(fvObj *object);
    static void freeHead(fvDerefBase *head);
    /* The guard after this one in its list (the head comes round after the
     * last). */
    static fvDerefBase *next(const fvDerefBase *guard);
};

/* ---- Walks for the printers of other interfaces ---------------------------------------
 * Both lists are circular behind a dummy head: the entries follow the head
 * (through fvHandleBase::next and fvDerefUtil::next) until it comes round
 * again. */

/* The current session's handle-list head and guard-list head; null without
 * the interface's session block. */
fvHandleBase *fpiHListHead();
fvDerefBase *fpiDListHead();

/* ---- Debugging prints (standard output unless a file is given) ----------------------- */

void fpiPrintHandle(fpiHandle<fvObj> &handle, FILE *file);
void fpiPrintPHandle(fpiHandle<fvObj> &handle);
void fpiPrintOHandle(fomHandle *handle);
void fpiPrintPointer(fvObj *object);
void fpiPrintHList(unsigned int level, unsigned int limit);
void fpiPrintStack();

#endif
