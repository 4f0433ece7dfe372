/*
 * fom_newdb: the pieces of creating a database that stand alone: its
 * file name, the allocation and check of its id, and its database root.
 *
 * Ids. Ordinary databases and partitions' system databases share one
 * number space, 2 to 65534; 0 is none and 1 the global system database.
 * An id is free when the global catalog holds no database location with
 * it. The FD root keeps the last id handed out (lastDBID); allocation
 * searches from the one after it, wrapping from 65534 to 2, and records
 * the id it takes in the root (the root is open for update, so the
 * allocation is an ordinary object change undone by an abort).
 *
 * File names. A database's file lies in the directory of its partition's
 * system-database file unless a path is given; the name is
 * "<name>[.<partition>].<fdname>.DB" (the partition only for an image's
 * suffix). A path that is not a directory is the file name itself.
 *
 * Results: 2000 done, 0 failure signalled.
 */
#ifndef FV_OBJECTS_FOM_NEWDB_H
#define FV_OBJECTS_FOM_NEWDB_H

#include <stdint.h>

#include "objects/fom.h"
#include "objects/fom_err.h"
#include "objects/fom_life.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    fomFirstDBID = 2,      /* the first id an ordinary database can get */
    fomLastDBID = 0xFFFE,  /* the last one; 0xFFFF marks "new FD" elsewhere */
    fomDBNameMax = 254,    /* longest database name the location can hold */
    fomDBFileBufSize = 257 /* host and path buffers of fomNewDBFName */
};

/* The file of a new database or image of sysName in partition. host is in
 * and out (fomDBFileBufSize bytes): with an empty path it receives the
 * system-database file's host. pathOut (fomDBFileBufSize bytes) receives
 * the real file name. imageSuffix puts the partition id in the name.
 * 2000 or 0 (2131 for a null or invalid name; a path or a file name that
 * does not fit is refused whole, 2214 and then 2131, never cut). */
fomResult fomNewDBFName(const char *sysName, char *host, const char *path, char *pathOut,
                        uint16_t partition, int imageSuffix);

/* Refuses a host of more than 256 characters or a path of more than 1023
 * (2214, with the length and the most allowed): the file-name buffers
 * could keep them only cut, which names another file. Null and empty
 * pass. 2000 or 0. */
fomResult fomCheckDBFileArgs(const char *host, const char *path);

/* Allocates the next free database id after the FD root's lastDBID (root
 * open for update in the global catalog, which is open) and records it
 * there. 2000 with *id, or 0 (2143 when every id is taken). */
fomResult fomGetNextDBID(fomHandle *root, uint16_t *id);

/* 2000 when no database location has id db, else 0 (also on a failed
 * probe). Opens and closes the global catalog for read. */
fomResult fvCheckDBID(uint16_t db);

/* Creates the database root of db in its catalog (open for update): id
 * db, highest container 1 (the catalog), the current schema version;
 * closes it. 2000 or 0. */
fomResult fomCreateAndInitDBRoot(uint16_t db);

/* ---- Creating and deleting databases (an update transaction, FD open) --------- */

/* Creates the database sysName (at most 254 characters, 2131) with its
 * first image in partition: id (requestedId, 2668 when taken; 0 the next
 * free one), file "<sysName>.<fdname>.DB" in path (a directory or the
 * file; default the partition's system-database directory) on host
 * (default the system-database file's host; a host needs a path, 2158; a
 * name with a directory part takes neither, 2208), catalog container,
 * database root and, unless initialPages is negative, the default
 * container (0: 4 pages; growth 0: 50 percent). An existing database of
 * the name is deleted first when replace (the destructor callback) is
 * given, else 2121. weight: of the first image (above 0, 2194). The new
 * id, or 0: before the first catalog change nothing is left; after it
 * the transaction was aborted (2589). */
uint16_t fomNewDB(uint32_t fdNumber, uint16_t partition, const char *sysName, const char *host,
                  const char *path, fomBeforeDeleteFn replace, int initialPages, int growth,
                  const int32_t *weight, uint16_t requestedId);
/* Deletes db: clearHandles first sees the database itself ({db, 0, 0, 0},
 * 0, no handle); then every container (the default container last, each
 * object's destructor called through destructor), its images with their
 * files and its location. 2000 or 0. */
fomResult fomDeleteDBwithDestructor(uint16_t db, fomStillOpenFn clearHandles,
                                    fomBeforeDeleteFn destructor);
fomResult fomDeleteDB(uint16_t db, fomStillOpenFn clearHandles);
/* Forgets db: its images and location go, its files stay. 2000 or 0. */
fomResult fomDeleteDBNoFile(uint16_t db);

#ifdef __cplusplus
}
#endif

#endif
