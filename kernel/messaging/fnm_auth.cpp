// Which peers a server trusts, and the challenge of a hello (fnm_auth.h).
#include "messaging/fnm_auth.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>

#include <string>

#include "fileaccess/fnm_file.h"
#include "platform/feh.h"
#include "platform/fss.h"

extern "C" {

// Decides from the two addresses of a connection whether the peer counts as this host, and makes,
// checks and answers the challenge that other peers get. The server side keeps a fnmAuthChallenge
// from fnmAuthMakeChallenge until fnmAuthCheck compares the peer's answer against it. The client
// side, fnmAuthAnswer, checks the challenge, reads the key file, computes the answer and clears
// the key again. Settings and key are fetched anew at each call, so no state is kept here between
// calls.
const fvError fnmeAuthNoKey = {
    11030, "Network Manager: %s asks this process to authenticate, and no key file is set "
           "(setting KEY_FILE)."};
const fvError fnmeAuthKeyFile = {11031, "Network Manager: key file %s refused: %s."};
const fvError fnmeAuthRefused = {11032,
                                 "Network Manager: %s refused this process's authentication."};

}  // extern "C"

namespace {

// The IPv4 address a peer or an end of a connection has (mapped ones
// included); false for any other.
bool ipv4Of(const sockaddr *address, in_addr &out) {
    if (address->sa_family == AF_INET) {
        out = reinterpret_cast<const sockaddr_in *>(address)->sin_addr;
        return true;
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
        if (!IN6_IS_ADDR_V4MAPPED(&a)) return false;
        memcpy(&out, a.s6_addr + 12, 4);
        return true;
    }
    return false;
}

// Whether the setting's list names address.
bool listed(const char *list, const in_addr &address) {
    std::string text(list);
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find_first_of(", \t", at);
        const std::string item = text.substr(at, end == std::string::npos ? std::string::npos
                                                                            : end - at);
        in_addr a;
        // An item that inet_pton cannot parse, such as a host name, matches nothing and the scan
        // goes on. Both values are in network order, so they compare directly.
        if (!item.empty() && inet_pton(AF_INET, item.c_str(), &a) == 1 &&
            a.s_addr == address.s_addr)
            return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

}  // namespace

extern "C" {

int fnmAuthAddressIsThisHost(const sockaddr *peer, const sockaddr *self) {
    if (peer == nullptr || self == nullptr) return 0;
    const char *list = fssGetEnv("LOCAL_ADDRESSES");
    if (list != nullptr && list[0] != '\0') {
        in_addr a;
        return ipv4Of(peer, a) && listed(list, a) ? 1 : 0;
    }
    in_addr p, s;
    if (ipv4Of(peer, p)) {
        if ((ntohl(p.s_addr) >> 24) == 127) return 1;
        return ipv4Of(self, s) && s.s_addr == p.s_addr ? 1 : 0;
    }
    if (peer->sa_family == AF_INET6) {
        const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(peer)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a)) return 1;
        return self->sa_family == AF_INET6 &&
               memcmp(&reinterpret_cast<const sockaddr_in6 *>(self)->sin6_addr, &a, sizeof a) == 0;
    }
    return 0;
}

int fnmAuthPeerIsThisHost(int socket) {
    sockaddr_storage peer, self;
    socklen_t peerLength = sizeof peer, selfLength = sizeof self;
    if (getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0 ||
        getsockname(socket, reinterpret_cast<sockaddr *>(&self), &selfLength) != 0)
        return 0;
    return fnmAuthAddressIsThisHost(reinterpret_cast<sockaddr *>(&peer),
                                    reinterpret_cast<sockaddr *>(&self));
}

const char *fnmAuthKeyFile(void) {
    const char *path = fssGetEnv("KEY_FILE");
    return path != nullptr && path[0] != '\0' ? path : nullptr;
}

}  // extern "C"

int fnmAuthMakeChallenge(uint32_t helloType, fnmAuthChallenge &made,
                         fnmDizAuthChallenge &message) {
    // Kept with the bytes because the check passes both on; an answer has to be made for the same
    // hello type.
    made.helloType = helloType;
    if (fvsec_newChallenge(made.bytes, sizeof made.bytes) != 0) return -1;
    message.method = fnmAuthMethodHmacSha256;
    message.challenge.length = sizeof made.bytes;
    // The message borrows the bytes, so made must outlive its sending.
    message.challenge.data = reinterpret_cast<char *>(made.bytes);
    return 0;
}

int fnmAuthCheck(const fvsecKey &key, const fnmAuthChallenge &challenge,
                 const fnmDizAuthAnswer &answer) {
    if (answer.method != fnmAuthMethodHmacSha256 || answer.answer.data == nullptr) return 0;
    return fvsec_checkAnswer(&key, challenge.helloType, challenge.bytes, sizeof challenge.bytes,
                             reinterpret_cast<const unsigned char *>(answer.answer.data),
                             answer.answer.length);
}

int fnmAuthAnswer(uint32_t helloType, const fnmDizAuthChallenge &challenge, const char *server,
                  fnmDizAuthAnswer &answer, unsigned char (&bytes)[fvsecAnswerSize]) {
    if (server == nullptr) server = "";
    // Checked before the key file is touched, so a malformed challenge never causes the key to be
    // read.
    if (challenge.method != fnmAuthMethodHmacSha256 || challenge.challenge.data == nullptr ||
        challenge.challenge.length == 0 || challenge.challenge.length > fnmAuthBufferMax) {
        fnmSetLastErrorErrno(EPROTO);
        return -1;
    }
    const char *path = fnmAuthKeyFile();
    if (path == nullptr) {
        fciSignal(fvErrorLevelSystemError, &fnmeAuthNoKey, nullptr, server);
        fnmSetLastErrorErrno(EACCES);
        return -1;
    }
    fvsecKey key;
    char why[256] = "";
    if (fvsec_readKey(path, &key, why, sizeof why) != 0) {
        fciSignal(fvErrorLevelSystemError, &fnmeAuthKeyFile, nullptr, path, why);
        fnmSetLastErrorErrno(EACCES);
        return -1;
    }
    const int made =
        fvsec_answer(&key, helloType,
                     reinterpret_cast<const unsigned char *>(challenge.challenge.data),
                     challenge.challenge.length, bytes);
    // Cleared before the result is looked at, so the key is wiped on failure as well as on
    // success.
    fvsec_clearKey(&key);
    if (made != 0) {
        fnmSetLastErrorErrno(EPROTO);
        return -1;
    }
    answer.method = fnmAuthMethodHmacSha256;
    answer.answer.length = fvsecAnswerSize;
    answer.answer.data = reinterpret_cast<char *>(bytes);
    return 0;
}
