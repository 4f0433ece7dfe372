/*
 * fasev_module: modules, the metaobjects of the federation's stored schemas
 * (libfvas, namespace fvas).
 *
 * d_Module::topLevel() (or top_level(key)) loads the whole stored schema
 * the first time it is called in a process: one d_Class per stored class
 * shape of every schema, the newest shape of each class listed in its
 * module. The default schema "*" becomes the Top_Level_Module, cached in
 * asSession::root; every other schema becomes a named module that the
 * top-level module lists. Later calls return the cached module.
 *
 * Loading runs in two passes: first the classes of every schema (shapes
 * chained oldest to newest, entered in the type table by shape number and
 * the newest also by type number, and in the member table by name hash),
 * then the members of every class (d_Class::attachMembers). When a load
 * ends, thrown or not, the schema containers are closed, the critical
 * section is left, no module holds a schema handle and no class holds a
 * kernel class handle; operations that need the stored schema re-open it
 * for their own run (reestablishSchemaP ... deleteSchemaP).
 *
 * Lookups: resolve(name, version) finds a class (version > 0 that version,
 * else the latest) or, in the top-level module, a class of any named
 * module or a named module; resolve_type/resolve_class(number) find a
 * shape or type number. Nothing found is a null object (value 0), never a
 * null pointer.
 *
 * Threads: loading, add_module, the counters and the purge hold the type
 * manager's recursive critical section (asTmMutexBlock); the lookups take
 * no lock. Metaobjects live for the life of the process.
 */
#ifndef FV_SCHEMALIB_FASEV_MODULE_H
#define FV_SCHEMALIB_FASEV_MODULE_H

#include <stdint.h>

#include <list>
#include <map>

#include "fasev_guard.h"
#include "fasev_list.h"
#include "fasev_class.h"
#include "fasev_meta.h"
#include "schema/fti_class.h"
#include "schema/fti_schema.h"
#include "api/fpi_fd.h"
#include "api/fpi_trans.h"

namespace fvas {

class d_Class;
class d_Module;
class Top_Level_Module;
class Proposed_Class;
class Proposed_Property;
class Proposed_Relationship;
class d_Attribute;

/* The default schema's name. The schema access-lock class (its name and
 * number, fasev_class.h) is never made a metaobject. */
extern const char *const fvcDefaultSchemaName; /* "*" */
/* The access lock's state word (the lock class's stored state word) and
 * the access codes that loading hands on. Unlocked is 0, the word every
 * stored description starts with; the two locked codes say in which word
 * order the key is stored (current: upper half first; older: lower half
 * first). As an access code, a locked code means access was granted; any
 * other value asks the module to test its own schema first. */
enum : uint32_t {
    fvcUnlockedCode = 0u,
    fvcLockedCode52 = 0x4C4B3532u,
    fvcLockedCode60 = 0x4C4B3630u
};

/* ---- Schema guards ---- */

/* Drops a schema handle when destroyed unless cancelled: through the
 * owning module's deleteSchemaP() once a module owns it, else by
 * destroying the handle itself. */
class asAutoCleanFtiSchema : public asAutoClean {
public:
    explicit asAutoCleanFtiSchema(ftiSchemaRef *schema) : schema_(schema), module_(nullptr) {}
    explicit asAutoCleanFtiSchema(d_Module *module) : schema_(nullptr), module_(module) {}
    ~asAutoCleanFtiSchema();
    void set_owning_module(d_Module *module) { module_ = module; }

private:
    ftiSchemaRef *schema_;
    d_Module *module_;
};

/* Releases the schema handles of a top-level module and of its named
 * modules when destroyed unless cancelled. */
class asAutoCleanDeleteAllSchemaP : public asAutoClean {
public:
    explicit asAutoCleanDeleteAllSchemaP(Top_Level_Module *module) : module_(module) {}
    ~asAutoCleanDeleteAllSchemaP();

private:
    Top_Level_Module *module_;
};

/* Releases the kernel class handles of a module's classes and of its named
 * modules' classes when destroyed unless cancelled. */
class asAutoCleanCloseFtiClasses : public asAutoClean {
public:
    explicit asAutoCleanCloseFtiClasses(d_Module *module) : module_(module) {}
    ~asAutoCleanCloseFtiClasses();

private:
    d_Module *module_;
};

/* Closes the stored schemas' containers (d_Module::closeFtiSchemas) when
 * destroyed unless cancelled. */
class asAutoCleanCloseFtiSchemas : public asAutoClean {
public:
    asAutoCleanCloseFtiSchemas() {}
    ~asAutoCleanCloseFtiSchemas();
};

/* ---- d_Module ---- */

class d_Module : public d_Meta_Object, public d_Scope {
public:
    typedef std::map<uint32_t, hashElementP<d_Type>> type_table;
    typedef std::list<listElementP<Proposed_Class>> proposal_list;

    /* The top-level module: loaded on the first call of the process (access
     * key checked there), cached afterwards. */
    static Top_Level_Module &top_level(unsigned long long key);
    static Top_Level_Module &topLevel();

    /* The base part of the top-level module; loads nothing. */
    d_Module(ftiSchemaRef &schema, Top_Level_Module *unused, asAutoCleanFtiSchema &guard);
    /* A named module of the stored schema, its classes loaded at once; it
     * joins the default module's member chain. */
    d_Module(ftiSchemaRef &schema, asAutoCleanFtiSchema &guard);
    d_Module(const d_Module &other);
    d_Module &operator=(const d_Module &other);
    ~d_Module() override;

    /* ---- d_Meta_Object ---- */
    /* The schema number with bit 25 set. */
    unsigned id() const override;
    bool is_module() const override { return true; }
    fvAsType descriptor_kind() const override { return d_Module_t; }
    /* The name's hash; 0 for the null module that module look-ups answer
     * when they find nothing. */
    operator unsigned int() const override;
    virtual list_iterator<d_Module> named_modules_begin() const;
    virtual list_iterator<d_Module> named_modules_end() const;
    virtual bool is_top_level() const { return false; }

    /* ---- Loading ---- */
    int loadClassesWithoutAttributes(Top_Level_Module *top, unsigned int code);
    int loadClassAttributes();
    int closeFtiClasses();
    /* Closes every stored schema's container and the master schema's:
     * 1 when all closed. */
    static int closeFtiSchemas();
    d_Class *installClass(ftiClassRef &ref, unsigned char internal, unsigned char rootObject,
                          asAutoCleanFtiClassDelete *guard);
    d_Class *reinstallClass(ftiClassRef &ref, d_Class *old);
    void pushOnScope(d_Meta_Object *m);

    /* ---- Named modules and counters ---- */
    static d_Module &add_module(const char *name, unsigned int number);
    unsigned int next_type_number() const;
    unsigned int next_assoc_number() const;
    /* 1 when stored; 0 when the schema cannot be had for update or n is
     * not above the current number (nothing changes then). */
    int set_next_type_number(unsigned int n);
    int set_next_assoc_number(unsigned int n);

    static void (*evolution_message_handler())(const char *);
    static void set_evolution_message_handler(void (*handler)(const char *));

    /* ---- Lookups ---- */
    const d_Meta_Object &findInHashTable(const char *name, int version) const;
    const d_Meta_Object &findInHashTable(unsigned int number) const;
    member_table::iterator hashTableIterNode(uint32_t hash, const char *name);
    virtual const d_Meta_Object &resolve(const char *name, int version) const;
    const d_Type &resolve_type(const char *name) const;
    const d_Class &resolve_class(const char *name, int version) const;
    const d_Type &resolve_type(unsigned int number) const;
    const d_Class &resolve_class(unsigned int number) const;
    const d_Module &resolve_module(const char *name) const;
    list_iterator<Proposed_Class> proposed_classes_begin() const;
    list_iterator<Proposed_Class> proposed_classes_end() const;
    virtual meta_object_iterator defines_begin() const;
    virtual meta_object_iterator defines_end() const;
    type_iterator defines_types_begin() const;
    type_iterator defines_types_end() const;

    /* ---- Proposals (fasev_module_propose.cpp) ----
     * A lookup that finds no proposal answers Proposed_Class::nullProposal(),
     * whose value (unsigned int) is 0, never a null pointer. Names are compared exactly.
     * Proposals the library makes (isInternallyHeapAllocated() 1) belong to
     * the module: clear_proposals() and the module's destructor destroy
     * them, including those delete_proposal() took out of the list (kept
     * on the retired list until then, so a pointer the caller holds stays
     * valid); an application's proposal stays the application's. */
    /* This module's proposal of that name (the first; a proposal without a
     * name ends the search); the top-level module also asks its named
     * modules. */
    Proposed_Class &resolve_proposed_class(const char *name) const;
    /* A new class: 15553 for a null name, 15561 when the module holds a
     * class of that name (after dropping purged shapes), 15563 when it is
     * proposed already. The proposal is appended and returned. */
    Proposed_Class *propose_new_class(const char *name, unsigned int shape = 0);
    /* The same checks for an application's proposal, appended unchanged. */
    Proposed_Class *propose_new_class(Proposed_Class *proposal);
    /* A new shape (evolution) or a new version of a stored class, copied
     * from the stored class: its bases, attributes, defaults and virtual
     * table mark. A proposal of that name or previous name is returned
     * under quiet, else 15563; a class the module does not hold gives the
     * null proposal under quiet, else 15562; an internal class 15562;
     * evolution and versioning in one set 15617. */
    Proposed_Class *propose_evolved_class(const char *name, unsigned int shape = 0,
                                          unsigned char quiet = 0);
    Proposed_Class *propose_versioned_class(const char *name, unsigned int shape = 0,
                                            unsigned char quiet = 0);
    Proposed_Class *proposeChangedClass(const char *name, unsigned int shape, unsigned char quiet,
                                        unsigned char versioning);
    void addProposedEvolvedAttribute(const d_Attribute &attribute, Proposed_Class *proposal);
    /* 15589 for a base type no proposal can hold. */
    void addProposedEvolvedBasicAttribute(const d_Attribute &attribute, Proposed_Class *proposal);
    /* 1 when the first proposal of that name left the list; the set's kind
     * stays. */
    int delete_proposal(const char *name);
    void clear_proposals();
    void clear_proposalsRecursive(unsigned char recursive);
    /* The proposal of that name in the top-level module or a named module. */
    static Proposed_Class &findProposal(const char *name);
    /* The module that stores the class, else the module of its proposal;
     * null when neither. */
    static const char *moduleNameFromClassName(const char *name);

    /* Preparing a set for activation, run over every proposal of the
     * module (activation walks the list while these append to it). */
    /* Proposes the evolution of every class whose stored form depends on
     * the proposal (quietly: proposed or missing classes are left); 15592
     * for a subclass named like the proposal. */
    void proposeDependentClasses(const Proposed_Class &proposal);
    /* 15602 for a bidirectional relationship whose other end is neither
     * proposed nor stored, 15618 for a short relationship not inline. */
    void checkAssocIntegrity(const Proposed_Class &proposal);
    static int otherEndExistsOrIsProposedInAnyModule(Proposed_Relationship &relationship,
                                                     const Proposed_Class &proposal);
    int otherEndExistsOrIsProposed(Proposed_Relationship &relationship,
                                   const Proposed_Class &proposal) const;
    int matchNewOrOldInverseProposal(Proposed_Relationship &relationship,
                                     const Proposed_Class &proposal,
                                     Proposed_Class &related) const;
    int matchInverseProposal(Proposed_Relationship &relationship, const char *inverseName,
                             const Proposed_Class &proposal, Proposed_Class &related) const;
    /* Carries a renamed proposal's new name into every property of this
     * module's proposals that names its previous name. */
    void integrateRenamedClasses(Proposed_Class &proposal);

    /* ---- Kernel references ---- */
    int reestablishSchemaP(fvMode mode, const asTmMutexBlock &lock);
    int deleteSchemaP();
    int reestablishSchemaPRecursive(fvMode mode, unsigned char recursive,
                                    const asTmMutexBlock &lock, const char *caller);
    int deleteSchemaPRecursive(unsigned char recursive, const char *caller);
    int closeFtiClassesRecursive();
    /* The kernel class handles of the proposals' classes: for every
     * proposal its current shape, else its previous shape (neither:
     * nothing). Always 1. */
    int reestablishFtiClasses(const asTmMutexBlock &lock);
    int reestablishFtiClassesRecursive(unsigned char recursive, const asTmMutexBlock &lock,
                                       const char *caller);
    int clearFtiClasses();
    int clearFtiClassesRecursive(unsigned char recursive);
    /* Installs the shapes of the proposals not yet activated, in list
     * order, each after the proposals it embeds or derives from; sets each
     * proposal's current shape and activated mark. count goes up by one
     * per brand-new class. */
    void populateClassTables(unsigned int &count);
    void populateClassTablesRecursive(unsigned int &count, unsigned char recursive);
    /* Installs first the proposals of this module that p embeds or derives
     * from and that are not yet activated (recursively). */
    void addNewProposedEmbeddedShapes(Proposed_Class &p, unsigned int &count);
    /* Links the installed shapes: latest versions, members, and the types
     * that referred to a previous shape. */
    void relinkRuntimeTables();
    void relinkRuntimeTablesRecursive(unsigned char recursive);
    d_Class *addShapeToTables(const char *name, unsigned int number, const d_Class *previous,
                              ftiClassRef *ref, unsigned int &count);
    void addNewEmbeddedShapes(ftiClassRef &ref, unsigned int &count);
    d_Class *findOrAddShape(ftiClassRef &ref, unsigned int &count, unsigned char &added);
    /* After another process purged old shapes: drops their metaobjects in
     * every module and clears the kernel's purge flag. 1, or 0 when a
     * module's schema could not be read (the flag then stays). */
    static int purgeActiveSchema();
    int recordShapes(linkedLong *&numbers, asTmMutexBlock &lock);
    int deletePurgedShapes(linkedLong *&numbers, asTmMutexBlock &lock);

    /* ---- Activation and remote changes (fasev_module_activate.cpp) ---- */
    /* Carries out the module's proposals (and its named modules' when this
     * is the top-level module and recursive is 1): the caller's transaction
     * is committed, the back end describes and stores every proposed class
     * in a transaction of its own, the caller's transaction is started
     * again (mrow -1, lockWait -2, indexMode -1 keep the settings it had;
     * without an active transaction: mode 0, the session's lock wait,
     * index mode 1), the federation reopened in its mode and the new
     * shapes installed. 1 done (proposals cleared); 0 when the caller's
     * commit or the back end failed: the stored schema and the proposals
     * stay as they were, and the caller's transaction is active again
     * exactly when it was on entry. */
    int activate_proposals(fvTrans &trans, fpiHandle<fvFDObj> &fd, fvMode mrow, int lockWait,
                           fvIndexMode indexMode, unsigned char recursive);
    /* Prepares and describes the proposals of this module (and of the
     * named modules when recursive is 1) to the back end. */
    void constructFDBPSclasses(linkedLong *&numbers);
    void constructFDBPSclassesRecursive(linkedLong *&numbers, unsigned char recursive);
    void proposedClassToFDBPS(const Proposed_Class &proposal, linkedLong *&numbers);
    void proposedAttributeToFDBPS(const Proposed_Property &property, linkedLong *&numbers);
    /* Takes in the class shapes other processes stored since the
     * metaobjects were built; *count (when count is not null) receives how
     * many new newest shapes were taken in. 1 up to date; 0 when the
     * changes cannot be looked at (MROW with locking off, or a refresh of
     * the updated schema container that fails). */
    int activate_remote_schema_changes(fvTrans &trans, fpiHandle<fvFDObj> &fd, unsigned int *count,
                                       unsigned char recursive);
    void collectNewRemoteShapes(fpiHandle<ftiSchema> &schema,
                                std::list<listElementP<d_Class>> &added,
                                std::list<listElementP<d_Class>> &known, asTmMutexBlock &lock);
    void collectNewRemoteShapesRecursive(fpiHandle<ftiSchema> &schema,
                                         std::list<listElementP<d_Class>> &added,
                                         std::list<listElementP<d_Class>> &known,
                                         asTmMutexBlock &lock, unsigned char recursive);

    /* ---- Schema access lock ---- */
    /* lock_schema(key) is lock_schema(key, key). 1 when the lock is set
     * with newKey (in the current word order); 0 when nothing changed: the
     * schema cannot be had for update, the lock class cannot be made, or
     * oldKey is not the stored key (a cleared lock keeps its last key).
     * Both load the top-level module with topLevel() first, so a process
     * that has not loaded a locked schema (top_level(key)) ends there. */
    static int lock_schema(unsigned long long key);
    static int lock_schema(unsigned long long newKey, unsigned long long oldKey);
    /* 1 when key is the stored key and the lock is now cleared; 0 when
     * nothing changed (no lock class, another key, schema not updatable). */
    static int unlock_schema(unsigned long long key);
    /* The key in a reference's two words: NoReorder puts the lower half in
     * the first word (the older order), Reorder the upper half. */
    static void readKeyNoReorder(unsigned long long *key, fpiRef<fvObj> *ref);
    static void readKeyReorder(unsigned long long *key, fpiRef<fvObj> *ref);
    static void writeKeyNoReorder(fpiRef<fvObj> *ref, unsigned long long *key);
    static void writeKeyReorder(fpiRef<fvObj> *ref, unsigned long long *key);

    /* ---- Repair ---- */
    /* Repairs the open state that killed processes leave in the stored
     * class descriptions of every module (sanitizeOneModule), committing
     * the work; the caller's transaction is active on return exactly when
     * it was on entry, with the federation open in its mode. 1, or the
     * first failing step's result (later modules are still repaired). */
    static int sanitize(fvTrans &trans, fpiHandle<fvFDObj> &fd);
    /* Sets every stored description's open count to none and clears its
     * member-list word. 1, or 0 when the schema cannot be had for update. */
    int sanitizeOneModule(const asTmMutexBlock &lock);

    /* ---- Fields ---- */
    ftiSchemaRef *schemaRef() const { return _schemaRef; }
    type_table &types() { return _types; }
    const type_table &types() const { return _types; }
    proposal_list &proposedClasses() { return _proposals; }
    const proposal_list &proposedClasses() const { return _proposals; }
    d_Meta_Object *lastScopeObjP() const { return _last; }
    void set_lastScopeObjP(d_Meta_Object *m) { _last = m; }
    unsigned int schema_number() const { return _schemaNumber; }
    void set_schemaNumber(unsigned int n) { _schemaNumber = n; }

    static void (*_evolutionMsgHandler)(const char *);

    /* The module that module look-ups answer when nothing is found: no
     * schema, value 0. */
    static const d_Module &nullModule();

protected:
    void deleteOneMetaObject(d_Meta_Object *) {}

private:
    struct NullTag {};
    explicit d_Module(NullTag);
    /* Removes a class shape from the tables and the chains, then frees it. */
    void destroyShape(d_Class *cls);
    int setCounter(unsigned int n, bool assoc);
    /* The access code of the schema's lock class for top_level(key) (key
     * given) or topLevel() (null); refuses access (ends the process) when
     * the lock is set and the key does not open it. */
    static unsigned int accessCode(ftiSchemaRef &schema, const unsigned long long *key);
    /* A granted code as it is; otherwise this module's own schema is
     * tested and access refused while it is locked. */
    unsigned int grantedAccessCode(unsigned int code);
    static void refuseUnlessGranted(unsigned int code);
    unsigned int readCounter(bool assoc) const;

    ftiSchemaRef *_schemaRef;
    type_table _types;
    d_Meta_Object *_last;
    unsigned int _schemaNumber;
    proposal_list _proposals;
    /* Library-made proposals delete_proposal took out of the list. */
    proposal_list _retiredProposals;
};

class Top_Level_Module : public d_Module {
public:
    typedef std::list<listElementP<d_Module>> module_list;

    /* Loads the default schema and every named schema. */
    Top_Level_Module(ftiSchemaRef &schema, unsigned int code, asAutoCleanFtiSchema &guard);
    ~Top_Level_Module() override;

    list_iterator<d_Module> named_modules_begin() const override;
    list_iterator<d_Module> named_modules_end() const override;
    bool is_top_level() const override { return true; }

    module_list &named_modules() { return _named; }
    const module_list &named_modules() const { return _named; }

private:
    /* Both passes over every schema; the schema handles are released on
     * every way out. */
    void load(unsigned int code);

    module_list _named;
};

}  // namespace fvas

#endif
