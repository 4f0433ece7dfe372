/*
 * libfvseccl: the security contexts of data-server connections, and the
 * shared key that proves a client of another host to a server.
 *
 * A client makes one context per connection from the peer's address and
 * the credential the server sent in its connect reply, asks it for the
 * credential of each request (by operation code and path) and deletes it
 * with the connection. This build knows the credential kind "NONE" only:
 * every credential it hands out has that kind and no data.
 *
 * A server asks a client of another host to answer a challenge at its
 * hello: fresh random bytes for each connection. The answer is
 * HMAC-SHA256 under a key both sides read from a key file: "fv-hello",
 * the hello's message type (four bytes, most significant first) and the
 * challenge. The client makes it; the server compares it in constant
 * time. A key file must be a regular file of the caller's own that no one
 * else may read or write (as ssh refuses a private key others can read);
 * its key is its bytes less trailing line ends, 16 to 4096 of them.
 */
#ifndef FVFS_SECCL_H
#define FVFS_SECCL_H

#include <stddef.h>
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

enum {
    fvsecChallengeSize = 32, /* bytes of a challenge */
    fvsecAnswerSize = 32,    /* bytes of an answer (SHA-256) */
    fvsecKeyMin = 16,        /* bytes of the shortest key */
    fvsecKeyMax = 4096       /* and of the longest */
};

/* A shared key as read from its file. */
typedef struct fvsecKey {
    uint32_t length; /* 0: no key */
    unsigned char bytes[fvsecKeyMax];
} fvsecKey;

extern "C" {
/* Reads the key of path: 0; -1 with the reason in why (whySize bytes)
 * when the file cannot be read, is no regular file, is not the caller's,
 * may be read or written by others, or holds too short or too long a
 * key. */
int fvsec_readKey(const char *path, fvsecKey *key, char *why, size_t whySize);
/* Overwrites the key's bytes and empties it. */
void fvsec_clearKey(fvsecKey *key);
/* Fresh random bytes for a challenge: 0, or -1. */
int fvsec_newChallenge(unsigned char *challenge, size_t size);
/* The answer to challenge at a hello of type context: 0, or -1. */
int fvsec_answer(const fvsecKey *key, uint32_t context, const unsigned char *challenge,
                 size_t size, unsigned char answer[fvsecAnswerSize]);
/* 1 when answer (length bytes) is the answer to challenge, compared in
 * constant time; 0 otherwise (also for an empty key). */
int fvsec_checkAnswer(const fvsecKey *key, uint32_t context, const unsigned char *challenge,
                      size_t size, const unsigned char *answer, size_t length);

/* A new context for a connection to address (a 16-byte IPv4 record) whose
 * server sent credential; null when it cannot be made (the connection then
 * goes without credentials). */
fvfsDIZClientSecurity *fvfs_createSecurityContext(const struct sockaddr *address,
                                                  const fvfsSecurityStruct *credential);
/* Deletes a context (null accepted). */
void fvfs_deleteSecurityContext(fvfsDIZClientSecurity *context);
}

#endif
