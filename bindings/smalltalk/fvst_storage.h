/*
 * fvst_storage: what the storage and partition entries of the Smalltalk
 * binding share and do not export: handles of a number built on the
 * entry's stack, a container handle copied from the caller's record, and
 * the creation of a database.
 */
#ifndef FV_BINDINGS_SMALLTALK_FVST_STORAGE_H
#define FV_BINDINGS_SMALLTALK_FVST_STORAGE_H

#include <stdint.h>

#include "api/fpi_ap.h"
#include "api/fpi_cont.h"
#include "api/fpi_db.h"
#include "api/fpi_fd.h"
#include "fvst.h"

/* Handles of a number, built on the caller's stack: kind 2, 3 or 4 with
 * the low 16 bits of the number in the identifier's first field. */
inline fpiHandle<fvFDObj> fvstFederationOf(uint32_t fdNumber) {
    fpiHandle<fvFDObj> federation;
    federation.setNumber(uint16_t(fdNumber));
    return federation;
}
inline fpiHandle<fvDBObj> fvstDatabaseOf(uint32_t dbNumber) {
    fpiHandle<fvDBObj> database;
    database.setNumber(uint16_t(dbNumber));
    return database;
}
inline fpiHandle<fvAPObj> fvstPartitionOf(uint32_t apNumber) {
    fpiHandle<fvAPObj> partition;
    partition.set_APID(uint16_t(apNumber));
    return partition;
}

/* A container handle copied from the caller's handle record: an open
 * record is opened once more through the copy, which gives that reference
 * back when it goes; the record itself is not touched. */
class fvstContainerCopy {
public:
    explicit fvstContainerCopy(const fvstHandle *record) {
        static_cast<fpiHandle<fvObj> &>(container) = *reinterpret_cast<const fpiHandle<fvObj> *>(
            record);
    }
    fvstContainerCopy(const fvstContainerCopy &) = delete;
    fvstContainerCopy &operator=(const fvstContainerCopy &) = delete;

    fpiHandle<fvContObj> container;
};

/* Creates the database name in the federation (in the partition when
 * partition is not null, else in the boot partition) with the kernel's
 * placement: its default container of pages and growth percent (0: the
 * kernel's 4 pages and 50 percent), its file on host and path (null: the
 * kernel's default), its first image's weight and its number (0: the next
 * free one). The new database's number, or 0 when nothing was made. */
uint32_t fvstCreateDatabase(const fpiHandle<fvFDObj> &federation,
                            const fpiHandle<fvAPObj> *partition, const char *name, uint32_t pages,
                            uint32_t growth, const char *host, const char *path, uint32_t weight,
                            uint32_t number);

#endif
