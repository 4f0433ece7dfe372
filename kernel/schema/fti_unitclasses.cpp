// A kernel unit's classes entered into the stored schema (fti_unitclasses.h).
#include "schema/fti_unitclasses.h"

#include "api/c/fci_init.h"
#include "api/fpi_init.h"
#include "platform/fcm.h"
#include "schema/fti_class.h"
#include "schema/fti_member.h"
#include "schema/fti_schema.h"
#include "types/ftm.h"

namespace {

constexpr const char *kSystemSchema = "*";

int addMember(ftiClassRef &c, const fpiUnitMember &m) {
    switch (m.kind) {
    case fpiUnitMember::Base: {
        ftiEmbeddedDesc d(m.name, m.type, 1, 0, ftiVisPUBLIC, 0, 0);
        return c->addMemberAfter(d, 0u, 0);
    }
    case fpiUnitMember::Basic: {
        ftiBasicDesc d(m.name, ftiBaseType(m.type), 0, ftiVisPUBLIC, 0, 0);
        return c->addMemberAfter(d, 0u, 0);
    }
    case fpiUnitMember::VArrayBasic: {
        ftiVArrayBasicDesc d(m.name, ftiBaseType(m.type), 0, 0, 0, ftiVisPUBLIC, 0, 0);
        return c->addMemberAfter(d, 0u, 0);
    }
    case fpiUnitMember::VArrayRefs: {
        ftiVArrayOidDesc d(m.name, m.type, 0, 0, 0, 0, ftiVisPUBLIC, 0, 0);
        return c->addMemberAfter(d, 0u, 0);
    }
    }
    return 0;
}

// 1 when schema "*" has the class (its description found and let go), 0
// when not; the look-up's warning is not left pending.
int holds(ftiSchemaRef &system, unsigned typeN) {
    ftiClassRef c;
    const fpiQuietScope quiet;
    if (c.find(typeN, system, ftiAccessREAD) != 1) return 0;
    return c.save();
}

// An empty description of a built-in base class the schema lacks.
int describeBuiltInBase(ftiSchemaRef &system, unsigned typeN) {
    if (holds(system, typeN)) return 1;
    const ftmEntry *e = ftmFindEntry(typeN);
    if (e == nullptr || !(e->flags & ftmFlagHardwired) || e->id.name == nullptr) return 1;
    ftiClassRef c;
    if (c.create(e->id.name, system, typeN, 0) != 1) return 0;
    return c.save();
}

int enterClass(ftiSchemaRef &system, const fpiUnitClass &unit) {
    if (holds(system, unit.typeN)) return 1;
    for (unsigned i = 0; i < unit.count; ++i)
        if (unit.members[i].kind == fpiUnitMember::Base &&
            describeBuiltInBase(system, unit.members[i].type) != 1)
            return 0;
    ftiClassRef c;
    if (c.create(unit.name, system, unit.typeN, 0) != 1) return 0;
    for (unsigned i = 0; i < unit.count; ++i)
        if (addMember(c, unit.members[i]) != 1) return 0;
    return c.save();
}

int installEnter() {
    fpiSetSchemaEnter(ftiEnterUnitClasses);
    return 1;
}

// Constant after library load.
const int installed = installEnter();

}  // namespace

int ftiEnterUnitClasses(const fpiUnitClass *classes, unsigned count) {
    // Looked at for read first: a schema that holds them all is not opened
    // for update (other processes may be updating theirs).
    bool all = true;
    for (unsigned i = 0; i < count && all; ++i) all = ftiSystemSchemaHasClass(classes[i].typeN) == 1;
    if (all) return 1;
    ftiSchemaRef system;
    if (system.create(kSystemSchema) != 1) return 0;
    for (unsigned i = 0; i < count; ++i)
        if (enterClass(system, classes[i]) != 1) return 0;
    return 1;
}

int ftiEnterIndexClasses(void) {
    // The schema interface works through the C++ interface's session
    // blocks: a session of a process that has not started the interface
    // (one that runs the object manager alone) cannot make the
    // descriptions; its schema takes them as an older one does.
    fcmSession *session = fcmSessionCurrentGetFunction();
    if (session == nullptr || fpiSessionDataOf(session) == nullptr ||
        fcmComponentData(fcmComponentFci) == nullptr)
        return 1;
    // The storage is ready, but the C interface may not know it yet (a
    // federation being made): without it the objects the schema interface
    // makes would not count as persistent.
    const int smInitialised = fciGetIsSMInit();
    fciSetIsSMInit(1);
    const int entered = fpiIndexEnterSchema();
    fciSetIsSMInit(smInitialised);
    return entered;
}

int ftiIsIndexUnitClass(unsigned typeN) {
    unsigned count = 0;
    const fpiUnitClass *classes = fpiIndexUnitClasses(&count);
    for (unsigned i = 0; i < count; ++i)
        if (classes[i].typeN == typeN) return 1;
    return 0;
}

int ftiSystemSchemaHasClass(unsigned typeN) {
    ftiSchemaRef system;
    const fpiQuietScope quiet;
    if (system.find(kSystemSchema, fvcRead) != 1) return 0;
    return holds(system, typeN);
}
