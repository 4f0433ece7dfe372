// Class and schema numbering, number names, the system identifiers, the
// string store, the iteration over schemas and the member look-ups by class
// number (see fti_number.h).
#include "schema/fti_number.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "api/fpi_err.h"
#include "platform/fos.h"
#include "schema/fti_schema.h"

namespace {

constexpr unsigned kSchemaShift = 16;
constexpr unsigned kSchemaFieldMask = 0x3FF; /* ten bits: schema numbers 0 to 1023 */
constexpr unsigned kInSchemaMask = 0xFFFF;
// The two failures steer the search differently: kNotFound lets the next base class be tried,
// while kCannotResolve ends the whole search.
constexpr int kNotFound = 0;
constexpr int kCannotResolve = -1;

// The member finder of the member look-ups, registered at library load
// (ftiSetMemberFinder) and constant afterwards; null until then.
ftiMemberFinder memberFinder = nullptr;

}  // namespace

/* ---- Numbers ------------------------------------------------------------------------- */

unsigned ftiClassNumberToSchemaNumber(unsigned classNumber) {
    // Class 1000000 is 0xF4240 and 1048575 is 0xFFFFF; both have 15 in this field, which is why
    // values below the first schema number mean schema 0. 0x00100005 yields schema 16.
    const unsigned schema = (classNumber >> kSchemaShift) & kSchemaFieldMask;
    return schema < ftiFirstSchemaNumber ? 0 : schema;
}

unsigned ftiClassNumberInSchema(unsigned classNumber) {
    // 0x00100005 gives 5, while 1000001 comes back whole, because its bits 16 to 19 belong to the
    // number itself.
    return ftiClassNumberToSchemaNumber(classNumber) != 0 ? classNumber & kInSchemaMask
                                                          : classNumber;
}

unsigned ftiBuildClassNumber(unsigned schemaNumber, unsigned numberInSchema) {
    // Nothing is masked: for a schema other than 0 the number must fit in 16 bits, or it would run
    // into the schema field. Schema 17 and number 3 give 0x00110003; schema 0 leaves the number
    // unchanged.
    return numberInSchema | (schemaNumber << kSchemaShift);
}

unsigned ftiBuildAssocNumber(unsigned schemaNumber, unsigned numberInSchema) {
    return ftiBuildClassNumber(schemaNumber, numberInSchema);
}

const char *ftiNumberName(int number) {
    ftmSessionData *d = ftmSessionDataGet();
    if (d == nullptr) return nullptr;
    // 42 becomes "0000000042". A minus sign counts towards the ten characters, so -5 becomes
    // "-000000005".
    snprintf(d->numberName, sizeof d->numberName, "%010d", number);
    return d->numberName;
}

fsmOID *systemDBId(void) {
    ftmSessionData *d = ftmSessionDataGet();
    if (d == nullptr) return nullptr;
    d->systemDbId = fsmOID{1, 0, 0, 0};
    return &d->systemDbId;
}

fsmOID *systemSchemaId(void) { return &ftmSchemaOID; }

/* ---- Strings ------------------------------------------------------------------------- */

void ftiStoreString(const char *text, fpiVArray<char> &array) {
    if (text == nullptr) text = "";
    // The terminator is counted, so "abc" takes four elements and an empty text one. The text must
    // not lie inside the array itself, which is resized before the copy.
    const unsigned length = unsigned(strlen(text)) + 1;
    // The resize opens a stored array for update first and signals
    // fpieUpdateVArray (level 2) when it cannot: the text is then left.
    if (!array.resize(length)) return;
    char *base = array.head();
    if (base != nullptr) memcpy(base, text, length);
}

const char *ftiGetString(const fpiVArray<char> &array) { return array.head(); }

char *strsave(const char *text) {
    if (text == nullptr) return nullptr;
    const size_t length = strlen(text) + 1;
    char *copy = static_cast<char *>(fosMalloc(length));
    // A failed allocation also yields null, so a null result does not prove that the text was
    // null.
    if (copy != nullptr) memcpy(copy, text, length);
    return copy;
}

char *first(const char *text) {
    if (text == nullptr) return nullptr;
    const char *dot = strchr(text, '.');
    // "a.b.c" gives "a", and a text that begins with a dot gives an empty copy, not null.
    const size_t length = dot != nullptr ? size_t(dot - text) : strlen(text);
    char *copy = static_cast<char *>(fosMalloc(length + 1));
    if (copy == nullptr) return nullptr;
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

const char *rest(const char *text) {
    if (text == nullptr) return nullptr;
    const char *dot = strchr(text, '.');
    // The result points into the caller's text: it must not be freed and lasts only as long as
    // that text. "a.b.c" gives "b.c", and "a." gives an empty text, not null.
    return dot != nullptr ? dot + 1 : nullptr;
}

void ftiAddToClassNumList(fpiVArray<unsigned> &list, unsigned &count, unsigned number) {
    const unsigned size = list.size();
    // The scan covers the whole array, terminator included, so once the list has an entry, 0
    // counts as present and is not added.
    for (unsigned i = 0; i < size; i++) {
        if (list[i] == number) return;
    }
    // The array is full when only the terminator's slot is left. With size 10 and count 9, the new
    // number goes to index 9 and the 0 to index 10, so it grows to 20 first. If the resize fails,
    // list and count stay as they were.
    if (size == 0 || size == count + 1) {
        if (!list.resize(size + 10)) return;
    }
    list.iset(count, number);
    count++;
    list.iset(count, 0);
}

/* ---- Schemas ------------------------------------------------------------------------- */

int ftiSchemaItrInit(fpiItr<ftiSchema> &iterator) {
    ftiSchemaRef cpp;
    if (!cpp.find("*", fvcRead)) {
        // The iterator is nulled on both early exits, so a caller never goes on with a position
        // left from earlier use.
        iterator.nullify();
        return 0;
    }
    fpiHandle<ftmSchema> master;
    cpp->toSystemSchema(master, fvcRead);
    if (master == static_cast<const fvObj *>(nullptr)) {
        iterator.nullify();
        return 0;
    }
    master->toAllTMIschemas(iterator, fvcRead);
    return iterator == static_cast<const fvObj *>(nullptr) ? 0 : 1;
}

/* ---- Member look-ups ------------------------------------------------------------------- */

ftiMemberFinder ftiSetMemberFinder(ftiMemberFinder finder) {
    // The previous finder is returned so that a caller can put it back.
    const ftiMemberFinder previous = memberFinder;
    memberFinder = finder;
    return previous;
}

int map_to_fv_base_type(int baseType) {
    if (baseType >= 1 && baseType <= 14) return baseType;
    if (baseType == 15) return 23;
    if (baseType == 16) return 24;
    return 0;
}

namespace {

bool isBaseRecord(const ftmAlignData &a) {
    return (a.type & ftmAtTypeMask) == ftmAtStruct && (a.type & ftmAtSuperClass) != 0;
}

bool isEmbeddedRecord(const ftmAlignData &a) {
    // Arrays are excluded because a path has no way to pick an element: brackets are refused at
    // the entry.
    return (a.type & ftmAtTypeMask) == ftmAtStruct && (a.type & ftmAtSuperClass) == 0 &&
           (a.type & (ftmAtVArray | ftmAtArray)) == 0;
}

const ftmAlignData *recordWithId(const ftmEntry *entry, unsigned id) {
    for (uint32_t i = 0; i < entry->nAligns; i++) {
        if (entry->aligns[i].id == id) return &entry->aligns[i];
    }
    return nullptr;
}

bool findByName(unsigned classNumber, const char *name, ftiMemberFacts *facts) {
    *facts = ftiMemberFacts{};
    // The facts are cleared beforehand, and an id of 0 counts as a miss even if the finder reports
    // success.
    return memberFinder != nullptr && memberFinder(classNumber, name, facts) != 0 && facts->id != 0;
}

// The outputs of a resolution and the path it builds.
struct Resolution {
    int *kind;
    int *baseType;
    unsigned *arraySize;
    ftiMemberPath *path;

    // Runs for each component matched by name, so the last one wins: for "a.b" the outputs first
    // hold the facts of a, then those of b. After a failed resolution they may still describe a
    // component passed on the way.
    void set(const ftiMemberFacts &facts) {
        if (kind != nullptr) *kind = facts.kind;
        if (baseType != nullptr) *baseType = facts.baseType;
        if (arraySize != nullptr) *arraySize = facts.arraySize;
    }
    // Appends an id; a full array is replaced by one of twice the
    // capacity plus two entries.
    void append(unsigned id) {
        if (path->length >= path->capacity) {
            // The recorded capacity is one less than the allocation: from 4 the array grows to 10
            // entries with capacity 9, and from 0 to 2 entries with capacity 1. The old ids must
            // come from new[] or be null.
            const unsigned grown = path->capacity * 2 + 2;
            unsigned *ids = new unsigned[grown];
            if (path->length > 0) memcpy(ids, path->ids, path->length * sizeof *ids);
            delete[] path->ids;
            path->ids = ids;
            path->capacity = grown - 1;
        }
        path->ids[path->length++] = id;
    }
};

// The first component of text and what follows its first ".": empty
// remainder when there is none.
void split(const std::string &text, std::string &head, std::string &tail, bool &hasTail) {
    const size_t dot = text.find('.');
    hasTail = dot != std::string::npos;
    head = hasTail ? text.substr(0, dot) : text;
    tail = hasTail ? text.substr(dot + 1) : std::string();
}

int findMemberInfo(unsigned classNumber, const std::string &name, bool hasRemainder,
                   const std::string &remainder, Resolution &out);

// Steps 4 to 6: the record of the id found at this level, then the
// base-class subobjects.
int scanRecords(const ftmEntry *entry, long id, const std::string &name, bool hasRemainder,
                const std::string &remainder, Resolution &out) {
    // A positive id is the member that findMemberInfo matched by name, its facts and path entry
    // already in place. 0 means no match in this class and -1 a qualifier naming another class;
    // both go straight to the bases.
    if (id > 0) {
        const ftmAlignData *record = recordWithId(entry, unsigned(id));
        if (record != nullptr) {
            if (!hasRemainder) return 1;
            // Only an embedded structure can be passed through.
            if (!isEmbeddedRecord(*record) || record->struct_ref == nullptr) {
                return kCannotResolve;
            }
            std::string head, tail;
            bool more = false;
            split(remainder, head, tail, more);
            const int r = findMemberInfo(record->struct_ref->typeN, head, more, tail, out);
            // Once a component has matched, a remainder that is not found ends the search. As
            // kNotFound it would send the caller on to try base classes, although the matched
            // member hides theirs.
            return r != kNotFound ? r : kCannotResolve;
        }
    }
    for (uint32_t i = 0; i < entry->nAligns; i++) {
        const ftmAlignData &a = entry->aligns[i];
        if (!isBaseRecord(a) || a.struct_ref == nullptr) continue;
        // A base's id joins the path before the base is searched and is dropped again if that
        // fails. If base 3 lacks x and base 4 has it as member 7, the path goes from [3] back to
        // empty and ends as [4, 7].
        const unsigned saved = out.path->length;
        out.append(a.id);
        const int r = findMemberInfo(a.struct_ref->typeN, name, hasRemainder, remainder, out);
        if (r == kNotFound || r == kCannotResolve) out.path->length = saved;
        // Bases are searched depth first in record order, and the first conclusive answer is
        // taken; a name present in two bases is not reported as ambiguous.
        if (r != kNotFound) return r;
    }
    return kNotFound;
}

int findMemberInfo(unsigned classNumber, const std::string &name, bool hasRemainder,
                   const std::string &remainder, Resolution &out) {
    const ftmEntry *entry = ftmFindEntry(classNumber);
    if (entry == nullptr) return kNotFound;
    const char *typeName = ftmGetTypeName(classNumber);
    ftiMemberFacts facts;
    const size_t colon = name.find(':');
    if (colon != std::string::npos) {
        // Only a double colon separates a qualifier. In "Base::x" the colon is at 4, the qualifier
        // is "Base" and the member name starts at 6.
        if (colon + 1 >= name.size() || name[colon + 1] != ':') return kCannotResolve;
        const std::string qualifier = name.substr(0, colon);
        // A class whose type name is unknown is treated like one that does not match the
        // qualifier.
        if (typeName == nullptr || qualifier != typeName) {
            // Another class: nothing matches here; its bases may be it.
            return scanRecords(entry, -1, name, hasRemainder, remainder, out);
        }
        const std::string member = name.substr(colon + 2);
        if (member.empty()) return kCannotResolve;
        if (!findByName(classNumber, member.c_str(), &facts)) {
            return scanRecords(entry, 0, name, hasRemainder, remainder, out);
        }
        out.set(facts);
        out.append(facts.id);
        if (!hasRemainder) return 1;
        // A member with a base type is a plain value, with no members for the rest of the path to
        // enter.
        if (facts.baseType != 0) return kCannotResolve;
        const ftmAlignData *record = recordWithId(entry, facts.id);
        if (record == nullptr || record->struct_ref == nullptr) return kCannotResolve;
        std::string head, tail;
        bool more = false;
        split(remainder, head, tail, more);
        return findMemberInfo(record->struct_ref->typeN, head, more, tail, out);
    }
    long id = 0;
    // The class's own members are asked before its bases, so a member hides one of the same name
    // further up. For "a.b", with a as member 2 and b as member 5 of the embedded class, the path
    // becomes [2, 5].
    if (findByName(classNumber, name.c_str(), &facts)) {
        out.set(facts);
        out.append(facts.id);
        id = long(facts.id);
    }
    return scanRecords(entry, id, name, hasRemainder, remainder, out);
}

// Text that cannot be a member path: empty, a ":" or "." at either end, a
// bracket, a single ":" or two dots in a row.
bool invalidMemberName(const char *text) {
    if (text == nullptr || text[0] == '\0') return true;
    const size_t n = strlen(text);
    const char firstChar = text[0], lastChar = text[n - 1];
    if (firstChar == ':' || firstChar == '.' || lastChar == ':' || lastChar == '.') return true;
    if (strpbrk(text, "[]") != nullptr || strstr(text, "..") != nullptr) return true;
    for (size_t i = 0; i < n; i++) {
        if (text[i] != ':') continue;
        // Reading one past i stays within the text, since the terminator follows the last
        // character. In "A:::b" the first two colons form a pair, and the third stands alone and
        // is refused.
        if (text[i + 1] != ':') return true;
        i++;  // the pair "::"
    }
    return false;
}

}  // namespace

int ftiGetOffset(unsigned classNumber, unsigned memberId) {
    const ftmEntry *entry = ftmFindEntry(classNumber);
    if (entry == nullptr) return -1;
    const ftmAlignData *record = recordWithId(entry, memberId);
    // Offset 0 is a valid answer, so a missing member has to be told by -1. Only the records of
    // this class's own entry are consulted.
    return record != nullptr ? int(record->offset) : -1;
}

int ftiFindBase(unsigned classNumber, const char *baseName, unsigned *memberId, int *offset,
                ftmEntry **baseEntry) {
    // The outputs are cleared before the first test, so each failing exit leaves them at zero. Any
    // of them may be null.
    if (memberId != nullptr) *memberId = 0;
    if (offset != nullptr) *offset = 0;
    if (baseEntry != nullptr) *baseEntry = nullptr;
    const ftmEntry *entry = ftmFindEntry(classNumber);
    if (entry == nullptr || baseName == nullptr) return 0;
    for (uint32_t i = 0; i < entry->nAligns; i++) {
        const ftmAlignData &a = entry->aligns[i];
        // Only this entry's records are examined, without descending, so a base found only in a
        // base's own entry is not reported.
        if (!isBaseRecord(a) || a.struct_ref == nullptr) continue;
        const char *name = ftmGetTypeName(a.struct_ref->typeN);
        if (name == nullptr || strcmp(name, baseName) != 0) continue;
        if (memberId != nullptr) *memberId = a.id;
        if (offset != nullptr) *offset = int(a.offset);
        if (baseEntry != nullptr) *baseEntry = a.struct_ref;
        return 1;
    }
    return 0;
}

int ftiFindMemberPath(unsigned classNumber, const char *path, unsigned *memberId, int *kind,
                      int *baseType, unsigned *arraySize, ftiMemberPath *resolved) {
    if (memberId != nullptr) *memberId = 0;
    // The resolved path is required, unlike the other outputs. Ids are appended after those it
    // already holds, so its length must be 0 on entry for a path that starts at this class.
    if (resolved == nullptr || invalidMemberName(path)) return 0;
    Resolution out{kind, baseType, arraySize, resolved};
    std::string head, tail;
    bool more = false;
    split(path, head, tail, more);
    // Unknown and unresolvable paths both become 0 here; the difference only matters inside the
    // search.
    return findMemberInfo(classNumber, head, more, tail, out) == 1 ? 1 : 0;
}
