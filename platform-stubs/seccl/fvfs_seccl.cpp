// libfvseccl as this machine has it: contexts that hand out credentials of
// kind "NONE" with no data, and the shared key's challenge and answer.
#include "fvfs_seccl.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <new>

// Does two separate jobs: it gives C callers credential objects through plain create and delete
// functions, and it proves possession of a shared key by challenge and answer. For the proof, a
// key file is loaded into a caller-owned fvsecKey, a random challenge is drawn, and one routine
// computes the answer. The checking side recomputes the answer with that same routine, so both
// ends share one message layout. A key length of 0 means "no key" throughout: loading sets it
// first, clearing restores it and answering refuses it.
fvfsDIZClientSecurity::~fvfsDIZClientSecurity() {}

int fvfsDIZClientSecurity::getCredential(int, const char *, fvfsSecurityStruct &credential) {
    // Copies exactly the four letters; the literal's terminator is left out because kind has no
    // room for one.
    memcpy(credential.kind, "NONE", fvfsSecurityKindSize);
    credential.length = 0;
    credential.data[0] = '\0';
    return 0;
}

extern "C" {

fvfsDIZClientSecurity *fvfs_createSecurityContext(const struct sockaddr *,
                                                  const fvfsSecurityStruct *) {
    // The nothrow form turns a failed allocation into null instead of an exception crossing the C
    // interface. Neither argument affects the result.
    return new (std::nothrow) fvfsDIZClientSecurity();
}

void fvfs_deleteSecurityContext(fvfsDIZClientSecurity *context) { delete context; }

}  // extern "C"

// ---- The shared key -------------------------------------------------------------------

namespace {

const char kLabel[] = "fv-hello";

void because(char *why, size_t size, const char *format, const char *a, const char *b = "") {
    if (why != nullptr && size > 0) snprintf(why, size, format, a, b);
}

}  // namespace

extern "C" {

int fvsec_readKey(const char *path, fvsecKey *key, char *why, size_t whySize) {
    if (key == nullptr) return -1;
    // Emptied before any check that can fail, so each later return of -1 leaves a key that
    // fvsec_answer refuses.
    key->length = 0;
    if (path == nullptr || path[0] == '\0') {
        because(why, whySize, "%sno key file named", "");
        return -1;
    }
    // Opened without following a final link, then judged by what was
    // opened: the file checked is the file read.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        because(why, whySize, "%s", strerror(errno));
        return -1;
    }
    struct stat st;
    int rc = -1;
    if (fstat(fd, &st) != 0) {
        because(why, whySize, "%s", strerror(errno));
    } else if (!S_ISREG(st.st_mode)) {
        because(why, whySize, "%snot a regular file", "");
    } else if (st.st_uid != geteuid()) {
        because(why, whySize, "%snot owned by this process's user", "");
    } else if ((st.st_mode & 077) != 0) {
        char mode[16];
        // Mode 0640 masked with 077 gives 040 and ends here; 0600 and 0700 give 0 and pass.
        snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        because(why, whySize, "permissions %s are too open: no one but its owner may read or write it",
                mode);
    } else if (st.st_size > fvsecKeyMax + 2) {
        because(why, whySize, "%sa key longer than 4096 bytes", "");
    } else {
        // The two spare bytes let a 4096-byte key end in "\r\n": 4098 bytes are read and trimmed
        // to 4096. Once the buffer is full, read is asked for 0 bytes and returns 0, which ends
        // the loop even if the file has grown since fstat.
        unsigned char bytes[fvsecKeyMax + 2];
        ssize_t got = 0, n;
        while ((n = read(fd, bytes + got, sizeof bytes - size_t(got))) > 0) got += n;
        size_t length = n < 0 ? 0 : size_t(got);
        while (length > 0 && (bytes[length - 1] == '\n' || bytes[length - 1] == '\r')) --length;
        // The limits apply to the trimmed length: 16 characters and a newline are 17 bytes read
        // but a valid key of 16.
        if (n < 0) {
            because(why, whySize, "%s", strerror(errno));
        } else if (length < fvsecKeyMin) {
            because(why, whySize, "%sa key shorter than 16 bytes", "");
        } else if (length > fvsecKeyMax) {
            because(why, whySize, "%sa key longer than 4096 bytes", "");
        } else {
            memcpy(key->bytes, bytes, length);
            key->length = uint32_t(length);
            rc = 0;
        }
        OPENSSL_cleanse(bytes, sizeof bytes);
    }
    close(fd);
    return rc;
}

void fvsec_clearKey(fvsecKey *key) {
    if (key == nullptr) return;
    OPENSSL_cleanse(key->bytes, sizeof key->bytes);
    key->length = 0;
}

int fvsec_newChallenge(unsigned char *challenge, size_t size) {
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what it has.
    while (got < size) {
        const ssize_t n = getrandom(challenge + got, size - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        got += size_t(n);
    }
    return 0;
}

int fvsec_answer(const fvsecKey *key, uint32_t context, const unsigned char *challenge,
                 size_t size, unsigned char answer[fvsecAnswerSize]) {
    if (key == nullptr || key->length == 0 || challenge == nullptr) return -1;
    // Label, type and largest challenge take 8 + 4 + 256 = 268 bytes, so the size check has to
    // come before the copy.
    unsigned char message[sizeof kLabel - 1 + 4 + 256];
    if (size > 256) return -1;
    memcpy(message, kLabel, sizeof kLabel - 1);
    unsigned char *at = message + sizeof kLabel - 1;
    // Shifting fixes the byte order whatever the host's: 0x01020304 is stored as 1, 2, 3, 4.
    at[0] = uint8_t(context >> 24);
    at[1] = uint8_t(context >> 16);
    at[2] = uint8_t(context >> 8);
    at[3] = uint8_t(context);
    memcpy(at + 4, challenge, size);
    unsigned int length = 0;
    const unsigned char *made = HMAC(EVP_sha256(), key->bytes, int(key->length), message,
                                     sizeof kLabel - 1 + 4 + size, answer, &length);
    return made != nullptr && length == fvsecAnswerSize ? 0 : -1;
}

int fvsec_checkAnswer(const fvsecKey *key, uint32_t context, const unsigned char *challenge,
                      size_t size, const unsigned char *answer, size_t length) {
    unsigned char expected[fvsecAnswerSize];
    // The length is tested first because the comparison below reads exactly 32 bytes of answer.
    if (answer == nullptr || length != fvsecAnswerSize ||
        fvsec_answer(key, context, challenge, size, expected) != 0)
        return 0;
    const int same = CRYPTO_memcmp(expected, answer, fvsecAnswerSize) == 0;
    OPENSSL_cleanse(expected, sizeof expected);
    return same;
}

}  // extern "C"
