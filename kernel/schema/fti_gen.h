/*
 * fti_gen: the generated definitions of the stored schema classes, as the
 * schema compiler writes them for every persistent class.
 *
 * Per class C of type N (C::fpiTypeN): the type identity (fvIsKindOf,
 * fvGetTypeN, fvGetTypeName), the fvThis forms typed to C, the operator new
 * forms of N, a prototype constructor C(fvInternalObj), an empty
 * fvAssocRegister, the typed handle fpiHandle<C> and iterator fpiItr<C>,
 * and per association member X its word X_fvAssocN and the accessor family
 * of its kind. The generated code adds no logic: each accessor passes the
 * object's association array (fvDysoc(), the header word) and the member's
 * word to the association routines of the C++ interface (fpi_assoc.h).
 *
 * The typed handles: FTI_OBJECT_HANDLE(C) for a class derived from fvObj,
 * FTI_CONTAINER_HANDLE(C) for one derived from fvContObj, after the class.
 *
 * Accessor families (T the target class):
 *   to-one:   X(mode), X(h, mode), set_X(t), del_X(), exist_X(t), exist_X()
 *   to-many:  X(itr, mode), add_X(t), sub_X(t) (other end to-one) or
 *             sub_X(t, n) (other end to-many), del_X(), exist_X(t), exist_X()
 *   one-way to-one: as to-one; set and del on the one-way routines.
 * Whether the other end is to-one is read off the word (bit 29). The
 * to-many ends have no predicate forms: their scans wait for the query
 * language.
 */
#ifndef FV_SCHEMA_FTI_GEN_H
#define FV_SCHEMA_FTI_GEN_H

#include <stdint.h>

#include "api/fpi_assoc.h"
#include "api/fpi_handle.h"
#include "api/fpi_itr.h"
#include "api/fpi_new.h"
#include "api/fpi_obj.h"
#include "api/fpi_objops.h"
#include "api/fpi_predef.h"

/* The typed handle of a generated class: the base's handle (an object handle,
 * or a container handle for a container class) with the typed look-up by
 * name or key and the typed copy. */
template <class T, class Base> class ftiGenHandle : public Base {
public:
    using Base::Base;
    using Base::operator=;
    ftiGenHandle() {}
    explicit ftiGenHandle(const fpiHandle<fvObj> &other) : Base() {
        fpiHandle<fvObj>::operator=(other);
    }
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

/* Typed handles of a generated class C: FTI_OBJECT_HANDLE for a class
 * derived from fvObj, FTI_CONTAINER_HANDLE for one derived from fvContObj. */
#define FTI_OBJECT_HANDLE(C)                                                              \
    template <> class fpiHandle<C> : public ftiGenHandle<C, fpiHandle<fvObj>> {           \
    public:                                                                               \
        using ftiGenHandle<C, fpiHandle<fvObj>>::ftiGenHandle;                            \
        using ftiGenHandle<C, fpiHandle<fvObj>>::operator=;                               \
        fpiHandle() {}                                                                    \
        fpiHandle(const fpiHandle &source) : ftiGenHandle<C, fpiHandle<fvObj>>(source) {} \
        fpiHandle(const C *object)                                                        \
            : ftiGenHandle<C, fpiHandle<fvObj>>(static_cast<const fvObj *>(object)) {}    \
        fpiHandle &operator=(const fpiHandle &source) {                                   \
            fpiHandle<fvObj>::operator=(source);                                          \
            return *this;                                                                 \
        }                                                                                 \
    };
#define FTI_CONTAINER_HANDLE(C)                                                            \
    template <> class fpiHandle<C> : public ftiGenHandle<C, fpiTypedContHandle<C>> {       \
    public:                                                                                \
        using ftiGenHandle<C, fpiTypedContHandle<C>>::ftiGenHandle;                        \
        using ftiGenHandle<C, fpiTypedContHandle<C>>::operator=;                           \
        fpiHandle() {}                                                                     \
        fpiHandle(const fpiHandle &source) : ftiGenHandle<C, fpiTypedContHandle<C>>() {    \
            fpiHandle<fvObj>::operator=(source);                                           \
        }                                                                                  \
        fpiHandle &operator=(const fpiHandle &source) {                                    \
            fpiHandle<fvObj>::operator=(source);                                           \
            return *this;                                                                  \
        }                                                                                  \
    };

/* The members every generated class C (base B, type N) declares. */
#define FTI_GENERATED_MEMBERS(C, B, N)                                                   \
public:                                                                                  \
    static const uint32_t fpiTypeN = N;                                                  \
    fpiPersistentNewForms(N)                                                             \
    explicit C(fvInternalObj internal);                                                  \
    int fvIsKindOf(unsigned int type) const override;                                    \
    unsigned int fvGetTypeN() const override;                                            \
    const char *fvGetTypeName() const override;                                          \
    static void fvAssocRegister() {}                                                     \
    using B::fvThis;                                                                     \
    fpiHandle<C> fvThis(fvMode mode) const;                                              \
    fpiHandle<C> &fvThis(fpiHandle<C> &handle, fvMode mode) const;                       \
    fpiRef<C> &fvThis(fpiRef<C> &ref, fvMode mode) const;

/* A to-one end X towards T with word W (bidirectional or one-way). */
#define FTI_DECL_TO_ONE(X, T, W)                                    \
    static constexpr uint32_t X##_fvAssocN = W;                \
    fpiHandle<T> X(fvMode mode) const;                         \
    fpiHandle<T> &X(fpiHandle<T> &h, fvMode mode) const;       \
    int set_##X(const fpiHandle<T> &t);                        \
    int del_##X();                                             \
    uint8_t exist_##X(const fpiHandle<T> &t) const;            \
    uint8_t exist_##X() const;

/* A to-many end X towards T with word W whose other end is to-one. */
#define FTI_DECL_TO_MANY_OF_ONE(X, T, W)                            \
    static constexpr uint32_t X##_fvAssocN = W;                \
    int X(fpiItr<T> &itr, fvMode mode) const;                  \
    int add_##X(const fpiHandle<T> &t);                        \
    int sub_##X(const fpiHandle<T> &t);                        \
    int del_##X();                                             \
    uint8_t exist_##X(const fpiHandle<T> &t) const;            \
    uint8_t exist_##X() const;

/* A to-many end X towards T with word W whose other end is to-many. */
#define FTI_DECL_TO_MANY_OF_MANY(X, T, W)                           \
    static constexpr uint32_t X##_fvAssocN = W;                \
    int X(fpiItr<T> &itr, fvMode mode) const;                  \
    int add_##X(const fpiHandle<T> &t);                        \
    int sub_##X(const fpiHandle<T> &t, unsigned n = 0);        \
    int del_##X();                                             \
    uint8_t exist_##X(const fpiHandle<T> &t) const;            \
    uint8_t exist_##X() const;

/* ---- Definitions (in the unit's source) -------------------------------------------- */

/* Type identity and the fvThis forms of C, whose base is B. The kind test
 * answers C's own number, else the base's test (for fvObj: 1001 only; for
 * fvContObj: 1002 and 1001). */
#define FTI_DEFINE_IDENTITY(C, B)                                                        \
    int C::fvIsKindOf(unsigned int type) const {                                         \
        return type == C::fpiTypeN || B::fvIsKindOf(type);                                \
    }                                                                                    \
    unsigned int C::fvGetTypeN() const { return C::fpiTypeN; }                           \
    const char *C::fvGetTypeName() const { return #C; }                                  \
    fpiHandle<C> C::fvThis(fvMode mode) const {                                          \
        fpiHandle<C> handle;                                                             \
        return fpiThisInto(this, handle, mode);                                          \
    }                                                                                    \
    fpiHandle<C> &C::fvThis(fpiHandle<C> &handle, fvMode mode) const {                   \
        return fpiThisInto(this, handle, mode);                                          \
    }                                                                                    \
    fpiRef<C> &C::fvThis(fpiRef<C> &ref, fvMode mode) const {                            \
        return fpiThisInto(this, ref, mode);                                             \
    }

/* A to-one end X of C towards T. */
#define FTI_DEFINE_TO_ONE(C, X, T)                                                       \
    fpiHandle<T> C::X(fvMode mode) const {                                               \
        fpiHandle<T> h;                                                                  \
        fpiGetAssoc(fvDysoc(), h, X##_fvAssocN, mode);                                   \
        return h;                                                                        \
    }                                                                                    \
    fpiHandle<T> &C::X(fpiHandle<T> &h, fvMode mode) const {                             \
        fpiGetAssoc(fvDysoc(), h, X##_fvAssocN, mode);                                   \
        return h;                                                                        \
    }                                                                                    \
    int C::set_##X(const fpiHandle<T> &t) {                                              \
        const fpiHandle<fvObj> copy(t);                                                  \
        return fpiSetAssoc(fvDysoc(), copy, X##_fvAssocN,                                \
                           fpiAssocInverseIsToOne(X##_fvAssocN));                        \
    }                                                                                    \
    int C::del_##X() { return fpiDelAssoc_1(fvDysoc(), X##_fvAssocN); }                  \
    uint8_t C::exist_##X(const fpiHandle<T> &t) const {                                  \
        return fpiExistAssoc(fvDysoc(), X##_fvAssocN, t);                                \
    }                                                                                    \
    uint8_t C::exist_##X() const {                                                       \
        return fpiExistAssoc(fvDysoc(), X##_fvAssocN, fvcNullHandle);                    \
    }

/* The members of a to-many end X of C towards T other than sub. */
#define FTI_DEFINE_TO_MANY(C, X, T)                                                      \
    int C::X(fpiItr<T> &itr, fvMode mode) const {                                        \
        return fpiInitAssocItr(itr, fvDysoc(), X##_fvAssocN, mode);                      \
    }                                                                                    \
    int C::add_##X(const fpiHandle<T> &t) {                                              \
        const fpiHandle<fvObj> copy(t);                                                  \
        return fpiAddAssoc(fvDysoc(), copy, X##_fvAssocN,                                \
                           fpiAssocInverseIsToOne(X##_fvAssocN));                        \
    }                                                                                    \
    int C::del_##X() { return fpiDelAssoc(fvDysoc(), X##_fvAssocN); }                    \
    uint8_t C::exist_##X(const fpiHandle<T> &t) const {                                  \
        return fpiExistAssoc(fvDysoc(), X##_fvAssocN, t);                                \
    }                                                                                    \
    uint8_t C::exist_##X() const {                                                       \
        return fpiExistAssoc(fvDysoc(), X##_fvAssocN, fvcNullHandle);                    \
    }

/* A to-many end whose other end is to-one: sub removes the one link. */
#define FTI_DEFINE_TO_MANY_OF_ONE(C, X, T)                                               \
    FTI_DEFINE_TO_MANY(C, X, T)                                                          \
    int C::sub_##X(const fpiHandle<T> &t) { return fpiSubAssoc(fvDysoc(), t, X##_fvAssocN, 1); }

/* A to-many end whose other end is to-many: sub removes n links (0: all). */
#define FTI_DEFINE_TO_MANY_OF_MANY(C, X, T)                                              \
    FTI_DEFINE_TO_MANY(C, X, T)                                                          \
    int C::sub_##X(const fpiHandle<T> &t, unsigned n) {                                  \
        return fpiSubAssoc(fvDysoc(), t, X##_fvAssocN, n);                               \
    }

#endif
