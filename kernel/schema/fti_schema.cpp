// The master schema object, the schemas and their scopes in the generated
// pattern, and the schema handle (see fti_schema.h).
#include "schema/fti_schema.h"

#include <string.h>

#include <string>

#include "api/fpi_err.h"
#include "schema/fti_class.h"
#include "schema/fti_internal.h"
#include "schema/fti_number.h"
#include "types/ftm.h"
#include "types/ftm_err.h"

// The default ftmSchema constructor stores this text as the new object's name.
const char *const ftmSchemaName = "ferv_schema";

namespace {

using fti::isNull;

// The master schema object's handle (not opened).
fpiHandle<ftmSchema> masterHandle() {
    // Builds the handle from the four parts of the system schema's id. Each caller opens it in the
    // mode it needs: findBy for read, create for update.
    const fsmOID *oid = systemSchemaId();
    return fpiHandle<ftmSchema>(fvId{oid->db, oid->oc, oid->page, oid->slot});
}

// Storage open mode of a container open for update.
constexpr int kContainerUpdate = 2;

}  // namespace

/* ---- ftmSchemaCont ---------------------------------------------------------------------- */

ftmSchemaCont::ftmSchemaCont(fvInternalObj internal) : fvContObj(internal) {}
ftmSchemaCont::~ftmSchemaCont() {}
fpiDefineGeneratedMembers(ftmSchemaCont, fvContObj)

fpiDefineToOneEnd(ftmSchemaCont, toSchemaObject, ftmSchema)

/* ---- ftmSchema --------------------------------------------------------------------------- */

ftmSchema::ftmSchema()
    : tmVersion_(ftmVersionNumber), schemaVersion_(ftmNewSchemaVersion),
      nextSchemaNumber_(ftiFirstSchemaNumber), reserved_(0) {
    ftiStoreString(ftmSchemaName, name_);
}

ftmSchema::ftmSchema(fvInternalObj internal)
    : fvObj(internal), tmVersion_(0), schemaVersion_(0), nextSchemaNumber_(0), reserved_(0) {}

ftmSchema::~ftmSchema() {}
fpiDefineGeneratedMembers(ftmSchema, fvObj)

const char *ftmSchema::name() const { return ftiGetString(name_); }

// Of these ends, the code below follows toNameScope and toNumberScope: the master's scopes hold
// each schema under its name and under its number, and findBy and create look schemas up there.
fpiDefineToManyEndInverseToOne(ftmSchema, toAllTMIschemas, ftiSchema)
fpiDefineToOneEnd(ftmSchema, toTMIschema, ftiSchema)
fpiDefineToOneEnd(ftmSchema, toNameScope, ftiNameScope)
fpiDefineToOneEnd(ftmSchema, toNumberScope, ftiNumberScope)
fpiDefineToOneEnd(ftmSchema, toChangeSummary, ftmSchemaChange)

/* ---- ftiSchema ---------------------------------------------------------------------------- */

ftiSchema::ftiSchema()
    : currentClassNumber_(0), currentAssocNumber_(0), schemaNumber_(0), reserved_() {}

ftiSchema::ftiSchema(const char *name, unsigned schemaNumber, unsigned firstClass,
                     unsigned firstAssoc)
    : schemaNumber_(schemaNumber), reserved_() {
    // A first number of 0 means not given, and the counter then starts at the schema's lowest
    // number. With schemaNumber 20, firstClass 0 and firstAssoc 500, the counters become 1 and
    // 500; schema 0 starts at ftiSchemaZeroFirstNumber instead of 1.
    const unsigned start = schemaNumber == 0 ? unsigned(ftiSchemaZeroFirstNumber) : 1u;
    currentClassNumber_ = firstClass != 0 ? firstClass : start;
    currentAssocNumber_ = firstAssoc != 0 ? firstAssoc : start;
    ftiStoreString(name, schemaName_);
}

ftiSchema::ftiSchema(fvInternalObj internal)
    : fvContObj(internal), currentClassNumber_(0), currentAssocNumber_(0), schemaNumber_(0),
      reserved_() {}

ftiSchema::~ftiSchema() {}
fpiDefineGeneratedMembers(ftiSchema, fvContObj)

const char *ftiSchema::schemaName() const { return ftiGetString(schemaName_); }

// Gives the full number (schema part and number in the schema) for a new class or association, or
// 0 after a signalled error. counter is a reference to the schema's own field and holds the next
// number to hand out. An n whose in-schema part is 0 asks for that next number; any other
// in-schema part is kept.
unsigned ftiSchema::nextNumber(unsigned n, uint32_t &counter, bool assoc) {
    fpiHandle<ftiSchema> self;
    // The handle serves only to read this container's open mode further down.
    fvThis(self, fvMode(0));
    const unsigned k = ftiClassNumberInSchema(n);
    const unsigned s = ftiClassNumberToSchemaNumber(n);
    const char *name = schemaName() != nullptr ? schemaName() : "";
    // Classes and associations differ when the schema part is 0. In schema 20, an n with schema
    // part 0 and in-schema part 7 becomes number 7 of schema 20 for a class, but for an
    // association it counts as another schema's number and comes back as it is.
    if (n != 0 && s != schemaNumber_ && (assoc || s != 0)) {
        // An association number of another schema is someone else's: it
        // passes unchanged.
        if (assoc) return n;
        fvSignal(fvErrorLevelError, ftieNUMBER_NOT_IN_SCHEMA, nullptr, int(n), name);
        return 0;
    }
    // Tested for explicit numbers too, since they can move the counter. Foreign association
    // numbers have already returned, so they need no update mode.
    if (self.openMode() != kContainerUpdate) {
        fvSignal(fvErrorLevelError, ftieSCHEMA_NOT_OPEN_FOR_UPDATE, nullptr, name);
        return 0;
    }
    unsigned number = k;
    if (number == 0) {
        // The limit itself can still be handed out: the counter then stands at limit + 1, and the
        // next request without a number is refused.
        const unsigned limit = schemaNumber_ != 0 ? ftiMaxNumberInSchema : ftiSchemaZeroMaxNumber;
        if (counter > limit) {
            fvSignal(fvErrorLevelSystemError, assoc ? ftieTOO_MANY_ASSOCS : ftieTOO_MANY_TYPES,
                     nullptr, name);
            return 0;
        }
        number = counter;
        counter = number + 1;
    } else if (number >= counter) {
        // Keeps the counter above explicit numbers, so that it does not hand them out again. With
        // the counter at 5, number 9 moves it to 10, while number 3 leaves it at 5.
        counter = number + 1;
    }
    return ftiBuildClassNumber(schemaNumber_, number);
}

// Classes and associations count separately, so a class and an association of one schema may carry
// the same number.
unsigned ftiSchema::nextClassNumber(unsigned n) {
    return nextNumber(n, currentClassNumber_, false);
}

unsigned ftiSchema::nextAssocNumber(unsigned n) { return nextNumber(n, currentAssocNumber_, true); }

// create sets toNameScope and toNumberScope, and openScopes follows them whenever the schema is
// found again. toCPPschema is set for schema 0 only.
fpiDefineToOneEnd(ftiSchema, toNameScope, ftiNameScope)
fpiDefineToOneEnd(ftiSchema, toNumberScope, ftiNumberScope)
fpiDefineToOneEnd(ftiSchema, toSystemSchema, ftmSchema)
fpiDefineToOneEnd(ftiSchema, toCPPschema, ftmSchema)
fpiDefineToManyEndInverseToOne(ftiSchema, toClasses, ftiClass)

/* ---- The scopes ---------------------------------------------------------------------------- */

ftiNumberScope::ftiNumberScope(fvInternalObj internal) : fvObj(internal) {}
ftiNumberScope::~ftiNumberScope() {}
fpiDefineGeneratedMembers(ftiNumberScope, fvObj)
fpiDefineToOneEnd(ftiNumberScope, toSystemSchema, ftmSchema)
fpiDefineToOneEnd(ftiNumberScope, toTMIschema, ftiSchema)

ftiNameScope::ftiNameScope(fvInternalObj internal) : fvObj(internal) {}
ftiNameScope::~ftiNameScope() {}
fpiDefineGeneratedMembers(ftiNameScope, fvObj)
fpiDefineToOneEnd(ftiNameScope, toSystemSchema, ftmSchema)
fpiDefineToOneEnd(ftiNameScope, toTMIschema, ftiSchema)

/* ---- ftiSchemaRef ----------------------------------------------------------------------------- */

ftiSchemaRef::ftiSchemaRef(fpiHandle<ftiSchema> &schema) : schema_(schema) {
    // A constructor returns no status, so a schema that cannot be opened is shown by a null
    // handle.
    if (schema_.open(fvcRead) != 1) {
        fvSignal(fvErrorLevelFatal, ftieCOULD_NOT_OPEN_SCHEMA, nullptr, "(by handle)");
        schema_.nullify();
        return;
    }
    openScopes(fvcRead);
}

// Each handle is tested first, because a failed find or open leaves some of them null.
ftiSchemaRef::~ftiSchemaRef() {
    if (!isNull(schema_)) schema_.close(fvcCloseHandle);
    if (!isNull(numberScope_)) numberScope_.close();
    if (!isNull(nameScope_)) nameScope_.close();
}

// Needs schema_ to be open already. Both scopes are opened in the same mode, and if either is
// missing the result is 0.
int ftiSchemaRef::openScopes(fvMode mode) {
    schema_->toNameScope(nameScope_, mode);
    schema_->toNumberScope(numberScope_, mode);
    if (isNull(nameScope_) || isNull(numberScope_)) {
        fvSignal(fvErrorLevelFatal, ftieNO_CLASS_NAME_OR_NUMBER_SCOPE, nullptr);
        return 0;
    }
    return 1;
}

// Common part of both find overloads: looks scopeName up in the master's number or name scope,
// then opens the schema and its scopes in mode. The handles are cleared first, so that a failed
// search does not leave those of an earlier schema in place.
int ftiSchemaRef::findBy(const char *scopeName, bool byNumber, fvMode mode) {
    schema_.nullify();
    nameScope_.nullify();
    numberScope_.nullify();
    fpiHandle<ftmSchema> master = masterHandle();
    if (master.open(fvcRead) != 1) {
        fvSignal(fvErrorLevelFatal, ftieCOULD_NOT_OPEN_SYS_SCHEMA, nullptr);
        return 0;
    }
    // A handle to the common base class lets one lookup serve both kinds of scope.
    fpiHandle<fvObj> scope;
    if (byNumber) {
        fpiHandle<ftiNumberScope> numbers;
        master->toNumberScope(numbers, fvcRead);
        scope = numbers;
    } else {
        fpiHandle<ftiNameScope> names;
        master->toNameScope(names, fvcRead);
        scope = names;
    }
    if (isNull(scope)) {
        fvSignal(fvErrorLevelFatal, ftieNO_SCHEMA_NAME_OR_NUMBER_SCOPE, nullptr);
        return 0;
    }
    // Lookup and opening are separate steps so that their failures differ: an unknown name or
    // number is only a warning, while a schema that exists but cannot be opened is fatal.
    if (!schema_.lookupObj(scope, scopeName, fvMode(0))) {
        schema_.nullify();
        ftiWarn(&ftieSCHEMA_NOT_FOUND, scopeName);
        return 0;
    }
    if (schema_.open(mode) != 1) {
        fvSignal(fvErrorLevelFatal, ftieCOULD_NOT_OPEN_SCHEMA, nullptr, scopeName);
        schema_.nullify();
        return 0;
    }
    return openScopes(mode);
}

int ftiSchemaRef::find(const char *name, fvMode mode) {
    return findBy(name != nullptr ? name : "", false, mode);
}

int ftiSchemaRef::find(unsigned classNumber, fvMode mode) {
    // Only the schema part of the class number counts, so any class number of a schema finds it.
    // The text must come from ftiNumberName, as create uses it to name the schema in the number
    // scope.
    const std::string number = ftiNumberName(int(ftiClassNumberToSchemaNumber(classNumber)));
    return findBy(number.c_str(), true, mode);
}

// Answers 1 with the schema open for update, whether it existed or was made here. An existing
// schema keeps its number and can only have its counters raised; a new one is numbered, created,
// named in both master scopes, given its own scopes and linked, in that order.
int ftiSchemaRef::create(const char *name, unsigned number, unsigned firstClass,
                         unsigned firstAssoc) {
    if (name == nullptr) name = "";
    if (find(name, fvcUpdate)) {
        ftiSchema *s = *schema_;
        // A number of 0 accepts whatever number the existing schema has.
        if (number != 0 && number != s->schemaNumber_) {
            fvSignal(fvErrorLevelError, ftieSCHEMA_NAME_NUMBER_MISMATCH, nullptr, name);
            return 0;
        }
        // The references write straight into the schema's counters.
        const struct {
            unsigned first;
            uint32_t &current;
            const char *what;
        } counters[] = {{firstClass, s->currentClassNumber_, "class"},
                        {firstAssoc, s->currentAssocNumber_, "association"}};
        for (const auto &c : counters) {
            // Counters never go down, as lower numbers may be in use. With the counter at 40, a
            // first number of 100 raises it to 100, 10 leaves it and gives a warning, and 0 leaves
            // it silently; the call still succeeds.
            if (c.first >= c.current) {
                c.current = c.first;
            } else if (c.first != 0) {
                fvSignal(fvErrorLevelWarning, ftieFIRST_NUMBER, nullptr, c.what, name, int(c.first),
                         int(c.current));
            }
        }
        return 1;
    }
    // find can also fail after setting schema_, when a scope is missing, so the handle is cleared
    // before it takes the new schema.
    schema_.nullify();
    fpiHandle<ftmSchema> master = masterHandle();
    // Update mode is needed because the master's number counter, scopes and links may change
    // below.
    if (master.open(fvcUpdate) != 1) {
        fvSignal(fvErrorLevelFatal, ftieCOULD_NOT_OPEN_SYS_SCHEMA, nullptr);
        return 0;
    }
    fpiHandle<ftiNameScope> masterNames;
    fpiHandle<ftiNumberScope> masterNumbers;
    master->toNameScope(masterNames, fvcUpdate);
    master->toNumberScope(masterNumbers, fvcUpdate);
    if (isNull(masterNames) || isNull(masterNumbers)) {
        fvSignal(fvErrorLevelFatal, ftieNO_SCHEMA_NAME_OR_NUMBER_SCOPE, nullptr);
        return 0;
    }

    // The number: below 16 counts as not given.
    ftmSchema *m = *master;
    const bool given = number >= ftiFirstSchemaNumber;
    // The name "*" without a number gets schema 0; other names take the master's next number.
    if (!given) number = strcmp(name, "*") == 0 ? 0 : m->nextSchemaNumber();
    if (number > ftiMaxSchemaNumber) {
        fvSignal(fvErrorLevelSystemError, ftieTOO_MANY_SCHEMAS, nullptr);
        return 0;
    }
    const std::string numberName = ftiNumberName(int(number));
    {
        // A number another schema holds would leave this one unnumbered:
        // refused before anything is made.
        fpiHandle<ftiSchema> holder;
        if (holder.lookupObj(masterNumbers, numberName.c_str(), fvMode(0))) {
            fvSignal(fvErrorLevelFatal, ftieCOULD_NOT_NAME_SCHEMA, nullptr, numberName.c_str());
            return 0;
        }
    }

    fpiHandle<fvObj> made;
    ftiSchema *s = fvNewCont(ftiSchema, made, master, "", 1, 4, 10, name, number, firstClass,
                             firstAssoc);
    // An object that did not become persistent belongs to no container, so it is deleted here.
    if (s == nullptr || !fpiIsStorePers(s) || isNull(made)) {
        if (s != nullptr && !fpiIsStorePers(s)) delete s;
        return 0;
    }
    schema_.fpiHandle<fvObj>::operator=(made);
    // The next number stays above every number used here. If it is 20, a schema without a number
    // takes 20 and leaves 21, a given 30 leaves 31, and a given 18 leaves 20. Schema 0 made for
    // "*" does not touch it.
    if (!given && number != 0) {
        m->setNextSchemaNumber(number + 1);
    } else if (given && number >= m->nextSchemaNumber()) {
        m->setNextSchemaNumber(number + 1);
    }

    // Both names are needed: find by name searches the first scope, find by class number the
    // second.
    if (!schema_.nameObj(masterNames, name)) {
        fvSignal(fvErrorLevelFatal, ftieCOULD_NOT_NAME_SCHEMA, nullptr, name);
        return 0;
    }
    if (!schema_.nameObj(masterNumbers, numberName.c_str())) {
        fvSignal(fvErrorLevelFatal, ftieCOULD_NOT_NAME_SCHEMA, nullptr, numberName.c_str());
        return 0;
    }
    // Passing schema_ to new places the scopes with the new schema. A handle is set only from a
    // persistent object, so a null handle below means that its scope was not made.
    ftiNameScope *names = new (schema_) ftiNameScope;
    ftiNumberScope *numbers = new (schema_) ftiNumberScope;
    if (fpiIsStorePers(names)) nameScope_ = names;
    if (fpiIsStorePers(numbers)) numberScope_ = numbers;
    if (isNull(nameScope_) || isNull(numberScope_)) {
        if (!fpiIsStorePers(names)) delete names;
        if (!fpiIsStorePers(numbers)) delete numbers;
        fvSignal(fvErrorLevelFatal, ftieNO_SCHEMA_NAME_OR_NUMBER_SCOPE, nullptr);
        return 0;
    }
    // The chain stops at the first link that fails. Without the two scope links, a later find
    // would locate the schema but fail in openScopes.
    const bool linked = s->set_toSystemSchema(master) == 1 && s->set_toNameScope(nameScope_) == 1 &&
                        s->set_toNumberScope(numberScope_) == 1 &&
                        (number != 0 || s->set_toCPPschema(master) == 1);
    if (!linked) {
        fvSignal(fvErrorLevelFatal, ftieCOULD_NOT_LINK_SCHEMA, nullptr);
        return 0;
    }
    return 1;
}
