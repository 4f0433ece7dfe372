/*
 * fti_schema: the schemas of a federated database and the master schema
 * object that reaches them.
 *
 * The stored schema lives in the system database (database 1). Container 3
 * holds the master schema object (ftmSchema, 2001): its name "ferv_schema",
 * the type-manager and schema versions, the next free schema number, and a
 * name scope and a number scope of its own in which every schema is named
 * twice (by its name, and by its number as a ten-digit number name). Each
 * schema (ftiSchema, 2034) is a container of its own near the master object:
 * its name and number, the next class and association numbers it gives out,
 * and its own two scopes in which its class descriptions are named.
 *
 * The classes are persistent classes in the generated pattern: their
 * in-memory layout is their type-26 entry (a table test holds sizeof and
 * the member offsets to it), an activated object is a C++ object of its
 * class, and each has its type constants, kind tests, the operator new
 * forms of its kind (containers with the four container forms), the
 * accessors of its association ends, typed handles with lookupObj and copy,
 * and a prototype constructor (T(fvInternalObj)) that the schema unit's
 * vtable registration builds.
 *
 * ftiSchemaRef is the transient handle through which a schema is created,
 * found and used: the schema container's handle and its two scope handles.
 *
 * Results: 1 or 0 (a failure signalled with its ftie record at the level the
 * operation gives); a schema that does not exist is the pending warning
 * ftieSCHEMA_NOT_FOUND (ftiWarn), no handler called.
 */
#ifndef FV_SCHEMA_FTI_SCHEMA_H
#define FV_SCHEMA_FTI_SCHEMA_H

#include <stddef.h>
#include <stdint.h>

#include "api/fpi_assoc.h"
#include "api/fpi_cont.h"
#include "api/fpi_itr.h"
#include "api/fpi_new.h"
#include "api/fpi_obj.h"
#include "api/fpi_objops.h"
#include "api/fpi_predef.h"
#include "api/fpi_varray.h"

/* Type numbers of the schema's classes kept in this module. */
enum : uint32_t {
    ftiTypeSchemaCont = 3000,
    ftiTypeMasterSchema = 2001,
    ftiTypeSchema = 2034,
    ftiTypeNumberScope = 2055,
    ftiTypeNameScope = 2056
};

/* The values of a new federated database's master schema object. */
enum : uint32_t {
    ftmVersionNumber = 2000,   /* the type manager's version, stored in the master */
    ftmNewSchemaVersion = 2,   /* the schema version of a new schema */
    ftiFirstSchemaNumber = 16, /* the first number a schema other than "*" gets */
    ftiMaxSchemaNumber = 1023  /* schema numbers have ten bits */
};
/* The name of the master schema object. */
extern const char *const ftmSchemaName; /* "ferv_schema" */

class ftmSchema;
class ftiSchema;
class ftiNumberScope;
class ftiNameScope;
class ftmSchemaCont;
class ftiClass;        /* a class description (the class handle's module) */
class ftmSchemaChange; /* the schema-change summary (the class handle's module) */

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

/* ---- ftmSchemaCont (3000): a container holding the master object ----------------- */

/* Defined with its layout and generated functions; the kernel makes none. */
class ftmSchemaCont : public fvContObj {
public:
    static const uint32_t fpiTypeN = ftiTypeSchemaCont;
    fpiPersistentNewForms(ftiTypeSchemaCont)
    fpiContainerNewForms(ftiTypeSchemaCont)

    ftmSchemaCont() {}
    explicit ftmSchemaCont(fvInternalObj internal) : fvContObj(internal) {}
    ~ftmSchemaCont() override;
    /* 3000, 1002, 1001. */
    int fvIsKindOf(unsigned int type) const override;
    unsigned int fvGetTypeN() const override;
    const char *fvGetTypeName() const override;
    static void fvAssocRegister() {}

    using fvContObj::fvThis;
    fpiHandle<ftmSchemaCont> fvThis(fvMode mode) const;
    fpiHandle<ftmSchemaCont> &fvThis(fpiHandle<ftmSchemaCont> &handle, fvMode mode) const;

    /* toSchemaObject: one-way to-one to the master schema object. */
    static constexpr uint32_t toSchemaObject_fvAssocN = 0x1C000BB8u;
    fpiHandle<ftmSchema> toSchemaObject(fvMode mode) const;
    fpiHandle<ftmSchema> &toSchemaObject(fpiHandle<ftmSchema> &h, fvMode mode) const;
    int set_toSchemaObject(const fpiHandle<ftmSchema> &h);
    int del_toSchemaObject();
    uint8_t exist_toSchemaObject(const fpiHandle<ftmSchema> &h) const;
    uint8_t exist_toSchemaObject() const;
};
FTI_CONTAINER_HANDLE(ftmSchemaCont)

/* ---- ftmSchema (2001): the master schema object ------------------------------------ */

class ftmSchema : public fvObj {
public:
    static const uint32_t fpiTypeN = ftiTypeMasterSchema;
    fpiPersistentNewForms(ftiTypeMasterSchema)

    /* The values of a new schema: name "ferv_schema", versions 2000 and 2,
     * next schema number 16. */
    ftmSchema();
    explicit ftmSchema(fvInternalObj internal);
    ~ftmSchema() override;
    /* 2001, 1001. */
    int fvIsKindOf(unsigned int type) const override;
    unsigned int fvGetTypeN() const override;
    const char *fvGetTypeName() const override;
    static void fvAssocRegister() {}

    using fvObj::fvThis;
    fpiHandle<ftmSchema> fvThis(fvMode mode) const;
    fpiHandle<ftmSchema> &fvThis(fpiHandle<ftmSchema> &handle, fvMode mode) const;

    /* The stored fields (no accessors are generated for them; these are
     * the kernel's own). */
    const char *name() const;
    uint32_t tmVersion() const { return tmVersion_; }
    uint32_t schemaVersion() const { return schemaVersion_; }
    uint32_t nextSchemaNumber() const { return nextSchemaNumber_; }
    /* Stores the next schema number (the object open for update). */
    void setNextSchemaNumber(uint32_t n) { nextSchemaNumber_ = n; }

    static constexpr uint32_t toAllTMIschemas_fvAssocN = 0x240007D6u;
    static constexpr uint32_t toTMIschema_fvAssocN = 0x340007D7u;
    static constexpr uint32_t toNameScope_fvAssocN = 0x340007D8u;
    static constexpr uint32_t toNumberScope_fvAssocN = 0x340007D9u;
    static constexpr uint32_t toChangeSummary_fvAssocN = 0x340007FBu;

    /* toAllTMIschemas: to-many, inverse ftiSchema::toSystemSchema (to-one). */
    int toAllTMIschemas(fpiItr<ftiSchema> &it, fvMode mode) const;
    int add_toAllTMIschemas(const fpiHandle<ftiSchema> &h);
    int sub_toAllTMIschemas(const fpiHandle<ftiSchema> &h);
    int del_toAllTMIschemas();
    uint8_t exist_toAllTMIschemas(const fpiHandle<ftiSchema> &h) const;
    uint8_t exist_toAllTMIschemas() const;

#define FTI_TO_ONE_DECL(X, T)                                     \
    fpiHandle<T> X(fvMode mode) const;                            \
    fpiHandle<T> &X(fpiHandle<T> &h, fvMode mode) const;          \
    int set_##X(const fpiHandle<T> &h);                           \
    int del_##X();                                                \
    uint8_t exist_##X(const fpiHandle<T> &h) const;               \
    uint8_t exist_##X() const;

    FTI_TO_ONE_DECL(toTMIschema, ftiSchema)
    FTI_TO_ONE_DECL(toNameScope, ftiNameScope)
    FTI_TO_ONE_DECL(toNumberScope, ftiNumberScope)
    FTI_TO_ONE_DECL(toChangeSummary, ftmSchemaChange)

private:
    friend struct ftiSchemaLayout;
    fpiVArray<char> name_;
    uint32_t tmVersion_;
    uint32_t schemaVersion_;
    uint32_t nextSchemaNumber_;
    uint32_t reserved_;
};
FTI_OBJECT_HANDLE(ftmSchema)

/* ---- ftiSchema (2034): one stored schema ---------------------------------------------- */

class ftiSchema : public fvContObj {
public:
    static const uint32_t fpiTypeN = ftiTypeSchema;
    fpiPersistentNewForms(ftiTypeSchema)
    fpiContainerNewForms(ftiTypeSchema)

    /* Numbers 0, empty name. */
    ftiSchema();
    /* The name and number; a first number of 0 becomes 1, or 1000000 in
     * schema 0. */
    ftiSchema(const char *name, unsigned schemaNumber, unsigned firstClass, unsigned firstAssoc);
    explicit ftiSchema(fvInternalObj internal);
    ~ftiSchema() override;
    /* 2034, 1002, 1001. */
    int fvIsKindOf(unsigned int type) const override;
    unsigned int fvGetTypeN() const override;
    const char *fvGetTypeName() const override;
    static void fvAssocRegister() {}

    using fvContObj::fvThis;
    fpiHandle<ftiSchema> fvThis(fvMode mode) const;
    fpiHandle<ftiSchema> &fvThis(fpiHandle<ftiSchema> &handle, fvMode mode) const;

    const char *schemaName() const;
    uint32_t currentClassNumber() const { return currentClassNumber_; }
    uint32_t currentAssocNumber() const { return currentAssocNumber_; }
    uint32_t schemaNumber() const { return schemaNumber_; }

    /* Gives out the next class number of this schema (n's number in the
     * schema 0), or records a given one (the counter moves past it): the
     * full class number, or 0 after ftieNUMBER_NOT_IN_SCHEMA (n of another
     * schema), ftieSCHEMA_NOT_OPEN_FOR_UPDATE or ftieTOO_MANY_TYPES; a
     * failure changes nothing. */
    unsigned nextClassNumber(unsigned n);
    /* The same for association numbers (ftieTOO_MANY_ASSOCS), except that
     * a number of another schema is returned unchanged without a signal. */
    unsigned nextAssocNumber(unsigned n);

    static constexpr uint32_t toNameScope_fvAssocN = 0x340007F2u;
    static constexpr uint32_t toNumberScope_fvAssocN = 0x340007F3u;
    static constexpr uint32_t toSystemSchema_fvAssocN = 0x180007D6u;
    static constexpr uint32_t toCPPschema_fvAssocN = 0x380007D7u;
    static constexpr uint32_t toClasses_fvAssocN = 0x280007F1u;

    FTI_TO_ONE_DECL(toNameScope, ftiNameScope)
    FTI_TO_ONE_DECL(toNumberScope, ftiNumberScope)
    FTI_TO_ONE_DECL(toSystemSchema, ftmSchema)
    FTI_TO_ONE_DECL(toCPPschema, ftmSchema)

    /* toClasses: to-many, inverse ftiClass::toSchema (to-one). */
    int toClasses(fpiItr<ftiClass> &it, fvMode mode) const;
    int add_toClasses(const fpiHandle<ftiClass> &h);
    int sub_toClasses(const fpiHandle<ftiClass> &h);
    int del_toClasses();
    uint8_t exist_toClasses(const fpiHandle<ftiClass> &h) const;
    uint8_t exist_toClasses() const;

private:
    friend struct ftiSchemaLayout;
    friend class ftiSchemaRef;
    unsigned nextNumber(unsigned n, uint32_t &counter, bool assoc);
    fpiVArray<char> schemaName_;
    uint32_t currentClassNumber_;
    uint32_t currentAssocNumber_;
    uint32_t schemaNumber_;
    uint32_t reserved_[4];
};
FTI_CONTAINER_HANDLE(ftiSchema)

/* ---- The scopes (2055, 2056) --------------------------------------------------------- */

/* A scope object in which the object manager keeps names: linked either to
 * the master schema object or to one schema. */
class ftiNumberScope : public fvObj {
public:
    static const uint32_t fpiTypeN = ftiTypeNumberScope;
    fpiPersistentNewForms(ftiTypeNumberScope)

    ftiNumberScope() {}
    explicit ftiNumberScope(fvInternalObj internal) : fvObj(internal) {}
    ~ftiNumberScope() override;
    /* 2055, 1001. */
    int fvIsKindOf(unsigned int type) const override;
    unsigned int fvGetTypeN() const override;
    const char *fvGetTypeName() const override;
    static void fvAssocRegister() {}

    using fvObj::fvThis;
    fpiHandle<ftiNumberScope> fvThis(fvMode mode) const;
    fpiHandle<ftiNumberScope> &fvThis(fpiHandle<ftiNumberScope> &handle, fvMode mode) const;

    static constexpr uint32_t toSystemSchema_fvAssocN = 0x380007D9u;
    static constexpr uint32_t toTMIschema_fvAssocN = 0x380007F3u;
    FTI_TO_ONE_DECL(toSystemSchema, ftmSchema)
    FTI_TO_ONE_DECL(toTMIschema, ftiSchema)
};
FTI_OBJECT_HANDLE(ftiNumberScope)

class ftiNameScope : public fvObj {
public:
    static const uint32_t fpiTypeN = ftiTypeNameScope;
    fpiPersistentNewForms(ftiTypeNameScope)

    ftiNameScope() {}
    explicit ftiNameScope(fvInternalObj internal) : fvObj(internal) {}
    ~ftiNameScope() override;
    /* 2056, 1001. */
    int fvIsKindOf(unsigned int type) const override;
    unsigned int fvGetTypeN() const override;
    const char *fvGetTypeName() const override;
    static void fvAssocRegister() {}

    using fvObj::fvThis;
    fpiHandle<ftiNameScope> fvThis(fvMode mode) const;
    fpiHandle<ftiNameScope> &fvThis(fpiHandle<ftiNameScope> &handle, fvMode mode) const;

    static constexpr uint32_t toSystemSchema_fvAssocN = 0x380007D8u;
    static constexpr uint32_t toTMIschema_fvAssocN = 0x380007F2u;
    FTI_TO_ONE_DECL(toSystemSchema, ftmSchema)
    FTI_TO_ONE_DECL(toTMIschema, ftiSchema)
};
FTI_OBJECT_HANDLE(ftiNameScope)

#undef FTI_TO_ONE_DECL

/* Registers a prototype of each of this module's classes with the type
 * manager (ftmStealVtbls), in the schema unit's order: 3000, 2001, 2034,
 * 2055, 2056. The schema unit's vtable function calls it. */
void ftiSchemaStealVtbls();

/* ---- ftiSchemaRef: the transient schema handle ----------------------------------------- */

class ftiSchemaRef {
public:
    ftiSchemaRef() {}
    /* A handle for a known schema object: opened for read with its scopes
     * (ftieCOULD_NOT_OPEN_SCHEMA "(by handle)" and a null handle when it
     * cannot be opened; ftieNO_CLASS_NAME_OR_NUMBER_SCOPE when a scope is
     * missing). */
    explicit ftiSchemaRef(fpiHandle<ftiSchema> &schema);
    /* Closes the schema container and both scopes. */
    ~ftiSchemaRef();
    ftiSchemaRef(const ftiSchemaRef &) = delete;
    ftiSchemaRef &operator=(const ftiSchemaRef &) = delete;

    /* The schema of that name, made when it does not exist (number 0 or
     * below 16: "*" gets 0, another name the master's next number; 16 or
     * more is kept). An existing schema keeps its number (another non-zero
     * number: ftieSCHEMA_NAME_NUMBER_MISMATCH) and only raises its counters
     * to larger first numbers (a smaller one warns ftieFIRST_NUMBER). A new
     * schema numbered above 1023 is refused (ftieTOO_MANY_SCHEMAS) and
     * nothing is made. 1 when the handle denotes the schema, open for
     * update. */
    int create(const char *name, unsigned number = 0, unsigned firstClass = 0,
               unsigned firstAssoc = 0);
    /* The schema of that name, opened in mode with its scopes. */
    int find(const char *name, fvMode mode);
    /* The schema holding a class or association number (its bits 16 to
     * 25; below 16: schema "*"). */
    int find(unsigned classNumber, fvMode mode);

    fpiHandle<ftiSchema> &schema() { return schema_; }
    fpiHandle<ftiNumberScope> &numberScope() { return numberScope_; }
    fpiHandle<ftiNameScope> &nameScope() { return nameScope_; }
    ftiSchema *operator->() const { return *schema_; }

private:
    int findBy(const char *scopeName, bool byNumber, fvMode mode);
    int openScopes(fvMode mode);
    fpiHandle<ftiSchema> schema_;
    fpiHandle<ftiNumberScope> numberScope_;
    fpiHandle<ftiNameScope> nameScope_;
};

#endif
