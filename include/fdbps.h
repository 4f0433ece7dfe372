/*
 * fdbps: the schema evolution back end's C interface (library libfvas).
 *
 * A caller (a schema compiler, or the metaobject library's activation of
 * proposed classes) describes a set of persistent classes in one pass and
 * has the back end compare them with the stored schema of one federated
 * database, then store, version, replace or evolve them as the kind chosen
 * at fdbps_begin allows:
 *
 *   fdbps_init()                                   optional, no effect
 *   fdbps_begin(boot, kind, noLock, reporter, kernelInitialised)
 *   fdbps_begin_comparison_unit()                  optional, no effect
 *   for every class:
 *     c = fdbps_get_class(name, schema)            (any time, also before begin)
 *     fdbps_begin_class(c, 0, 0, 0, vtable, &typeWord, previousName)
 *       fdbps_add_class_base / _member / _association ...
 *     fdbps_end_class()
 *   or fdbps_delete_class(c)
 *   fdbps_end_comparison_unit() or fdbps_end(0)    runs the phases once
 *
 * The phases open the federated database and the back end's own
 * transaction (fdbps_trans), compare every described class with its stored
 * shape, and store what changed; on success they commit and write every
 * class's type number into the caller's word, on failure they abort and
 * nothing persistent has changed. Only a result of 1 from fdbps_end makes
 * the words written into the caller's slots meaningful.
 *
 * Messages: errors and warnings reach the caller's reporter as (1, null,
 * text) and (0, null, text); information lines go to standard error as
 * "FVDDL: <text>\n" and never to the reporter. Every failure sets one
 * process-wide fatal flag that the later phases test; a failed phase is
 * announced by a message ending "- no persistent data changed".
 *
 * One session exists per process at a time, in process globals: the back
 * end is not to be called from two threads at once. The phases run at most
 * once per process unless set_fdbps_internal_end_invoked(0) clears the
 * once-only flag before the next fdbps_begin.
 *
 * The class records (internal_class) belong to whoever made them with
 * fdbps_get_class; the back end never frees them. The words behind
 * typeNumberSlot and an association's numberSlot belong to the caller and
 * must outlive the session.
 */
#ifndef FV_FDBPS_H
#define FV_FDBPS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 false, 1 true. */
typedef int32_t fdbps_boole;

/* What the phases may do with a difference (the comparison kinds). */
typedef int32_t fdbps_evolution_kind;
enum {
    fdbps_NO_EVOLUTION = 0,   /* compare, then store, version or replace */
    fdbps_EVOLVE_PENDING = 1, /* evolve under the pending change summary */
    fdbps_EVOLVE_UPGRADE = 2  /* evolve with the upgrade flag */
};

/* The type of a data member as the caller describes it. Kinds 8, 9, 12,
 * 16, 17, 21 and 22 make fdbps_add_class_member ignore the member. */
typedef int32_t fdbps_type_kind;
enum {
    fdbps_INT8 = 0,
    fdbps_UINT8 = 1,
    fdbps_INT16 = 2,
    fdbps_UINT16 = 3,
    fdbps_INT32 = 4,
    fdbps_UINT32 = 5,
    fdbps_INT64 = 6,
    fdbps_UINT64 = 7,
    fdbps_FLOAT32 = 10,
    fdbps_FLOAT64 = 11,
    fdbps_POINTER = 13,
    fdbps_CHAR_PTR = 14,
    fdbps_FUNCTION_PTR = 15,
    fdbps_EMBEDDED = 18,  /* the member's class names the embedded class */
    fdbps_REF = 19,       /* object reference to the member's class */
    fdbps_SHORT_REF = 20, /* short object reference */
    fdbps_VARRAY = 23
};

/* 0 private, 1 protected, 2 public. */
typedef int32_t fdbps_access_kind;
enum { fdbps_PRIVATE = 0, fdbps_PROTECTED = 1, fdbps_PUBLIC = 2 };

/* 0 a plain member (possibly an array), 1 a VArray member; larger values
 * make fdbps_add_class_member ignore the member. */
typedef int32_t fdbps_collection_kind;
enum { fdbps_PLAIN = 0, fdbps_VARRAY_COLLECTION = 1 };

/* An association's properties: copy and versioning modes 0 to 3 (0 becomes
 * 2 when the association is described), lock and delete propagation 1 set,
 * 0 clear. */
typedef struct fdbps_properties {
    int32_t copyMode;
    int32_t versioning;
    int32_t lockPropagation;
    int32_t deletePropagation;
} fdbps_properties;

/* The caller's message callback: isError 1 for errors, 0 for warnings. */
typedef void (*fdbps_reporter)(fdbps_boole isError, const void *context, const char *text);

/* One class as named to the interface; opaque to callers. */
struct internal_class;

/* ---- Entry points ---------------------------------------------------------------------- */

/* No effect. */
void fdbps_init(void);
/* Opens the session on the federated database of the boot file fdName.
 * kind: 0 compare only, 1 add new classes, 2 version changed classes, 3
 * evolve under the pending change summary, 4 evolve with the upgrade flag,
 * 5 replace changed classes in place; any other kind is fatal. noLock
 * switches locking off, but only when the back end starts the kernel
 * itself (kernelInitialised 0). A session left over from an earlier
 * fdbps_begin whose phases never ran is dropped. */
void fdbps_begin(const char *fdName, int kind, fdbps_boole noLock, fdbps_reporter reporter,
                 fdbps_boole kernelInitialised);
/* No effect. */
void fdbps_begin_comparison_unit(void);
/* A new class record with copies of both names; a null schema name becomes
 * "*" with an information line. The caller owns the record (free it with
 * fdbps_free_class once no session uses it). */
struct internal_class *fdbps_get_class(const char *className, const char *schemaName);
/* Frees a record of fdbps_get_class (null: nothing). */
void fdbps_free_class(struct internal_class *cls);
/* Starts the description of cls. typeNumberSlot (may be null) supplies a
 * wanted type number (0: any) and receives the class's type number after
 * successful phases. previousName (may be null) is the class's name before
 * a rename; it is copied. The unnamed arguments are not used. */
void fdbps_begin_class(struct internal_class *cls, int, int, int, fdbps_boole addsVtable,
                       unsigned long *typeNumberSlot, const char *previousName);
/* Names cls for deletion (a class of its own, compared as kind 2). */
void fdbps_delete_class(struct internal_class *cls);
/* No effect. */
void fdbps_end_class(void);
/* A base class of the class being described; virtual bases are not
 * described (nothing happens). previousName is kept, not copied: it must
 * live until the phases have run. */
void fdbps_add_class_base(struct internal_class *baseClass, fdbps_access_kind access,
                          fdbps_boole isVirtual, const char *previousName);
/* A data member. dimensions: a zero-terminated list of array extents (null
 * or empty: one element). typeClass: the embedded or referenced class, or
 * null. defaultValue (may be null) points at a value of the member's type;
 * float32 and float64 defaults are passed as a double. A member with
 * ignoreMember set, a collection kind above 1 or an ignored type kind is
 * not added. previousName is kept, not copied. The unnamed arguments are
 * not used. */
void fdbps_add_class_member(const char *name, int, int ignoreMember, fdbps_access_kind access,
                            const unsigned long *dimensions, fdbps_collection_kind collection,
                            fdbps_type_kind type, struct internal_class *typeClass, int, int, int,
                            int, const void *defaultValue, const char *previousName);
/* An association to otherClass. inverseName (copied; null: unidirectional)
 * names the member of otherClass at the other end. numberSlot (may be
 * null) is the caller's word for the association number: a non-zero word
 * is reused when the association is stored, and a zero word receives the
 * stored word after successful phases. previousName is kept, not copied. */
void fdbps_add_class_association(const char *name, int, fdbps_access_kind access,
                                 struct internal_class *otherClass, fdbps_boole isInline,
                                 fdbps_boole isShort, fdbps_boole toMany, const char *inverseName,
                                 fdbps_boole inverseToMany, const fdbps_properties *properties,
                                 unsigned long *numberSlot, const char *previousName);
/* No effect. */
void fdbps_add_class_rel_path(void);
/* Runs the phases unless they already ran in this process. */
void fdbps_end_comparison_unit(void);
/* 0 when the phases already ran; otherwise runs them and answers 1 (their
 * result is fdbps_end's). */
int fdbps_end_comparison_unit_no_sigfpe(void);
/* Runs the phases unless they already ran; answers their result: 1 success
 * (the transaction committed, the caller's words written), 0 failure
 * (nothing persistent changed). The argument is not used. */
int fdbps_end(int);
/* The once-only flag of the phases. */
int get_fdbps_internal_end_invoked(void);
void set_fdbps_internal_end_invoked(int value);

/* ---- Type, access and property mappings ------------------------------------------------ */
/* The kernel's numbers are those of schema/fti_member.h: ftiBaseType,
 * ftiVisibility, the inline modes; copy and versioning modes 0 to 3. A
 * value outside a table reports an internal error, sets the fatal flag and
 * answers the fallback given. */

/* Kernel base type of a member type kind; a bad kind: 0. */
int32_t mapToFervBaseType(fdbps_type_kind kind);
/* Member type kind of a kernel base type; a bad base type: 4 (int32). */
fdbps_type_kind mapFromFervBaseType(int32_t baseType);
/* 1 for the numbers (0 to 7, 10, 11), 0 for 13, 14, 15 and 23; a bad
 * kind: 0. */
int fdbps_is_convertable(fdbps_type_kind kind);
/* 1 when converting a stored value of from into to can lose data; a bad
 * from: 1. */
int fdbps_mk_conv_loss(fdbps_type_kind from, fdbps_type_kind to);
/* The printable name of a kernel base type ("<<unknown type>>" when
 * unknown); a static text. */
const char *fdbps_getTypeName(int32_t baseType);
/* Access kind to kernel visibility; a bad kind: 0. */
int32_t mapToFervVisibility(fdbps_access_kind access);
/* Kernel visibility to access kind; a bad visibility: 2 (public). */
fdbps_access_kind mapFromFervVisibility(int32_t visibility);
/* The kernel copy and versioning modes of the properties; a mode above 3:
 * 0. */
unsigned char mapToFervCopy(const fdbps_properties *properties);
unsigned char mapToFervVersion(const fdbps_properties *properties);
/* Bit value 1 for lock propagation, 4 for delete propagation (each only
 * when its field is exactly 1). */
unsigned char mapToFervPropagation(const fdbps_properties *properties);
/* Always 0. */
unsigned char mapToFervInhibit(const fdbps_properties *properties);
/* The kernel inline mode: 0 not inline, 2 inline short, 3 inline long. */
unsigned char mapToFervInline(fdbps_boole isInline, fdbps_boole isShort);
/* 1 for the inline modes 2 and 3. */
fdbps_boole mapFromFervInline(unsigned char inlineMode);
/* 1 for the inline mode 2. */
fdbps_boole mapFromFervShort(unsigned char inlineMode);
/* Fills all four fields from the kernel's values (inhibit is not used). */
void mapFromFervProperties(fdbps_properties *out, unsigned char copyMode, unsigned char versioning,
                           unsigned char propagation, unsigned char inhibit);
/* 1 when two array sizes describe the same shape (0 and 1 both mean one
 * element). */
int repCompare(unsigned long a, unsigned long b);

#ifdef __cplusplus
}

#include "api/fpi_trans.h"

/* The back end's transaction: started by the phases, committed or aborted
 * by them; a caller may test it and abort it after a failure. */
extern fvTrans fdbps_trans;
#endif

#endif
