// The run-time schema update (class versions into and out of the type
// tables while the process runs) and the schema purge (old versions of
// evolved classes out of the stored schema).
#include "schema/fti_ext.h"

#include <string.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/fpi_err.h"
#include "api/fpi_hlist.h"
#include "api/fpi_itr.h"
#include "objects/fom_db.h"
#include "objects/fom_iter.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "objects/fom_prop.h"
#include "objects/fom_session.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "schema/fti_internal.h"
#include "schema/fti_number.h"
#include "schema/ftm_load.h"
#include "types/ftm_err.h"

namespace {

// Classes of schema "*" numbered up to this are the system's: a purge
// leaves them out unless asked to include them.
constexpr unsigned kLastSystemClass = 999999;

using fti::isNull;
using fti::signal;

// Holds the type manager's critical section for a scope.
struct Section {
    Section() { ftmCritSectionRecursiveBegin(); }
    ~Section() { ftmCritSectionRecursiveEnd(); }
    Section(const Section &) = delete;
    Section &operator=(const Section &) = delete;
};

// Points a class handle at the description the identifier names, as a
// user in mode.
int denote(ftiClassRef &ref, const fvId &id, ftiClassOpenMode mode) {
    ref.handle() = fpiHandle<ftiClass>(id);
    return ref.access(mode);
}

// The identifiers of the schema's class descriptions, collected before any
// is worked on: working on one may change the association walked.
bool schemaClasses(ftiSchemaRef &schema, std::vector<fvId> &out) {
    out.clear();
    if (isNull(schema.schema())) return false;
    fpiItr<ftiClass> it;
    if (schema->toClasses(it, fvcRead) != 1) return false;
    while (it.next()) out.push_back(static_cast<fpiHandle<ftiClass> &>(it).id());
    return true;
}

// The description's newer version: its next-state record's new
// description. A class-change record alone (a class that embeds a changed
// one gets one before its own new shape) is no newer version.
bool hasNextVersion(ftiClass *c) {
    if (c == nullptr || !c->exist_toNextState()) return false;
    fpiHandle<ftiClassChangeInfo> info;
    c->toNextState(info, fvcRead);
    return !isNull(info) && info->exist_toNewDescription();
}

// The member objects of a description, collected before any is changed.
bool storedMembers(ftiClass *c, fvMode mode, std::vector<fpiHandle<ftiMemberPersist>> &out) {
    out.clear();
    if (!c->exist_toMembers()) return true;
    fpiItr<ftiMemberPersist> it;
    if (c->toMembers(it, mode) != 1) return false;
    while (it.next()) out.push_back(it);
    return true;
}

bool isAssocMember(unsigned type) {
    return type == ftiTypeUniAssocPersist || type == ftiTypeBiAssocPersist;
}

// The association word of an association member object.
unsigned assocWordOf(fpiHandle<ftiMemberPersist> &h) {
    if (h.typeN() == ftiTypeUniAssocPersist)
        return static_cast<ftiUniAssocPersist *>(*h)->description().encodedAssocNum();
    return static_cast<ftiBiAssocPersist *>(*h)->description().encodedAssocNum();
}

/* ---- The purge's process-wide lists ----------------------------------------------------------
 *
 * One purge run at a time (purgeRun). The class-shape map and the intermediate list are filled
 * for every schema before the first is purged and emptied when the run ends; the deletion list
 * is filled and emptied within the purge of one schema. */

std::mutex purgeRun;
// {class number, or the shape of a first version without one; the latest version's shape},
// newest first.
std::vector<std::pair<unsigned, unsigned>> classShapeMap;
// Shapes of versions that are neither the first nor the latest of their class.
std::vector<unsigned> intermediateShapes;
// The versions to delete, in the order found, each with its latest version found before any
// change record was deleted.
struct Doomed {
    fvId version;
    fvId latest;
};
std::vector<Doomed> deletionList;

unsigned mapped(unsigned number) {
    for (const auto &entry : classShapeMap)
        if (entry.first == number) return entry.second;
    return number;
}

bool isIntermediate(unsigned shape) {
    for (unsigned s : intermediateShapes)
        if (s == shape) return true;
    return false;
}

bool skipped(const ftiSchemaRef &schema, ftiClass *c, unsigned char includeSystem) {
    const ftiSchema *s = *const_cast<ftiSchemaRef &>(schema).schema();
    return !includeSystem && s != nullptr && s->schemaNumber() == 0 &&
           c->shapeNumber() <= kLastSystemClass;
}

// The class number a version is known by, or its own shape number when it
// has none (an old version is named in no scope).
unsigned numberOf(ftiClass *c) {
    const unsigned k = c->classNumber();
    return k != 0 ? k : c->shapeNumber();
}

// Points one class number of a member object at the latest version of its
// class when it names an older one; the stored member is written only then.
template <class Persist, class Desc>
void remap(ftiMemberPersist *m, unsigned (Desc::*number)() const, int (Persist::*store)(unsigned)) {
    auto *p = static_cast<Persist *>(m);
    const unsigned from = (p->description().*number)();
    if (mapped(from) != from) (p->*store)(mapped(from));
}

// Points the references of a member object that stays at the latest
// versions of evolved classes.
bool redirect(fpiHandle<ftiMemberPersist> &h) {
    ftiMemberPersist *m = *h;
    if (m == nullptr) return false;
    switch (h.typeN()) {
    case ftiTypeVArrayStructPersist:
        remap(m, &ftiVArrayStructDesc::elementShape, &ftiVArrayStructPersist::set_elementClass);
        break;
    case ftiTypeVArrayOidPersist:
        remap(m, &ftiVArrayOidDesc::referencedClass, &ftiVArrayOidPersist::set_referencedClass);
        break;
    case ftiTypeUniAssocPersist:
        remap(m, &ftiUniAssocDesc::otherClass, &ftiUniAssocPersist::set_otherClass);
        break;
    case ftiTypeBiAssocPersist:
        remap(m, &ftiBiAssocDesc::otherClass, &ftiBiAssocPersist::set_otherClass);
        break;
    case ftiTypeOidPersist:
        remap(m, &ftiOidDesc::referencedClass, &ftiOidPersist::set_referencedClass);
        break;
    default: break;
    }
    return true;
}

}  // namespace

/* ---- Bringing classes into the tables --------------------------------------------------------- */

int ftiExt::activateEvolvedClass(ftiClassRef &cls, ftiSchemaRef &) {
    ftiClass *c = cls.description();
    if (c == nullptr) return 0;
    const unsigned shape = c->shapeNumber();
    {
        // The switch is read by the load it brackets: both inside the section.
        Section section;
        ftmRuntimeModification = 1;
        if (ftmLoadClass(cls, ftiClassNumberToSchemaNumber(shape)) != ftmOK) {
            ftmRuntimeModification = 0;
            signal(fvErrorLevelSystemError, ftieLOAD_CLASS_FAILED);
            return 0;
        }
        ftmEntry *e = ftmFindEntry(shape);
        const int laidOut = e != nullptr ? ftmProcessEntry(e) : 0;
        ftmRuntimeModification = 0;
        if (laidOut != ftmOK) return 0;
    }
    if (!c->exist_toSuperClasses()) return 1;
    std::vector<unsigned> bases;
    {
        fpiItr<ftiClass> it;
        if (c->toSuperClasses(it, fvcRead) != 1) return 0;
        while (it.next()) {
            const ftiClass *base = *static_cast<fpiHandle<ftiClass> &>(it);
            if (base != nullptr) bases.push_back(base->shapeNumber());
        }
    }
    for (unsigned base : bases)
        if (!addToDerivedList(ftmFindEntry(base), shape)) return 0;
    return 1;
}

int ftiExt::updateRuntimeSchema(ftiClassRef &cls) {
    ftiClass *c = cls.description();
    if (c == nullptr) return 0;
    const ftmEntry *e = ftmFindEntry(c->shapeNumber());
    if (e != nullptr && (e->flags & ftmFlagInitialized)) return 1;
    ftiSchemaRef schema;
    if (!schema.find(c->shapeNumber(), fvcRead)) return 0;
    return activateEvolvedClass(cls, schema);
}

int ftiExt::updateRuntimeSchema(unsigned classNumber) {
    ftiClassRef cls;
    if (!cls.find(classNumber)) return 0;
    return updateRuntimeSchema(cls);
}

int ftiExt::updateRuntimeSchema(ftiClassRef &cls, UpdateList &list) {
    if (!updateRuntimeSchema(cls)) return 0;
    return addToUpdateList(list, cls->shapeNumber());
}

int ftiExt::updateRuntimeSchema(unsigned classNumber, UpdateList &list) {
    ftiClassRef cls;
    if (!cls.find(classNumber)) return 0;
    return updateRuntimeSchema(cls, list);
}

namespace {

int activateEvery(ftiClassRef &cls, UpdateList *list) {
    ftiClass *c = cls.description();
    if (c == nullptr) return 0;
    // An old version is named in no scope: it stands for its class by its
    // own shape number.
    const unsigned classNumber = numberOf(c);
    ftiSchemaRef schema;
    if (!schema.find(classNumber, fvcRead)) return 0;
    // The host process is never ended here: a walk that cannot start is
    // reported and the activation fails.
    std::vector<fvId> classes;
    if (!schemaClasses(schema, classes)) {
        signal(fvErrorLevelSystemError, ftmeSchemaIter);
        return 0;
    }
    set_multiple_shapes();
    ftiClassRef version;
    bool found = false;
    for (const fvId &id : classes) {
        fpiHandle<ftiClass> h(id);
        if (h.open(fvcRead) != 1) continue;
        if (h->shapeNumber() == classNumber) {
            if (!denote(version, id, ftiAccessREAD)) return 0;
            found = true;
            break;
        }
    }
    if (!found) return 1;
    do {
        if (!ftiExt::updateEvolvedInCache(version, schema)) return 0;
        if (list != nullptr && !ftiExt::addToUpdateList(*list, version->shapeNumber())) return 0;
    } while (version.nextShape(schema));
    return 1;
}

}  // namespace

int ftiExt::activateEvolvedSchema(ftiClassRef &cls) { return activateEvery(cls, nullptr); }

int ftiExt::activateEvolvedSchema(unsigned classNumber) {
    ftiClassRef cls;
    if (!cls.find(classNumber)) return 0;
    return activateEvery(cls, nullptr);
}

int ftiExt::activateEvolvedSchema(ftiClassRef &cls, UpdateList &list) {
    return activateEvery(cls, &list);
}

int ftiExt::activateEvolvedSchema(unsigned classNumber, UpdateList &list) {
    ftiClassRef cls;
    if (!cls.find(classNumber)) return 0;
    return activateEvery(cls, &list);
}

int ftiExt::updateEvolvedInCache(ftiClassRef &cls, ftiSchemaRef &schema) {
    ftiClass *c = cls.description();
    if (c == nullptr) return 0;
    ftmEntry *e = ftmFindEntry(c->shapeNumber());
    if (e != nullptr && (e->flags & ftmFlagProcessed)) {
        if (hasNextVersion(c) && e->latest) {
            Section section;
            e->latest = 0;
        }
        return 1;
    }
    // Loading registers the version's association entries afresh.
    std::vector<fpiHandle<ftiMemberPersist>> members;
    if (!storedMembers(c, fvcRead, members)) return 0;
    for (auto &m : members)
        if (isAssocMember(m.typeN())) ftmDeleteAssocEntry(assocWordOf(m) & ftmAssocKeyMask);
    return activateEvolvedClass(cls, schema);
}

/* ---- Lists ------------------------------------------------------------------------------------ */

int ftiExt::addToUpdateList(UpdateList &list, unsigned shape) {
    if (shape == 0) return 0;
    const unsigned before = list.count;
    for (unsigned i = 0; i < before; ++i)
        if (list.shapes[i] == shape) return 1;
    ftiAddToClassNumList(list.shapes, list.count, shape);
    return list.count == before + 1 ? 1 : 0;
}

int ftiExt::addToDerivedList(ftmEntry *base, unsigned shape) {
    if (base == nullptr || shape == 0) return 0;
    Section section;
    for (uint32_t i = 0; i < base->nSubClasses; ++i)
        if (base->subClasses[i] != nullptr && base->subClasses[i]->typeN == shape) return 1;
    ftmEntry *sub = ftmFindEntry(shape);
    if (sub == nullptr) return 0;
    auto *list = static_cast<ftmEntry **>(fosCalloc(base->nSubClasses + 1, sizeof(ftmEntry *)));
    if (list == nullptr) {
        signal(fvErrorLevelFatal, ftmeOutOfMemory);
        return 0;
    }
    list[0] = sub;
    for (uint32_t i = 0; i < base->nSubClasses; ++i) list[i + 1] = base->subClasses[i];
    ftmEntry **old = base->subClasses;
    base->subClasses = list;
    base->nSubClasses++;
    fosFree(old);
    return 1;
}

int ftiExt::removeFromDerivedList(ftmEntry *base, unsigned shape) {
    if (base == nullptr) return 0;
    Section section;
    for (uint32_t i = 0; i < base->nSubClasses; ++i) {
        if (base->subClasses[i] == nullptr || base->subClasses[i]->typeN != shape) continue;
        for (uint32_t j = i + 1; j < base->nSubClasses; ++j)
            base->subClasses[j - 1] = base->subClasses[j];
        base->nSubClasses--;
        return 1;
    }
    return 0;
}

/* ---- Taking classes out ----------------------------------------------------------------------- */

int ftiExt::removeFromRuntimeSchema(ftiClassRef &cls) {
    ftiClass *c = cls.description();
    if (c == nullptr) return 0;
    const unsigned shape = c->shapeNumber();
    if (c->exist_toSuperClasses()) {
        std::vector<unsigned> bases;
        fpiItr<ftiClass> it;
        if (c->toSuperClasses(it, fvcRead) != 1) return 0;
        while (it.next()) {
            const ftiClass *base = *static_cast<fpiHandle<ftiClass> &>(it);
            if (base != nullptr) bases.push_back(base->shapeNumber());
        }
        for (unsigned base : bases) {
            ftmEntry *e = ftmFindEntry(base);
            if (e != nullptr && !removeFromDerivedList(e, shape)) return 0;
        }
    }
    return removeFromRuntime(cls);
}

int ftiExt::removeFromRuntimeSchema(UpdateList &list) {
    for (unsigned i = 0; i < list.count; ++i) {
        ftiClassRef cls;
        if (!cls.findShape(list.shapes[i]) || !removeFromRuntimeSchema(cls)) return 0;
    }
    return 1;
}

int ftiExt::removeFromRuntime(ftiClassRef &cls) {
    ftiClass *c = cls.description();
    if (c == nullptr) return 0;
    return ftmRemoveEntry(c->shapeNumber()) == ftmOK ? 1 : 0;
}

int ftiExt::removeObjects(unsigned classNumber, fpiHandle<fvFDObj> &) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return 0;
    // The databases: the global system database and every database of the
    // federated database.
    std::vector<uint16_t> databases{fomGlobalDB};
    {
        fomItHandle it{};
        fomHandle item{};
        fomResult r = fomIterDB(ws->fdNumber, 0, 0, &it, &item);
        while (r == fomSuccess) {
            if (item.oid.db != fomGlobalDB) databases.push_back(item.oid.db);
            r = fomNextDB(&it, &item);
        }
        if (r != fomEnd) return 0;
    }
    // The objects, found closed and collected before the first deletion
    // changes the pages walked.
    std::vector<fsmOID> found;
    for (uint16_t db : databases) {
        fomItHandle it{};
        fomHandle item{};
        fomHandle start{};
        start.kind = fomHandleClosed;
        start.oid = fsmOID{db, 0, 0, 0};
        fomResult r = fomIterD(&start, 0, 0, &it, &item, nullptr, classNumber);
        while (r == fomSuccess) {
            if (item.kind == fomHandleClosed) found.push_back(item.oid);
            r = fomNextD(&it, &item);
        }
        fomCloseIterator(&it);
        if (r != fomEnd) return 0;
    }
    for (const fsmOID &oid : found) {
        fomHandle h{};
        h.kind = fomHandleClosed;
        h.oid = oid;
        if (fomOpenObj2(&h, fomOpenUpdate, ws) != fomSuccess) {
            signal(fvErrorLevelSystemError, ftieCOULDNT_OPEN_FOR_DEL);
            return 0;
        }
        // The scan delivers derived classes too: only the class's own
        // objects go.
        const ftmEntry *shape = fomOCBShape(h.ocb);
        if (shape == nullptr || shape->typeN != classNumber) {
            fomCloseObj(&h, 0, ws);
            continue;
        }
        if (fomPDelObj(&h, fpiClearHandle, nullptr, ws) != fomSuccess) return 0;
    }
    return 1;
}

int ftiExt::removeFromTMI(ftiClassRef &cls) {
    ftiClass *c = cls.description();
    if (c == nullptr) return 0;
    std::vector<fpiHandle<ftiMemberPersist>> members;
    if (!storedMembers(c, fvcRead, members)) return 0;
    for (auto &m : members) {
        if (isAssocMember(m.typeN())) {
            signal(fvErrorLevelError, ftieHAS_ASSOCS_NO_DEL);
            return 0;
        }
    }
    ftiSchemaRef schema;
    if (!schema.find(c->shapeNumber(), fvcUpdate)) return 0;
    fpiHandle<ftiClass> &self = cls.handle();
    const fpiHandle<fvObj> *scopes[] = {&schema.nameScope(), &schema.numberScope()};
    for (const fpiHandle<fvObj> *scope : scopes) {
        if (isNull(*scope)) continue;
        const char *held = self.getObjName(*scope);
        if (held == nullptr) continue;
        const std::string name = held;
        if (self.unnameObj(*scope, name.c_str()) != 1) return 0;
    }
    return removeShape(cls);
}

int ftiExt::removePersType(ftiClassRef &cls, fpiHandle<fvFDObj> &fd) {
    ftiClass *c = cls.description();
    if (c == nullptr) return 0;
    if (!removeObjects(numberOf(c), fd)) return 0;
    if (c->exist_toEmbeddingClasses()) {
        std::vector<fvId> embedding;
        {
            fpiItr<ftiClass> it;
            if (c->toEmbeddingClasses(it, fvcRead) != 1) return 0;
            while (it.next()) embedding.push_back(static_cast<fpiHandle<ftiClass> &>(it).id());
        }
        for (const fvId &id : embedding) {
            ftiClassRef other;
            if (!denote(other, id, ftiAccessUPDATE) || !removeFromRuntime(other) ||
                !removeFromTMI(other))
                return 0;
        }
    }
    return removeFromRuntime(cls) && removeFromTMI(cls) ? 1 : 0;
}

/* ---- The purge -------------------------------------------------------------------------------- */

int ftiExt::zeroMembersTVArray(ftiClassRef &cls) {
    if (ftiClass *c = cls.description()) c->dropMemberList();
    return 1;
}

int ftiExt::removeShape(ftiClassRef &cls) {
    ftiClass *c = cls.description();
    if (c == nullptr) return 0;
    if (cls.handle().open(fvcUpdate) != 1) return 0;
    std::vector<fpiHandle<ftiMemberPersist>> members;
    if (!storedMembers(c, fvcUpdate, members)) return 0;
    for (auto &m : members)
        if (ftiMemberPersist *object = *m) delete object;
    // The description goes with no user left: nothing is written back.
    c->dropMemberList();
    c->setOpenCount(0);
    c->setAccessMode(ftiAccessNONE);
    fpiHandle<ftiClass> description = cls.handle();
    cls.handle().nullify();
    delete static_cast<ftiClass *>(*description);
    return 1;
}

int ftiExt::purgeChangeInfo(fpiHandle<ftiClassChangeInfo> &change) {
    if (isNull(change)) return 0;
    std::vector<fpiHandle<ftiChangeDetail>> details;
    if (change->exist_toChanges()) {
        fpiItr<ftiChangeDetail> it;
        if (change->toChanges(it, fvcUpdate) != 1) return 0;
        while (it.next()) details.push_back(it);
    }
    for (auto &d : details)
        if (ftiChangeDetail *object = *d) delete object;
    if (change.open(fvcUpdate) != 1) return 0;
    delete static_cast<ftiClassChangeInfo *>(*change);
    change.nullify();
    return 1;
}

int ftiExt::collectSchemaPurgeData(ftiSchemaRef &schema, unsigned char includeSystem) {
    std::vector<fvId> classes;
    if (!schemaClasses(schema, classes)) return 0;
    for (const fvId &id : classes) {
        ftiClassRef d;
        if (!denote(d, id, ftiAccessREAD)) continue;
        if (skipped(schema, d.description(), includeSystem) || !hasNextVersion(d.description()))
            continue;
        const unsigned k = numberOf(d.description());
        ftiClassRef walk;
        if (!denote(walk, id, ftiAccessREAD)) continue;
        unsigned steps = 0;
        std::vector<unsigned> passed;
        while (hasNextVersion(walk.description()) && walk.nextShape(schema)) {
            ++steps;
            passed.push_back(walk->shapeNumber());
        }
        // The last shape passed is the latest; those before it are
        // intermediate.
        if (!passed.empty()) passed.pop_back();
        for (unsigned s : passed)
            if (!isIntermediate(s)) intermediateShapes.push_back(s);
        const unsigned latest = walk->shapeNumber();
        if (steps >= 1 && k < latest) classShapeMap.insert(classShapeMap.begin(), {k, latest});
    }
    return 1;
}

int ftiExt::purgeSchemaByRef(ftiSchemaRef &schema, unsigned char purgeDeleted,
                             unsigned char includeSystem) {
    deletionList.clear();
    std::vector<fvId> classes;
    if (!schemaClasses(schema, classes)) return 0;
    for (const fvId &id : classes) {
        ftiClassRef d;
        if (!denote(d, id, ftiAccessUPDATE)) return 0;
        ftiClass *c = d.description();
        if (skipped(schema, c, includeSystem)) continue;
        const bool older = hasNextVersion(c);
        if (older || (purgeDeleted && c->is_deleted())) {
            // The latest version is found now, before any change record of
            // the class is deleted: the versions are deleted in the order
            // found, and a later one's records cut an earlier one's way.
            ftiClassRef latest;
            if (!denote(latest, id, ftiAccessREAD)) return 0;
            while (hasNextVersion(latest.description()) && latest.nextShape(schema)) {
            }
            deletionList.push_back({id, latest.handle().id()});
            continue;
        }
        std::vector<fpiHandle<ftiMemberPersist>> members;
        if (!storedMembers(c, fvcUpdate, members)) return 0;
        for (auto &m : members)
            if (!redirect(m)) return 0;
        zeroMembersTVArray(d);
        if (d.save() != 1) return 0;
    }
    for (const Doomed &doomed : deletionList) {
        ftiClassRef v;
        if (!denote(v, doomed.version, ftiAccessUPDATE)) return 0;
        ftiClass *c = v.description();
        const unsigned k = numberOf(c);
        const unsigned shape = c->shapeNumber();
        fpiHandle<ftiClassChangeInfo> next, previous;
        if (c->exist_toNextState()) c->toNextState(next, fvcUpdate);
        if (c->exist_toPreviousState()) c->toPreviousState(previous, fvcUpdate);
        if (!isNull(next) && !purgeChangeInfo(next)) return 0;
        if (!isNull(previous) && !purgeChangeInfo(previous)) return 0;
        if (!isIntermediate(shape)) {
            // The latest version, now the only one, is found under its own
            // number.
            fpiHandle<ftiClass> latest(doomed.latest);
            if (latest.open(fvcUpdate) != 1) return 0;
            const std::string oldName = ftiNumberName(int(ftiClassNumberInSchema(k)));
            const std::string newName = ftiNumberName(
                int(ftiClassNumberInSchema(latest->shapeNumber())));
            const char *held = latest.getObjName(schema.numberScope());
            if (held != nullptr && oldName == held &&
                latest.unnameObj(schema.numberScope(), oldName.c_str()) != 1)
                return 0;
            held = latest.getObjName(schema.numberScope());
            if ((held == nullptr || newName != held) &&
                latest.nameObj(schema.numberScope(), newName.c_str()) != 1)
                return 0;
        }
        if (!removeShape(v)) return 0;
    }
    deletionList.clear();
    return 1;
}

int ftiExt::purgeSchema(unsigned char purgeDeleted, unsigned char includeSystem) {
    std::lock_guard<std::mutex> run(purgeRun);
    classShapeMap.clear();
    intermediateShapes.clear();
    {
        ftiSchemaRef star;
        if (!star.find("*", fvcUpdate)) return 0;
        fpiHandle<ftmSchema> master;
        star->toSystemSchema(master, fvcUpdate);
        if (isNull(master) || master.open(fvcUpdate) != 1) return 0;
        if (master->exist_toChangeSummary()) {
            fpiHandle<ftmSchemaChange> summary;
            master->toChangeSummary(summary, fvcUpdate);
            if (!isNull(summary)) delete static_cast<ftmSchemaChange *>(*summary);
        }
    }
    std::vector<unsigned> numbers;
    bool walked = false;
    {
        fpiItr<ftiSchema> it;
        if (ftiSchemaItrInit(it)) {
            walked = true;
            while (it.next()) {
                const ftiSchema *s = *static_cast<fpiHandle<ftiSchema> &>(it);
                if (s != nullptr) numbers.push_back(s->schemaNumber());
            }
        }
    }
    int result = walked ? 1 : 0;
    for (unsigned n : numbers) {
        ftiSchemaRef schema;
        if (!schema.find(ftiBuildClassNumber(n, 0), fvcUpdate) ||
            !collectSchemaPurgeData(schema, includeSystem))
            result = 0;
    }
    for (unsigned n : numbers) {
        ftiSchemaRef schema;
        if (!schema.find(ftiBuildClassNumber(n, 0), fvcUpdate) ||
            !purgeSchemaByRef(schema, purgeDeleted, includeSystem))
            result = 0;
    }
    set_ftm_schema_was_purged(1);
    classShapeMap.clear();
    intermediateShapes.clear();
    return result;
}

int ftiPurgeSchema() { return ftiExt::purgeSchema(0, 0); }
