/*
 * fpi_assoc: association numbers and the maintenance of associations, the
 * functions behind the accessors that the schema compiler generates for
 * every association end of a persistent class (add_<name>, set_<name>,
 * sub_<name>, del_<name>, <name>, exist_<name>).
 *
 * The association number is the 32-bit word that names one end of an
 * association everywhere: in generated code (<Class>::<name>_fvAssocN), in
 * the schema, and on every link of a default association array:
 *
 *   bits 0-25  association id, the same at both ends
 *   bits 26-27 end: 1 or 2 the two ends of a bidirectional association, 0
 *              an association that is its own inverse, 3 one-way
 *   bit 28     this end is to-one
 *   bit 29     the other end is to-one (0 for a one-way association)
 *   bit 30     this end propagates (lock, unlock, delete or copy)
 *   bit 31     the other end propagates
 *
 * The other end's word swaps each of the pairs 26/27, 28/29 and 30/31
 * (ends 0 and 3 stay); links are compared on bits 0-29 only. The object
 * manager stores the links and forms the inverse by the same rule, so
 * fpiInverseAssoc is its rule.
 *
 * Where an end is stored decides the family of functions:
 * - Assoc / Ussoc (bidirectional / one-way): the object's default
 *   association array, passed as its control block (fvObj::fvDysoc(), null
 *   for a transient object);
 * - IAssoc / IUssoc: an inline to-many member, a variable-size array of
 *   identifiers, passed as its control block (fpiInlineArray);
 * - EAssoc / EUssoc: an inline to-one member, an identifier field, passed
 *   as the object's data and the field's address.
 * Inline members hold long (fvId) or short (fvShortId: page and slot in the
 * owner's container) identifiers; the relation code names the width and
 * both cardinalities (fpiRelationCode).
 *
 * Rules kept here, before the object manager changes anything:
 * - one link at a to-one end: set on an end that holds a link is refused
 *   (101) and leaves it; adding a link whose other end is to-one and
 *   already linked is refused (101) and changes neither object; only a
 *   one-way non-inline to-one end is replaced by set;
 * - a short inline link stays in its owner's container (108);
 * - a null target is nothing to do for add and sub, and removes the link
 *   for set; a target that is neither null nor a valid object handle is
 *   refused (906).
 * The exist functions never report: errors are suppressed while they run
 * and any failure answers false.
 *
 * Results: 1 on success; on a refusal the error handler's result after
 * the record is signalled at level 2 and pending errors are raised
 * (fvThrowException); 0 after a failure the object manager signalled. A
 * null association array, or an inline to-one field of an object that is
 * not persistent (a transient object), is a usage error, signalled as
 * fveAssert at the fatal level. Each function first stores its label
 * (add_<association>() and the like) as the session's error context.
 *
 * The functions work in the session of the calling thread, whose handles
 * they are given; nothing is shared or locked.
 */
#ifndef FV_API_FPI_ASSOC_H
#define FV_API_FPI_ASSOC_H

#include <stdint.h>
#include <string.h>

#include "api/fpi_handle.h"
#include "api/fpi_itr.h"
#include "api/fpi_varray.h"
#include "objects/fom.h"

/* ---- The association number -------------------------------------------------------- */

enum : uint32_t {
    fpiAssocIdMask = 0x03FFFFFFu,
    fpiAssocEndShift = 26,
    fpiAssocEndMask = 3u << fpiAssocEndShift,
    fpiAssocToOne = 1u << 28,
    fpiAssocOtherToOne = 1u << 29,
    fpiAssocPropagates = 1u << 30,
    fpiAssocOtherPropagates = 1u << 31,
    fpiAssocMatchMask = 0x3FFFFFFFu
};

/* The end field. */
enum fpiAssocEnd : uint32_t {
    fpiAssocOwnInverse = 0,
    fpiAssocFirstEnd = 1,
    fpiAssocSecondEnd = 2,
    fpiAssocOneWay = 3
};

constexpr uint32_t fpiAssocWord(uint32_t id, fpiAssocEnd end, bool toOne, bool otherToOne,
                                bool propagates, bool otherPropagates) {
    return (id & fpiAssocIdMask) | uint32_t(end) << fpiAssocEndShift |
           (toOne ? fpiAssocToOne : 0u) | (otherToOne ? fpiAssocOtherToOne : 0u) |
           (propagates ? fpiAssocPropagates : 0u) |
           (otherPropagates ? fpiAssocOtherPropagates : 0u);
}
constexpr uint32_t fpiAssocId(uint32_t word) { return word & fpiAssocIdMask; }
constexpr fpiAssocEnd fpiAssocEndOf(uint32_t word) {
    return fpiAssocEnd((word & fpiAssocEndMask) >> fpiAssocEndShift);
}
constexpr bool fpiAssocIsToOne(uint32_t word) { return (word & fpiAssocToOne) != 0; }
/* The flag the generated accessors pass as "the inverse end is to-one". */
constexpr uint8_t fpiAssocInverseIsToOne(uint32_t word) {
    return (word & fpiAssocOtherToOne) != 0 ? 1 : 0;
}
constexpr bool fpiAssocIsBidirectional(uint32_t word) {
    return fpiAssocEndOf(word) != fpiAssocOneWay;
}
/* Two words name the same end when bits 0 to 29 agree. */
constexpr bool fpiAssocMatches(uint32_t a, uint32_t b) {
    return ((a ^ b) & fpiAssocMatchMask) == 0;
}
/* The word of the other end (the object manager's rule). */
uint32_t fpiInverseAssoc(uint32_t word);

/* ---- Relation codes of inline ends ---------------------------------------------------- */

/* 1 to 6 long, 7 to 12 short (the long code plus 6); odd codes are to-one
 * ends (a field), even codes to-many ends (an array):
 *   1 one/one 2 many/one 3 one/many 4 many/many 5 one/- 6 many/-
 * (this end first; "-" a one-way association). */
constexpr uint8_t fpiRelationCode(bool isLong, bool toMany, bool bidirectional, bool otherToMany) {
    const uint8_t base = !bidirectional ? 5 : otherToMany ? 3 : 1;
    return uint8_t(base + (toMany ? 1 : 0) + (isLong ? 0 : 6));
}
/* The code of an end from its word: bidirectional and the cardinalities
 * are in the word, the width is the member's. */
constexpr uint8_t fpiRelationCodeOf(uint32_t word, bool isLong) {
    return fpiRelationCode(isLong, !fpiAssocIsToOne(word), fpiAssocIsBidirectional(word),
                           (word & fpiAssocOtherToOne) == 0);
}

/* ---- The storage of an end -------------------------------------------------------- */

/* The control block of an inline to-many member of a persistent object;
 * null for the member of a transient object (a heap block or nothing). */
template <class T> fomVCB *fpiInlineArray(const fpiVArray<T> &member) {
    static_assert(sizeof(fpiVArray<T>) == sizeof(void *), "a varray member is one pointer");
    void *block = nullptr;
    memcpy(&block, &member, sizeof block);
    return fpiVArrayIsStored(block) ? static_cast<fomVCB *>(block) : nullptr;
}

/* ---- Default association array, bidirectional ---------------------------------------- */

/* Appends a link to target (and its inverse); inverseToOne: refuse (101)
 * when the target's end is to-one and already linked. */
int fpiAddAssoc(fomVCB *array, const fpiHandle<fvObj> &target, uint32_t word, uint8_t inverseToOne);
/* As add on a to-one end that holds no link (else 101); a null target
 * removes the link and its inverse (fpiDelAssoc_1). */
int fpiSetAssoc(fomVCB *array, const fpiHandle<fvObj> &target, uint32_t word, uint8_t inverseToOne);
/* Removes up to count links to target (0: every one) and as many inverse
 * links; a target that is not linked is no error. */
int fpiSubAssoc(fomVCB *array, const fpiHandle<fvObj> &target, uint32_t word, unsigned count);
/* Removes every link of the end / the first one, each with its inverse. */
int fpiDelAssoc(fomVCB *array, uint32_t word);
int fpiDelAssoc_1(fomVCB *array, uint32_t word);
/* The first linked object into result (opened in mode unless fvcNoOpen;
 * null when there is none; result is linked into the session's list). */
int fpiGetAssoc(fomVCB *array, fpiHandle<fvObj> &result, uint32_t word, fvMode mode);
/* Whether a link to target exists (any link for a null target). */
uint8_t fpiExistAssoc(fomVCB *array, uint32_t word, const fpiHandle<fvObj> &target);

/* Starts the iterator (kind 1) over the targets of the end, opened in
 * mode; the array's object is held open while the walk runs. 1, also
 * when the end has no link (the first next() answers false); 908 for a
 * mode above 9 (the iterator unchanged), 111 with this object when the
 * walk cannot start, 5 when no state can be had. Each step is the
 * state's next() (fpi_itr.h). */
int fpiInitAssocItr(fvIterator &iterator, fomVCB *array, uint32_t word, fvMode mode);
/* Predicate iterator (query/fqr_scan.h) over the targets of a to-many association (kind 13);
 * the array and word are those fpiInitAssocItr takes. A null or empty
 * predicate starts the plain association iterator. 1 when started (also
 * with nothing matching), 0 when the association walk cannot start, the
 * predicate does not parse or cannot be evaluated on a target. */
int fpiInitAssocVPredItr(fvIterator &iterator, fomVCB *array, uint32_t word, const char *predicate,
                         fvAccessMode access, fvMode mode);
/* The same over an inline to-many member (kind 15); targets on which the
 * predicate cannot be evaluated are skipped. */
int fpiInitIAssocVPredItr(fvIterator &iterator, fomVCB *inlineArray, const char *predicate,
                          fvAccessMode access, fvMode mode, uint8_t isLong);

/* ---- Default association array, one-way ------------------------------------------------ */

int fpiAddUssoc(fomVCB *array, const fpiHandle<fvObj> &target, uint32_t word);
/* Replaces the end's link (a null target only removes it). */
int fpiSetUssoc(fomVCB *array, const fpiHandle<fvObj> &target, uint32_t word);
int fpiSubUssoc(fomVCB *array, const fpiHandle<fvObj> &target, uint32_t word, unsigned count);
int fpiDelUssoc(fomVCB *array, uint32_t word);
int fpiDelUssoc_1(fomVCB *array, uint32_t word);

/* ---- Inline to-many members --------------------------------------------------------------- */

/* Codes 2 and 8 (the other end is to-one) refuse a target already linked
 * at its end (101). */
int fpiAddIAssoc(fomVCB *inlineArray, const fpiHandle<fvObj> &target, uint32_t word, uint8_t code);
int fpiSubIAssoc(fomVCB *inlineArray, const fpiHandle<fvObj> &target, uint32_t word, uint8_t code,
                 unsigned count);
/* Removes every link of the member (with the inverses) and its array. */
int fpiDelIAssoc(fomVCB *inlineArray, uint32_t word, uint8_t code);
uint8_t fpiExistIAssoc(fomVCB *inlineArray, uint8_t isLong, const fpiHandle<fvObj> &target);
/* The same over an inline to-many member (kind 12). */
int fpiInitIAssocItr(fvIterator &iterator, fomVCB *inlineArray, fvMode mode, uint8_t isLong);
int fpiAddIUssoc(fomVCB *inlineArray, const fpiHandle<fvObj> &target, uint32_t word,
                 uint8_t isLong);
int fpiSubIUssoc(fomVCB *inlineArray, const fpiHandle<fvObj> &target, uint8_t isLong,
                 unsigned count);

/* ---- Inline to-one members ------------------------------------------------------------------ */

/* Sets the field of objectData (a set field is refused with 101); codes 1
 * and 7 refuse a target whose to-one end is linked (101); codes 7 and 9
 * refuse a target outside the object's container (108). A null target
 * removes the link (fpiDelEAssoc). */
int fpiSetEAssoc(void *objectData, void *field, const fpiHandle<fvObj> &target, uint32_t word,
                 uint8_t code);
int fpiDelEAssoc(void *objectData, void *field, uint32_t word, uint8_t code);
/* The linked object into result. defaultArray: the owner's association
 * array for a short field (its database and container complete the
 * identifier), null for a long one. */
int fpiGetEAssoc(fomVCB *defaultArray, const void *field, fpiHandle<fvObj> &result, fvMode mode);
uint8_t fpiExistEAssoc(fomVCB *defaultArray, const void *field, const fpiHandle<fvObj> &target);
/* Overwrites the field (a null target clears it). */
int fpiSetEUssoc(void *objectData, void *field, const fpiHandle<fvObj> &target, uint8_t isLong);

#endif
