/*
 * fsm_io: page I/O on the images of a database file.
 *
 * Reads go to one image (the closest, falling back to the others); writes
 * go to every available image, the journal's queued writes flushed first.
 * Every call first tests the session's internal-error latch and fails at
 * once while it is closed. Failures are signalled here; callers return
 * their own failure.
 */
#ifndef FV_STORAGE_FSM_IO_H
#define FV_STORAGE_FSM_IO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmFileDesc fsmFileDesc;

/* Reads numPages pages from firstPage on into buffer; the bytes read, or
 * 0 after a signalled failure. */
int fsmIOGetPages(fsmFileDesc *fileDesc, uint32_t firstPage, uint32_t numPages, void *buffer);

/* Writes numPages pages from buffer at firstPage to every image;
 * numPages * page size, or 0 after a signalled failure. */
int fsmIOPutPages(fsmFileDesc *fileDesc, uint32_t firstPage, uint32_t numPages,
                  const void *buffer);

#ifdef __cplusplus
}
#endif

#endif
