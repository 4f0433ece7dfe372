/*
 * fci_conv: what every function of the C interface shares.
 *
 * Values crossing the interface: object handles are the object manager's
 * fomHandle, passed by address (kind 0 an open object with its data and
 * control block, 1 an identifier, 2 to 4 a federation, database or
 * partition by number in the identifier's database field); identifiers
 * (fvId, fvShortId) are returned by value; open modes are fvMode (0 no
 * open, 1 read, 2 update). The C++ interface defines the same three types
 * for itself, so a C++ unit sees one definition of each and a C unit sees
 * its plain-struct twin of identical layout.
 *
 * Every public function follows one pattern: it stores its error-context
 * text (its name followed by "()", unless its header says otherwise) in
 * the session's error block, where the error component prefixes every
 * message numbered up to 4999 with it; it checks its arguments in order
 * and refuses the first that fails by signalling a record at level 2 with
 * the handle concerned (the result is the handler's, 0 by default); it
 * calls the object manager, whose 0 means an error already signalled
 * there; and it returns 1 or the value asked for. A required pointer
 * that is null is signalled as fveAssert at the fatal level with the
 * condition, the line and the unit's name; should the handler return, the
 * function returns 0 (or null) having done nothing.
 *
 * The interface keeps no state of its own beyond its session block
 * (fci_init.h) and the caller-owned iterator records; everything is used
 * in the thread where the session is current.
 */
#ifndef FV_API_C_FCI_CONV_H
#define FV_API_C_FCI_CONV_H

#include <stdint.h>

#include "fv_error.h"
#include "objects/fom.h"
#include "objects/fom_iter.h"

#ifdef __cplusplus
#include "api/fpi_handle.h" /* fvId, fvShortId, fvMode */
#else
/* The same twins as include/fvc.h's, under the same guard. */
#ifndef FV_C_ID_TWINS
#define FV_C_ID_TWINS
typedef struct fvId {
    uint16_t db;
    uint16_t oc;
    uint16_t page;
    uint16_t slot;
} fvId;
typedef struct fvShortId {
    uint16_t page;
    uint16_t slot;
} fvShortId;
typedef unsigned fvMode;
#endif
enum { fvcNoOpen = 0, fvcRead = 1, fvcUpdate = 2 };
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of the iterator record. */
enum fciIteratorKind {
    fciItrAssoc = 1,        /* targets in the default association array */
    fciItrCont = 2,         /* contents of a container */
    fciItrContScan = 3,     /* objects of a class in a container */
    fciItrFD = 4,           /* databases of a federation */
    fciItrFDScan = 5,       /* objects of a class in a federation */
    fciItrDB = 6,           /* containers of a database */
    fciItrDBScan = 7,       /* objects of a class in a database */
    fciItrNameScope = 9,    /* name scopes of an object */
    fciItrNameObj = 10,     /* objects named in a scope */
    fciItrNextVers = 11,    /* next versions of an object */
    fciItrInlineAssoc = 12, /* targets in an inline to-many member */
    fciItrFDForAPs = 17,    /* partitions of a federation */
    fciItrAPForDBs = 18,    /* databases of a partition */
    fciItrAPForConts = 19   /* containers of a partition */
};

/* The caller-owned iterator record. An Init positions it on the first
 * element (state.status 2000, the element in handle) or at the end
 * (2001, handle null); the first Next after it reports the element
 * already there and sets firstDelivered, each later Next steps. */
typedef struct fciIterator {
    fomHandle handle; /* the current element */
    uint8_t kind;     /* fciIteratorKind */
    uint8_t firstDelivered;
    fomItHandle state;    /* the object manager's walk; status first */
    uint32_t classFilter; /* database scans: the class wanted, 0 any */
} fciIterator;

/* Handle kinds beyond the object manager's 0 (open) and 1 (identifier):
 * a federation, a database and a partition by number. */
#ifndef FV_FCI_KINDS
#define FV_FCI_KINDS
enum { fciKindOpen = 0, fciKindId = 1, fciKindFD = 2, fciKindDB = 3, fciKindAP = 4 };
#endif

/* The null handle (kind 0, nothing open), identifier and short
 * identifier: all zero, and never written. */
extern const fomHandle fcivNullHandle;
extern const fvId fcivNullId;
extern const fvShortId fcivNullShortId;

#ifdef __cplusplus
}

/* ---- Shared by the interface's own modules --------------------------------------------- */

/* The handle's value is all zero (kind 0: no data and no control block;
 * another kind: the null identifier). */
bool fciIsNullHandle(const fomHandle *handle);
/* The validity test of object operations: kind 0 with a control block,
 * or kind 1 whose database, container and page are non-zero. */
bool fciIsValidObjHandle(const fomHandle *handle);
/* Stores the function's error-context text in the session's error block
 * (null clears it); the text must be a literal. */
void fciSetContext(const char *text);
/* The current error-context text (null when none). */
const char *fciContext(void);

/* Runs a C-interface call on behalf of another layer (the index manager's
 * records of object calls and walks): the call names itself in its
 * messages and clears the name when it returns, so the text that was
 * current before it is put back afterwards, and the messages of the
 * operation that was running keep beginning with its own name. */
template <typename Call> auto fciKeepingContext(Call call) {
    const char *saved = fciContext();
    auto result = call();
    fciSetContext(saved);
    return result;
}
/* Signals the record at level 2 with the handle (or null) and the
 * record's arguments; the handler's result. */
int fciRefuse(const fvError &record, const fomHandle *handle, ...);
/* fveAssert at the fatal level for a null required pointer: the
 * condition's text, the line and the unit ("fciObject", "fciAssoc",
 * "fciVarray", ...). Returns 0 should the handler return. */
int fciAssertPointer(const char *condition, int line, const char *unit);
/* The object manager's block of the current session. */
fomSessionData *fciOM(void);

#endif

#endif
