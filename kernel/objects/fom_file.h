/*
 * fom_file: string variables and stored file identities.
 *
 * Catalog objects keep texts (hosts and paths of files) in character
 * varrays, "string variables": a varray holding a NUL-terminated string,
 * sized strlen + 2 (the last element a spare byte), or no varray at all
 * for the empty string. A stored file identity (fnmDiskFileId, class 20)
 * embeds a host and a path string variable; its in-memory counterpart is
 * fomFileId (fom_session.h): host of at most 255 characters, path of at
 * most 1024.
 *
 * A host or path that would not fit fomFileId when read back is refused
 * (2522) before anything is written, so a stored identity is always
 * readable. Results: 2000, or 0 after a signalled failure.
 */
#ifndef FV_OBJECTS_FOM_FILE_H
#define FV_OBJECTS_FOM_FILE_H

#include <stddef.h>
#include <stdint.h>

#include "objects/fom_catcls.h"
#include "objects/fom_err.h"
#include "objects/fom_session.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    fomStringSpare = 2, /* elements beyond the text: its NUL and a spare byte */
    fomHostMax = fomHostSize - fomStringSpare,       /* 255 */
    fomPathMax = fomJournalPathSize - fomStringSpare /* 1024 */
};

/* The string of a string variable (the varray member word var): "" for no
 * varray; 0 when the varray cannot be opened. */
fomResult fomGetStringVarPtr(fomVCB *var, char **text);
/* Copies the string into out (may be null: only checks access). */
fomResult fomCopyStringVar(fomVCB *var, char *out);
/* Stores text: the owner is made updatable, the varray made or resized to
 * exactly strlen + 2 elements; a null or empty text deletes the varray. */
fomResult fomSetStringVar(fomVCB *var, const char *text);

fomResult fomInitDiskFileId(fnmDiskFileId *id);
fomResult fomGetFileId(fnmDiskFileId *id, fomFileId *out);
fomResult fomGetFileIdStrings(fnmDiskFileId *id, char *host, char *path);
fomResult fomSetFileIdHost(fnmDiskFileId *id, const char *host);
fomResult fomSetFileIdPath(fnmDiskFileId *id, const char *path);
/* Both strings are checked before either is written. */
fomResult fomSetFileIdByPtr(fnmDiskFileId *id, const char *host, const char *path);
fomResult fomSetFileId(fnmDiskFileId *id, const fomFileId *file);
fomResult get_id_ptrs(fnmDiskFileId *id, char **host, char **path);
/* Deletes the file the identity names, the removal made durable (its
 * directory synced). */
fomResult fomDeleteFile(fnmDiskFileId *id);
fomResult fomInitFDInfo(fomFDInfo *info);
/* The session's page size; 2114 without a booted FD, 2117 without an
 * object-manager block; 0 then. */
uint16_t fomGetPageSize(void);

/* Whether name may become one component of a file name (the name of a
 * partition, a database, an image's database or a federated database):
 * 2000 for a name of 1 to most characters that is neither "." nor ".."
 * and holds no "/" and no control character. Otherwise 0 after 2140 (it
 * is empty or null), 2214 (its length, most) or 2215 (what is wrong with
 * it); the caller then signals its own refusal. Nothing is looked at but
 * the text, so a caller checks before it writes anything. */
fomResult fomCheckFileNamePart(const char *name, size_t most);

#ifdef __cplusplus
}
#endif

#endif
