/*
 * fim_btree: search, positioning, insertion, deletion and page split of
 * one tree.
 *
 * Positioning leaves the descriptor's current page pinned and records, for
 * every level visited, the page, the position and the update counter in
 * the descent path (level 0 is the leaf). A descent holds at most two pins
 * at a time: the page being searched and its parent; on return the leaf and
 * its parent are pinned (fimUnpinDesc releases both).
 *
 * Changes keep the tree chain (fim_pgfmt.h), keep the root's page number,
 * move the positions of the other open descriptors of the index when a
 * page splits, and keep the identifier tree of a user index naming the
 * leaf of each entry. A tree never grows past fimMaxLevels levels: an
 * insertion that would need another level is refused before any page
 * changes.
 *
 * Results: 2000, 2001, 2002 as each call says; 0 after a signalled failure
 * with every page the call pinned unpinned again.
 */
#ifndef FV_INDEX_FIM_BTREE_H
#define FV_INDEX_FIM_BTREE_H

#include <stdint.h>

#include "index/fim_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Search and positioning ------------------------------------------------------ */

/* Descends to the leaf position of the search key: 2000 an equal entry is
 * current, 2002 the position is where the key would go, 0. */
int fimSrchBTree(fimIndexDesc *descriptor, int mode);
int fimSrchIndex(fimIndexDesc *descriptor, int mode);
/* Binary search in the current page; records the level's position. */
int fimSrchBTpage(fimIndexDesc *descriptor);
/* Child page number of the current interior position. */
uint32_t fimGetPgFromIObj(fimIndexDesc *descriptor);
/* First leaf: 2000 its first entry current, 2002 the tree is empty. */
int fimLinSrchBTree(fimIndexDesc *descriptor, int openObject);
/* Next entry: 2000, 2002 at the end of the chain (the page left behind
 * stays pinned: the caller unpins it), 0. */
int fimNextIObj(fimIndexDesc *descriptor);
/* fimNextIObj for a walk that keeps only its current page: the page left
 * behind is unpinned, and on 0 the descent's pins are given back. */
int fimStepIObj(fimIndexDesc *descriptor);
/* The identifier tree's search key: identifier (field 0) and, when not 0,
 * the main-tree leaf page (field 1). */
int fimSetSrchKey2nd(fimIndexDesc *oidDescriptor, const fsmOID *oid, uint32_t leafPage);
/* Positions the main tree on the entry of the object in the identifier
 * tree's search key: 2000 (both leaves pinned), 2002 not in the index, 0. */
int fimLocateObject(fimIndexDesc *descriptor);
int fimSrch1stBTPage(fimIndexDesc *descriptor, uint32_t pageNumber);
/* First identifier-tree entry of the database (or database and container)
 * in the identifier tree's search key: 2000, 2001, 2002, 0. */
int fimDbOcSrchBTree(fimIndexDesc *oidDescriptor);
fsmOID fimGetObjID(const fimIndexDesc *descriptor);
/* Unpins the current page and its parent. */
void fimUnpinDesc(fimIndexDesc *descriptor);

/* ---- Insertion and deletion ------------------------------------------------------- */

/* Inserts the entry of the search key: 2000, 2001 when a unique index holds
 * an equal key, 0. */
int fimNewIObj(fimIndexDesc *descriptor);
/* Deletes the entry equal to the search key: 2000 (also when absent, after
 * 2155 is signalled), 2002 when the tree became an empty root leaf, 0. */
int fimDelIObj(fimIndexDesc *descriptor);
/* Deletes the current entry (after a search or fimLocateObject). */
int fimDelFastIObj(fimIndexDesc *descriptor);
int fimDelVStringObjs(fimIndexDesc *descriptor);

/* Creates a tree: a new empty leaf in the session's machine type, recorded
 * as the shape's root (or identifier-tree root). 2000 or 0. */
int fimCreateBTree(fimIndexDesc *descriptor, int oidTree);

/* Moves the positions of the control block's other descriptors after page
 * `left` split into `left` and `right` (root: the grown root, or 0). */
void fimFixIDescs(fimICB *icb, fimIndexDesc *descriptor, uint32_t left, uint32_t right,
                  uint32_t root, int level, uint32_t leftCount);
/* A temporary copy of a descriptor, linked into its control block's list. */
fimIndexDesc *fimCopyIndexDesc(fimIndexDesc *descriptor);
void fimFreeIndexDesc(fimIndexDesc *copy);
/* Rewrites every identifier-tree leaf entry naming oldPage to name newPage. */
int fimUpd2ndBTree(fimIndexDesc *oidDescriptor, uint32_t oldPage, uint32_t newPage);
/* Prints every leaf entry's object identifier. */
void fimPrintBTreeEntries(fimIndexDesc *descriptor);

#ifdef __cplusplus
}
#endif

#endif
