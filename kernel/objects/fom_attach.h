/*
 * fom_attach: attaching database files of another federated database.
 *
 * A database file keeps the database id of the federated database it was
 * made in (its old id); attached here it gets a new id, which may differ.
 * Every identifier stored in the attached databases that names one of them
 * by its old id must then name it by its new id. The administration back
 * end attaches a set of files in one update transaction with these steps:
 *
 *   fomGetOldDBIDs        for every file: its old id into the map, and the
 *                         page-size check (2304) before anything changes
 *   fomAttachDB           for every database: location, image, and, when
 *                         the ids differ, the file's record and container
 *                         roots renumbered (journalled, record 131)
 *   fomAttachFixCatalog   when the ids differ: the catalog objects and
 *                         their catalog index entries
 *   fomAttachFixObjects   when any ids differ (fomAttachDiffDB): every
 *                         object of the database
 *   fomAttachFixDBIndexes, fomAttachFixOCIndexes, fomAttachFixFDIndexes
 *                         (fom_index.h) the database's and its containers'
 *                         indexes name the new id; federation indexes gain
 *                         its objects
 *   fomAttachProcessNames last: the names remembered for scopes of other
 *                         attached databases
 *
 * Places renumbered (only the database part of an 8-byte identifier, and
 * only when it is an old id of the map whose new id differs): the entries
 * of the association array, inline to-one and to-many associations kept
 * as long identifiers, identifiers embedded in the object and in the
 * elements of its varrays, the database word of the default container
 * object (class 1005) and of the catalog's database root (class 16) and
 * container entries (class 12). A name an attached object bears in a
 * scope of a database outside the map is dropped (its association entry
 * becomes a hole and the array is marked for compaction); a name in a
 * scope of an attached database moves to the object's new identifier.
 *
 * Abort: the page undo puts the object pages back; the file record and
 * the container roots are renumbered in place, journalled whole directly
 * after record 131, and the undo of record 131 puts them back as they
 * were, so that the file is as before byte for byte (its page count and
 * write counter included). Without the images (a file record in another
 * machine's form) it gives them the old id again when the file still
 * carries another.
 *
 * The renumbering steps report their failures on standard error with the
 * texts the administration back end expects and return 0; the others
 * signal object-manager messages. Results: 2000 or 0.
 */
#ifndef FV_OBJECTS_FOM_ATTACH_H
#define FV_OBJECTS_FOM_ATTACH_H

#include <stdint.h>

#include "objects/fom.h"
#include "objects/fom_cat.h"
#include "objects/fom_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ftmEntry ftmEntry;
typedef struct fsmLogRecAttachDB fsmLogRecAttachDB;
typedef struct fsmOMRecList fsmOMRecList;

/* A name to move once every database of the map is renumbered. */
typedef struct fomAttachNameFix {
    fsmOID object;  /* the named object, by its new identifier */
    fsmOID scope;   /* the scope it is named in */
    uint32_t index; /* the map index of the object's database */
} fomAttachNameFix;

enum { fomAttachNameFixBlock = 100 /* entries per block of the list */ };

typedef struct fomAttachNameFixList {
    uint32_t count;
    uint32_t blocks;
    fomAttachNameFix *entries;
} fomAttachNameFixList;

/* Places of fomAttachCheckAssoc. */
enum {
    fomAttachPlaceAssocEntry = 1,
    fomAttachPlaceToOne = 2,
    fomAttachPlaceToMany = 3
};

/* ---- The map -------------------------------------------------------------------------------- */

/* Reads the database id of the file host:path into map->oldIds[index]:
 * the file is opened for update under openAs with attach mode on. A page
 * size other than the FD's is 2304, before the file is opened. */
fomResult fomGetOldDBIDs(uint16_t openAs, const char *host, const char *path, fomDBMap *map,
                         int index);
/* 1 when some database of the map is renumbered, else 0. */
int fomAttachDiffDB(const fomDBMap *map);
/* 1 when db is neither an old nor a new id of the map (and for any id
 * when the map is empty), else 0. */
int fomAttachFDScope(const fomDBMap *map, uint32_t db);

/* ---- One database ---------------------------------------------------------------------------- */

/* Makes db newId of the file host:path in partition: location (named
 * sysName, read-only when readOnly), image of weight from the existing
 * file, and, when oldId differs, the file's record and container roots
 * renumbered. The database is entered as created in this transaction. */
fomResult fomAttachDB(const char *sysName, uint16_t newId, uint16_t partition, const char *host,
                      const char *path, const int32_t *weight, uint16_t oldId, int readOnly);
/* The catalog objects of the map's database at index: database root and
 * container entries re-keyed and renumbered, container names moved, the
 * default container object renumbered. The catalog stays open until
 * commit. */
fomResult fomAttachFixCatalog(const fomDBMap *map, int index);
/* Every object of the map's database at index: its catalog's objects,
 * then the objects of each of its containers. Names in scopes of other
 * attached databases are remembered in names. */
fomResult fomAttachFixObjects(const fomDBMap *map, int index, fomAttachNameFixList *names);

/* ---- One object ------------------------------------------------------------------------------ */

/* Renumbers the identifiers of one object (opened for read here when the
 * handle is closed, and closed again; upgraded when something changes).
 * catalog: the object lies in a catalog, whose names are not scopes. */
fomResult fomAttachFixAssoc(fomHandle *object, const fomDBMap *map, int index, int catalog,
                            fomAttachNameFixList *names);
/* Renumbers the identifier at place (one of the object's places, kind
 * fomAttachPlace*), upgrading the object first when it changes. */
fomResult fomAttachCheckAssoc(fomHandle *object, const fomDBMap *map, fsmOID *place, int kind);
/* The identifiers embedded in the open object and in its varrays'
 * elements, by the class shape. */
fomResult fomAttachFixEmbeddedOIDs(const ftmEntry *shape, fomHandle *object, const fomDBMap *map);

/* ---- Names ------------------------------------------------------------------------------------ */

/* Moves the name the object (by its identifier with oldId) bears in the
 * scope to its identifier with newId. */
fomResult fomAttachFixNames(const fsmOID *object, const fsmOID *scope, uint16_t oldId,
                            uint16_t newId);
/* Appends to the list, growing it by whole blocks; on failure the list is
 * as it was. */
fomResult fomAttachSaveNames(fomAttachNameFixList *names, const fsmOID *object,
                             const fsmOID *scope, uint32_t index);
/* Moves every remembered name, in order. */
fomResult fomAttachProcessNames(fomAttachNameFixList *names, const fomDBMap *map);
/* Releases the list's entries. */
void fomAttachFreeNames(fomAttachNameFixList *names);

/* ---- Undo -------------------------------------------------------------------------------------- */

/* The undo of record 131: the file at the record's host and path carries
 * the old id again, its container roots with it; images (the before-images
 * journalled after the record, oldest first, or null) are put back whole. */
fomResult fomUndoAttachDB(const fsmLogRecAttachDB *record, const fsmOMRecList *images);

#ifdef __cplusplus
}
#endif

#endif
