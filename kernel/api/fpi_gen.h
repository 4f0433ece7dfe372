/*
 * fpi_gen: the members the schema compiler generates for a persistent
 * class, as macros its generated unit (and every class written by hand to
 * the same pattern: the predefined classes, the index classes, the stored
 * schema's classes, tests) expands. kernel/api/README.md ("How a generated
 * class looks") shows a whole class and unit.
 *
 * Generated code adds no logic: each member passes the class's constants
 * (its type number, an end's association word and relation code) to an
 * operation of the interface. The macros therefore only choose the
 * operation from the word, at compile time.
 *
 * Each member comes in one text, expanded in one of two forms:
 * - inline: the members are defined in the class body (the usual form);
 * - out of line, for a unit whose classes and typed handles name each
 *   other before they are complete: the body declares the members (the
 *   ...Decl macros) and the unit's source defines them (the fpiDefine...
 *   macros), with the same text.
 *
 *   in the body                          out of line: body / unit
 *   fpiGeneratedMembers(T, B, N)         fpiGeneratedMembersDecl(T, B, N) /
 *                                        fpiDefineGeneratedMembers(T, B)
 *       type number, type virtuals, kind test, fvAssocRegister, the typed
 *       fvThis forms, the operator new forms (fpi_new.h)
 *   fpiGeneratedContainerMembers(T, B, N)  fpiGeneratedContainerMembersDecl
 *       the same for a container class, with the four container forms
 *
 * Typed handles (at namespace scope):
 *   fpiDeclareContainerHandle(T)     fpiHandle<T> of a container class is
 *                                    a container handle (before T's body)
 *   fpiDeclareObjectHandle(T, B)     fpiHandle<T> is a handle of T's
 *                                    persistent base B (after T's body);
 *                                    without either, fpiHandle<T> is the
 *                                    plain typed handle (fpi_handle.h)
 * Both add T's typed look-up by name or key and T's typed copy.
 *
 * Association ends, each after its word <X>_fvAssocN (fpi_assoc.h) is
 * declared; T is the target class. The word decides bidirectional or
 * one-way and, with the member's width, the relation code; the macro
 * checks at compile time that the word is of its kind.
 *
 *   fpiToOneEnd(X, T)                      to-one, default association array
 *   fpiToManyEnd(X, T)                     to-many whose other end is
 *                                          to-many or absent (one-way)
 *   fpiToManyEndInverseToOne(X, T)         to-many whose other end is to-one
 *   fpiInlineToOneEnd(X, T, FIELD)         to-one in an fvId (long) or
 *                                          fvShortId (short) member
 *   fpiInlineToManyEnd(X, T, MEMBER)       to-many in an fpiVArray<fvId> or
 *                                          fpiVArray<fvShortId> member,
 *                                          other end to-many or absent
 *   fpiInlineToManyEndInverseToOne(X, T, MEMBER)  other end to-one
 * The three ends of the default array also come out of line:
 * fpiToOneEndDecl(X, T) / fpiDefineToOneEnd(C, X, T), and so on, C being
 * the class that has the end.
 *
 * Accessors of an end X:
 *   to-one:  X(fvMode) (by value), X(fpiHandle<T>&, fvMode),
 *            X(fpiRef<T>&, fvMode), set_X, del_X, exist_X(h), exist_X()
 *   to-many: X(fpiItr<T>&, fvMode), add_X, sub_X(h, count = 0) (count 0:
 *            every link; sub_X(h), one link, when the other end is
 *            to-one), del_X, exist_X(h), exist_X()
 * A bidirectional add or set passes a copy of the target handle; one-way
 * forms pass it as it is. Results and refusals are the association
 * routines' (fpi_assoc.h): a refused change leaves both ends as they were.
 *
 * Registration of a unit (fvDoFileInit queues fvInitVTables with the type
 * manager, which runs it when a schema is loaded): fpiStealVTable<T>()
 * records the virtual table of a prototype of T built on the stack.
 */
#ifndef FV_API_FPI_GEN_H
#define FV_API_FPI_GEN_H

#include <stddef.h>
#include <stdint.h>

#include "api/fpi_assoc.h"
#include "api/fpi_cont.h"
#include "api/fpi_handle.h"
#include "api/fpi_itr.h"
#include "api/fpi_new.h"
#include "api/fpi_obj.h"
#include "api/fpi_objops.h"
#include "api/fpi_varray.h"
#include "types/ftm.h"

/* ---- Typed handles of this object --------------------------------------------------------- */

/* fvObj::fvThis into a typed handle or reference: the typed fvThis forms
 * of the predefined and generated classes. */
template <class T>
fpiHandle<T> &fpiThisInto(const fvObj *object, fpiHandle<T> &handle, fvMode mode) {
    object->fvObj::fvThis(handle, mode);
    return handle;
}

template <class T> fpiRef<T> &fpiThisInto(const fvObj *object, fpiRef<T> &ref, fvMode mode) {
    fpiHandle<T> handle;
    object->fvObj::fvThis(handle, mode);
    ref = handle;
    return ref;
}

/* ---- The typed handle of a container class ------------------------------------------------- */

/* The typed handle of a container class T: a container handle whose object
 * is a T. */
template <class T> class fpiTypedContHandle : public fpiHandle<fvContObj> {
public:
    fpiTypedContHandle() {}
    fpiTypedContHandle(const fvId &id) : fpiHandle<fvContObj>(id) {}
    fpiTypedContHandle(const T *object)
        : fpiHandle<fvContObj>(static_cast<const fvContObj *>(object)) {}
    fpiTypedContHandle(const fpiRef<T> &ref) : fpiHandle<fvContObj>(ref.id) {}
    /* Null, then the identifier after the class check of T (351), as the
     * handles of other classes convert. */
    fpiTypedContHandle(const d_Ref_Any &ref) { fpiHandleFromAny(T::fpiTypeN, this, &ref); }
    fpiTypedContHandle &operator=(const T *object) {
        fpiHandle<fvContObj>::operator=(static_cast<const fvContObj *>(object));
        return *this;
    }
    T *operator*() const { return static_cast<T *>(fpiHandle<fvContObj>::operator*()); }
    T *operator->() const { return **this; }
    /* Look-up by name of a container object of class T. */
    int lookupObj(const fvHandleBase &scope, const char *name, fvMode mode) {
        return fpiLookupObj(T::fpiTypeN, *this, scope, name, mode);
    }
};

/* The typed handle of a generated class T over Base (fpiHandle<fvObj>, T's
 * container handle, or the handle of T's persistent base): T's typed
 * look-up by name or key and T's typed copy. */
template <class T, class Base> class fpiGeneratedHandle : public Base {
public:
    using Base::Base;
    using Base::operator=;
    fpiGeneratedHandle() {}
    explicit fpiGeneratedHandle(const fpiHandle<fvObj> &other) : Base() {
        fpiHandle<fvObj>::operator=(other);
    }
    fpiGeneratedHandle(const fpiRef<T> &ref) : Base(ref.id) {}
    T *operator*() const { return static_cast<T *>(fpiHandle<fvObj>::operator*()); }
    T *operator->() const { return **this; }
    /* fpiLookupObj with T's type number: 1 when the scope names an object of
     * class T (or derived) and this handle holds it, opened in mode. */
    int lookupObj(const fvHandleBase &scope, const char *name, fvMode mode = fvcRead) {
        return fpiLookupObj(T::fpiTypeN, *this, scope, name, mode);
    }
    int lookupObj(const fvHandleBase &scope, const fvKey &key, fvMode mode = fvcRead) {
        return fpiLookupObj(T::fpiTypeN, *this, scope, key, mode);
    }
    /* A copy of the object near `near`, into result or by value. */
    fpiHandle<T> &copy(const fpiHandle<fvObj> &near, fpiHandle<T> &result) const {
        fpiHandle<fvObj>::copy(near, result);
        return result;
    }
    fpiHandle<T> copy(const fpiHandle<fvObj> &near) const {
        fpiHandle<T> result;
        fpiHandle<fvObj>::copy(near, result);
        return result;
    }
};

/* fpiHandle<T> of the container class T is a container handle. Expanded at
 * namespace scope after `class T;` and before T's body, whose typed
 * members instantiate the handle. */
#define fpiDeclareContainerHandle(T) \
    template <> class fpiHandle<T> : public fpiGeneratedHandle<T, fpiTypedContHandle<T>> { \
    public: \
        using fpiGeneratedHandle<T, fpiTypedContHandle<T>>::fpiGeneratedHandle; \
        using fpiGeneratedHandle<T, fpiTypedContHandle<T>>::operator=; \
        fpiHandle() {} \
        fpiHandle(const fpiHandle &source) \
            : fpiGeneratedHandle<T, fpiTypedContHandle<T>>(source) {} \
        fpiHandle &operator=(const fpiHandle &source) { \
            fpiHandle<fvObj>::operator=(source); \
            return *this; \
        } \
    }

/* fpiHandle<T> is a handle of B (fvObj, or a persistent base of T that is
 * not a container class), so it goes wherever one of B's (or B's bases')
 * handles is asked for; its d_Ref_Any conversion is B's. Expanded at
 * namespace scope after T's body (where members name the handle before,
 * `template <> class fpiHandle<T>;` declares it). */
#define fpiDeclareObjectHandle(T, B) \
    template <> class fpiHandle<T> : public fpiGeneratedHandle<T, fpiHandle<B>> { \
    public: \
        using fpiGeneratedHandle<T, fpiHandle<B>>::fpiGeneratedHandle; \
        using fpiGeneratedHandle<T, fpiHandle<B>>::operator=; \
        fpiHandle() {} \
        fpiHandle(const fpiHandle &source) : fpiGeneratedHandle<T, fpiHandle<B>>(source) {} \
        fpiHandle(const T *object) \
            : fpiGeneratedHandle<T, fpiHandle<B>>(static_cast<const B *>(object)) {} \
        fpiHandle &operator=(const fpiHandle &source) { \
            fpiHandle<fvObj>::operator=(source); \
            return *this; \
        } \
    }

/* ---- Class members ---------------------------------------------------------------------------- */

/* The definitions of the type virtuals (N, the class name), the kind test
 * (N, else the base's test) and the fvThis forms typed to T: in T's body
 * (Q empty, OV override) or in the unit (Q T::, OV empty). */
#define fpiIdentityDefinitions(Q, OV, T, B, N) \
    int Q fvIsKindOf(unsigned int fpiType_) const OV { \
        return fpiType_ == (N) || B::fvIsKindOf(fpiType_); \
    } \
    unsigned int Q fvGetTypeN() const OV { return N; } \
    const char *Q fvGetTypeName() const OV { return #T; } \
    fpiHandle<T> Q fvThis(fvMode fpiMode_) const { \
        fpiHandle<T> fpiHandle_; \
        return fpiThisInto(this, fpiHandle_, fpiMode_); \
    } \
    fpiHandle<T> &Q fvThis(fpiHandle<T> &fpiHandle_, fvMode fpiMode_) const { \
        return fpiThisInto(this, fpiHandle_, fpiMode_); \
    } \
    fpiRef<T> &Q fvThis(fpiRef<T> &fpiRef_, fvMode fpiMode_) const { \
        return fpiThisInto(this, fpiRef_, fpiMode_); \
    }

/* The type number N, the type virtuals, the kind test, the empty
 * fvAssocRegister, the fvThis forms typed to T (B's stay visible) and the
 * operator new forms. Leaves the access public. */
#define fpiGeneratedMembers(T, B, N) \
public: \
    static constexpr uint32_t fpiTypeN = N; \
    fpiIdentityDefinitions(, override, T, B, N) \
    static void fvAssocRegister() {} \
    using B::fvThis; \
    fpiPersistentNewForms(N)

#define fpiGeneratedContainerMembers(T, B, N) \
    fpiGeneratedMembers(T, B, N) \
    fpiContainerNewForms(N)

/* The same members declared in T's body; fpiDefineGeneratedMembers(T, B)
 * defines them in the unit. */
#define fpiGeneratedMembersDecl(T, B, N) \
public: \
    static constexpr uint32_t fpiTypeN = N; \
    int fvIsKindOf(unsigned int type) const override; \
    unsigned int fvGetTypeN() const override; \
    const char *fvGetTypeName() const override; \
    static void fvAssocRegister() {} \
    using B::fvThis; \
    fpiHandle<T> fvThis(fvMode mode) const; \
    fpiHandle<T> &fvThis(fpiHandle<T> &handle, fvMode mode) const; \
    fpiRef<T> &fvThis(fpiRef<T> &ref, fvMode mode) const; \
    fpiPersistentNewForms(N)

#define fpiGeneratedContainerMembersDecl(T, B, N) \
    fpiGeneratedMembersDecl(T, B, N) \
    fpiContainerNewForms(N)

#define fpiDefineGeneratedMembers(T, B) fpiIdentityDefinitions(T::, , T, B, T::fpiTypeN)

/* ---- Association ends ------------------------------------------------------------------------- */

/* The width of an inline member: 1 long (fvId), 0 short (fvShortId). Only
 * these four member types hold inline ends. */
template <class Field> struct fpiInlineWidth;
template <> struct fpiInlineWidth<fvId> { static constexpr uint8_t isLong = 1; };
template <> struct fpiInlineWidth<fvShortId> { static constexpr uint8_t isLong = 0; };
template <> struct fpiInlineWidth<fpiVArray<fvId>> { static constexpr uint8_t isLong = 1; };
template <> struct fpiInlineWidth<fpiVArray<fvShortId>> { static constexpr uint8_t isLong = 0; };

/* The reading accessors of a to-one end, given the call that fills a
 * handle (fpiResult_, fpiMode_ in scope); Q is empty in the body, C:: in
 * the unit. */
#define fpiToOneGetters(Q, X, T, GET) \
    fpiHandle<T> &Q X(fpiHandle<T> &fpiResult_, fvMode fpiMode_) const { \
        GET; \
        return fpiResult_; \
    } \
    fpiHandle<T> Q X(fvMode fpiMode_) const { \
        fpiHandle<T> fpiResult_; \
        GET; \
        return fpiResult_; \
    } \
    fpiRef<T> &Q X(fpiRef<T> &fpiRef_, fvMode fpiMode_) const { \
        fpiHandle<T> fpiResult_; \
        GET; \
        fpiRef_ = fpiResult_; \
        return fpiRef_; \
    }

/* The accessors of a to-one end of the default array. */
#define fpiToOneEndDefinitions(Q, X, T) \
    fpiToOneGetters(Q, X, T, fpiGetAssoc(fvDysoc(), fpiResult_, X##_fvAssocN, fpiMode_)) \
    int Q set_##X(const fpiHandle<T> &fpiTarget_) { \
        if (!fpiAssocIsBidirectional(X##_fvAssocN)) \
            return fpiSetUssoc(fvDysoc(), fpiTarget_, X##_fvAssocN); \
        const fpiHandle<fvObj> fpiCopy_(fpiTarget_); \
        return fpiSetAssoc(fvDysoc(), fpiCopy_, X##_fvAssocN, \
                           fpiAssocInverseIsToOne(X##_fvAssocN)); \
    } \
    int Q del_##X() { \
        return fpiAssocIsBidirectional(X##_fvAssocN) ? fpiDelAssoc_1(fvDysoc(), X##_fvAssocN) \
                                                     : fpiDelUssoc_1(fvDysoc(), X##_fvAssocN); \
    } \
    uint8_t Q exist_##X(const fpiHandle<T> &fpiTarget_) const { \
        return fpiExistAssoc(fvDysoc(), X##_fvAssocN, fpiTarget_); \
    } \
    uint8_t Q exist_##X() const { return fpiExistAssoc(fvDysoc(), X##_fvAssocN, fvcNullHandle); }

/* The members every to-many end of the default array has. */
#define fpiToManyCommonDefinitions(Q, X, T) \
    int Q X(fpiItr<T> &fpiItr_, fvMode fpiMode_) const { \
        return fpiInitAssocItr(fpiItr_, fvDysoc(), X##_fvAssocN, fpiMode_); \
    } \
    int Q X(fpiItr<T> &fpiItr_, const char *fpiPredicate_) const { \
        return fpiInitAssocVPredItr(fpiItr_, fvDysoc(), X##_fvAssocN, fpiPredicate_, \
                                    fvcDefaultAccess, fvcNoOpen); \
    } \
    int Q X(fpiItr<T> &fpiItr_, fvMode fpiMode_, fvAccessMode fpiAccess_, \
            const char *fpiPredicate_) const { \
        return fpiInitAssocVPredItr(fpiItr_, fvDysoc(), X##_fvAssocN, fpiPredicate_, fpiAccess_, \
                                    fpiMode_); \
    } \
    int Q add_##X(const fpiHandle<T> &fpiTarget_) { \
        if (!fpiAssocIsBidirectional(X##_fvAssocN)) \
            return fpiAddUssoc(fvDysoc(), fpiTarget_, X##_fvAssocN); \
        const fpiHandle<fvObj> fpiCopy_(fpiTarget_); \
        return fpiAddAssoc(fvDysoc(), fpiCopy_, X##_fvAssocN, \
                           fpiAssocInverseIsToOne(X##_fvAssocN)); \
    } \
    int Q del_##X() { \
        return fpiAssocIsBidirectional(X##_fvAssocN) ? fpiDelAssoc(fvDysoc(), X##_fvAssocN) \
                                                     : fpiDelUssoc(fvDysoc(), X##_fvAssocN); \
    } \
    uint8_t Q exist_##X(const fpiHandle<T> &fpiTarget_) const { \
        return fpiExistAssoc(fvDysoc(), X##_fvAssocN, fpiTarget_); \
    } \
    uint8_t Q exist_##X() const { return fpiExistAssoc(fvDysoc(), X##_fvAssocN, fvcNullHandle); }

/* sub of a to-many end whose other end is to-many or absent: count links
 * to the target go (0: every one); DEF is the default count in the body,
 * empty in the unit. */
#define fpiToManySubDefinition(Q, DEF, X, T) \
    int Q sub_##X(const fpiHandle<T> &fpiTarget_, unsigned fpiCount_ DEF) { \
        return fpiAssocIsBidirectional(X##_fvAssocN) \
                   ? fpiSubAssoc(fvDysoc(), fpiTarget_, X##_fvAssocN, fpiCount_) \
                   : fpiSubUssoc(fvDysoc(), fpiTarget_, X##_fvAssocN, fpiCount_); \
    }

/* sub of a to-many end whose other end is to-one: the target holds at most
 * one link back, so sub removes one. */
#define fpiToManyInverseToOneSubDefinition(Q, X, T) \
    int Q sub_##X(const fpiHandle<T> &fpiTarget_) { \
        return fpiSubAssoc(fvDysoc(), fpiTarget_, X##_fvAssocN, 1); \
    }

#define fpiToOneEndCheck(X) static_assert(fpiAssocIsToOne(X##_fvAssocN), #X " is not a to-one end");
#define fpiToManyEndCheck(X) \
    static_assert(!fpiAssocIsToOne(X##_fvAssocN), #X " is not a to-many end"); \
    static_assert(!fpiAssocInverseIsToOne(X##_fvAssocN), #X "'s other end is to-one");
#define fpiToManyEndInverseToOneCheck(X) \
    static_assert(!fpiAssocIsToOne(X##_fvAssocN), #X " is not a to-many end"); \
    static_assert(fpiAssocInverseIsToOne(X##_fvAssocN), #X "'s other end is not to-one");

/* The ends defined in the body. */
#define fpiToOneEnd(X, T) \
    fpiToOneEndCheck(X) \
    fpiToOneEndDefinitions(, X, T)
#define fpiToManyEnd(X, T) \
    fpiToManyEndCheck(X) \
    fpiToManyCommonDefinitions(, X, T) \
    fpiToManySubDefinition(, = 0, X, T)
#define fpiToManyEndInverseToOne(X, T) \
    fpiToManyEndInverseToOneCheck(X) \
    fpiToManyCommonDefinitions(, X, T) \
    fpiToManyInverseToOneSubDefinition(, X, T)

/* The same ends declared in the body ... */
#define fpiToOneEndDecl(X, T) \
    fpiToOneEndCheck(X) \
    fpiHandle<T> &X(fpiHandle<T> &handle, fvMode mode) const; \
    fpiHandle<T> X(fvMode mode) const; \
    fpiRef<T> &X(fpiRef<T> &ref, fvMode mode) const; \
    int set_##X(const fpiHandle<T> &target); \
    int del_##X(); \
    uint8_t exist_##X(const fpiHandle<T> &target) const; \
    uint8_t exist_##X() const;
#define fpiToManyCommonDecl(X, T) \
    int X(fpiItr<T> &iterator, fvMode mode) const; \
    int X(fpiItr<T> &iterator, const char *predicate) const; \
    int X(fpiItr<T> &iterator, fvMode mode, fvAccessMode access, const char *predicate) const; \
    int add_##X(const fpiHandle<T> &target); \
    int del_##X(); \
    uint8_t exist_##X(const fpiHandle<T> &target) const; \
    uint8_t exist_##X() const;
#define fpiToManyEndDecl(X, T) \
    fpiToManyEndCheck(X) \
    fpiToManyCommonDecl(X, T) \
    int sub_##X(const fpiHandle<T> &target, unsigned count = 0);
#define fpiToManyEndInverseToOneDecl(X, T) \
    fpiToManyEndInverseToOneCheck(X) \
    fpiToManyCommonDecl(X, T) \
    int sub_##X(const fpiHandle<T> &target);

/* ... and defined in the unit, for the end X of class C. */
#define fpiDefineToOneEnd(C, X, T) fpiToOneEndDefinitions(C::, X, T)
#define fpiDefineToManyEnd(C, X, T) \
    fpiToManyCommonDefinitions(C::, X, T) \
    fpiToManySubDefinition(C::, , X, T)
#define fpiDefineToManyEndInverseToOne(C, X, T) \
    fpiToManyCommonDefinitions(C::, X, T) \
    fpiToManyInverseToOneSubDefinition(C::, X, T)

/* A long field names its target completely; a short one is completed with
 * the owner's database and container, read through its association
 * array. */
#define fpiInlineToOneEnd(X, T, FIELD) \
    fpiToOneEndCheck(X) \
    fpiToOneGetters(, X, T, \
                    fpiGetEAssoc(fpiInlineWidth<decltype(FIELD)>::isLong ? nullptr : fvDysoc(), \
                                 &FIELD, fpiResult_, fpiMode_)) \
    int set_##X(const fpiHandle<T> &fpiTarget_) { \
        constexpr uint8_t fpiLong_ = fpiInlineWidth<decltype(FIELD)>::isLong; \
        if (!fpiAssocIsBidirectional(X##_fvAssocN)) \
            return fpiSetEUssoc(static_cast<fvObj *>(this), &FIELD, fpiTarget_, fpiLong_); \
        const fpiHandle<fvObj> fpiCopy_(fpiTarget_); \
        return fpiSetEAssoc(static_cast<fvObj *>(this), &FIELD, fpiCopy_, X##_fvAssocN, \
                            fpiRelationCodeOf(X##_fvAssocN, fpiLong_ != 0)); \
    } \
    int del_##X() { \
        constexpr uint8_t fpiLong_ = fpiInlineWidth<decltype(FIELD)>::isLong; \
        return fpiDelEAssoc(static_cast<fvObj *>(this), &FIELD, X##_fvAssocN, \
                            fpiRelationCodeOf(X##_fvAssocN, fpiLong_ != 0)); \
    } \
    uint8_t exist_##X(const fpiHandle<T> &fpiTarget_) const { \
        return fpiExistEAssoc(fpiInlineWidth<decltype(FIELD)>::isLong ? nullptr : fvDysoc(), \
                              &FIELD, fpiTarget_); \
    } \
    uint8_t exist_##X() const { \
        return fpiExistEAssoc(fpiInlineWidth<decltype(FIELD)>::isLong ? nullptr : fvDysoc(), \
                              &FIELD, fvcNullHandle); \
    }

#define fpiInlineToManyCommon(X, T, MEMBER) \
    int X(fpiItr<T> &fpiItr_, fvMode fpiMode_) const { \
        return fpiInitIAssocItr(fpiItr_, fpiInlineArray(MEMBER), fpiMode_, \
                                fpiInlineWidth<decltype(MEMBER)>::isLong); \
    } \
    int X(fpiItr<T> &fpiItr_, const char *fpiPredicate_) const { \
        return fpiInitIAssocVPredItr(fpiItr_, fpiInlineArray(MEMBER), fpiPredicate_, \
                                     fvcDefaultAccess, fvcNoOpen, \
                                     fpiInlineWidth<decltype(MEMBER)>::isLong); \
    } \
    int X(fpiItr<T> &fpiItr_, fvMode fpiMode_, fvAccessMode fpiAccess_, const char *fpiPredicate_) \
        const { \
        return fpiInitIAssocVPredItr(fpiItr_, fpiInlineArray(MEMBER), fpiPredicate_, fpiAccess_, \
                                     fpiMode_, fpiInlineWidth<decltype(MEMBER)>::isLong); \
    } \
    int add_##X(const fpiHandle<T> &fpiTarget_) { \
        constexpr uint8_t fpiLong_ = fpiInlineWidth<decltype(MEMBER)>::isLong; \
        if (!fpiAssocIsBidirectional(X##_fvAssocN)) \
            return fpiAddIUssoc(fpiInlineArray(MEMBER), fpiTarget_, X##_fvAssocN, fpiLong_); \
        const fpiHandle<fvObj> fpiCopy_(fpiTarget_); \
        return fpiAddIAssoc(fpiInlineArray(MEMBER), fpiCopy_, X##_fvAssocN, \
                            fpiRelationCodeOf(X##_fvAssocN, fpiLong_ != 0)); \
    } \
    int del_##X() { \
        constexpr uint8_t fpiLong_ = fpiInlineWidth<decltype(MEMBER)>::isLong; \
        return fpiDelIAssoc(fpiInlineArray(MEMBER), X##_fvAssocN, \
                            fpiRelationCodeOf(X##_fvAssocN, fpiLong_ != 0)); \
    } \
    uint8_t exist_##X(const fpiHandle<T> &fpiTarget_) const { \
        return fpiExistIAssoc(fpiInlineArray(MEMBER), fpiInlineWidth<decltype(MEMBER)>::isLong, \
                              fpiTarget_); \
    } \
    uint8_t exist_##X() const { \
        return fpiExistIAssoc(fpiInlineArray(MEMBER), fpiInlineWidth<decltype(MEMBER)>::isLong, \
                              fvcNullHandle); \
    }

#define fpiInlineToManyEnd(X, T, MEMBER) \
    fpiToManyEndCheck(X) \
    fpiInlineToManyCommon(X, T, MEMBER) \
    int sub_##X(const fpiHandle<T> &fpiTarget_, unsigned fpiCount_ = 0) { \
        constexpr uint8_t fpiLong_ = fpiInlineWidth<decltype(MEMBER)>::isLong; \
        if (!fpiAssocIsBidirectional(X##_fvAssocN)) \
            return fpiSubIUssoc(fpiInlineArray(MEMBER), fpiTarget_, fpiLong_, fpiCount_); \
        return fpiSubIAssoc(fpiInlineArray(MEMBER), fpiTarget_, X##_fvAssocN, \
                            fpiRelationCodeOf(X##_fvAssocN, fpiLong_ != 0), fpiCount_); \
    }

#define fpiInlineToManyEndInverseToOne(X, T, MEMBER) \
    fpiToManyEndInverseToOneCheck(X) \
    fpiInlineToManyCommon(X, T, MEMBER) \
    int sub_##X(const fpiHandle<T> &fpiTarget_) { \
        constexpr uint8_t fpiLong_ = fpiInlineWidth<decltype(MEMBER)>::isLong; \
        return fpiSubIAssoc(fpiInlineArray(MEMBER), fpiTarget_, X##_fvAssocN, \
                            fpiRelationCodeOf(X##_fvAssocN, fpiLong_ != 0), 1); \
    }

/* ---- Registration of a unit ------------------------------------------------------------------- */

/* Records T's virtual table for its type number: a prototype built on the
 * stack by T(fvInternalObj), which touches no database. */
template <class T> void fpiStealVTable() {
    const T prototype(fvcInternalObj);
    ftmStealVtbls(T::fpiTypeN, &prototype);
}

#endif
