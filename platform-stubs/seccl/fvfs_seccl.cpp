// libfvseccl as this machine has it: contexts that hand out credentials of
// kind "NONE" with no data.
#include "fvfs_seccl.h"

#include <string.h>

#include <new>

fvfsDIZClientSecurity::~fvfsDIZClientSecurity() {}

int fvfsDIZClientSecurity::getCredential(int, const char *, fvfsSecurityStruct &credential) {
    memcpy(credential.kind, "NONE", fvfsSecurityKindSize);
    credential.length = 0;
    credential.data[0] = '\0';
    return 0;
}

extern "C" {

fvfsDIZClientSecurity *fvfs_createSecurityContext(const struct sockaddr *,
                                                  const fvfsSecurityStruct *) {
    return new (std::nothrow) fvfsDIZClientSecurity();
}

void fvfs_deleteSecurityContext(fvfsDIZClientSecurity *context) { delete context; }

}  // extern "C"
