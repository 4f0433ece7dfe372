/*
 * fnm_auth: which peers a server takes at their word, and the challenge
 * that proves any other.
 *
 * A peer of this host is trusted: an address the setting
 * "LOCAL_ADDRESSES" lists, or, without that setting, a loopback address or
 * the connection's own address. Any other peer must prove that it holds
 * the shared key at its hello (a connect request, 0, at a data server; an
 * initconn, 67, at a lock server): the server answers the hello with a
 * challenge (69), fresh random bytes for this connection alone, in place
 * of the hello's reply; the client answers it (70) with the HMAC-SHA256 of
 * the challenge under the key of the file the setting "KEY_FILE" names
 * (libfvseccl makes and checks it); the server then sends the hello's
 * reply, a refusal when the answer is wrong, and serves the connection
 * only after a right one. An answer is worth one connection: a replayed
 * one answers another challenge. The key file must be its owner's alone
 * (libfvseccl refuses any other). The exchange authenticates; it does not
 * hide what travels afterwards.
 *
 * The servers' side (their state machines) is in the servers; what both
 * share is here: the rule for this host, the key file's setting, and the
 * challenge made and checked. The client's side is fnmHelloCall of the
 * transport, which answers a challenge through fnmAuthAnswer.
 *
 * Locking: none; the settings are read at each call.
 */
#ifndef FV_MESSAGING_FNM_AUTH_H
#define FV_MESSAGING_FNM_AUTH_H

#include <stdint.h>
#include <sys/socket.h>

#include "fv_error.h"
#include "fvfs_seccl.h"
#include "messaging/fnm_msg.h"

extern "C" {

extern const fvError fnmeAuthNoKey;   /* 11030, "%s" the server */
extern const fvError fnmeAuthKeyFile; /* 11031, "%s" the key file, "%s" why */
extern const fvError fnmeAuthRefused; /* 11032, "%s" the server */

/* Whether peer, seen from self (the two ends of one connection), is this
 * host: listed in "LOCAL_ADDRESSES" (IPv4 addresses separated by commas or
 * spaces) when that setting is present, else a loopback address (127/8,
 * ::1, 127/8 mapped into IPv6) or self's own address. */
int fnmAuthAddressIsThisHost(const struct sockaddr *peer, const struct sockaddr *self);
/* The same for a connected socket's two ends; 0 when they cannot be read. */
int fnmAuthPeerIsThisHost(int socket);
/* The key file "KEY_FILE" names, or null when it is unset or empty. */
const char *fnmAuthKeyFile(void);

}  // extern "C"

/* The challenge a server made for one connection. */
struct fnmAuthChallenge {
    uint32_t helloType;
    unsigned char bytes[fvsecChallengeSize];
};

/* Server: a fresh challenge for a hello of helloType, and the message that
 * carries it (pointing into made): 0, or -1 when no random bytes came. */
int fnmAuthMakeChallenge(uint32_t helloType, fnmAuthChallenge &made, fnmDizAuthChallenge &message);
/* Server: 1 when answer answers challenge under key. */
int fnmAuthCheck(const fvsecKey &key, const fnmAuthChallenge &challenge,
                 const fnmDizAuthAnswer &answer);

/* Client: the answer to challenge at a hello of helloType to server (its
 * name, for messages), made with the key of "KEY_FILE"; answer points into
 * bytes. 0; -1 after signalling 11030 (no key file set) or 11031 (the key
 * file refused), the session's last error EACCES; -1 with EPROTO and
 * nothing signalled for a challenge of another method or size. */
int fnmAuthAnswer(uint32_t helloType, const fnmDizAuthChallenge &challenge, const char *server,
                  fnmDizAuthAnswer &answer, unsigned char (&bytes)[fvsecAnswerSize]);

#endif
