/*
 * fvsu: the schema dump and upgrade classes of libfvas, for the dump and
 * upgrade tool and other users: one include for the whole set.
 *
 * Each module's header is its interface and documentation; this header
 * only names them, so that a user includes one file and links libfvas.
 */
#ifndef FV_FVSU_H
#define FV_FVSU_H

/* ---- Word tables, word reader, errors and lists (module sutil) ---- */
#include "sutil.h"

/* ---- Dump records: classes, members, schemas (module suclass) ---- */
#include "suclass.h"

/* ---- Upgrading stored classes and change records (suupgrade, suchange) ---- */
#include "suupgrade.h"
#include "suchange.h"

#endif
