/*
 * fsm_resize: changing the length of objects, and redirection.
 *
 * An object grows in place when its page allows it, in this order: into
 * the free area right after its body; by moving the body to the free area;
 * into a hole right after the body of exactly the growth or of at least
 * the growth + 4 bytes; by packing the bodies below it (holes below summing
 * to exactly the growth or at least the growth + 4); by compacting the
 * whole page when nothing pinned lies in the way. Otherwise:
 *   - fsmResizeVar gives the object a new identifier: it becomes a large
 *     object (8-aligned length above page size - 38) or moves to a slot of
 *     another page; the result is 4002;
 *   - fsmResizeRedVar keeps the identifier: the home slot becomes a RED
 *     slot naming the moved body (a RED_CHILD slot in another page, or a
 *     large object flagged fsmPgRedChild), whose last 4 bytes are the
 *     redirection trailer (home page, home slot).
 * A shrinking moved body goes home when its home page's free area holds
 * it; otherwise its tail is given back in place.
 *
 * Sizes: a body is (length + 7) & ~7 bytes, a moved body (length + 11) &
 * ~7; a large moved body keeps its length word at the object's length and
 * reserves (length + 11) & ~7 bytes, the trailer lying inside them. The
 * trailer is read and written only at its place in the page (or large
 * image), never in a copy; a copied-out object keeps its copy, whose
 * address follows the body to its new place.
 *
 * Results: 4000 done in place; 4002 the object lives elsewhere under a new
 * identifier (fsmResizeVar); 4005 the page cannot take the change
 * (internal); 4001 a page was released; 0 failure after a message.
 * Everything belongs to the current session; nothing is locked.
 */
#ifndef FV_STORAGE_FSM_RESIZE_H
#define FV_STORAGE_FSM_RESIZE_H

#include <stdint.h>

#include "storage/base/fsm_err.h"
#include "storage/base/fsm_handle.h"
#include "storage/pages/fsm_slot.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fsmBC fsmBC;
typedef struct fsmSessionData fsmSessionData;

enum {
    fsmNoRoomInPage = 4005 /* result: the page cannot take the change */
};

/* Resizes the object of h to `length` bytes, possibly under a new
 * identifier. data, when given, is the new content (length bytes; it may
 * be the object itself, whose current bytes are then kept); without data
 * the content is the caller's. pin 1 leaves a moved object pinned. A moved
 * body is refused (4623), so is a type byte 0 (4625). 4000 (h unchanged
 * or updated in the same slot), 4002 (h designates the new place), 0. */
fsmResult fsmResizeVar(const void *data, int length, fsmHandle *h, int pin, fsmSessionData *ws);

/* Resizes the object under its identifier. h1 designates its current
 * place; on return h2 designates its body and h1 its old place. The
 * content is the caller's to copy. 4000; 4001 when a move home released
 * the old page; 0. */
fsmResult fsmResizeRedVar(int length, fsmHandle *h1, fsmHandle *h2);

/* Grows the object of h inside its page (h follows the body). 4000, 4005
 * (the page cannot take it), or 0. */
fsmResult fsmEnlargeInPlace(int length, fsmHandle *h);

/* Shrinks the object of h; a moved body that fits its home page goes home
 * (h then designates the home slot; old receives the old place). 4000,
 * 4001 (the moved body's page was released), or 0 (4629 when the home page
 * cannot be read). */
fsmResult fsmResizeSmaller(int length, fsmHandle *h, fsmHandle *old);

/* Moves the body of h1 to another page (or a large moved body) with room
 * for length bytes and the trailer; h2 receives the new place. 4000 (4001
 * when an old large moved body's page was released), or 0. */
fsmResult fsmRedirect(int length, fsmHandle *h1, fsmHandle *h2);

/* Brings the moved body (buffer moved, slot movedSlot; 0 for a large one)
 * home into the free area of its home page (buffer home, slot homeSlot):
 * the home slot becomes a normal open slot of `length` bytes with the
 * content, h designates it, and the moved body is deleted. The result of
 * that deletion (4000, or 4001 when its page was released), or 0. */
fsmResult fsmRedirectBackFree(fsmHandle *h, fsmBC *moved, int movedSlot, fsmBC *home, int homeSlot,
                              int length);

/* Turns the slot into a RED slot naming (page, childSlot), giving its body
 * of bodySize bytes back to the page. 4000 or 0. */
fsmResult fsmMakeSlotRed(fsmBC *pBc, int slot, unsigned bodySize, uint32_t page, int childSlot);

/* Grows (or resets within half a page) the large object of h to `length`,
 * with data as its content when given and not the object itself. 4000 or
 * 0 (4622 when asked to shrink). */
fsmResult fsmRezLg(const void *data, int length, fsmHandle *h);

/* Turns the slot object of h into a large object of `length` bytes.
 * copy: the old bytes go into it (without data); del: the old slot is
 * deleted (pin not 1 pins the old buffer first, so that its pin count is
 * kept). h designates the large object (slot 0). 4000 or 0. */
fsmResult fsmDoResizeToLg(const void *data, int length, fsmHandle *h, int pin, int copy, int del);
fsmResult fsmRezToLg(const void *data, int length, fsmHandle *h, int pin);

/* The redirection trailer of a moved body: slot 0 is the large object of
 * the buffer. 4000, or 0 with 4631 when it is not a moved body. */
fsmResult fsmParentSOID(fsmBC *pBc, int slot, uint16_t *homePage, uint16_t *homeSlot);
fsmResult fsmSetParentSOID(fsmBC *pBc, int slot, uint16_t homePage, uint16_t homeSlot);

/* The moved body named by a RED slot entry. 4000, or 0 with 4632. */
fsmResult fsmChildSOID(const fsmSlot *entry, uint16_t *page, uint16_t *slot);
/* Points a RED slot at a moved body. 4000; 0 with 4637 for slot 0, 4632
 * when the entry is not RED. */
fsmResult fsmSetChildSOID(fsmBC *pBc, int slot, uint16_t page, uint16_t childSlot);

/* Sum of the sizes of the holes below the slot's body; *bodyOffset gets
 * the body's offset. */
unsigned fsmTotalPreHoleSize(const void *page, unsigned pageSize, int slot, unsigned *bodyOffset);

#ifdef __cplusplus
}
#endif

#endif
