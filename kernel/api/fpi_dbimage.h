/*
 * fpi_dbimage: the image, tie-breaker and quorum members of the database
 * handle and reference (declared with them in api/fpi_db.h), and the state
 * of the iterator over the partitions that hold an image of a database
 * (kind 23).
 *
 * Each member names itself in the session's error-context text
 * ("fvHandle(fvDBObj)::...()") and forwards to one object-manager call
 * (objects/fom_dbrep.h, objects/fom_dbavail.h) with the handle's first
 * number as the database and a partition handle's first number as the
 * partition. The members keep no state of their own: images, weights,
 * the tie-breaker and the switch for reading without a quorum are the
 * object manager's and the storage manager's.
 */
#ifndef FV_API_FPI_DBIMAGE_H
#define FV_API_FPI_DBIMAGE_H

#include <stdint.h>

#include "api/fpi_ap.h"
#include "api/fpi_db.h"
#include "api/fpi_itr.h"

/* The walk of the partitions that hold an image of a database, in the
 * catalog's order. The first step asks for the first image's partition;
 * every later step asks for the one after the partition the handle holds
 * now. A step that finds none nulls the handle and ends the walk: later
 * steps answer false without asking the object manager again. */
class partitionsContainingImageItrState : public fvItrStateBase {
public:
    partitionsContainingImageItrState() : db(0), firstCall(1), ended(0) {}
    /* Starts the walk over the images of database. */
    void start(uint16_t database) {
        db = database;
        firstCall = 1;
        ended = 0;
    }
    bool next(fvHandleBase *handle) override;

    uint16_t db;
    uint8_t firstCall;
    uint8_t ended;
};

#endif
