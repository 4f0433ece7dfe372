/*
 * fom_debug: debug settings, the object checker and the printing routines
 * for developers.
 *
 * The settings "FV_DEBUG_VERIFY_OBJECT", "FV_DEBUG_VERIFY_PAGE",
 * "FV_DEBUG_VERIFY_CONTAINER", "FV_DEBUG_TRACE_OBJECT", "FV_DEBUG_TRACE_PAGE",
 * "FV_DEBUG_TRACE_CONTAINER", "FV_DEBUG_TRACE_DATABASE",
 * "FV_DEBUG_TRACE_ALLOC_FILE" and "FV_DEBUG_TRACE_ALLOC_OC" switch on the
 * storage manager's verification and tracing when they are set at all
 * (any value, even empty); "FV_DEBUG_FILE" names the file that receives
 * the output. They are read when a session first begins a transaction,
 * before its storage manager starts; the option bits are process-wide and
 * are only ever added.
 *
 * The printing routines are for a debugger and support programs; the
 * object manager calls none of them. Pointers are printed as "%lx" of the
 * address. The catalog dumps write to the caller's stream, one line per
 * field, four blanks of indentation per level; each opens and closes the
 * catalog container it reads and ends with 0 when it cannot.
 */
#ifndef FV_OBJECTS_FOM_DEBUG_H
#define FV_OBJECTS_FOM_DEBUG_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "objects/fom.h"
#include "objects/fom_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the option bits from the settings and hands the output file and
 * the object checker to the storage manager. */
void fomDebugInit(void);
/* fomDebugVerifyObj: fom.h. */

void fomDebugHelp(void);
void fomDebugIndent(FILE *stream, int depth);

/* ---- Control blocks and objects (standard error) --------------------------------------- */

void fomPrintOID(const fsmOID *oid, int level);
void fomPrintHandle(const fomHandle *handle, int level);
void fomPrintOCB(const fomOCB *ocb, int level);
void fomPrintVCB(const fomVCB *vcb);
void fomPrintShortAssoc(fomVCB *vcb);
void fomPrintDefAssoc(fomVCB *vcb);
void fomPrintObject(const fomOCB *ocb, int level);
/* The same to a stream (the routines above use standard error). */
void fomDoPrintOID(FILE *stream, const fsmOID *oid);
void fomDoPrintHandle(FILE *stream, const fomHandle *handle, int level);
void fomDoPrintOCB(FILE *stream, const fomOCB *ocb, int level);
void fomDoPrintVCB(FILE *stream, const fomVCB *vcb);
void fomDoPrintObject(FILE *stream, const fomOCB *ocb, int level);

/* ---- The storage manager's dumps and checks (standard error) --------------------------- */

void fomPrintBC(fsmBC *pBc, int level);
void fomPrintPage(int db, int oc, int page, int level);
void fomPrintBI(int db, int oc, int page, int level);
void fomPrintOC(int db, int oc, int level);
void fomVerifyPage(int db, int oc, int page, int level);
void fomVerifyOC(int db, int oc, int level);

/* ---- Catalog dumps: 2000, or 0 when a catalog or an object cannot be opened ------------- */

fomResult fomDoPrintDB(FILE *stream, uint16_t db, int level);
fomResult fomPrintDB(uint16_t db, int level);
fomResult fomDoPrintRoot(FILE *stream, uint16_t partition);
fomResult fomPrintRoot(uint16_t partition);
fomResult fomDoPrintLFDObj(FILE *stream, uint16_t partition);
fomResult fomPrintLFDObj(uint16_t partition);
fomResult fomDoPrintLFD(FILE *stream, uint16_t partition, int level);
fomResult fomPrintLFD(uint16_t partition, int level);
fomResult fomDoPrintCatalog(FILE *stream, uint16_t db, int level);
fomResult fomPrintCatalog(uint16_t db);

/* One open catalog object each. */
void do_dump_root_obj(FILE *stream, fomHandle *object, int level, int indent);
void do_dump_db_obj(FILE *stream, fomHandle *object, int level, int indent);
void do_dump_lfd_obj(FILE *stream, fomHandle *object, int level, int indent);
void do_dump_db_loc(FILE *stream, fomHandle *object, int level, int indent);
void do_dump_db_root(FILE *stream, fomHandle *object, int level, int indent);
void fomDumpDBRepObj(FILE *stream, fomHandle *object, int level, int indent);
void fomDumpDBTieBkrObj(FILE *stream, fomHandle *object, int level, int indent);
typedef struct fomFDInfo fomFDInfo;
void do_dump_fd_info(FILE *stream, fomFDInfo *info, int level, int indent);

#ifdef __cplusplus
}
#endif

#endif
