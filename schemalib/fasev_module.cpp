/*
 * fasev_module: loading the stored schema into modules and class
 * metaobjects, the lookups by name and number, the counters, named modules,
 * the kernel references and the purge.
 */
#include "fasev_module.h"

#include <string.h>

#include <new>

#include "fasev_class.h"
#include "fasev_session.h"
#include "objects/fom.h"
#include "objects/fom_db.h"
#include "schema/fti_ext.h"
#include "schema/fti_number.h"
#include "storage/containers/fsm_ocset.h"
#include "types/ftm.h"

namespace fvas {

// Name of the default schema. loadTopLevel looks it up to build the top-level module, and
// Top_Level_Module::load skips it among the stored schemas, so it never also becomes a named
// module.
const char *const fvcDefaultSchemaName = "*";

void (*d_Module::_evolutionMsgHandler)(const char *) = nullptr;

namespace {

/* Class numbers of the kernel's persistent root classes. */
bool isRootClassNumber(unsigned n) { return n >= 1001 && n <= 1004; }

/* Shape numbers up to this one are the kernel's own classes. */
const unsigned kLastInternalShape = 999999;

// Key of the member table, cut to its 32 bits. A null name hashes like an empty one, so the hash
// itself accepts null although the string comparisons in the lookups do not.
uint32_t nameHash(const char *name) {
    return static_cast<uint32_t>(asSession::stringHashObj()(name ? name : ""));
}

// Does not return, so callers go straight on with the pointer they have just tested.
[[noreturn]] void newFail(const char *where, size_t bytes) {
    NewFail(where, unsigned(bytes)).ferravantis_error();
}

/* Destroys the default module when the session ends. */
void destroyDefaultModule(Top_Level_Module *module) { delete module; }

/* The cached default module, or null before the first load. */
const Top_Level_Module *defaultModule() { return asSession::root.defaultModuleP(); }

}  // namespace

/* ---- d_Scope ---------------------------------------------------------------------------- */


/* ---- Guards ----------------------------------------------------------------------------- */

asAutoCleanFtiSchema::~asAutoCleanFtiSchema() {
    // Two ways to free one handle. Once a module is set as owner the release goes through its
    // deleteSchemaP, which also nulls _schemaRef, so ~d_Module cannot free the same handle again.
    // Without an owner the guard deletes the handle itself.
    if (cleanup_is_cancelled()) return;
    if (module_ != nullptr) module_->deleteSchemaP();
    else delete schema_;
}

asAutoCleanDeleteAllSchemaP::~asAutoCleanDeleteAllSchemaP() {
    if (!cleanup_is_cancelled() && module_ != nullptr)
        module_->deleteSchemaPRecursive(1, "~asAutoCleanDeleteAllSchemaP");
}

asAutoCleanCloseFtiClasses::~asAutoCleanCloseFtiClasses() {
    if (!cleanup_is_cancelled() && module_ != nullptr) module_->closeFtiClassesRecursive();
}

asAutoCleanCloseFtiSchemas::~asAutoCleanCloseFtiSchemas() {
    if (!cleanup_is_cancelled()) d_Module::closeFtiSchemas();
}

/* ---- Getting the top-level module ------------------------------------------------------- */

namespace {

/* The common part of top_level and topLevel, inside the critical section:
 * finds "*", builds the module (which takes the handle over). */
Top_Level_Module &loadTopLevel(const char *where, ftiSchemaRef *schema,
                               unsigned (*accessCode)(ftiSchemaRef &, const unsigned long long *),
                               const unsigned long long *key) {
    // The callers allocate the handle with nothrow new as an argument, so its failure is detected
    // here and reported under the caller's place text.
    if (schema == nullptr) newFail(where, sizeof(ftiSchemaRef));
    // Declared before dropSchema and therefore run after it. It is not cancelled, so the stored
    // schemas are closed after a successful load as well as after a failed one.
    asAutoCleanCloseFtiSchemas closeSchemas;
    asAutoCleanFtiSchema dropSchema(schema);
    if (schema->find(fvcDefaultSchemaName, fvcRead) != 1) {
        CantFindModule(fvcDefaultSchemaName).signal();
    }
    const unsigned code = accessCode(*schema, key);
    // The module stores the address of *schema and makes itself the guard's owner during
    // construction. If the allocation itself fails no constructor has run, and the guard still
    // holds the bare handle.
    Top_Level_Module *top = new (std::nothrow) Top_Level_Module(*schema, code, dropSchema);
    if (top == nullptr) newFail("d_Module::top_level()", sizeof(Top_Level_Module));
    dropSchema.cancel();
    return *top;
}

}  // namespace

// Marks start-up as finished before anything is loaded; from then on the copy constructor of
// d_Meta_Object raises AssignToMO. The cache is tested inside the critical section, so two threads
// calling at once cannot both build the module.
Top_Level_Module &d_Module::top_level(unsigned long long key) {
    asSession::setStaticInitializersCalled();
    asTmMutexBlock lock;
    if (Top_Level_Module *cached = asSession::root.defaultModuleP()) return *cached;
    return loadTopLevel("d_Module::top_level()", new (std::nothrow) ftiSchemaRef,
                        &d_Module::accessCode, &key);
}

// Same load as top_level, but with a null key pointer and without touching the start-up flag.
Top_Level_Module &d_Module::topLevel() {
    asTmMutexBlock lock;
    if (Top_Level_Module *cached = asSession::root.defaultModuleP()) return *cached;
    return loadTopLevel("d_Module::topLevel()", new (std::nothrow) ftiSchemaRef,
                        &d_Module::accessCode, nullptr);
}

/* ---- Construction ----------------------------------------------------------------------- */

d_Module::d_Module(ftiSchemaRef &schema, Top_Level_Module *, asAutoCleanFtiSchema &guard)
    : d_Meta_Object(nullptr, schema->schemaName(), nullptr), _schemaRef(&schema), _last(nullptr),
      _schemaNumber(0) {
    // From here a failure frees the handle through this module. loadTopLevel runs while no default
    // module is cached, so the top-level module finds none below and keeps a null scope.
    guard.set_owning_module(this);
    if (const Top_Level_Module *top = defaultModule())
        set_scopeP(const_cast<Top_Level_Module *>(top));
}

d_Module::d_Module(ftiSchemaRef &schema, asAutoCleanFtiSchema &guard)
    : d_Meta_Object(nullptr, schema->schemaName(), nullptr), _schemaRef(&schema), _last(nullptr),
      _schemaNumber(0) {
    guard.set_owning_module(this);
    /* A schema just created by add_module has no classes to load; one that
     * cannot be iterated is refused by the load. A refused load leaves no
     * module: the guard frees the handle itself again. */
    try {
        // The null first argument leaves the session's default module as it is; passing a module
        // there would replace it.
        loadClassesWithoutAttributes(nullptr, fvcLockedCode60);
    } catch (...) {
        guard.set_owning_module(nullptr);
        throw;
    }
    // The default module is cached before it loads its own classes, so a named module built during
    // that load already finds it here and joins its member chain.
    if (Top_Level_Module *top = asSession::root.defaultModuleP()) {
        set_scopeP(top);
        top->pushOnScope(this);
    }
}

// The copy gets the scope's entries and the schema number but no handle, since both destructors
// would otherwise delete the same one. The base copy raises AssignToMO once start-up is over.
d_Module::d_Module(const d_Module &other)
    : d_Meta_Object(other), d_Scope(other), _schemaRef(nullptr), _last(nullptr),
      _schemaNumber(other._schemaNumber) {}

d_Module &d_Module::operator=(const d_Module &other) {
    // Self-assignment is the one case that returns normally. For two different modules the
    // assignment of d_Meta_Object signals an error first, before the scope is touched.
    if (this != &other) {
        d_Meta_Object::operator=(other);
        d_Scope::operator=(other);
    }
    return *this;
}

d_Module::~d_Module() {
    /* The proposals the library made belong to the module. */
    clear_proposals();
    // Must precede the deletion of the members. With the flag set, ~d_Meta_Object returns before
    // it relinks neighbours, which may already have been deleted.
    set_destructing(1);
    deleteOneMetaObject(first());
    /* The schema handle is released by the operations that opened it; a
     * module destroyed at process exit still frees one it holds. */
    delete _schemaRef;
    _schemaRef = nullptr;
}

Top_Level_Module::Top_Level_Module(ftiSchemaRef &schema, unsigned int code,
                                   asAutoCleanFtiSchema &guard)
    : d_Module(schema, static_cast<Top_Level_Module *>(nullptr), guard) {
    asSession::set_defaultModuleDestroyer(destroyDefaultModule);
    try {
        load(code);
    } catch (...) {
        /* A thrown load leaves nothing behind that names this module: the
         * session forgets it and the caller's guard, whose handle this
         * module's destructor frees, does nothing more. */
        if (asSession::root.defaultModuleP() == this) asSession::root.set_defaultSchemaP(nullptr);
        guard.cancel();
        throw;
    }
}

// Loads in two stages: first the classes of the default and the named modules, then their
// attributes. An attribute can refer to a class of another module by number, so the class tables
// have to be filled before attribute types are resolved.
void Top_Level_Module::load(unsigned int code) {
    // Not cancelled on purpose of the normal path too: the schema handles of this module and its
    // named modules are released whether the load returns or throws. Later operations open a
    // handle again with reestablishSchemaP.
    asAutoCleanDeleteAllSchemaP dropAll(this);
    loadClassesWithoutAttributes(this, code);
    fpiItr<ftiSchema> schemas;
    if (ftiSchemaItrInit(schemas) != 1) ModuleInitError(fvcDefaultSchemaName).signal();
    while (schemas.next()) {
        fpiHandle<ftiSchema> &h = schemas;
        ftiSchemaRef *ref = new (std::nothrow) ftiSchemaRef(h);
        if (ref == nullptr) newFail("Top_Level_Module::Top_Level_Module()", sizeof(ftiSchemaRef));
        asAutoCleanFtiSchema dropRef(ref);
        const char *name = (*ref)->schemaName();
        // This module already stands for the default schema. Leaving the round here lets dropRef
        // free the handle just made.
        if (name != nullptr && strcmp(name, fvcDefaultSchemaName) == 0) continue;
        d_Module *named = new (std::nothrow) d_Module(*ref, dropRef);
        if (named == nullptr) newFail("Top_Level_Module::Top_Level_Module()", sizeof(d_Module));
        dropRef.cancel();
        // The constructor has already put the module on the member chain. This second list is what
        // resolve, resolve_module and the recursive handle operations walk.
        _named.push_back(named);
    }
    schemas.end();
    // Starts after the loop, when the classes of the named modules can be found by number too.
    loadClassAttributes();
    for (auto &m : _named) m.elementP()->loadClassAttributes();
    closeFtiClassesRecursive();
}

// The named modules are also linked in the member chain, which ~d_Module hands to
// deleteOneMetaObject afterwards. The list is emptied first, so it holds no pointers to modules
// that are gone.
Top_Level_Module::~Top_Level_Module() { _named.clear(); }

/* ---- Loading ---------------------------------------------------------------------------- */

int d_Module::loadClassesWithoutAttributes(Top_Level_Module *top, unsigned int code) {
    // Cached before the first class is built, so that code running during the load finds this
    // module instead of starting another load. The constructor takes it back out if the load
    // throws.
    if (top != nullptr) asSession::root.set_defaultSchemaP(top);
    fpiItr<ftiClass> classes;
    if (_schemaRef == nullptr || _schemaRef->schema().isNullHandle() ||
        (*_schemaRef)->toClasses(classes, fvcRead) != 1) {
        ModuleInitError(name()).signal();
    }
    code = grantedAccessCode(code);
    // Read before the loop, because the tests for the lock type and for internal classes depend on
    // it.
    _schemaNumber = (*_schemaRef)->schemaNumber();
    set_first(nullptr);
    while (classes.next()) {
        ftiClassRef *ref = new (std::nothrow) ftiClassRef;
        if (ref == nullptr) newFail("d_Module::load()", sizeof(ftiClassRef));
        refuseUnlessGranted(code);
        // Deletes the ref on each early continue below. installClass cancels it once a d_Class has
        // been built on the ref. saveRef is declared later and so ends first, while the ref still
        // exists.
        asAutoCleanFtiClassDelete dropRef(ref, nullptr);
        asAutoCleanFtiClassSave saveRef(*ref);
        ref->handle() = static_cast<fpiHandle<ftiClass> &>(classes);
        // A class that cannot be read is left out and the load goes on with the next one.
        if (ref->access(ftiAccessREAD) != 1) continue;
        ftiClass *c = ref->description();
        /* A later shape is reached from its class's first shape. */
        if (c->exist_toPreviousState()) continue;
        const unsigned number = c->classNumber();
        if (_schemaNumber == 0 && number == fvcLockTypeNumber) continue;
        // Only schema 0 has internal classes. There shape 999999 is internal and shape 1000000 is
        // not; in a schema with another number neither is.
        const unsigned char internal = _schemaNumber == 0 && c->shapeNumber() <= kLastInternalShape;
        installClass(*ref, internal, isRootClassNumber(number) ? 1 : 0, &dropRef);
    }
    classes.end();
    return 1;
}

// Turns a class's first shape into a linked chain of d_Class objects by moving ref on with
// nextShape. For shapes A, B and C, the type table gets all three by shape number, while C alone
// is entered under the type number, under the name and in the member chain. Returns the newest
// shape. A null guard means the caller has no ref to protect.
d_Class *d_Module::installClass(ftiClassRef &ref, unsigned char internal, unsigned char rootObject,
                                asAutoCleanFtiClassDelete *guard) {
    d_Class *previous = nullptr;
    d_Class *cls = nullptr;
    for (;;) {
        cls = new (std::nothrow) d_Class(ref, this, internal, rootObject);
        if (cls == nullptr) newFail("d_Module::installClass()", sizeof(d_Class));
        if (guard != nullptr) guard->cancel();
        if (previous != nullptr) {
            cls->set_previousShapeP(previous);
            previous->set_nextShapeP(cls);
            // A newer shape without a static reference of its own takes over the one of the shape
            // before it; one that it has is kept.
            if (cls->staticRef_.id.isNull()) cls->staticRef_ = previous->staticRef_;
        }
        _types.insert(type_table::value_type(cls->shape_number(), cls));
        previous = cls;
        if (ref.nextShape(*_schemaRef) != 1) break;
    }
    // The loop leaves cls at the newest shape, which is the one that lookups by class number and
    // name start from.
    _types.insert(type_table::value_type(cls->type_number(), cls));
    defines().insert(member_table::value_type(nameHash(cls->name()), cls));
    pushOnScope(cls);
    return cls;
}

// Appends in constant time through _last. While the chain is empty _last is not read, so resetting
// first is enough to start over. The next link of m is not set here and must already be null.
void d_Module::pushOnScope(d_Meta_Object *m) {
    if (first() != nullptr) {
        m->set_prevP(_last);
        if (_last != nullptr) _last->set_nextP(m);
    } else {
        set_first(m);
    }
    _last = m;
}

int d_Module::loadClassAttributes() {
    // Stops at the end of the chain or at an element whose unsigned value is 0, the value of the
    // null metaobject. The next link is read after the body, so descriptors appended while members
    // are attached are visited too and passed over by the class test.
    for (d_Meta_Object *m = first(); m != nullptr && unsigned(*m) != 0; m = m->nextP()) {
        if (!m->is_class()) continue;
        d_Class *cls = static_cast<d_Class *>(m);
        if (!cls->is_internal()) cls->connectLatestVersion();
        cls->attachMembers(nullptr, 1);
    }
    return 1;
}

int d_Module::closeFtiClasses() {
    for (d_Meta_Object *m = first(); m != nullptr && unsigned(*m) != 0; m = m->nextP())
        if (m->is_class()) static_cast<d_Class *>(m)->clearFtiClass();
    return 1;
}

// Closes and unlocks the stored schemas, then the container that holds them. Returns 0 when
// something cannot be opened or closed, 1 otherwise.
int d_Module::closeFtiSchemas() {
    // Packs the pair 1 and 3 into one word: 1 + 3 * 65536 = 196609. fsmGetOcOID below takes the
    // same pair as separate arguments.
    const uint32_t dbOc = 1u | (3u << 16);
    if (fomOpenOC(dbOc, nullptr, fomDBModeRead) != fomSuccess) return 0;
    fsmOID oid;
    if (fsmGetOcOID(1, 3, &oid) != fsmOK) return 0;
    fvId id;
    id.db = oid.db;
    id.oc = oid.oc;
    id.page = oid.page;
    id.slot = oid.slot;
    fpiHandle<ftmSchema> master(id);
    if (master.open(fvcRead) != 1) return 0;
    fpiItr<ftiSchema> schemas;
    master->toAllTMIschemas(schemas, fvcRead);
    if (schemas == static_cast<const fvObj *>(nullptr)) return 0;
    int result = 1;
    while (schemas.next()) {
        fpiHandle<ftiSchema> &h = schemas;
        // A failed close is remembered in the result but does not end the loop, so the remaining
        // schemas still get closed.
        if (static_cast<fpiHandle<fvContObj> &>(h).close(fvcCloseAndUnlock) != 1) result = 0;
    }
    schemas.end();
    // The container goes last, after the iterator over its schemas has ended.
    fpiHandle<fvContObj> home;
    master.containedIn(home);
    if (home.open(fvcRead) != 1) return 0;
    if (home.close(fvcCloseAndUnlock) != 1) result = 0;
    return result;
}

// Puts a new d_Class in the place of old in the name table, the shape chain and the member chain.
// The old object is not deleted here, and old must not be null.
d_Class *d_Module::reinstallClass(ftiClassRef &ref, d_Class *old) {
    d_Class *cls = new (std::nothrow) d_Class(ref, this, 0, 0);
    if (cls == nullptr) newFail("d_Module::reinstallClass()", sizeof(d_Class));
    const uint32_t h = nameHash(cls->name());
    member_table::iterator at = hashTableIterNode(h, cls->name());
    // Same name: the existing entry is pointed at the new class, so the name keeps a single entry
    // for it.
    if (at != defines().end()) {
        at->second = cls;
    } else {
        // Renamed class: the entry under the former name is repointed, so it no longer leads to
        // the old object, and a second entry is added under the new hash. Lookups compare the
        // class's own name, so the new name is the one that finds it. It is fatal if neither name
        // is in the table.
        at = hashTableIterNode(nameHash(old->name()), old->name());
        if (at == defines().end())
            LostNameOfEvolvedClass(cls->name(), old->name()).ferravantis_error();
        at->second = cls;
        defines().insert(member_table::value_type(h, cls));
    }
    _types.insert(type_table::value_type(cls->shape_number(), cls));
    // With an equal shape number the new object stands for the same shape, so it takes over old's
    // predecessor and old drops out of the shape chain. With a different number it is a further
    // shape and is linked behind old.
    if (cls->shape_number() == old->shape_number()) {
        d_Class *before = old->previousShapeP();
        if (before != nullptr && unsigned(*before) != 0) {
            before->set_nextShapeP(cls);
            cls->set_previousShapeP(before);
        } else {
            cls->set_previousShapeP(nullptr);
        }
    } else {
        old->set_nextShapeP(cls);
        cls->set_previousShapeP(old);
    }
    /* The new class takes the old one's place in the member chain; the
     * chain's ends move with it. */
    cls->set_nextP(old->nextP());
    cls->set_prevP(old->prevP());
    if (old->prevP() != nullptr) old->prevP()->set_nextP(cls);
    if (old->nextP() != nullptr) old->nextP()->set_prevP(cls);
    if (first() == old) set_first(cls);
    if (_last == old) _last = cls;
    return cls;
}

/* ---- Named modules ---------------------------------------------------------------------- */

d_Module &d_Module::add_module(const char *name, unsigned int number) {
    // Refused before the lock is taken and before any handle exists.
    if (name == nullptr || *name == '\0')
        CantAddModule(name, number, fvAsAddModuleNullName).signal();
    asTmMutexBlock lock;
    ftiSchemaRef *schema = new (std::nothrow) ftiSchemaRef;
    if (schema == nullptr) newFail("d_Module::add_module()", sizeof(ftiSchemaRef));
    asAutoCleanFtiSchema dropSchema(schema);
    {
        // The lookup uses a handle of its own in its own block, so the probe and the quiet scope
        // are both gone before the schema is created.
        ftiSchemaRef probe;
        const fpiQuietScope quiet;
        if (probe.find(name, fvcRead) == 1)
            CantAddModule(name, number, fvAsAddModuleExists).signal();
    }
    if (schema->create(name, number, 0, 0) != 1)
        CantAddModule(name, number, fvAsAddModuleFailed).signal();
    d_Module *module = new (std::nothrow) d_Module(*schema, dropSchema);
    if (module == nullptr) newFail("d_Module::add_module()", sizeof(d_Module));
    dropSchema.cancel();
    // A module holds no schema handle between operations; the counters and the purge reopen one by
    // name when they need it.
    module->deleteSchemaP();
    if (Top_Level_Module *top = asSession::root.defaultModuleP())
        top->named_modules().push_back(module);
    return *module;
}

/* ---- Counters --------------------------------------------------------------------------- */

unsigned int d_Module::readCounter(bool assoc) const {
    // Needs a live _schemaRef, so callers run reestablishSchemaP first. The result joins the
    // schema number with the counter and is therefore a full number, comparable with the n given
    // to setCounter.
    const ftiSchema *s = *_schemaRef->schema();
    return ftiBuildClassNumber(_schemaNumber,
                               assoc ? s->currentAssocNumber() : s->currentClassNumber());
}

// Returns 0 when the schema cannot be opened. The const is cast away because the handle is
// replaced for the duration of the call. The guard is declared after the lock, so the handle is
// released while the critical section is still held.
unsigned int d_Module::next_type_number() const {
    asTmMutexBlock lock;
    d_Module *self = const_cast<d_Module *>(this);
    if (self->reestablishSchemaP(fvcRead, lock) != 1) return 0;
    asAutoCleanFtiSchema drop(self);
    return readCounter(false);
}

unsigned int d_Module::next_assoc_number() const {
    asTmMutexBlock lock;
    d_Module *self = const_cast<d_Module *>(this);
    if (self->reestablishSchemaP(fvcRead, lock) != 1) return 0;
    asAutoCleanFtiSchema drop(self);
    return readCounter(true);
}

// Moves a counter forward, never back. Returns 0 if the schema refuses update mode, if n is not
// above the present value or if the counter does not end up at n.
int d_Module::setCounter(unsigned int n, bool assoc) {
    asTmMutexBlock lock;
    if (reestablishSchemaP(fvcUpdate, lock) != 1) return 0;
    asAutoCleanFtiSchema drop(this);
    // Since n is larger than an unsigned value after this test, it is at least 1 and n - 1 below
    // cannot wrap around.
    if (n <= readCounter(assoc)) return 0;
    ftiSchema *s = *_schemaRef->schema();
    /* The schema records a number of its own and moves its counter past
     * it; the counter then holds the next number to give out. */
    const unsigned below = n - 1;
    // Example: with the counter at 1000010 and n = 1000050, the schema is given 1000049 and its
    // counter should then read 1000050. The return line checks both that a number was granted and
    // that the counter really stands at n.
    const unsigned given = assoc ? s->nextAssocNumber(below) : s->nextClassNumber(below);
    return given != 0 && readCounter(assoc) == n ? 1 : 0;
}

int d_Module::set_next_type_number(unsigned int n) { return setCounter(n, false); }
int d_Module::set_next_assoc_number(unsigned int n) { return setCounter(n, true); }

void (*d_Module::evolution_message_handler())(const char *) { return _evolutionMsgHandler; }

void d_Module::set_evolution_message_handler(void (*handler)(const char *)) {
    // The handler is kept in two places, here and in the session, and both must change together.
    _evolutionMsgHandler = handler;
    asSession::_evolutionMessageHandler = handler;
}

// 33554432 is bit 25, so schema 3 gives 33554435. The id of a module is thus never 0, not even for
// schema 0, and cannot be taken for that of the null metaobject.
unsigned int d_Module::id() const { return _schemaNumber | 33554432u; }

// Asks topLevel(), which loads the default module if none is cached yet. For another module begin
// equals end, both taken from the top-level list so that they can be compared.
list_iterator<d_Module> d_Module::named_modules_begin() const {
    const Top_Level_Module &top = topLevel();
    if (&top != this) return named_modules_end();
    return top.named_modules_begin();
}

list_iterator<d_Module> d_Module::named_modules_end() const {
    const Top_Level_Module &top = topLevel();
    /* A module that is not the top-level one has an empty range. */
    return list_iterator<d_Module>(top.named_modules().end(), top.named_modules().end());
}

list_iterator<d_Module> Top_Level_Module::named_modules_begin() const {
    return list_iterator<d_Module>(_named);
}

list_iterator<d_Module> Top_Level_Module::named_modules_end() const {
    return list_iterator<d_Module>(_named.end(), _named.end());
}

/* ---- Lookups ---------------------------------------------------------------------------- */

const d_Meta_Object &d_Module::findInHashTable(const char *name, int version) const {
    // Entries with equal hashes lie next to each other, and the name comparison sorts out
    // collisions. A version above 0 must match exactly: asking for 2 passes over an entry of
    // version 1 and goes on. With 0 or less the first class of that name leads to its latest
    // version. The name must not be null; resolve filters that out.
    const uint32_t h = nameHash(name);
    for (auto it = defines().find(h); it != defines().end() && it->first == h; ++it) {
        const d_Meta_Object *mo = it->second;
        if (mo->name() == nullptr || strcmp(mo->name(), name) != 0) continue;
        if (mo->is_class()) {
            const d_Class *cls = static_cast<const d_Class *>(mo);
            if (version > 0) {
                if (int(cls->version_number()) != version) continue;
                return *cls;
            }
            return cls->latest_version();
        }
        return *mo;
    }
    return d_Meta_Object::null;
}

// The key may be a shape number or a type number, as the table holds both. An unknown number gives
// the null metaobject.
const d_Meta_Object &d_Module::findInHashTable(unsigned int number) const {
    auto it = _types.find(number);
    if (it == _types.end()) return d_Meta_Object::null;
    return *static_cast<d_Type *>(it->second);
}

d_Scope::member_table::iterator d_Module::hashTableIterNode(uint32_t hash, const char *name) {
    for (auto it = defines().find(hash); it != defines().end(); ++it) {
        const d_Meta_Object *mo = it->second;
        if (mo->name() != nullptr && name != nullptr && strcmp(mo->name(), name) == 0) return it;
    }
    return defines().end();
}

// Searches this module first. The top-level module then asks its named modules in list order and
// finally compares their own names, so a class hides a module of the same name. Modules need that
// last step because pushOnScope enters them in the chain but not in the name table.
const d_Meta_Object &d_Module::resolve(const char *name, int version) const {
    if (name == nullptr) return d_Meta_Object::null;
    const d_Meta_Object &own = findInHashTable(name, version);
    if (unsigned(own) != 0) return own;
    if (is_top_level()) {
        const Top_Level_Module &top = static_cast<const Top_Level_Module &>(*this);
        for (const auto &m : top.named_modules()) {
            const d_Meta_Object &found = m.elementP()->resolve(name, 0);
            if (unsigned(found) != 0) return found;
        }
        const d_Module &module = resolve_module(name);
        if (unsigned(module) != 0) return module;
    }
    return d_Meta_Object::null;
}

namespace {
const d_Class &nullClass() { return d_Class::nullClass(); }
}  // namespace

// A name that belongs to something other than a type, such as a module, is treated as not found.
// The result is then the null class and never a null pointer, so callers test its unsigned value.
const d_Type &d_Module::resolve_type(const char *name) const {
    const d_Meta_Object &m = resolve(name, 0);
    if (m.is_type()) return static_cast<const d_Type &>(m);
    return nullClass();
}

const d_Class &d_Module::resolve_class(const char *name, int version) const {
    const d_Meta_Object &m = resolve(name, version);
    if (m.is_class()) return static_cast<const d_Class &>(m);
    return nullClass();
}

// Number 0 means no type and ends the search at once. Named modules are asked for their own tables
// only, after this module's table had no entry.
const d_Type &d_Module::resolve_type(unsigned int number) const {
    if (number == 0) return nullClass();
    const d_Meta_Object &own = findInHashTable(number);
    if (unsigned(own) != 0) return static_cast<const d_Type &>(own);
    if (is_top_level()) {
        for (const auto &m : static_cast<const Top_Level_Module &>(*this).named_modules()) {
            const d_Meta_Object &found = m.elementP()->findInHashTable(number);
            if (unsigned(found) != 0) return static_cast<const d_Type &>(found);
        }
    }
    return nullClass();
}

// Numbers of type descriptors live in the same table as classes, so a number that is found may
// still not be a class; it then gives the null class.
const d_Class &d_Module::resolve_class(unsigned int number) const {
    const d_Type &t = resolve_type(number);
    if (t.is_class()) return static_cast<const d_Class &>(t);
    return nullClass();
}

d_Module::d_Module(NullTag)
    : d_Meta_Object(nullptr, "", nullptr), _schemaRef(nullptr), _last(nullptr), _schemaNumber(0) {}

const d_Module &d_Module::nullModule() {
    // Allocated once and not deleted, so the reference stays valid while other static objects are
    // destroyed at exit.
    static const d_Module *null = new d_Module(NullTag());
    return *null;
}

d_Module::operator unsigned int() const {
    // The null module is recognised by its address. Its name is empty, and the hash of a name is
    // no reliable 0.
    if (this == &nullModule()) return 0;
    return d_Meta_Object::operator unsigned int();
}

// Returns the null module for a null name, for a module that is not top-level and for a name that
// is not listed.
const d_Module &d_Module::resolve_module(const char *name) const {
    if (name == nullptr || !is_top_level()) return nullModule();
    for (const auto &m : static_cast<const Top_Level_Module &>(*this).named_modules()) {
        const char *n = m.elementP()->name();
        if (n != nullptr && strcmp(n, name) == 0) return *m.elementP();
    }
    return nullModule();
}

list_iterator<Proposed_Class> d_Module::proposed_classes_begin() const {
    return list_iterator<Proposed_Class>(_proposals);
}

list_iterator<Proposed_Class> d_Module::proposed_classes_end() const {
    return list_iterator<Proposed_Class>(_proposals.end(), _proposals.end());
}

meta_object_iterator d_Module::defines_begin() const { return meta_object_iterator(first()); }
meta_object_iterator d_Module::defines_end() const { return meta_object_iterator(nullptr); }

type_iterator d_Module::defines_types_begin() const {
    // Members that are not types, such as named modules, can stand at the front of the chain. If
    // no type follows, m is null and the iterator equals the end.
    d_Meta_Object *m = first();
    while (m != nullptr && !m->is_type()) m = m->nextP();
    return type_iterator(static_cast<d_Type *>(m));
}

type_iterator d_Module::defines_types_end() const { return type_iterator(nullptr); }

/* ---- Kernel references ------------------------------------------------------------------ */

int d_Module::reestablishSchemaP(fvMode mode, const asTmMutexBlock &) {
    // The old handle goes first, so after a failure the module holds none. The unnamed lock
    // parameter makes callers show that they are inside the critical section.
    deleteSchemaP();
    ftiSchemaRef *ref = new (std::nothrow) ftiSchemaRef;
    if (ref == nullptr) newFail("d_Module::reestablishSchemaP()", sizeof(ftiSchemaRef));
    int found;
    {
        /* Found for reading first: the kernel treats a schema it finds but
         * cannot open in the mode asked as fatal, so the mode is tried on
         * the open handle, whose refusal is an answer. */
        const fpiQuietScope quiet;
        found = ref->find(name(), fvcRead);
        if (found == 1 && mode != fvcRead) {
            // A refused mode returns 0, which callers can handle, whereas a schema that is not
            // found signals CantFindModule below. In both cases the new handle is deleted first.
            if (ref->schema().open(mode) != 1) {
                delete ref;
                return 0;
            }
            found = ref->find(name(), mode);
        }
    }
    if (found == 1) {
        _schemaRef = ref;
        return 1;
    }
    delete ref;
    CantFindModule(name()).signal();
}

// Nulling the pointer lets this run repeatedly; guards and explicit calls may both reach it for
// one module.
int d_Module::deleteSchemaP() {
    delete _schemaRef;
    _schemaRef = nullptr;
    return 1;
}

// If a named module refuses, the result is 0 while the handles opened before it stay open.
// deleteSchemaPRecursive releases them.
int d_Module::reestablishSchemaPRecursive(fvMode mode, unsigned char recursive,
                                          const asTmMutexBlock &lock, const char *) {
    if (reestablishSchemaP(mode, lock) != 1) return 0;
    if (recursive == 1 && is_top_level()) {
        for (auto &m : static_cast<Top_Level_Module &>(*this).named_modules())
            if (m.elementP()->reestablishSchemaP(mode, lock) != 1) return 0;
    }
    return 1;
}

int d_Module::deleteSchemaPRecursive(unsigned char recursive, const char *) {
    deleteSchemaP();
    if (recursive == 1 && is_top_level()) {
        for (auto &m : static_cast<Top_Level_Module &>(*this).named_modules())
            m.elementP()->deleteSchemaP();
    }
    return 1;
}

int d_Module::closeFtiClassesRecursive() {
    closeFtiClasses();
    if (is_top_level()) {
        for (auto &m : static_cast<Top_Level_Module &>(*this).named_modules())
            m.elementP()->closeFtiClasses();
    }
    return 1;
}

// Adds one shape to the tables. A shape without a previous state is installed as a class of its
// own; one with a previous state replaces prev through reinstallClass, which needs prev to be
// non-null. The count rises for installed classes but not for replaced ones. Returns null when
// prev already has this version.
d_Class *d_Module::addShapeToTables(const char *name, unsigned int number, const d_Class *previous,
                                    ftiClassRef *copyFrom, unsigned int &count) {
    d_Class *prev = const_cast<d_Class *>(previous);
    ftiClassRef *ref = nullptr;
    if (prev != nullptr && prev->classRef() != nullptr &&
        prev->classRef()->description() != nullptr &&
        prev->classRef()->description()->exist_toPreviousState()) {
        // The ref moves over from prev, which is left with none, so that two classes do not hold
        // the same one.
        ref = prev->classRef();
        prev->set_classRef(nullptr);
    } else {
        ref = new (std::nothrow) ftiClassRef;
        if (ref == nullptr) newFail("d_Module::addShapeToTables()", sizeof(ftiClassRef));
        // The handle is copied, because the caller's ref may be a local that ends with the call.
        // Without a source the class is looked up by name if the number is 0, else by number.
        if (copyFrom != nullptr) {
            ref->handle() = copyFrom->handle();
            ref->access(ftiAccessREAD);
        } else if (number == 0) {
            if (ref->find(name, *_schemaRef, 0, ftiAccessREAD) != 1)
                LostNameOfEvolvedClass(name, name).ferravantis_error();
        } else if (ref->find(number, *_schemaRef, ftiAccessREAD) != 1) {
            LostNameOfEvolvedClass(name, prev != nullptr ? prev->name() : name).ferravantis_error();
        }
    }
    asAutoCleanFtiClassSave save(*ref);
    if (!ref->description()->exist_toPreviousState()) {
        if (prev != nullptr) {
            /* A new version of a known class (made by a versioning set) is
             * a class of its own beside the versions before it, which now
             * lead to it as their latest version. */
            if (unsigned(ref->description()->versionNumber()) == prev->version_number()) return nullptr;
            ftiExt::updateRuntimeSchema(*ref);
            ++count;
            d_Class *version = installClass(*ref, 0, 0, nullptr);
            prev->connectLatestVersion();
            return version;
        }
        ftiExt::updateRuntimeSchema(*ref);
        ++count;
        return installClass(*ref, 0, 0, nullptr);
    }
    // The shape has a predecessor, so it continues a known class: the new object takes prev's
    // place in the name table and the member chain.
    ftiExt::activateEvolvedSchema(*ref);
    return reinstallClass(*ref, prev);
}

// Brings in the shapes of embedded classes that the tables lack. findOrAddShape calls it before it
// adds the embedding class, so the parts are known before the whole.
void d_Module::addNewEmbeddedShapes(ftiClassRef &ref, unsigned int &count) {
    ftiClass *c = ref.description();
    if (c == nullptr) return;
    fpiItr<ftiClass> embedded;
    if (c->toEmbeddedClasses(embedded, fvcRead) != 1) return;
    while (embedded.next()) {
        fpiHandle<ftiClass> &h = embedded;
        const unsigned shape = h->shapeNumber();
        // Kernel shapes need no adding. The class itself is passed over because it is not in the
        // tables yet, and looking it up again would recurse without end.
        if (shape <= kLastInternalShape || shape == c->shapeNumber()) continue;
        ftiClassRef inner;
        inner.handle() = h;
        if (inner.access(ftiAccessREAD) != 1) continue;
        unsigned char added = 0;
        findOrAddShape(inner, count, added);
    }
    embedded.end();
}

// Returns a known shape at once and leaves added as it was, so callers set it to 0 beforehand.
// Otherwise older shapes come first by recursion: with 1000010 known and 1000030 asked for,
// 1000020 is added on top of 1000010, and then 1000030 on top of 1000020.
d_Class *d_Module::findOrAddShape(ftiClassRef &ref, unsigned int &count, unsigned char &added) {
    ftiClass *c = ref.description();
    const d_Meta_Object &known = findInHashTable(c->shapeNumber());
    if (unsigned(known) != 0) return const_cast<d_Class *>(static_cast<const d_Class *>(&known));
    d_Class *previous = nullptr;
    fpiHandle<ftiClassChangeInfo> info;
    c->toPreviousState(info, fvcRead);
    if (info != static_cast<const fvObj *>(nullptr)) {
        ftiClassRef older;
        info->toOldDescription(older.handle(), fvcRead);
        if (older.handle() != static_cast<const fvObj *>(nullptr) &&
            older.access(ftiAccessREAD) == 1) {
            unsigned char olderAdded = 0;
            previous = findOrAddShape(older, count, olderAdded);
        }
    }
    addNewEmbeddedShapes(ref, count);
    d_Class *cls = addShapeToTables(c->className(), c->shapeNumber(), previous, &ref, count);
    added = 1;
    return cls;
}

int d_Module::purgeActiveSchema() {
    asTmMutexBlock lock;
    /* Nothing purged in this process's view: nothing to drop. */
    if (ftm_schema_was_purged() == 0) return 1;
    linkedLong *numbers = nullptr;
    // Holds the address of the list head and not its value, because recordShapes puts new cells in
    // front and so changes the head.
    asAutoCleanLinkedLong dropNumbers(&numbers);
    Top_Level_Module *top = asSession::root.defaultModuleP();
    if (top == nullptr) return 0;
    // The numbers of the top-level and the named modules are gathered before anything is deleted.
    // If one module cannot be read, the call returns 0 with the graph unchanged.
    if (top->recordShapes(numbers, lock) != 1) return 0;
    for (auto &m : top->named_modules())
        if (m.elementP()->recordShapes(numbers, lock) != 1) return 0;
    if (top->deletePurgedShapes(numbers, lock) != 1) return 0;
    for (auto &m : top->named_modules())
        if (m.elementP()->deletePurgedShapes(numbers, lock) != 1) return 0;
    // Cleared after the last module succeeds, so a call that failed part way is taken up again by
    // the next one.
    set_ftm_schema_was_purged(0);
    return 1;
}

int d_Module::recordShapes(linkedLong *&numbers, asTmMutexBlock &lock) {
    if (reestablishSchemaP(fvcRead, lock) != 1) return 0;
    asAutoCleanFtiSchema drop(this);
    fpiItr<ftiClass> classes;
    if (_schemaRef->schema().isNullHandle() || (*_schemaRef)->toClasses(classes, fvcRead) != 1)
        ModuleInitError(name()).signal();
    while (classes.next()) {
        fpiHandle<ftiClass> &h = classes;
        // The new cell is linked in front of the list so far, so cells of several modules build up
        // in one list.
        linkedLong *cell = new (std::nothrow) linkedLong(numbers);
        if (cell == nullptr) newFail("linkedLong::linkedLong()", sizeof(linkedLong));
        cell->set_number(h->shapeNumber());
        numbers = cell;
    }
    classes.end();
    return 1;
}

int d_Module::deletePurgedShapes(linkedLong *&numbers, asTmMutexBlock &) {
    /* The shapes of every class of the chain, newest first; the next class
     * is taken before the current one's shapes may go. */
    d_Meta_Object *m = first();
    while (m != nullptr) {
        d_Meta_Object *next = m->nextP();
        if (m->is_class()) {
            d_Class *shape = static_cast<d_Class *>(m);
            while (shape != nullptr) {
                // Read before destroyShape, which may delete the shape that holds the link. The
                // same holds for next in the outer loop.
                d_Class *older = shape->previousShapeP();
                bool kept = false;
                for (linkedLong *c = numbers; c != nullptr && !kept; c = c->nextP())
                    kept = *c->number_address() == shape->shape_number();
                if (!kept) destroyShape(shape);
                shape = older;
            }
        }
        m = next;
    }
    return 1;
}

// Removes one shape from the tables and both chains, then deletes it. The tables are scanned in
// full by pointer, because one shape can be stored under several keys: its shape number and its
// type number, or a former and a present name.
void d_Module::destroyShape(d_Class *cls) {
    for (auto it = _types.begin(); it != _types.end();) {
        if (static_cast<d_Type *>(it->second) == cls) it = _types.erase(it);
        else ++it;
    }
    for (auto it = defines().begin(); it != defines().end();) {
        if (static_cast<d_Meta_Object *>(it->second) == cls) it = defines().erase(it);
        else ++it;
    }
    // Closes the gap in the shape chain: taking B out of A, B, C links A and C to each other.
    d_Class *older = cls->previousShapeP();
    d_Class *newer = cls->nextShapeP();
    if (older != nullptr) older->set_nextShapeP(newer);
    if (newer != nullptr) newer->set_previousShapeP(older);
    /* A shape in the member chain (its class's newest) leaves it. */
    const bool chained = first() == cls || cls->prevP() != nullptr || cls->nextP() != nullptr;
    if (chained) {
        if (first() == cls) set_first(cls->nextP());
        if (_last == cls) _last = cls->prevP();
        if (cls->prevP() != nullptr) cls->prevP()->set_nextP(cls->nextP());
        if (cls->nextP() != nullptr) cls->nextP()->set_prevP(cls->prevP());
        // With both links null, ~d_Meta_Object finds no neighbours left to relink when the shape
        // is deleted below.
        cls->set_nextP(nullptr);
        cls->set_prevP(nullptr);
    }
    delete cls;
}

}  // namespace fvas

namespace fvas {

// Keeps the address of the module besides the text, so the module has to outlive the error for as
// long as that pointer is used.
FailedToFindClassByNameError::FailedToFindClassByNameError(const char *name, d_Module &module)
    : asException(asErrFailedToFindClassByName, "libas: Cannot find class %s in module %s", name,
                  module.name()),
      _name(name), _module(&module) {}

}  // namespace fvas
