// The name service: reading, writing and parsing boot files through the
// file-access layer, normalised and short names of federations, and its
// status codes signalled as errors.
#include "names/fns.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "fileaccess/fnm_file.h"
#include "fileaccess/fnm_host.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "platform/fss.h"

extern "C" {
// Reads, writes, deletes and parses boot files, which hold a federation's numbers, hosts and paths
// as key=value lines, and derives short and normalised names from boot-file paths. A read filters
// the file into one text of separated entries, which the parser then copies into the caller's
// buffers. A write checks each value against the same length limits, builds the text in memory and
// swaps it in through a temporary file. The session block holds the service kind, the open
// descriptor and the name buffers; the policy file path and the write hook belong to the whole
// process. Calls that use the session's kind verify it before they touch a file or a name.
const fvError fnse_ok = {7000, "Name service completed without errors."};
const fvError fnse_nofdname = {7001, "FD name not specified."};
const fvError fnse_badprm = {7002, "Null pointer specified."};
const fvError fnse_polfile = {7003, "Missing or malformed name service policy file."};
const fvError fnse_nons = {7004, "No name service policy specified."};
const fvError fnse_invns = {7005, "Specified name service policy invalid."};
const fvError fnse_nsnotfound = {7006, "Specified name service not found."};
const fvError fnse_nofdinfo = {7007, "No FD information specified or found."};
const fvError fnse_fdexist = {7008, "FD already exists."};
const fvError fnse_omerr = {7009, "Object Manager error."};
const fvError fnse_badfdinfo = {7010, "FD information malformed."};
const fvError fnse_cantOpenBootRead = {7011, "Unable to open the Boot File for read access."};
const fvError fnse_cantOpenBootWrite = {7012, "Unable to open the Boot File for write access."};
const fvError fnse_badAccessMode = {7013,
                                    "Invalid access mode provided for opening the Boot File."};
const fvError fnse_badNormFdName = {7014,
                                    "Boot File name must be of the form <host>::<full_file_path>."};
// The %i is filled with the raw status code that fnsSignalError passes as an extra argument.
const fvError fnse_unknown = {7026, "Name Service error %i occurred."};
}

namespace {

const char kNamesvcDefaultPath[] = "/etc/ferv/fvname.svc";
const char kPolicyText[] = "boot_file";
// Stands for the line break once a file is filtered: getEntriesBootF stores it and fnsParseFDInfo
// splits on it, so a value must not contain it.
const char kSeparator = '\x01';

/* Boot-file keys in the order the writer produces them. */
enum Key {
    // The three numeric keys must stay first: fnsSetLfdInfo fills slots 0 to 2 from its number
    // array. The order must also match keys[] and the outputs and texts arrays, which are all
    // indexed by Key.
    kFDNumber,
    kLFDNumber,
    kPageSize,
    kLockServerName,
    kFDDBHost,
    kFDDBFileName,
    kJNLHost,
    kJNLPath,
    kKeyCount
};

struct KeyInfo {
    const char *name;
    // Longest value in characters, without the terminator, so an output buffer needs max + 1
    // bytes. The writer and the parser both apply it.
    size_t max;
};

const KeyInfo keys[kKeyCount] = {
    {"fvFDNumber", fnsNumberMax},     {"fvLFDNumber", fnsNumberMax}, {"fvPageSize", fnsNumberMax},
    {"fvLockServerName", fnsHostMax}, {"fvFDDBHost", fnsHostMax},    {"fvFDDBFileName", fnsPathMax},
    {"fvJNLHost", fnsHostMax},        {"fvJNLPath", fnsPathMax},
};

// The parser accepts this key and skips its value, whatever its length. It is not in keys[], so
// rewriting a boot file drops it.
const char kMrowKey[] = "fvMROW";

pthread_once_t processOnce = PTHREAD_ONCE_INIT;
std::string namesvcPath = kNamesvcDefaultPath;
// Called with the byte count before a write and with 0 before a sync; a non-zero result makes that
// step fail with EIO.
std::atomic<fnsBootWriteHook> writeHook{nullptr};
// Together with the process id it keeps temporary names apart, both between threads of one process
// and between processes.
std::atomic<unsigned> tempCounter{0};

void processInitOnce() {
    fehProcessInit();
    fnmProcessInit();
    fcmComponentRegister(fcmComponentFns, nullptr, sizeof(fnsSessionData), fnsSessionInit, nullptr,
                         nullptr);
}

/* The session's block; a session that existed before the component was
 * registered has none and uses a block of its thread. */
fnsSessionData *sessionData() {
    // Registration has to come first, or there would be no component to ask for its data.
    fnsProcessInit();
    fnsSessionData *data = static_cast<fnsSessionData *>(fcmComponentData(fcmComponentFns));
    if (data != nullptr) return data;
    static thread_local fnsSessionData fallback{};  // zeroed: as fnsSessionInit leaves it
    return &fallback;
}

bool isEmpty(const char *s) { return s == nullptr || s[0] == '\0'; }

/* ---- Boot-file I/O ---------------------------------------------------------- */

/* Boot files are reached through the file-access layer, so that one may
 * live on another host. */
int bootOpen(const char *host, const char *path, int flags, unsigned mode) {
    // An empty path fails here, before the file-access layer is asked; a null host is passed on as
    // an empty string.
    if (isEmpty(path)) return -1;
    return fnmOpen(host ? host : "", path, flags, mode);
}

int bootRead(int fd, char *buffer, unsigned size) { return fnmRead(fd, buffer, size); }

bool bootWriteAll(int fd, const char *data, size_t size) {
    fnsBootWriteHook hook = writeHook.load();
    if (hook != nullptr && hook(size) != 0) {
        fnmSetLastErrorErrno(EIO);
        return false;
    }
    // Writes in pieces of at most 65536 bytes and carries on after a short write. 70000 bytes go
    // out as 65536 and then 4464 if each call takes its whole chunk. A result of 0 counts as
    // failure, since the loop would otherwise never end.
    while (size > 0) {
        unsigned chunk = size > 65536 ? 65536u : static_cast<unsigned>(size);
        int n = fnmWrite(fd, data, chunk);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool bootSync(int fd) {
    fnsBootWriteHook hook = writeHook.load();
    if (hook != nullptr && hook(0) != 0) {
        fnmSetLastErrorErrno(EIO);
        return false;
    }
    return fnmSync(fd) == 0;
}

int bootClose(int fd) { return fnmClose(fd); }

/* Whether the file was removed. */
bool bootRemove(const char *host, const char *path) {
    // False also covers a file that was not there. writeBootFile ignores the result, while
    // fnsDelLfdInfo syncs the directory only after a real removal.
    return !isEmpty(path) && fnmRemove(host ? host : "", path) == 0;
}

/* Makes the boot file's name durable after it was renamed into place or
 * removed: the directory that holds it is synced (D4 of the transactions
 * README). A boot file is how every process finds the federation and
 * its journals; one that a power loss takes back or brings back opens an
 * older federation or none. */
bool bootSyncName(const char *host, const char *path) {
    return fnmSyncDirectoryOf(host ? host : "", path) == 0;
}

/* ---- Reading ---------------------------------------------------------------------- */

/* Reads and filters the open boot file into text (fnsBootTextMax + 1). */
int getEntriesBootF(int fd, char *text) {
    size_t stored = 0;
    // These three states live outside the read loop, so a quoted value or a comment may run across
    // the 512-byte chunk boundary.
    bool lineStart = true;
    bool quoting = false;
    bool inComment = false;
    char chunk[512];
    for (;;) {
        int n = bootRead(fd, chunk, sizeof chunk);
        if (n < 0) return fnsCantOpenBootRead;
        if (n == 0) break;
        for (int i = 0; i < n; ++i) {
            char c = chunk[i];
            if (inComment) {
                // The line break that ends a comment is not stored, so a comment line leaves no
                // empty entry. lineStart is still true from before the '#', so a comment on the
                // next line is recognised too.
                if (c == '\n') inComment = false;
                continue;
            }
            bool store = false;
            switch (c) {
            case '\n':
                c = kSeparator;
                store = true;
                break;
            case '\t': break;
            // Spaces survive only between quotes, and the quotes themselves are dropped:
            // fvFDDBHost = "my host" becomes fvFDDBHost=my host.
            case ' ': store = quoting; break;
            case '"': quoting = !quoting; break;
            case '#':
                // Only a '#' in the very first column starts a comment; after a space, a tab or
                // any other character it is ordinary text.
                if (lineStart) {
                    inComment = true;
                    continue;
                }
                store = true;
                break;
            default: store = true; break;
            }
            lineStart = c == kSeparator;
            if (!store) continue;
            // The text may hold exactly fnsBootTextMax characters, with the extra byte kept for
            // the terminator. One more character to store fails the whole read rather than cutting
            // an entry short.
            if (stored >= static_cast<size_t>(fnsBootTextMax)) {
                text[stored] = '\0';
                return fnsNoFdInfo;
            }
            text[stored++] = c;
        }
    }
    // Trims the separators left by final line breaks, so blank lines at the end do no harm. A
    // blank line between entries stays as a separator in front of the next key, and the parser
    // then refuses that key.
    while (stored > 0) {
        char c = text[stored - 1];
        if (c != ' ' && c != '\t' && c != '\n' && c != kSeparator) break;
        --stored;
    }
    text[stored] = '\0';
    return fnsOk;
}

int openBootF(const char *host, const char *path, int mode, int *fd) {
    // Mode 1, reading, is the only mode accepted; writing goes through writeBootFile instead.
    if (mode != 1) return fnsBadAccessMode;
    *fd = bootOpen(host, path, O_RDONLY, 0);
    return *fd < 0 ? fnsCantOpenBootRead : fnsOk;
}

/* Splits a normalised boot name into host and path when no host is given. */
void resolveBootName(const char *bootHost, const char *bootPath, std::string *host,
                     std::string *path) {
    *host = bootHost ? bootHost : "";
    *path = bootPath ? bootPath : "";
    // A host given by the caller wins, and the path is then used unchanged. Otherwise the first
    // "::" splits the name: "alpha::/db/x.boot" gives host "alpha" and path "/db/x.boot". The host
    // must be taken before the path is overwritten.
    if (host->empty()) {
        size_t at = path->find("::");
        if (at != std::string::npos) {
            *host = path->substr(0, at);
            *path = path->substr(at + 2);
        }
    }
}

long toNumber(const char *text, long missing) {
    if (text[0] == '\0') return missing;
    long value;
    // Reads a leading number and ignores what follows it; text that does not begin with a number
    // counts as missing.
    return sscanf(text, "%ld", &value) == 1 ? value : missing;
}

/* ---- Writing ---------------------------------------------------------------------- */

/* A value that would not read back as written (a line break or a quote
 * inside it, the separator byte, or more characters than the key allows)
 * is refused before the file is touched. */
bool writableValue(const char *value, size_t max) {
    // Null means the key is left out of the file, so there is nothing to check.
    if (value == nullptr) return true;
    size_t n = strlen(value);
    if (n > max) return false;
    return strpbrk(value, "\n\"\x01") == nullptr;
}

void appendEntry(std::string *out, Key key, const char *value) {
    if (value == nullptr) return;
    *out += keys[key].name;
    *out += '=';
    // The reader drops spaces outside quotes, so a value with a space must be quoted:
    // fvJNLPath="/db/my logs". An empty value is written as a bare "key=" and reads back as empty.
    if (strchr(value, ' ') != nullptr) {
        *out += '"';
        *out += value;
        *out += '"';
    } else {
        *out += value;
    }
    *out += '\n';
}

/* Writes the text to a temporary file beside the boot file, syncs it and
 * renames it over the boot file, so that the old boot file stays whole
 * until the new one is complete on disk. */
int writeBootFile(const char *host, const char *path, const std::string &content) {
    if (isEmpty(path)) return fnsCantOpenBootWrite;
    if (host == nullptr) host = "";
    // The suffix goes on the full path, which keeps the temporary file in the boot file's own
    // directory: process 4711 would first use "/db/x.boot.tmp.4711.0" for "/db/x.boot".
    char suffix[64];
    snprintf(suffix, sizeof suffix, ".tmp.%ld.%u", static_cast<long>(getpid()),
             tempCounter.fetch_add(1));
    std::string temp = std::string(path) + suffix;
    // Clears a leftover from an earlier process that had the same id; O_EXCL would otherwise make
    // the open fail.
    bootRemove(host, temp.c_str());
    int fd = bootOpen(host, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL, 0644);
    if (fd < 0) return fnsCantOpenBootWrite;
    fnsSessionData *data = sessionData();
    // The session records the descriptor while the file is open; 0 stands for none.
    data->bootFd = fd;
    // The content must be on disk before the rename, or a power loss could leave the boot file's
    // name on incomplete data.
    bool ok = bootWriteAll(fd, content.data(), content.size()) && bootSync(fd);
    // An error may show up only at close, so a failed close also prevents the rename.
    if (bootClose(fd) != 0) ok = false;
    data->bootFd = 0;
    if (ok && fnmRename(host, temp.c_str(), host, path) != 0) ok = false;
    // Up to this point the old boot file is untouched and only the temporary one is removed. If
    // the directory sync below fails, the same status is returned although the new file is already
    // in place.
    if (!ok) {
        bootRemove(host, temp.c_str());
        return fnsCantOpenBootWrite;
    }
    // D4: the rename itself made durable.
    return bootSyncName(host, path) ? fnsOk : fnsCantOpenBootWrite;
}

// Gives either fnsKindBootFile or fnsKindInvalid, so callers need to test only for the latter.
int verifiedOverrideKind() { return getNamesvcVfy(sessionData()->overrideKind); }

}  // namespace

extern "C" {

/* ---- Process and session ----------------------------------------------------------- */

void fnsProcessInit(void) { pthread_once(&processOnce, processInitOnce); }

void fnsSessionInit(void) {
    // Fetches the block directly, not through sessionData, which would run process initialisation
    // and could hand back the thread's fallback block.
    fnsSessionData *data = static_cast<fnsSessionData *>(fcmComponentData(fcmComponentFns));
    if (data == nullptr) return;
    data->shortName[0] = '\0';
    data->normName[0] = '\0';
    data->overrideKind = 0;
    data->bootFd = 0;
}

int fnsSignalError(int code, const void *objectId) {
    // Indexed by status code, so the order is fixed: code 8 selects fnse_fdexist, number 7008. A
    // new code must be added at its own index.
    static const fvError *const records[] = {
        &fnse_ok,
        &fnse_nofdname,
        &fnse_badprm,
        &fnse_polfile,
        &fnse_nons,
        &fnse_invns,
        &fnse_nsnotfound,
        &fnse_nofdinfo,
        &fnse_fdexist,
        &fnse_omerr,
        &fnse_badfdinfo,
        &fnse_cantOpenBootRead,
        &fnse_cantOpenBootWrite,
        &fnse_badAccessMode,
        &fnse_badNormFdName,
    };
    /* The object context is a closed handle (kind 1) holding the
     * identifier: the kind byte, then the identifier at the handle's data
     * word. */
    struct ClosedHandle {
        uint8_t kind;
        // The alignment puts the identifier at offset 8, after the kind byte and its padding.
        alignas(8) unsigned char oid[8];
        void *unused;
    } handle;
    const void *context = nullptr;
    if (objectId != nullptr) {
        memset(&handle, 0, sizeof handle);
        handle.kind = 1;
        // Copies eight bytes, so objectId must point to at least that many. The handle is a local
        // and lives only until this function returns.
        memcpy(handle.oid, objectId, sizeof handle.oid);
        context = &handle;
    }
    fvErrorLevel level = code == 0 ? fvErrorLevelWarning : fvErrorLevelSystemError;
    // Negative codes and codes past the table fall through to fnse_unknown.
    if (code >= 0 && code < static_cast<int>(sizeof records / sizeof records[0]))
        return fciSignal(level, records[code], context);
    return fciSignal(level, &fnse_unknown, context, code);
}

/* ---- Parsing ----------------------------------------------------------------------- */

int fnsParseFDInfo(const char *text, char *lockServerHost, char *fdDbHost, char *fdDbFile,
                   char *jnlHost, char *jnlPath, char *fdNumber, char *lfdNumber, char *pageSize) {
    // Arranged in Key order, which differs from the parameter order; a null entry means the caller
    // does not want that value.
    char *outputs[kKeyCount] = {fdNumber, lfdNumber, pageSize, lockServerHost,
                                fdDbHost, fdDbFile,  jnlHost,  jnlPath};
    // Clearing comes before any check, so a key that is absent from the text leaves an empty
    // string. After an error, entries parsed earlier stay filled in.
    for (char *out : outputs)
        if (out != nullptr) out[0] = '\0';
    if (text == nullptr) return fnsBadPrm;
    const char *p = text;
    while (*p != '\0') {
        // The search is not limited to the current entry. A line without '=' therefore runs into
        // the next one, and the joined key is refused as unknown.
        const char *equals = strchr(p, '=');
        if (equals == nullptr) return fnsBadFdInfo;
        size_t keyLength = static_cast<size_t>(equals - p);
        if (keyLength > fnsKeyMax) return fnsBadFdInfo;
        std::string key(p, keyLength);
        const char *value = equals + 1;
        // In "fvFDNumber=12", a separator, "fvPageSize=4096", the key is 10 characters and the
        // value 2, so the next entry starts at offset 14. A value may itself contain '=', as only
        // the first one splits.
        const char *end = strchr(value, kSeparator);
        size_t valueLength = end ? static_cast<size_t>(end - value) : strlen(value);
        if (key != kMrowKey) {
            int found = -1;
            for (int k = 0; k < kKeyCount; ++k)
                if (key == keys[k].name) found = k;
            // The length is checked even when the caller passed no buffer, so a file is judged the
            // same way whichever values are asked for.
            if (found < 0 || valueLength > keys[found].max) return fnsBadFdInfo;
            // When a key occurs twice, the later value overwrites the earlier one.
            if (outputs[found] != nullptr) {
                memcpy(outputs[found], value, valueLength);
                outputs[found][valueLength] = '\0';
            }
        }
        p = end ? end + 1 : value + valueLength;
    }
    return fnsOk;
}

/* ---- Boot-file values ------------------------------------------------------------- */

int fnsGetLfdInfo(char *lockServerHost, char *fdDbHost, char *fdDbFile, char *jnlHost,
                  char *jnlPath, long *fdNumber, long *lfdNumber, long *pageSize, int *kind,
                  const char *bootHost, const char *bootPath) {
    int verified = verifiedOverrideKind();
    if (verified == fnsKindInvalid) return fnsInvNs;
    if (kind != nullptr) *kind = verified;
    // The outputs get their defaults before the name is resolved, so a missing name or an
    // unreadable file still leaves them defined.
    char *texts[] = {lockServerHost, fdDbHost, fdDbFile, jnlHost, jnlPath};
    for (char *t : texts)
        if (t != nullptr) t[0] = '\0';
    if (fdNumber != nullptr) *fdNumber = 0;
    if (lfdNumber != nullptr) *lfdNumber = fnsLfdMissing;
    if (pageSize != nullptr) *pageSize = 0;

    const char *name = fnsFdName(bootPath);
    if (name == nullptr) return fnsNoFdName;
    std::string host, path;
    resolveBootName(bootHost, name, &host, &path);

    int fd = -1;
    int status = openBootF(host.c_str(), path.c_str(), 1, &fd);
    if (status != fnsOk) return status;
    fnsSessionData *data = sessionData();
    data->bootFd = fd;
    char *text = static_cast<char *>(fosMalloc(fnsBootTextMax + 1));
    if (text == nullptr) {
        bootClose(fd);
        data->bootFd = 0;
        return fnsNoFdInfo;
    }
    status = getEntriesBootF(fd, text);
    // Closed whatever the read returned; from here on only the text in memory is used.
    bootClose(fd);
    data->bootFd = 0;
    // Numbers arrive as text and are converted only after the whole file has parsed, so on failure
    // the numeric outputs keep their defaults. The parser clears these buffers itself.
    char numbers[3][fnsNumberMax + 1];
    if (status == fnsOk)
        status = fnsParseFDInfo(text, lockServerHost, fdDbHost, fdDbFile, jnlHost, jnlPath,
                                numbers[0], numbers[1], numbers[2]);
    fosFree(text);
    if (status != fnsOk) return status;
    if (fdNumber != nullptr) *fdNumber = toNumber(numbers[0], 0);
    if (lfdNumber != nullptr) *lfdNumber = toNumber(numbers[1], fnsLfdMissing);
    if (pageSize != nullptr) *pageSize = toNumber(numbers[2], 0);
    return fnsOk;
}

int fnsGetFdInfo(char *lockServerHost, char *fdDbHost, char *fdDbFile, char *jnlHost, char *jnlPath,
                 long *fdNumber, long *lfdNumber, long *pageSize, int *kind, const char *bootPath) {
    // With no separate host, bootPath may carry one in the form host::path.
    return fnsGetLfdInfo(lockServerHost, fdDbHost, fdDbFile, jnlHost, jnlPath, fdNumber, lfdNumber,
                         pageSize, kind, nullptr, bootPath);
}

int fnsSetLfdInfo(const char *lockServerHost, const char *fdDbHost, const char *fdDbFile,
                  const char *jnlHost, const char *jnlPath, long fdNumber, long lfdNumber,
                  long pageSize, const char *bootHost, const char *bootPath, int kind) {
    if (getNamesvcVfy(kind) == fnsKindInvalid) return fnsInvNs;
    // The environment is not consulted here; fnsSetFdInfo resolves the name before it calls this
    // function.
    if (bootPath == nullptr) return fnsNoFdName;
    const char *texts[kKeyCount] = {nullptr,  nullptr,  nullptr, lockServerHost,
                                    fdDbHost, fdDbFile, jnlHost, jnlPath};
    // Room for any 64-bit long, which needs at most 20 characters and a terminator.
    char numbers[3][32];
    const long values[3] = {fdNumber, lfdNumber, pageSize};
    for (int i = 0; i < 3; ++i) {
        // Zero means not given: the key is left out, and a later read returns the default for a
        // missing key.
        if (values[i] == 0) continue;
        snprintf(numbers[i], sizeof numbers[i], "%ld", values[i]);
        texts[i] = numbers[i];
    }
    // All values are checked before any text is built, so one bad value leaves the existing boot
    // file as it was.
    for (int k = 0; k < kKeyCount; ++k)
        if (!writableValue(texts[k], keys[k].max)) return fnsBadFdInfo;
    std::string content;
    for (int k = 0; k < kKeyCount; ++k) appendEntry(&content, static_cast<Key>(k), texts[k]);
    return writeBootFile(bootHost, bootPath, content);
}

int fnsSetFdInfo(const char *lockServerHost, const char *fdDbHost, const char *fdDbFile,
                 const char *jnlHost, const char *jnlPath, long fdNumber, long pageSize,
                 const char *bootPath) {
    int kind = verifiedOverrideKind();
    if (kind == fnsKindInvalid) return fnsInvNs;
    const char *name = fnsFdName(bootPath);
    if (name == nullptr) return fnsNoFdName;
    std::string host, path;
    // fnsSetLfdInfo does not split names, so host and path must be separated here.
    resolveBootName(nullptr, name, &host, &path);
    return fnsSetLfdInfo(lockServerHost, fdDbHost, fdDbFile, jnlHost, jnlPath, fdNumber,
                         fnsLfdMissing, pageSize, host.c_str(), path.c_str(), kind);
}

int fnsDelLfdInfo(const char *bootHost, const char *bootPath, int kind) {
    if (getNamesvcVfy(kind) == fnsKindInvalid) return fnsInvNs;
    if (bootPath == nullptr) return fnsNoFdName;
    // D4: a removal made durable.
    if (bootRemove(bootHost, bootPath) && !bootSyncName(bootHost, bootPath))
        return fnsCantOpenBootWrite;
    // Also returned when nothing was removed, so deleting a boot file that does not exist
    // succeeds.
    return fnsOk;
}

int fnsDelFdInfo(const char *bootPath) {
    int kind = verifiedOverrideKind();
    if (kind == fnsKindInvalid) return fnsInvNs;
    const char *name = fnsFdName(bootPath);
    if (name == nullptr) return fnsNoFdName;
    std::string host, path;
    resolveBootName(nullptr, name, &host, &path);
    return fnsDelLfdInfo(host.c_str(), path.c_str(), kind);
}

int fvNewFd(const char *lockServerHost, const char *fdDbHost, const char *fdDbFile,
            const char *jnlHost, const char *jnlPath, long fdNumber, long pageSize,
            const char *bootPath, int kind) {
    // The kind stays set for the session after this call returns. An invalid one makes the lookup
    // fail and then fnsSetFdInfo return fnsInvNs.
    fnsOvrrdNamesvc(kind);
    // Only a boot file that opens and parses counts as an existing federation; after any other
    // status the call goes on to write.
    if (fnsGetFdInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, bootPath) == fnsOk)
        return fnsFdExist;
    return fnsSetFdInfo(lockServerHost, fdDbHost, fdDbFile, jnlHost, jnlPath, fdNumber, pageSize,
                        bootPath);
}

/* ---- Names ---------------------------------------------------------------------------- */

const char *fnsFdName(const char *name) {
    // A null or empty name falls back to the environment. The result is null if the variable is
    // not set, and it can be an empty string if it is set to nothing.
    if (!isEmpty(name)) return name;
    /* Read straight from the environment: this setting has no "FV_"
     * prefix added to it. */
    return getenv("FV_FD_BOOT");
}

const char *fnsFullFdName(const char *name) {
    if (verifiedOverrideKind() == fnsKindInvalid) return nullptr;
    const char *found = fnsFdName(name);
    return found ? fssFullName(found) : nullptr;
}

const char *fnsShortFdName(const char *name) {
    if (verifiedOverrideKind() == fnsKindInvalid) return nullptr;
    const char *path = fnsFdName(name);
    if (path == nullptr) return nullptr;
    const char *file = path;
    // The colon counts as a separator so that a host prefix is skipped: "alpha::/db/sales.boot"
    // leaves "sales.boot", and the short name becomes "sales".
    for (const char *p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') file = p + 1;
    bool hasDirectory = file != path;
    // Only the last extension is cut, so "a.b.boot" gives "a.b".
    const char *dot = strrchr(file, '.');
    size_t length = dot ? static_cast<size_t>(dot - file) : strlen(file);
    // A name with a directory or host part is refused when its short form is empty or too long; a
    // bare name is cut to the buffer below instead.
    if (hasDirectory && (length == 0 || length > fnsShortNameMax)) return nullptr;
    fnsSessionData *data = sessionData();
    if (length >= sizeof data->shortName) length = sizeof data->shortName - 1;
    memcpy(data->shortName, file, length);
    data->shortName[length] = '\0';
    // Points into the session's block, so the next call in the same session overwrites it.
    return data->shortName;
}

const char *fnsNormFdName(const char *name) {
    if (verifiedOverrideKind() == fnsKindInvalid) return nullptr;
    // A name that is already normalised is returned as the caller's own pointer, not as a copy in
    // the session buffer.
    if (name != nullptr && strstr(name, "::") != nullptr) return name;
    const char *path = fnsFdName(name);
    if (path == nullptr) return nullptr;
    const char *full = fssFullName(path);
    std::string absolute = full ? full : path;
    char localHost[fnmHostNameSize];
    if (fnmGetHostName(localHost, sizeof localHost) != 0) localHost[0] = '\0';
    char realHost[fnmHostNameSize];
    char realPath[fnmPathNameSize];
    fnmGetRealName(localHost, absolute.c_str(), realHost, realPath);
    fnsSessionData *data = sessionData();
    // The result lives in the session's buffer until the next call, and is null if the name does
    // not fit.
    return fnsBuildNormFdName(realHost, realPath, data->normName, sizeof data->normName);
}

int fnsIsNormFdName(const char *name) {
    return verifiedOverrideKind() != fnsKindInvalid && !isEmpty(name) &&
           strstr(name, "::") != nullptr;
}

int fnsCrackNormFdName(char *hostOut, char *pathOut, const char *name) {
    if (name == nullptr) return 0;
    const char *at = strstr(name, "::");
    if (at == nullptr) return 0;
    if (hostOut != nullptr) {
        size_t n = static_cast<size_t>(at - name);
        // An overlong host is cut, not refused. The caller's buffers must hold fnsHostMax + 1 and
        // fnsPathMax + 1 bytes, and either may be null.
        if (n > fnsHostMax) n = fnsHostMax;
        memcpy(hostOut, name, n);
        hostOut[n] = '\0';
    }
    if (pathOut != nullptr) fv_strcpyn(pathOut, at + 2, fnsPathMax + 1);
    return 1;
}

char *fnsBuildNormFdName(const char *host, const char *path, char *buffer, size_t size) {
    if (host == nullptr || path == nullptr || buffer == nullptr) return nullptr;
    size_t hl = strlen(host), pl = strlen(path);
    // The 3 covers both colons and the terminator: "alpha" and "/db/x" need 5 + 5 + 3 = 13 bytes.
    if (hl + pl + 3 > size) return nullptr;
    memcpy(buffer, host, hl);
    memcpy(buffer + hl, "::", 2);
    memcpy(buffer + hl + 2, path, pl + 1);
    return buffer;
}

/* ---- Policy --------------------------------------------------------------------------- */

int getNamesvcVfy(int kind) {
    // The default kind resolves to the boot file, the only service there is; any other value is
    // invalid.
    return kind == fnsKindDefault || kind == fnsKindBootFile ? fnsKindBootFile : fnsKindInvalid;
}

int fnsGetNamesvc(int *kind) {
    if (kind == nullptr) return fnsBadPrm;
    *kind = fnsKindBootFile;
    return fnsOk;
}

int fnsSetNamesvc(int kind) {
    const char *text = fnsNamesvcStr(kind);
    if (text == nullptr) return fnsInvNs;
    std::string path = fnsNamesvcPath();
    FILE *file = fopen(path.c_str(), "w");
    if (file == nullptr) {
        struct stat st;
        // If the policy file exists but cannot be opened for writing, that is an error; if it
        // cannot be found at all, the call still succeeds.
        return stat(path.c_str(), &st) == 0 ? fnsNsNotFound : fnsOk;
    }
    fprintf(file, "%s\n", text);
    fclose(file);
    return fnsOk;
}

int fnsOvrrdNamesvc(int kind) {
    // The kind is stored unchecked; a bad one shows up when a later call verifies it.
    sessionData()->overrideKind = kind;
    return fnsOk;
}

const char *fnsNamesvcStr(int kind) { return kind == fnsKindBootFile ? kPolicyText : nullptr; }

int fnsNamesvcVal(const char *text) {
    // Needs an exact match, so a line read from the policy file must lose its line break first.
    return text != nullptr && strcmp(text, kPolicyText) == 0 ? fnsKindBootFile : fnsKindInvalid;
}

// Null restores the default path. Pointers obtained earlier from fnsNamesvcPath must not be used
// after this call.
void fnsSetNamesvcPath(const char *path) { namesvcPath = path ? path : kNamesvcDefaultPath; }

const char *fnsNamesvcPath(void) { return namesvcPath.c_str(); }

// The hook applies to boot-file writes in every session of the process; null removes it.
void fnsSetBootWriteHook(fnsBootWriteHook hook) { writeHook.store(hook); }

}  // extern "C"
