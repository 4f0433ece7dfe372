// The ODMG-style database class: the session's ODMG federation and the
// names in its scope.
#include "api/fpi_odmg.h"

#include "api/fpi_err.h"
#include "api/fpi_fd.h"
#include "api/fpi_init.h"
#include "api/fpi_objops.h"

namespace {

/* The session's ODMG federation handle, or null without a session. */
fpiHandle<fvFDObj> *federation() {
    fpiSessionData *d = fpiSessionDataGetFunction();
    return d != nullptr ? &d->odmgFDHandle : nullptr;
}

}  // namespace

int d_Database::open(const char *bootFile, access_status status) {
    fpiHandle<fvFDObj> *fd = federation();
    return fd != nullptr ? fd->open(bootFile, fvMode(status), 0, nullptr) : 0;
}

int d_Database::close() {
    fpiHandle<fvFDObj> *fd = federation();
    return fd != nullptr ? fd->close() : 0;
}

namespace {

/* Whether the name is bound in the federation's scope; asked without any
 * message (a free name is no error). */
bool nameTaken(const fpiHandle<fvFDObj> &fd, const char *name) {
    fpiHandle<fvObj> bound;
    const fpiQuietScope quiet;
    return bound.lookupObj(fd, name, fvcRead) == 1;
}

}  // namespace

void d_Database::set_object_name(const d_Ref_Any &object, const char *name) {
    fpiHandle<fvFDObj> *fd = federation();
    if (fd == nullptr) return;
    if (nameTaken(*fd, name)) {
        fpiRefuse(fpieObjectAlreadyNamed, nullptr);
        return;
    }
    const fpiHandle<fvObj> target(object.id);
    target.nameObj(*fd, name);
}

const char *d_Database::get_object_name(const d_Ref_Any &object) const {
    fpiHandle<fvFDObj> *fd = federation();
    if (fd == nullptr) return nullptr;
    const fpiHandle<fvObj> target(object.id);
    return target.getObjName(*fd);
}

d_Ref_Any d_Database::lookup_object(const char *name) const {
    d_Ref_Any found{fvcNullId};
    fpiHandle<fvFDObj> *fd = federation();
    if (fd == nullptr) return found;
    fpiRef<fvObj> ref;
    ref.lookupObj(*fd, name, fvcRead);
    found.id = ref.id;
    return found;
}

void d_Database::rename_object(const char *oldName, const char *newName) {
    fpiHandle<fvFDObj> *fd = federation();
    if (fd == nullptr) return;
    const d_Ref_Any object = lookup_object(oldName);
    if (fpiSameId(object.id, fvcNullId)) return;
    /* An object has one name in a scope: the old name goes, and comes
     * back when the new one cannot be given. */
    if (nameTaken(*fd, newName)) {
        fpiRefuse(fpieObjectAlreadyNamed, nullptr);
        return;
    }
    const fpiHandle<fvObj> target(object.id);
    if (target.unnameObj(*fd, oldName) != 1) return;
    if (target.nameObj(*fd, newName) != 1) target.nameObj(*fd, oldName);
}
