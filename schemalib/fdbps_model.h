/*
 * fdbps_model: the back end's working model behind the C interface
 * (include/fdbps.h): the class records, the session, the classes under
 * comparison and their entries, and the process globals the phases share.
 * Private to libfvas (the tests include it to look at the model).
 *
 * Ownership: the caller owns every internal_class; the session owns every
 * pclass, and each pclass owns its entries; both are destroyed when the
 * phases end. One session exists at a time (xsession); the class being
 * described is xcurrent; the class being written is current.
 */
#ifndef FV_SCHEMALIB_FDBPS_MODEL_H
#define FV_SCHEMALIB_FDBPS_MODEL_H

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "fdbps.h"
#include "fv.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"

class pclass;

/* One class as named to the interface (fdbps_get_class). */
struct internal_class {
    char *name = nullptr;                    /* heap copy */
    char *schemaName = nullptr;              /* heap copy; "*" when none was given */
    char *previousName = nullptr;            /* heap copy, or null */
    unsigned long *typeNumberSlot = nullptr; /* the caller's word, or null */
    uint32_t classNumber = 0;                /* stored class number of a deleted class */
    pclass *pcls = nullptr;                  /* the pclass of the current session */
    int hasVtable = 0;                       /* own virtual-table pointer */
    int storedHasVtable = 0;                 /* the stored own-vtable flag (rebuilt records) */
    int hasVirtualMember = 0;                /* a base or embedded class carries one */
    int deleted = 0;

    internal_class(const char *className, const char *schema);
    ~internal_class();
    internal_class(const internal_class &) = delete;
    internal_class &operator=(const internal_class &) = delete;

    /* "schema/class": the session's key of the class. */
    std::string key() const;
    /* Opens the stored class (by previousName when set, else by name;
     * version 0, for read) and copies its flags; 1, or 0 (with report set:
     * fatal and a message). */
    int getClass(ftiClassRef &cls, ftiSchemaRef &schema, fdbps_boole report);
    /* 1 when stored is this record's stored class and, with full 1, has the
     * same members. */
    int compare(ftiClassRef &stored, int full);
};

/* Bits of the stored class's flag word that the back end keeps. */
enum : unsigned {
    fdbpsFlagOwnVtable = 0,    /* flag 0 (bit value 1): own virtual-table pointer */
    fdbpsFlagVirtualMember = 1 /* flag 1 (bit value 2): a base or embedded class has one */
};

/* The record of the class being stored (pclass::begin to pclass::end). */
struct fdbps_current_class {
    ftiSchemaRef schema;
    fpiHandle<fvObj> object1;
    fpiHandle<fvObj> object2;
    ftiClassRef cls;
    internal_class *record = nullptr;
};

/* ---- Entries ------------------------------------------------------------------------------ */

class mbr {
public:
    virtual ~mbr() {}
    virtual void store() = 0;
    virtual int store_changes(fdbps_boole inPlace) = 0;
    virtual int compare(ftiClassRef &stored, int position) = 0;
    virtual int isPhysical() = 0;
    virtual int isMember() = 0;
    virtual int isSame(ftiClassRef &stored, int position) = 0;
    virtual int isBase() = 0;
    virtual int isAssoc() = 0;
    virtual int hasVirtual() = 0;
    virtual const char *getOldName() = 0;
    virtual const char *memberName() = 0;
    virtual int evolve(ftiClassRef &stored, int &position) = 0;
    virtual int mark_added() = 0;
    virtual void setNewAssoc() { newAssoc = 1; }
    virtual int isNewAssoc() { return newAssoc; }

    uint32_t memberId = 0; /* the stored member matched (0: none) */
    int newAssoc = 0;
    int verdict = 0; /* starts at 0: an unevolved entry counts as unchanged */
};

class base : public mbr {
public:
    base(internal_class *cls, fdbps_access_kind access, const char *previousName)
        : baseClass(cls), access(access), previousName(previousName) {}
    void store() override;
    int store_changes(fdbps_boole inPlace) override;
    int compare(ftiClassRef &stored, int position) override;
    int isPhysical() override { return 1; }
    int isMember() override { return 0; }
    int isSame(ftiClassRef &stored, int position) override;
    int isBase() override { return 1; }
    int isAssoc() override { return 0; }
    int hasVirtual() override;
    const char *getOldName() override { return nullptr; }
    const char *memberName() override { return nullptr; }
    int evolve(ftiClassRef &stored, int &position) override;
    int mark_added() override;
    /* 1 when the base class has a virtual-table pointer of its own or gets
     * one from its own first base. */
    int hasOrParentHasVirtualTable();

    internal_class *baseClass;
    fdbps_access_kind access;
    const char *previousName; /* the caller's, not copied */
    /* A base replaced by a class related to it by direct derivation (set
     * by evolve): 1 the new base derives from the old one, 0 the reverse;
     * the stored member id of the old base; the id of the base member that
     * links the two classes. store records them as the base change. */
    int newDerivesFromOld = 1;
    unsigned oldMemberId = 0;
    unsigned pathId = 0;
};

class member : public mbr {
public:
    member(const char *name, fdbps_access_kind access, fdbps_type_kind type,
           unsigned long arraySize, fdbps_collection_kind collection, unsigned long elementSize,
           internal_class *typeClass, const char *previousName);
    ~member() override;
    void store() override;
    int store_changes(fdbps_boole inPlace) override;
    int compare(ftiClassRef &stored, int position) override;
    int isPhysical() override { return 1; }
    int isMember() override { return 1; }
    int isSame(ftiClassRef &stored, int position) override;
    int isBase() override { return 0; }
    int isAssoc() override { return 0; }
    int hasVirtual() override;
    const char *getOldName() override { return previousName; }
    const char *memberName() override { return name; }
    int evolve(ftiClassRef &stored, int &position) override;
    int mark_added() override;
    /* 1 when the VArray member equals the stored member at position. */
    int varrayCompare(ftiClassRef &stored, int position);

    char *name;
    fdbps_access_kind access;
    fdbps_type_kind type;
    unsigned long arraySize;
    fdbps_collection_kind collection;
    unsigned long elementSize;
    internal_class *typeClass;
    const char *previousName;     /* the caller's, not copied */
    void *defaultValue = nullptr; /* heap copy of the caller's default */
    unsigned defaultSize = 0;     /* its size in bytes */
};

class association : public mbr {
public:
    association(const char *name, fdbps_access_kind access, internal_class *otherClass,
                fdbps_boole isInline, fdbps_boole isShort, fdbps_boole toMany,
                const char *inverseName, fdbps_boole inverseToMany,
                const fdbps_properties *properties, unsigned long *numberSlot,
                const char *previousName);
    ~association() override;
    void store() override;
    int store_changes(fdbps_boole inPlace) override;
    int compare(ftiClassRef &stored, int position) override;
    int isPhysical() override { return isInline; }
    int isMember() override { return 0; }
    int isSame(ftiClassRef &stored, int position) override;
    int isBase() override { return 0; }
    int isAssoc() override { return 1; }
    int hasVirtual() override { return 0; }
    const char *getOldName() override { return previousName; }
    const char *memberName() override { return name; }
    int evolve(ftiClassRef &stored, int &position) override;
    int mark_added() override;
    /* The word in the caller's slot (0 without a slot), and writing it. */
    unsigned long get_code();
    void set_code(unsigned long word);
    /* The stored association word of this entry's member in cls. */
    unsigned long get_code(ftiClassRef &cls);
    /* Added in place (member id 0 after mark_added). */
    bool is_added() const { return addedInPlace; }

    char *name;
    fdbps_access_kind access;
    internal_class *otherClass;
    fdbps_boole isInline;
    fdbps_boole isShort;
    fdbps_boole toMany;
    char *inverseName; /* copy, or null: unidirectional */
    fdbps_boole inverseToMany;
    fdbps_properties properties;
    unsigned long *numberSlot; /* the caller's word, or null */
    const char *previousName;  /* the caller's, not copied */
    bool addedInPlace = false;
};

/* ---- Classes under comparison ----------------------------------------------------------- */

/* The verdict of pclass::evolve (pclass::evolution). */
enum : int {
    fdbpsEvolutionNone = 0,
    fdbpsEvolutionUnchanged = 1,
    fdbpsEvolutionNewShape = 2,
    fdbpsEvolutionInPlace = 3,
    fdbpsEvolutionAdded = 4,
    fdbpsEvolutionDeleted = 5
};

enum : int {
    fdbpsStateNew = 0,
    fdbpsStateChange = 1,
    fdbpsStateUnchanged = 2,
    fdbpsStateForward = 4,
    fdbpsStateDrawnIn = 5
};

class pclass {
public:
    pclass(internal_class *record, int comparisonKind, fdbps_boole declaresVtable);
    ~pclass();
    pclass(const pclass &) = delete;
    pclass &operator=(const pclass &) = delete;

    void createForward();
    void begin();
    void end();
    void retrieve_codes();
    int isVTABLE_PTR(ftiClassRef &stored, int i);
    int leftMostBaseClassHasVirtualTable();
    mbr *matching_BiAssoc(const char *memberName);

    int compare();
    int compare(ftiClassRef &stored, int how);

    /* ---- Evolving (evolution kinds 1 and 2). evolve reaches the verdict
     * in evolution (fdbpsEvolution*) once; 1, or 0 with the fatal flag
     * set. prepare_to_change creates what the verdict needs (the added
     * class or the new shape) and answers 1 when it made or kept a change;
     * createShape makes the new shape; store_changes writes the changes
     * (1 on success). */
    int evolve(fdbps_evolution_kind kind);
    int prepare_to_change();
    void createShape();
    int store_changes();
    int comparePhysical(ftiClassRef &stored, int how);
    int compareNonPhysical(ftiClassRef &stored, int how);
    void versionBiAssocs();
    void versionUniAssocs();

    /* ---- Renamed, deleted and validated classes of an evolving session.
     * The tables exist from init_renamed to remove_renamed; without them
     * (a comparing session) adding succeeds unrecorded and lookups find
     * nothing. */
    static int init_renamed(fdbps_boole validate);
    static void remove_renamed();
    /* 1 when both keys (old and new name) were new. */
    static int add_to_renamed(internal_class *record);
    static int add_to_renamed(pclass *p) { return add_to_renamed(p->cls); }
    /* 1 when the key (previous name if any, else name) was new. */
    static int add_to_deleted(internal_class *record);
    static int add_to_deleted(pclass *p) { return add_to_deleted(p->cls); }
    static int has_been_deleted(const char *name, const char *schema);
    static pclass *has_been_renamed(const char *name, const char *schema);
    static pclass *is_renamed_as(const char *name, const char *schema);
    /* The validated table's insertion: false when the key was there. */
    static bool add_to_validated(internal_class *record);
    static bool validatedExists();
    static std::vector<internal_class *> validatedClasses();
    static std::vector<internal_class *> deletedClasses();

    /* Dependent classes, appended to list as new records that the caller
     * owns (bases appends this class's own record first). 1, or 0 after a
     * reported failure with the fatal flag set. */
    int referencing_classes(std::vector<internal_class *> &list);
    int derived(std::vector<internal_class *> &list);
    int bases(std::vector<internal_class *> &list);

    /* The type number asked for: the caller's word, or 0. */
    unsigned long askedTypeNumber() const;
    /* "Replacing" or "Versioning". */
    const char *changeWord() const;

    internal_class *cls;
    int comparisonKind;
    fdbps_boole declaresVtable;
    std::vector<mbr *> entries;
    int state = fdbpsStateUnchanged;
    int assocChange = 0;
    int vtableChange = 3;
    int evolution = 0;
    int fromStore = 0;
    int differs = 0;
    int storedForward = 0;
};

/* The shared lookup: the session's pclass of the class, or the class
 * rebuilt from the stored schema and entered into the session; null when
 * neither. */
pclass *find_or_load_class(const char *className, const char *schemaName);
/* The classes that refer to the stored class of cls (as
 * pclass::referencing_classes). */
int referencing_classes(internal_class *cls, std::vector<internal_class *> &list);
/* The member id of the base-class member through which the stored class
 * name of schema derives directly from baseName; 0 when it does not. */
unsigned fdb_derived_from(const char *name, const char *baseName, const char *schema);

/* 1 when the stored schema already marks the record's class deleted (in
 * schema "*" only the user classes, shapes from 1000000, are looked at). */
bool wasPreviouslyDeleted(internal_class *cls);

/* A class rebuilt from the stored schema; null when not stored. The caller
 * owns the result (and its record) until it hands it to the session. */
pclass *loadTMIclass(const char *className, const char *schemaName);

/* ---- The session -------------------------------------------------------------------------- */

class session {
public:
    session(const char *fdName, fdbps_boole update, fdbps_boole noLock,
            fdbps_evolution_kind evolutionKind, fdbps_boole kernelInitialised,
            fdbps_reporter reporter);
    ~session();
    session(const session &) = delete;
    session &operator=(const session &) = delete;

    void begin();
    int end();
    void store();
    int is_protected(unsigned classNumber);
    /* The evolution path's phases: every class evolved and the
     * cross-class checks (1, or 0 with the fatal flag set); the
     * preparation (1 when some class prepared a change); the storing with
     * the schema version and the change summary (1 when some class stored
     * its changes). */
    int evolve();
    int prepare_changes();
    int store_changes();

    /* Enters c under its record's key; false when the key was taken (the
     * table then holds c and the caller keeps the one it replaced). */
    bool enter(pclass *c, pclass **replaced);
    pclass *lookup(const std::string &key) const;

    char *fdName;
    fdbps_boole update;
    fdbps_boole noLock;
    fdbps_boole kernelInitialised;
    fdbps_evolution_kind evolutionKind;
    std::unordered_map<std::string, pclass *> classTable;
    std::vector<unsigned> *protectedClasses = nullptr;
    std::vector<unsigned> *verificationClasses = nullptr;
    std::vector<pclass *> classes;
    /* Classes whose keys were taken: kept out of classes and the table,
     * freed with the session. */
    std::vector<pclass *> rejected;
};

/* ---- Process globals (one session per process; no thread may call the
 * back end while another does) ------------------------------------------------------------- */

extern session *xsession;
extern pclass *xcurrent;
extern fdbps_current_class *current;
extern int global_class_comparison_kind;
extern int fdbps_fatal_errors;
enum { fdbpsErrbufSize = 1024 };
extern char fdbps_errbuf[fdbpsErrbufSize];
extern void (*fdbps_ereporter)(const char *);
extern void (*fdbps_wreporter)(const char *);
extern void (*fdbps_ireporter)(const char *);
extern fdbps_reporter fdbps_client_ereporter;
extern int fdbps_internal_end_invoked;
extern int fdbps_internal_end_result;
extern fpiHandle<fvFDObj> fdbps_fdbH;
extern unsigned long zerocode;

/* Reporting: formatted into fdbps_errbuf (bounded) and handed to the
 * reporter. fdbpsFatal also sets the fatal flag. */
void fdbpsError(const char *format, ...) __attribute__((format(printf, 1, 2)));
void fdbpsFatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
void fdbpsWarning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void fdbpsInfo(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Keeps a record that no caller owns (the back end's own records of
 * rebuilt and forward classes) until the process ends; returns it. */
internal_class *fdbpsKept(internal_class *record);

/* Set by association::compare when the names matched (read by the class
 * comparison after each call). */
extern int NameMatch;

/* A heap copy of a C string (null for null). */
char *fdbpsCopy(const char *text);

/* The phases (run once by the first ending call). */
int fdbps_internal_end();

#endif
