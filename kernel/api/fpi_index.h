/*
 * fpi_index: the index classes, one unit in the generated pattern.
 *
 * string_holder (4097) keeps the whole text of a long string key: the
 * index manager makes one near the index for every key of types 15 and 19
 * whose text does not fit the key, and the key keeps its short identifier.
 * fvIndexBase (4098) is an index object and fvKeyedIndex (4099) the class
 * of every index a key description creates; fvKeyField (4100) names one
 * member of a class as a key; fvIndexDescBase (4101, abstract) and
 * fvKeyDesc (4102) describe an index: the indexed class, the unique flag
 * and the key fields in key order. An index and its description are linked
 * by description (to-one, 0xD4001002) and indexes (to-many, 0xE8001002).
 *
 * The stored layouts are the type manager's built-in ones; the classes
 * match them member for member in memory (type 26). Each class has the
 * generated members in their out-of-line form (fpi_gen.h), so it answers its
 * number, name and kind test, has the prototype constructor T(fvInternalObj)
 * (the virtual table; an array member's word is cleared when the object is
 * not in persistent storage, which the array's own constructor does), the
 * fvThis forms typed to it and the persistent operator new forms.
 *
 * Key fields resolve their member path in the stored schema. Its classes
 * are persistent classes above this interface, so it hands its look-ups
 * over as a record (fpiSetSchemaLookups), which the stored schema's
 * member look-ups register at library load (fti_lookup.h); with none
 * registered no class is found (185).
 *
 * The unit registers at process start (fpiIndexFileInit, beside the
 * predefined unit): fvAssocRegister of 4098, 4099, 4100, 4097, 4101, 4102
 * (all empty), then fvInitVTables to the type manager's queue; it
 * registers prototypes of 4098, 4099, 4100, 4097 and 4102 (4101 is
 * abstract).
 *
 * A key description creates, finds and drops its indexes in a scope (a
 * container, a database or the federated database) through the object
 * manager, which makes the index objects (fvKeyedIndex) in the scope's
 * list and has the index manager build their trees. A persistent
 * description that is deleted takes its indexes and key fields with it.
 */
#ifndef FV_API_FPI_INDEX_H
#define FV_API_FPI_INDEX_H

#include <stddef.h>
#include <stdint.h>

#include "api/fpi_gen.h"
#include "api/fpi_itr.h"
#include "api/fpi_new.h"
#include "api/fpi_obj.h"
#include "api/fpi_predef.h"
#include "api/fpi_varray.h"

enum : uint32_t {
    fpiTypeStringHolder = 4097,
    fpiTypeIndexBase = 4098,
    fpiTypeKeyedIndex = 4099,
    fpiTypeKeyField = 4100,
    fpiTypeIndexDescBase = 4101,
    fpiTypeKeyDesc = 4102
};

/* Key types of an index key: the public numbering of basic types, with the
 * string forms (15 and 19 keep a prefix and a holder's short identifier,
 * 16 and 20 the prefix only). */
enum fvBaseType {
    fvbChar = 1,
    fvbInt8 = 2,
    fvbUInt8 = 3,
    fvbInt16 = 4,
    fvbUInt16 = 5,
    fvbInt32 = 6,
    fvbUInt32 = 7,
    fvbFloat32 = 8,
    fvbFloat64 = 9,
    fvbPointer = 13,
    fvbVString = 15,
    fvbVStringPrefix = 16,
    fvbString = 19,
    fvbStringPrefix = 20,
    fvbInt64 = 23,
    fvbUInt64 = 24
};

/* Member kinds of the stored schema, as a member path resolves. */
enum fpiMemberKind : unsigned {
    fpiMemberBasic = 1,
    fpiMemberEmbedded = 2,
    fpiMemberVArrayBasic = 3
};

/* The stored schema's look-ups the key fields use. */
struct fpiSchemaLookups {
    /* 1 when the schema has the class shape of the type number. */
    int (*findShape)(unsigned int type);
    /* Resolves a member path of the class ("." into an embedded member,
     * "::" into a base class): the member's kind (fpiMemberKind, else
     * another stored kind), its key type (fvBaseType numbering), its array
     * size and the member ids from the class down to it, appended to *ids
     * (count and capacity by address; a full array is enlarged with
     * fosRealloc). 1 when resolved, else 0 and no message. */
    int (*findMemberPath)(unsigned int type, const char *path, unsigned int *kind,
                          unsigned int *keyType, unsigned int *arraySize, unsigned int *count,
                          unsigned int *capacity, unsigned int **ids);
    /* The name of the member id in the class, "<UNKNOWN>" for a member
     * without one, null when there is none. */
    const char *(*memberName)(unsigned int type, unsigned int memberId);
};
/* Registers the record (null: none); the record must outlive its use. */
void fpiSetSchemaLookups(const fpiSchemaLookups *lookups);

class fvIndexDescBase;
class fvKeyField;

/* The whole text of a long string key. */
class string_holder : public fvObj {
    fpiGeneratedMembersDecl(string_holder, fvObj, fpiTypeStringHolder)

    string_holder() {}
    explicit string_holder(fvInternalObj internal) : fvObj(internal) {}
    ~string_holder() override;

    /* The text with its terminating NUL. */
    fvVString &text() { return text_; }
    const fvVString &text() const { return text_; }

private:
    fvVString text_;
};

/* An index object: what the object manager records when it creates the
 * index, and the index's description. */
class fvIndexBase : public fvSysIndex {
    fpiGeneratedMembersDecl(fvIndexBase, fvSysIndex, fpiTypeIndexBase)

    /* The current schema version is recorded; nothing else is set. */
    fvIndexBase();
    explicit fvIndexBase(fvInternalObj internal) : fvSysIndex(internal) {}
    ~fvIndexBase() override;

    /* description: to-one, the other end (fvIndexDescBase::indexes) to-many. */
    static constexpr uint32_t description_fvAssocN = 0xD4001002u;
    fpiToOneEndDecl(description, fvIndexDescBase)

    /* The description into desc (not opened); whether there is one. */
    int getIndexDesc(fpiHandle<fvIndexDescBase> &desc) const;
    /* 1 when the index has a container and lies in the scope's domain (a
     * container, database or federated-database handle). */
    int sameDomain(const fpiHandle<fvObj> &scope) const;
    /* The indexed class: the description's when it opens for read and is
     * consistent; else 0. */
    unsigned int objectTypeN() const;

    /* 2 federated database, 3 database, 5 container. */
    uint8_t get_domain() const { return domain_; }
    uint32_t version_of_schema() const { return schemaVersion_; }

private:
    /* Written by the object manager when it creates the index, the roots
     * by the index manager. */
    uint8_t domain_;
    uint16_t treeContainer_;
    uint32_t schemaVersion_;
    uint32_t rootPage_;
    uint32_t idRootPage_;
};

/* The class of every index a key description creates. */
class fvKeyedIndex : public fvIndexBase {
    fpiGeneratedMembersDecl(fvKeyedIndex, fvIndexBase, fpiTypeKeyedIndex)

    fvKeyedIndex() {}
    explicit fvKeyedIndex(fvInternalObj internal) : fvIndexBase(internal) {}
    ~fvKeyedIndex() override;
};

/* One member of a class as a key: where it is (a member id, or the path of
 * ids through base classes and embedded members) and how it is kept in an
 * index entry (key type and key length). */
class fvKeyField : public fvObj {
    fpiGeneratedMembersDecl(fvKeyField, fvObj, fpiTypeKeyField)

    /* The member path of the class (names separated by "." into an
     * embedded member and "::" into a base class); truncate 1 keeps only
     * a prefix of a string key; maxLength is the longest string key (0:
     * the default). Errors are signalled (185, 194, 182, 183, 197) and the
     * key field keeps what was set before them. */
    fvKeyField(unsigned int typeN, const char *path, unsigned char truncate, int maxLength);
    /* The class, member id, path, key type and key length. */
    fvKeyField(const fvKeyField &other);
    explicit fvKeyField(fvInternalObj internal) : fvObj(internal) {}
    fvKeyField &operator=(const fvKeyField &) = delete;
    ~fvKeyField() override;

    /* The member path as the constructor takes it, new text the caller
     * frees with delete[]; null when a class on the path is not found. */
    virtual char *getName() const;
    /* 1 when the name is getName()'s text. */
    virtual int isNamed(const char *name) const;
    /* 1 when the schema still has the member with the key's type. */
    virtual int isConsistent() const;

    /* 1 when member id and path are equal (the class is not compared). */
    int isSameAs(const fvKeyField *other) const;
    unsigned int getTypeN() const { return typeN_; }
    unsigned int getID() const { return memberId_; }
    unsigned int getType() const { return keyType_; }
    unsigned int getLength() const { return keyLength_; }
    /* The path's ids; empty for a direct member. */
    const fpiVArray<unsigned int> &path() const { return path_; }
    /* Empties the path; member id 0, key type 1, the spare words 0. */
    void nullify();

private:
    /* The key type and length of a resolved member (constructor step 4). */
    void setKeyForm(const char *path, unsigned kind, unsigned keyType, unsigned arraySize,
                    unsigned char truncate, int maxLength);

    fpiVArray<unsigned int> path_;
    uint32_t typeN_;
    uint32_t memberId_;
    uint32_t keyType_;
    uint32_t keyLength_;
    uint32_t spare0_;
    uint32_t spare1_;
};

/* The description of an index: the indexed class and its indexes. */
class fvIndexDescBase : public fvObj {
    fpiGeneratedMembersDecl(fvIndexDescBase, fvObj, fpiTypeIndexDescBase)

    explicit fvIndexDescBase(unsigned int typeN) : typeN_(typeN) {}
    explicit fvIndexDescBase(fvInternalObj internal) : fvObj(internal) {}
    ~fvIndexDescBase() override;

    virtual int createIndex(const fpiHandle<fvObj> &scope) = 0;
    virtual int dropIndex(const fpiHandle<fvObj> &scope) = 0;
    virtual int isConsistent() const = 0;

    /* indexes: to-many, the other end (fvIndexBase::description) to-one. */
    static constexpr uint32_t indexes_fvAssocN = 0xE8001002u;
    fpiToManyEndInverseToOneDecl(indexes, fvIndexBase)

    unsigned int getTypeN() const { return typeN_; }
    /* The indexed class's name in the schema, or null when it is unknown. */
    const char *getTypeName() const;
    /* Deletes every index of the description: 1, or 0 at the first that
     * cannot be deleted (the pending error raised). */
    int removeIndexes();

private:
    uint32_t typeN_;
};

/* A key description: key fields of one class in key order and the unique
 * flag. */
class fvKeyDesc : public fvIndexDescBase {
    fpiGeneratedMembersDecl(fvKeyDesc, fvIndexDescBase, fpiTypeKeyDesc)

    /* No key fields yet. */
    fvKeyDesc(unsigned int typeN, unsigned char unique) : fvIndexDescBase(typeN), unique_(unique) {}
    explicit fvKeyDesc(fvInternalObj internal) : fvIndexDescBase(internal) {}
    /* A persistent description takes its indexes and key fields with it. */
    ~fvKeyDesc() override;

    /* Creates an index of the description in the scope (a container or an
     * object in it, a database or the federated database): 190 for a scope
     * that is not valid, 189 without key fields, 198 when a key field no
     * longer matches the schema, 186 when the description has an index in
     * that scope already; then the object manager makes the index object
     * and the index manager fills its trees. 1, else 0 (or the handler's
     * result) with the pending error raised. */
    int createIndex(const fpiHandle<fvObj> &scope) override;
    /* Deletes the description's index in the scope; 187 when it has none
     * there. 1, else 0 with the pending error raised. */
    int dropIndex(const fpiHandle<fvObj> &scope) override;
    /* The description's index in the scope into result (null when none):
     * 1 found, 0 not (also for an inconsistent description). */
    int getIndex(const fpiHandle<fvObj> &scope, fpiHandle<fvIndexBase> &result) const;
    int getIndex(const fpiHandle<fvObj> &scope, fpiRef<fvIndexBase> &result) const;
    /* 1 when no index of the description lies in the scope's domain;
     * otherwise 186 with the scope and 0 (0 too when the indexes cannot
     * be walked). */
    int checkForDuplicateIndex(const fpiHandle<fvObj> &scope) const;
    /* 1 when every key field opens for read and is consistent (also with
     * none). */
    int isConsistent() const override;

    /* Appends the key field (an open or identifier handle of a key field of
     * the description's class): 191 for a handle that is no object, 192 (a
     * warning) when an equal key field is there, 200 for a key field of
     * another class; 1 when added, else the signal's result (0 raises the
     * pending error, except after 191). */
    int addField(const fpiHandle<fvKeyField> &field);
    unsigned int nField() const { return fields_.size(); }
    /* The key field at the position (out of range: as the array's []). */
    fpiRef<fvKeyField> &field(unsigned int position) { return fields_[position]; }
    unsigned char isUnique() const { return unique_; }

private:
    uint8_t unique_;
    fpiVArray<fpiRef<fvKeyField>> fields_;
};

/* The typed handles of the classes derived from a persistent class other
 * than fvObj are handles of their bases. */
fpiDeclareObjectHandle(fvIndexBase, fvSysIndex);
fpiDeclareObjectHandle(fvKeyedIndex, fvIndexBase);
fpiDeclareObjectHandle(fvKeyDesc, fvIndexDescBase);

/* Creates a keyed index of the description in the scope through the
 * object manager: an object or identifier handle must name an object (906),
 * a federated-database or database handle a number alone (23, 39); any
 * other kind is refused with 907. 1 when the index was made, else 0 or the
 * refusal's result. */
int fpiNewIndex(const fpiHandle<fvObj> &scope, fpiHandle<fvObj> &description);

/* The key-description store of a database: the container
 * fpiKeyDescStoreName of the database, where the language bindings put the
 * key descriptions they make for the database scope. When the database has
 * it, it is opened for update into store; otherwise it is created near the
 * database (hash 10, 5 initial pages, 10 % growth) and store holds it.
 * *created (when given) tells whether it was made by this call. 1, or 0
 * with store null (the kernel's error raised) when it can be neither
 * opened nor created. */
#define fpiKeyDescStoreName "fvDBKeyDescs"
int fpiKeyDescStore(const fpiHandle<fvDBObj> &database, fpiHandle<fvContObj> &store,
                    int *created = nullptr);

/* ---- The unit's classes in the stored schema ------------------------------------------------
 *
 * A federated database's schema holds the descriptions of the six classes,
 * entered through the schema interface like any generated unit's. Their
 * stored layouts must stay exactly those index objects were written in:
 * the members below are in stored order, and each member's id is its
 * position in the layout (the base first). */

/* One member of a class's description. */
struct fpiUnitMember {
    enum Kind : unsigned {
        Base,         /* the base class (type: its number) */
        Basic,        /* a basic value (type: the stored schema's basic type: 1 to 9
                         as fvBaseType, 15 a signed 64-bit integer) */
        VArrayBasic,  /* a variable-size array of basic values (type: as Basic) */
        VArrayRefs,   /* a variable-size array of references (type: the target class) */
    } kind;
    const char *name;
    unsigned type;
};

/* One class of the unit: name, type number and members in stored order. */
struct fpiUnitClass {
    const char *name;
    unsigned typeN;
    const fpiUnitMember *members;
    unsigned count;
};

/* The six classes, bases before the classes derived from them. */
const fpiUnitClass *fpiIndexUnitClasses(unsigned *count);

/* Enters into the stored schema (schema "*") each class of the list it does
 * not hold yet; 1, or 0 after a signalled failure. */
typedef int (*fpiSchemaEnterFunc)(const fpiUnitClass *classes, unsigned count);
/* Registers the entry function (null: none); the stored schema installs it
 * at library load. */
void fpiSetSchemaEnter(fpiSchemaEnterFunc enter);

/* Enters a unit's classes (bases first) through the registered function:
 * those the stored schema lacks. 1, or 0 after a signalled failure; 1 and
 * nothing done when no function is registered. */
int fpiEnterUnitSchema(const fpiUnitClass *classes, unsigned count);

/* Enters the unit's classes into the federated database's stored schema
 * through the registered function: those it lacks. 1, or 0 after a
 * signalled failure; 1 and nothing done when no function is registered. */
int fpiIndexEnterSchema();

/* The unit's registration: the classes' fvAssocRegister in the unit's order
 * (4098, 4099, 4100, 4097, 4101, 4102), then fvInitVTables handed to the
 * type manager; its result. */
int fpiIndexFileInit();
/* Registers a prototype of 4098, 4099, 4100, 4097 and 4102, in that order. */
void fpiIndexInitVTables();

#endif
