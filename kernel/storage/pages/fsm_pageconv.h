/*
 * fsm_pageconv: conversion of pages and storage records between machine
 * types.
 *
 * A page keeps the byte order and number encodings of the machine that
 * wrote it (its header's `arch`). When a page whose machine type has
 * another data format than the local one is read, the storage-level words
 * are converted to the local form: the header, the slot directory, the
 * hole chain, the trailers of redirection children, the run list of a
 * large object, the file record, the container root record, page maps and
 * the bodies of map pages. Before the page is written back they are
 * converted into the page's form again. Object contents belong to the type
 * manager and index pages to the index manager; both are left alone.
 *
 * The local side of every conversion here is fsmLocalMachType (23): these
 * are byte-order and number-format steps, never layout changes. A stored
 * machine type above 25 is refused with message 4571 before the page is
 * used, also when no conversion would be needed.
 *
 * Every offset and count that steers a conversion is checked against the
 * page before anything is written through it (the header and hole rules
 * are those of fsm_pgcheck.h), so a damaged page is refused (4584 slot
 * directory or slot trailer, 4586 free area or hole chain, 4583 run list)
 * without writing outside the page, and a page that reading accepts
 * converts back on writing. The parts converted before the refusal stay
 * converted; the caller must not use the page.
 *
 * All functions return 4000 on success and 0 after a signalled failure.
 * Pages are the session's page size (fsmSessionData.pageSize). A direction
 * is fsmConvRead (the page's type to the local one) or fsmConvWrite.
 */
#ifndef FV_STORAGE_FSM_PAGECONV_H
#define FV_STORAGE_FSM_PAGECONV_H

#include <stdint.h>

#include "platform/fvcv.h"
#include "storage/base/fsm_err.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    fsmConvRead = 1, /* from the page's machine type to the local one */
    fsmConvWrite = 2 /* from the local type to the page's machine type */
};

/* The one way into the data conversion (fvcvDataConv): kind, the two
 * machine types, the program (kind 0), the record count and the record
 * sizes. Result 1 of the conversion signals 4570, 2 signals 4571, any
 * other failure 4572. */
fsmResult fsmConvData(int kind, int fromType, int toType, const fcvConvCmdEntry *program, int count,
                      int sourceStride, int destStride, const void *source, void *dest);

/* count elements of n consecutive unsigned 16-bit, unsigned 32-bit or
 * signed 16-bit values each (element strides 2n, 4n, 2n); source and dest
 * may be the same. */
fsmResult fsmConvU16(const void *source, void *dest, int fromType, int toType, int count, int n);
fsmResult fsmConvU32(const void *source, void *dest, int fromType, int toType, int count, int n);
fsmResult fsmConv16(const void *source, void *dest, int fromType, int toType, int count, int n);

/* Whether a page read with this `arch` byte must be converted: 1 yes
 * (another data format), 0 no (the local format), -1 refused (a type above
 * 25; message 4571 signalled). */
int fsmPageConvNeeded(int arch);

/* The header words: six 16-bit fields from offset 4 and three 32-bit
 * fields from offset 16; the single bytes and the reserved words are not
 * touched. */
fsmResult fsmConvPageHdr(void *page, int direction);

/* A whole page. Reading: the header, then a large object's run list, or
 * (not for an index page) the slot directory with the trailers of
 * redirection children and the hole chain. Writing: the same parts in the
 * other order with every count and offset read in the local form, the
 * header last. For the first page of a large object, writing also
 * converts the redirection trailer (fsmConvLgRed), so `page` must then be
 * the whole object in memory (first page and runs, contiguous). */
fsmResult fsmConvPage(void *page, int direction);

/* The body of a map page: (page size - 32) / 8 pairs of 32-bit words. */
fsmResult fsmConvMapOnly(void *page, int direction);
/* fsmConvPage, then the body. */
fsmResult fsmConvMapPg(void *page, int direction);

/* The redirection trailer of a large object flagged as a redirection
 * child: the two 16-bit words (home page, home slot) ending at data start +
 * ((length + 11) rounded down to a multiple of 8), data start being half a
 * page into the object's memory. It is always converted at that place in
 * the page memory, never in a copy. `page` is the whole object in memory
 * (the first page followed by its run pages, as many as entry 0 of the run
 * list counts); a trailer outside that memory is refused with 4584.
 * Nothing for other pages. The length and the run list are read in the
 * local form, so reading converts the page first. */
fsmResult fsmConvLgRed(void *page, int direction);

/* The file record (slot 1 of page 0), in place. */
fsmResult fsmConvFile(void *record, int fromType, int toType);
/* The container root record (slot 1 of a root page), in place. */
fsmResult fsmConvOc(void *record, int fromType, int toType);
/* The page-map header: two 32-bit words at 0, four 16-bit words at 8. */
fsmResult fsmConvVmapFields(const void *source, void *dest, int fromType, int toType);
/* The header and then map-size 32-bit entries from offset 16, the map size
 * taken from the local form (the source when writing, the converted dest
 * when reading). */
fsmResult fsmConvVmap(const void *source, void *dest, int fromType, int toType, int direction);

#ifdef __cplusplus
}
#endif

#endif
