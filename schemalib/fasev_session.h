/*
 * fasev_session: the process-wide state of the schema metaobject library
 * (libfvas, namespace fvas) and its translations between vocabularies.
 *
 * asSession::root holds
 *   - the default schema: the top-level module of the federation's schema
 *     "*", null until it is built; the session owns it and destroys it
 *     through the destroyer its builder registers;
 *   - the cache of back-end class records: the records that
 *     fdbps_get_class made for (class name, schema name) pairs, newest
 *     first, kept from a proposal activation's first fdbpsClass until its
 *     clean-up calls delete_fdbpsClasses;
 *   - the pending state: which kind of proposals is pending.
 * These three are written only inside the type manager's recursive
 * critical section (the lock the kernel's type tables use), so a thread
 * that already holds it may call in again.
 *
 * Process-wide statics: _staticInitializersCalled (0 while the library
 * starts up: metaobjects may still be copied), _hashObj (the name hasher
 * that keys metaobjects by name) and the evolution message handler that
 * receives the back end's non-error texts.
 *
 * The translation tables and getStr take no lock and have no state.
 */
#ifndef FV_SCHEMALIB_FASEV_SESSION_H
#define FV_SCHEMALIB_FASEV_SESSION_H

#include <stdint.h>

#include <string>

#include "fasev_error.h"
#include "fdbps.h"
#include "schema/fti_class.h"
#include "schema/fti_member.h"

namespace fvas {

class Top_Level_Module;

/* What the pending proposals change. */
enum fdbps_state : int32_t {
    fdbps_new_classes_only = 0, /* no proposal changes an existing class */
    fdbps_evolution = 1,
    fdbps_versioning = 2
};

/* The library's string hasher: h starts at the modulus halved; each
 * character c (signed) makes h = h * 997 + c with 32-bit wrap-around; the
 * result is |h| modulo the modulus, read as a signed 32-bit number. */
class os_string_hasher1 {
public:
    constexpr explicit os_string_hasher1(long modulus) : _modulus(static_cast<int32_t>(modulus)) {}
    int32_t operator()(const std::string &text) const { return hash(text.data(), text.size()); }
    int32_t operator()(const char *text) const;
    int32_t hash(const char *text, size_t length) const;
    int32_t modulus() const { return _modulus; }

private:
    int32_t _modulus;
};

/* Receives the evolution back end's warnings and information texts. */
typedef void (*asEvolutionMessageHandler)(const char *text);
/* Destroys the default schema's module (registered by its builder). */
typedef void (*asDefaultModuleDestroyer)(Top_Level_Module *module);

class asSession {
public:
    /* The one instance: no default schema, empty cache, state 0. */
    static asSession root;

    asSession();
    /* Destroys the default schema's module through its destroyer. */
    ~asSession();
    asSession(const asSession &) = delete;
    asSession &operator=(const asSession &) = delete;

    /* ---- Default schema (under the type-manager lock) ---- */
    Top_Level_Module *defaultModuleP() const { return _defaultSchemaP; }
    void set_defaultSchemaP(const Top_Level_Module *module);
    static void set_defaultModuleDestroyer(asDefaultModuleDestroyer destroyer);

    /* ---- Back-end class cache (under the type-manager lock) ---- */
    /* The cached record for the pair, made by fdbps_get_class and put in
     * front of the cache on first use; null for a null name or schema name
     * (without asking the back end). A null record from the back end is
     * kept but never matched, so the next call asks again. */
    internal_class *fdbpsClass(const char *className, const char *schemaName);
    /* Frees every cached record and empties the cache; the argument is
     * not used. */
    void delete_fdbpsClasses(const char *moduleName);
    /* Number of records in the cache (nulls included). */
    unsigned fdbpsClassCount() const;

    /* ---- Pending state (under the type-manager lock) ---- */
    fdbps_state fdbpsState() const;
    void set_fdbpsState(fdbps_state state);

    /* ---- Start-up flag ---- */
    static char _staticInitializersCalled;
    static char staticInitializersCalled() { return _staticInitializersCalled; }
    /* Ends the start-up phase (under the type-manager lock). */
    static void setStaticInitializersCalled();

    /* ---- Name hasher (modulus 1073741827) ---- */
    static os_string_hasher1 _hashObj;
    static const os_string_hasher1 &stringHashObj() { return _hashObj; }

    /* ---- The back end's reporter ---- */
    /* Handed to fdbps_begin: an error (isError 1) raises
     * EvolutionError(text); any other text goes to the evolution message
     * handler when one is set and is dropped otherwise. */
    static void fdbps_error_reporter(fdbps_boole isError, const void *context, const char *text);
    /* The evolution message handler; null (the start value) drops texts. */
    static asEvolutionMessageHandler _evolutionMessageHandler;

    /* ---- Names of stored members ---- */
    /* The name the library shows for the member at position of the stored
     * class: for an embedded member that stands for a base class, the name
     * of the class of its embedded shape (when that shape is found);
     * otherwise the member's own name. A copy. */
    static std::string memberOrInheritedClassName(ftiClassRef &cls, ftiMember &member,
                                                  int position);
    /* position points into fullName just behind a "::". When the text in
     * front of that "::" ends with className, position moves back to its
     * first character, atStart becomes 1 when that is the start of
     * fullName (else it is left alone) and the answer is true; otherwise
     * false and nothing changes. */
    static bool matchClassQualifier(const char *fullName, const char *&position,
                                    const char *className, unsigned char &atStart);

    /* ---- Translation tables ---- */
    /* 1 to 9 and 13 both ways unchanged; schema 15/16 are 23/24 here;
     * anything else 0. */
    static fvBaseType fromFtiBase(ftiBaseType type);
    static ftiBaseType toFtiBase(fvBaseType type);
    /* Bytes of a value: 1 char, int8, uint8; 2 int16, uint16; 8 float64,
     * int64, uint64 and pointer; 4 for every other value. */
    static unsigned elementSizeOf(fvBaseType type);
    /* Schema visibility 1 public, 2 private, 3 protected; else unknown. */
    static d_Access_Kind ftiVisToODMGaccess(ftiVisibility visibility);
    /* public 2, protected 1, private 0, anything else -1. */
    static fdbps_access_kind ODMGaccessToFdbpsAccess(d_Access_Kind access);
    /* Kernel copy or versioning mode 1 -> 2, 2 -> 3, 3 -> 1, else 0. */
    static int ftiToFdbpsCopy(unsigned char mode);
    static int ftiToFdbpsVersion(unsigned char mode);
    /* Bit 0 (lock) and bit 2 (delete) of the kernel's propagation byte. */
    static int ftiToFdbpsLock(unsigned char propagation);
    static int ftiToFdbpsDelete(unsigned char propagation);
    /* The text of a descriptor kind (fvAsType); null for 0, 25 and values
     * above 38. Static text. */
    static const char *getStr(int kind);

private:
    /* One cached back-end record with the names it was asked for. */
    struct CachedClass {
        internal_class *record;
        std::string className;
        std::string schemaName;
        CachedClass *next;
    };

    Top_Level_Module *_defaultSchemaP;
    CachedClass *_fdbpsClasses;
    fdbps_state _fdbpsState;
    static asDefaultModuleDestroyer _defaultModuleDestroyer;
};

}  // namespace fvas

#endif
