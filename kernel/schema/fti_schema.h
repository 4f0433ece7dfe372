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
 * vtable registration builds (fti_class.h, ftiSchemaUnitInitVTables).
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

#include "api/fpi_cont.h"
#include "api/fpi_gen.h"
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

/* ---- ftmSchemaCont (3000): a container holding the master object ----------------- */

/* Defined with its layout and generated functions; the kernel makes none. */
class ftmSchemaCont : public fvContObj {
    fpiGeneratedContainerMembersDecl(ftmSchemaCont, fvContObj, ftiTypeSchemaCont)
    explicit ftmSchemaCont(fvInternalObj internal);

    ftmSchemaCont() {}
    ~ftmSchemaCont() override;

    /* toSchemaObject: one-way to-one to the master schema object. */
    static constexpr uint32_t toSchemaObject_fvAssocN = 0x1C000BB8u;
    fpiToOneEndDecl(toSchemaObject, ftmSchema)
};
fpiDeclareContainerHandle(ftmSchemaCont);

/* ---- ftmSchema (2001): the master schema object ------------------------------------ */

class ftmSchema : public fvObj {
    fpiGeneratedMembersDecl(ftmSchema, fvObj, ftiTypeMasterSchema)
    explicit ftmSchema(fvInternalObj internal);

    /* The values of a new schema: name "ferv_schema", versions 2000 and 2,
     * next schema number 16. */
    ftmSchema();
    ~ftmSchema() override;

    /* The stored fields (no accessors are generated for them; these are
     * the kernel's own). */
    const char *name() const;
    uint32_t tmVersion() const { return tmVersion_; }
    uint32_t schemaVersion() const { return schemaVersion_; }
    uint32_t nextSchemaNumber() const { return nextSchemaNumber_; }
    /* Stores the next schema number (the object open for update). */
    void setNextSchemaNumber(uint32_t n) { nextSchemaNumber_ = n; }
    /* Stores the schema version (the object open for update): an evolution
     * that changed the stored schema counts it up. */
    void setSchemaVersion(uint32_t v) { schemaVersion_ = v; }

    /* toAllTMIschemas: to-many, inverse ftiSchema::toSystemSchema (to-one). */
    static constexpr uint32_t toAllTMIschemas_fvAssocN = 0x240007D6u;
    fpiToManyEndInverseToOneDecl(toAllTMIschemas, ftiSchema)
    static constexpr uint32_t toTMIschema_fvAssocN = 0x340007D7u;
    fpiToOneEndDecl(toTMIschema, ftiSchema)
    static constexpr uint32_t toNameScope_fvAssocN = 0x340007D8u;
    fpiToOneEndDecl(toNameScope, ftiNameScope)
    static constexpr uint32_t toNumberScope_fvAssocN = 0x340007D9u;
    fpiToOneEndDecl(toNumberScope, ftiNumberScope)
    static constexpr uint32_t toChangeSummary_fvAssocN = 0x340007FBu;
    fpiToOneEndDecl(toChangeSummary, ftmSchemaChange)

private:
    friend struct ftiSchemaLayout;
    fpiVArray<char> name_;
    uint32_t tmVersion_;
    uint32_t schemaVersion_;
    uint32_t nextSchemaNumber_;
    uint32_t reserved_;
};
fpiDeclareObjectHandle(ftmSchema, fvObj);

/* ---- ftiSchema (2034): one stored schema ---------------------------------------------- */

class ftiSchema : public fvContObj {
    fpiGeneratedContainerMembersDecl(ftiSchema, fvContObj, ftiTypeSchema)
    explicit ftiSchema(fvInternalObj internal);

    /* Numbers 0, empty name. */
    ftiSchema();
    /* The name and number; a first number of 0 becomes 1, or 1000000 in
     * schema 0. */
    ftiSchema(const char *name, unsigned schemaNumber, unsigned firstClass, unsigned firstAssoc);
    ~ftiSchema() override;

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
    fpiToOneEndDecl(toNameScope, ftiNameScope)
    static constexpr uint32_t toNumberScope_fvAssocN = 0x340007F3u;
    fpiToOneEndDecl(toNumberScope, ftiNumberScope)
    static constexpr uint32_t toSystemSchema_fvAssocN = 0x180007D6u;
    fpiToOneEndDecl(toSystemSchema, ftmSchema)
    static constexpr uint32_t toCPPschema_fvAssocN = 0x380007D7u;
    fpiToOneEndDecl(toCPPschema, ftmSchema)
    /* toClasses: to-many, inverse ftiClass::toSchema (to-one). */
    static constexpr uint32_t toClasses_fvAssocN = 0x280007F1u;
    fpiToManyEndInverseToOneDecl(toClasses, ftiClass)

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
fpiDeclareContainerHandle(ftiSchema);

/* ---- The scopes (2055, 2056) --------------------------------------------------------- */

/* A scope object in which the object manager keeps names: linked either to
 * the master schema object or to one schema. */
class ftiNumberScope : public fvObj {
    fpiGeneratedMembersDecl(ftiNumberScope, fvObj, ftiTypeNumberScope)
    explicit ftiNumberScope(fvInternalObj internal);

    ftiNumberScope() {}
    ~ftiNumberScope() override;

    static constexpr uint32_t toSystemSchema_fvAssocN = 0x380007D9u;
    fpiToOneEndDecl(toSystemSchema, ftmSchema)
    static constexpr uint32_t toTMIschema_fvAssocN = 0x380007F3u;
    fpiToOneEndDecl(toTMIschema, ftiSchema)
};
fpiDeclareObjectHandle(ftiNumberScope, fvObj);

class ftiNameScope : public fvObj {
    fpiGeneratedMembersDecl(ftiNameScope, fvObj, ftiTypeNameScope)
    explicit ftiNameScope(fvInternalObj internal);

    ftiNameScope() {}
    ~ftiNameScope() override;

    static constexpr uint32_t toSystemSchema_fvAssocN = 0x380007D8u;
    fpiToOneEndDecl(toSystemSchema, ftmSchema)
    static constexpr uint32_t toTMIschema_fvAssocN = 0x380007F2u;
    fpiToOneEndDecl(toTMIschema, ftiSchema)
};
fpiDeclareObjectHandle(ftiNameScope, fvObj);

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
