/*
 * libfvseccl: the security contexts of data-server connections.
 *
 * A client makes one context per connection from the peer's address and
 * the credential the server sent in its connect reply, asks it for the
 * credential of each request (by operation code and path) and deletes it
 * with the connection. This build knows the credential kind "NONE" only:
 * every credential it hands out has that kind and no data.
 */
#ifndef FVFS_SECCL_H
#define FVFS_SECCL_H

#include <stdint.h>
#include <sys/socket.h>

#ifndef __cplusplus
#error "fvfs_seccl.h needs C++"
#endif

enum {
    fvfsSecurityKindSize = 4,
    fvfsSecurityDataSize = 4096
};

/* The credential record: kind (four characters, no terminator), length of
 * the data in bytes (at most fvfsSecurityDataSize) and the data. */
typedef struct fvfsSecurityStruct {
    char kind[fvfsSecurityKindSize];
    uint32_t length;
    char data[fvfsSecurityDataSize];
} fvfsSecurityStruct;

static_assert(sizeof(fvfsSecurityStruct) == 8 + fvfsSecurityDataSize,
              "credential record: kind, length, data");

/* The security context of one connection. */
class fvfsDIZClientSecurity {
public:
    virtual ~fvfsDIZClientSecurity();
    /* Fills credential (kind, length, data) for one request of the given
     * operation about path (null when none): 0, or -1 when it cannot. */
    virtual int getCredential(int operation, const char *path, fvfsSecurityStruct &credential);
};

extern "C" {
/* A new context for a connection to address (a 16-byte IPv4 record) whose
 * server sent credential; null when it cannot be made (the connection then
 * goes without credentials). */
fvfsDIZClientSecurity *fvfs_createSecurityContext(const struct sockaddr *address,
                                                  const fvfsSecurityStruct *credential);
/* Deletes a context (null accepted). */
void fvfs_deleteSecurityContext(fvfsDIZClientSecurity *context);
}

#endif
