// File names and hosts: pseudo and local hosts, absolute paths with
// symbolic links expanded, the mount-table cache that maps a path under an
// NFS mount to its server, and the name helpers.
#include "fileaccess/fnm_host.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <mntent.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fileaccess/fnm_file.h"
#include "platform/fcm.h"
#include "platform/feh.h"
#include "platform/fos.h"
#include "platform/fss.h"
#include "platform/fst.h"

namespace {

/* ---- Small string helpers ------------------------------------------------- */

/* Appends src to dst (capacity size) and always terminates; never overruns. */
void appendBounded(char *dst, size_t size, const char *src) {
    if (src == nullptr || size == 0) return;
    // Bounding the scan by size - 1 keeps used within the buffer, so size - 1 - used cannot wrap
    // below zero. With size 8, dst "abcde" and src "xyz", used is 5, n is 2 and the result is
    // "abcdexy"; the rest of src is dropped without any report.
    size_t used = strnlen(dst, size - 1);
    size_t n = strnlen(src, size - 1 - used);
    memcpy(dst + used, src, n);
    dst[used + n] = '\0';
}

void copyBounded(char *dst, size_t size, const char *src) {
    fv_strcpyn(dst, src, static_cast<int>(size));
}

void copyBounded(char *dst, size_t size, const std::string &src) {
    copyBounded(dst, size, src.c_str());
}

bool isEmpty(const char *s) { return s == nullptr || s[0] == '\0'; }

// The comparison ignores case, so any spelling of these names counts. getCanonicalName and
// fnmIsLocalHost test this first, which keeps pseudo hosts from reaching the resolver.
bool isPseudoHost(const char *host) {
    return host != nullptr &&
           (strcasecmp(host, FNM_LOCAL_HOST) == 0 || strcasecmp(host, FNM_QT_LOCAL_READ) == 0 ||
            strcasecmp(host, FNM_QT_LOCAL_WRITE) == 0);
}

bool startsWith(const char *s, const char *prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// The punctuation of one file-name syntax. The separator is what the name helpers search for; the
// three strings are what fnmCreateName puts before the file part, before the type and between
// components.
struct Syntax {
    char separator;
    const char *filePrefix;
    const char *typePrefix;
    const char *componentSeparator;
};

// Indexed directly by the fnm_File_System value, so the rows must stay in the order of that
// enumeration. The ']' row has an empty filePrefix because the bracket already closes the
// directory.
const Syntax syntaxes[] = {
    {'/', "/", ".", "."},
    {']', "", ".", ""},
    {'\\', "\\", ".", "."},
};

const Syntax &syntaxOf(const char *name) { return syntaxes[fnmFileSystemOf(name)]; }

/* ---- Per-session part ---------------------------------------------------- */

/* The host-name part of the current session's file-access block. */
fnmHostSessionData *hostData() { return &fnmSessionDataGet()->host; }

/* ---- Process-wide host names --------------------------------------------- */

char localHostName[fnmHostNameSize];
// Both names are filled once by initLocalHostNamesOnce and read directly afterwards. An empty
// localHostName means that this has not happened yet.
char canonLocalHostName[fnmHostNameSize];
pthread_once_t localHostNamesOnce = PTHREAD_ONCE_INIT;

void initLocalHostNamesOnce() {
    fnmGetHostName(localHostName, sizeof localHostName);
    // The canonical lookup takes the name just stored, so the order of these steps matters. If the
    // name does not resolve, the plain name stands in and the canonical buffer is still filled.
    const char *canonical = fnmGetCanonicalHostName(localHostName);
    copyBounded(canonLocalHostName, sizeof canonLocalHostName,
                canonical ? canonical : localHostName);
}

// The out buffer must hold fnmHostNameSize bytes. An empty name gives an empty result, and a name
// that does not resolve is returned as given, so callers can compare the results without a failure
// case.
void getCanonicalName(const char *name, char *out) {
    out[0] = '\0';
    if (isEmpty(name)) return;
    if (isPseudoHost(name)) {
        copyBounded(out, fnmHostNameSize, name);
        return;
    }
    const char *canonical = fnmGetCanonicalHostName(name);
    copyBounded(out, fnmHostNameSize, canonical ? canonical : name);
}

/* ---- Path expansion ---------------------------------------------------------- */

std::string expandSymLinks(const std::string &path, int depth) {
    std::string result;
    size_t i = 0;
    const size_t n = path.size();
    if (n > 0 && path[0] == '/') {
        result = "/";
        while (i < n && path[i] == '/') ++i;
    }
    while (i < n) {
        size_t end = path.find('/', i);
        if (end == std::string::npos) end = n;
        std::string component = path.substr(i, end - i);
        i = end;
        while (i < n && path[i] == '/') ++i;
        if (!result.empty() && result.back() != '/') result += '/';
        // Remembers where this component begins, so that a relative target can replace just the
        // component and keep its parent directory.
        size_t componentStart = result.size();
        result += component;

        char target[1025];
        // The call does not terminate its output, hence the byte kept back and the explicit
        // terminator below. A result of zero or less covers plain files, directories and names
        // that do not exist; the component then stays as it is.
        ssize_t length = readlink(result.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = '\0';
        /* Each link found is one level; past the limit this level's input
         * stands as it is, so a loop of links cannot recurse for ever. */
        if (depth + 1 > fnmSymLinkMaxDepth) return path;
        std::string replaced;
        if (target[0] == '/') {
            replaced = target;
        } else {
            // A relative target is resolved against the directory that holds the link. If /a/b
            // links to ../x, the path /a/b/c becomes /a/../x/c; the ".." is left for
            // simplifySpecialDirs.
            replaced = result.substr(0, componentStart) + target;
        }
        std::string rest = path.substr(i);
        if (!rest.empty()) {
            if (replaced.empty() || replaced.back() != '/') replaced += '/';
            replaced += rest;
        }
        return expandSymLinks(replaced, depth + 1);
    }
    return result;
}

// Works on the text alone and never looks at the disk, so links must be expanded beforehand.
// "/a/./b/../c" becomes "/a/c", and the relative "a/.." becomes an empty string.
std::string simplifySpecialDirs(const std::string &path) {
    bool absolute = !path.empty() && path[0] == '/';
    std::string result = absolute ? "/" : "";
    size_t i = 0;
    const size_t n = path.size();
    while (i < n) {
        while (i < n && path[i] == '/') ++i;
        if (i >= n) break;
        size_t end = path.find('/', i);
        if (end == std::string::npos) end = n;
        std::string component = path.substr(i, end - i);
        i = end;
        if (component == ".") continue;
        if (component == "..") {
            // The parent of the root is the root, so "/../a" becomes "/a".
            bool atRoot = absolute && result == "/";
            if (atRoot) continue;
            size_t base = absolute ? 1 : 0;
            bool empty = result.size() <= base;
            // A relative path may begin with ".." components that have nothing to cancel. The test
            // recognises a result ending in a whole ".." component, so "../.." keeps both parts,
            // while a name such as "a.." is still removed like any other.
            bool endsInDotDot = result.size() >= base + 2 &&
                                result.compare(result.size() - 2, 2, "..") == 0 &&
                                (result.size() == base + 2 || result[result.size() - 3] == '/');
            if (!empty && !endsInDotDot) {
                // Drops the last component together with its slash. "/a/b" is cut to "/a"; for
                // "/a" the slash at 0 lies below base 1, so the leading slash is kept; a relative
                // "a" has no slash and becomes empty.
                size_t slash = result.rfind('/');
                if (slash == std::string::npos || slash < base) {
                    result.resize(base);
                } else {
                    result.resize(slash == 0 ? 1 : slash);
                }
                continue;
            }
        }
        if (!result.empty() && result.back() != '/') result += '/';
        result += component;
    }
    return result;
}

/* ---- Mount-table cache ----------------------------------------------------------- */

struct MountRecord {
    char *host;      /* null for the shared local record */
    char *directory; /* directory on the server */
};

// One record shared by every directory known to be local. It is recognised by its address and must
// never be freed; a hit on it means "stop, no server".
MountRecord localMountRecord = {nullptr, nullptr};

// The mutex needs a run-time constructor, so it is built through pthread_once by the first caller
// of lockMounts. Take it through that function and not directly.
fosMutex mountMutex;
pthread_once_t mountMutexOnce = PTHREAD_ONCE_INIT;
void constructMountMutex() { fosMutexConstruct(&mountMutex); }

/* Everything below is guarded by mountMutex. */
fst_table *mountHashTable = nullptr;
// Length of the longest and shortest directory in the cache, which bound the prefixes worth
// trying. The maximum of -1 means that nothing has been entered, and the high starting minimum
// lets the first ordinary entry lower it.
int mountCacheMaxLen = -1;
int mountCacheMinLen = 1024;
bool usingTmpMnt = false;
std::string mountTablePath = FNM_MOUNT_TABLE_DEFAULT;

void lockMounts() {
    pthread_once(&mountMutexOnce, constructMountMutex);
    fosMutexLock(&mountMutex);
}

void unlockMounts() { fosMutexUnlock(&mountMutex); }

// Serves both as the callback that empties the table and as a direct call with a null key, when
// only the record is to be released. The shared local record is passed over.
int freeMountEntry(fst_key key, void *value, void *) {
    fosFree(reinterpret_cast<void *>(key));
    MountRecord *record = static_cast<MountRecord *>(value);
    if (record != &localMountRecord) {
        fosFree(record->host);
        fosFree(record->directory);
        fosFree(record);
    }
    return FST_DELETE;
}

// The caller holds the mutex. Keys and records are released before the table itself, and the
// length bounds go back to their starting values, so the next fnmGetNfsHost does a full initial
// load.
void resetMountCacheLocked() {
    if (mountHashTable != nullptr) {
        fst_foreach(mountHashTable, freeMountEntry, nullptr);
        fst_free_table(mountHashTable);
        mountHashTable = nullptr;
    }
    mountCacheMaxLen = -1;
    mountCacheMinLen = 1024;
    usingTmpMnt = false;
}

// Takes over the record: from here on the table owns it, or it is released if the insertion fails.
// The table must already exist and the mutex must be held.
void addMountCacheEntry(const char *directory, MountRecord *record) {
    std::string key = directory;
    // Lookups try prefixes cut just before a slash, so a key stored as "/home/" would not be
    // found; it is entered as "/home". The root keeps its only character.
    if (key.size() > 1 && key.back() == '/') key.pop_back();
    char *ownedKey = fv_strdup(key.c_str());
    if (ownedKey == nullptr) return;
    void *old = nullptr;
    fst_key lookupKey = reinterpret_cast<fst_key>(ownedKey);
    if (fst_lookup(mountHashTable, lookupKey, &old)) {
        /* Replacing keeps the first key; release the old value and the new key. */
        freeMountEntry(reinterpret_cast<fst_key>(nullptr), old, nullptr);
        fst_insert(mountHashTable, lookupKey, record);
        fosFree(ownedKey);
    } else if (fst_insert(mountHashTable, lookupKey, record) < 0) {
        fosFree(ownedKey);
        freeMountEntry(reinterpret_cast<fst_key>(nullptr), record, nullptr);
        return;
    }
    int length = static_cast<int>(key.size());
    // The bounds only widen until the next reset. Without this step a longer or shorter directory
    // would be in the table but lie outside the range that lookupPrefixes tries.
    if (length > mountCacheMaxLen) mountCacheMaxLen = length;
    if (length < mountCacheMinLen) mountCacheMinLen = length;
}

bool inCache(const char *directory) {
    std::string key = directory;
    if (key.size() > 1 && key.back() == '/') key.pop_back();
    void *value;
    // The table compares strings by content, so a temporary key is good enough for a lookup; only
    // an inserted key has to outlive the call.
    return fst_lookup(mountHashTable, reinterpret_cast<fst_key>(key.c_str()), &value) != 0;
}

/* Reads the mount table; true when an NFS entry was entered. A table that
 * cannot be opened leaves its errno in *openError, to be signalled once the
 * cache mutex is released (a handler may well resolve names itself). */
bool cacheMountTable(bool initial, int *openError) {
    FILE *table = setmntent(mountTablePath.c_str(), "r");
    if (table == nullptr) {
        *openError = errno != 0 ? errno : ENOENT;
        return false;
    }
    bool enteredNfs = false;
    struct mntent *entry;
    while ((entry = fv_getmntent(table)) != nullptr) {
        const char *fsname = entry->mnt_fsname;
        const char *dir = entry->mnt_dir;
        const char *type = entry->mnt_type;
        if (fsname == nullptr || dir == nullptr || type == nullptr) continue;
        const char *colon = strchr(fsname, ':');
        bool local;
        if (colon != nullptr) {
            // A file system of the form host:/dir names its server before the colon. Entries whose
            // server directory is just "/" or does not start with a slash are passed over.
            const char *serverDir = colon + 1;
            if (serverDir[0] != '/' || strlen(serverDir) <= 1) continue;
            local = strcmp(type, "nfs") != 0 && strcmp(type, "nfs3") != 0;
        } else {
            // Local disks are entered only at the first load, and only below /dev/ with type ext2.
            // The root mount is left out by the length test.
            if (!initial || !startsWith(fsname, "/dev/") || strcmp(type, "ext2") != 0 ||
                dir[0] != '/' || strlen(dir) <= 1)
                continue;
            local = true;
        }
        if (local) {
            // On a later reading local entries are ignored; that pass only looks for NFS mounts
            // that have appeared since.
            if (initial) addMountCacheEntry(dir, &localMountRecord);
            continue;
        }
        // Set before the duplicate test, so it holds even if this directory is already cached. It
        // switches on the second attempt in lookupWithTmpMnt.
        if (startsWith(dir, "/tmp_mnt/")) usingTmpMnt = true;
        // Entries already present stay untouched on a later reading, including directories
        // remembered as local in the meantime. The return value therefore says whether a repeated
        // lookup could find something new.
        if (!initial && inCache(dir)) continue;
        MountRecord *record = static_cast<MountRecord *>(fosMalloc(sizeof(MountRecord)));
        if (record == nullptr) continue;
        // The name before the colon is copied because the entry from the mount table is only valid
        // until the next one is read.
        std::string server(fsname, static_cast<size_t>(colon - fsname));
        record->host = fv_strdup(server.c_str());
        record->directory = fv_strdup(colon + 1);
        if (record->host == nullptr || record->directory == nullptr) {
            fosFree(record->host);
            fosFree(record->directory);
            fosFree(record);
            continue;
        }
        addMountCacheEntry(dir, record);
        enteredNfs = true;
    }
    endmntent(table);
    return enteredNfs;
}

/* Steps 2 and 3 of a lookup. found is set on a hit of either kind. */
const char *lookupPrefixes(const std::string &path, char *serverPath, bool *found,
                           size_t *firstCut) {
    *found = false;
    if (mountCacheMaxLen < 0) return nullptr;
    std::string candidate = path;
    size_t maxLen = static_cast<size_t>(mountCacheMaxLen);
    if (candidate.size() > maxLen) {
        // No key is longer than maxLen, so longer prefixes need no lookup. The cut moves back to a
        // slash to keep whole components: with a maximum of 9, "/home/annex/x" is cut to "/home"
        // and not to "/home/ann".
        size_t pos = maxLen;
        while (pos > 0 && path[pos] != '/') --pos;
        candidate.resize(pos);
    }
    // Reports the length of the first prefix tried, which fnmGetNfsHost may remember as a local
    // directory. It is not set when the cache is empty.
    if (firstCut != nullptr) *firstCut = candidate.size();
    // Tries the longest prefix first and drops one component per round, so the innermost mount
    // wins over one that contains it.
    while (static_cast<int>(candidate.size()) >= mountCacheMinLen) {
        void *value;
        if (fst_lookup(mountHashTable, reinterpret_cast<fst_key>(candidate.c_str()), &value)) {
            *found = true;
            MountRecord *record = static_cast<MountRecord *>(value);
            // A local hit gives a null host but leaves found set, which tells the caller not to
            // read the mount table again.
            if (record == &localMountRecord || record->host == nullptr) return nullptr;
            // Puts the part below the mount point behind the server directory with exactly one
            // slash between. With /home/ann mounted from /export/ann, "/home/ann/src/x.c" leaves
            // "/src/x.c" and gives "/export/ann/src/x.c".
            std::string rest = path.substr(candidate.size());
            std::string server = record->directory;
            if (!rest.empty()) {
                while (server.size() > 1 && server.back() == '/') server.pop_back();
                if (rest[0] != '/' && server.back() != '/') server += '/';
                if (rest[0] == '/' && server.back() == '/') rest.erase(0, 1);
                server += rest;
            }
            copyBounded(serverPath, fnmPathNameSize, server);
            return record->host;
        }
        size_t slash = candidate.rfind('/');
        if (slash == std::string::npos) break;
        candidate.resize(slash);
    }
    return nullptr;
}

// Tries the path as given and then under /tmp_mnt, where an automounter may have placed the real
// mount. The second attempt passes no firstCut, so the reported length always refers to the
// caller's own path.
const char *lookupWithTmpMnt(const std::string &path, char *serverPath, bool *found,
                             size_t *firstCut) {
    const char *host = lookupPrefixes(path, serverPath, found, firstCut);
    if (*found || !usingTmpMnt) return host;
    return lookupPrefixes("/tmp_mnt" + path, serverPath, found, nullptr);
}

}  // namespace

/* ---- Syntaxes -------------------------------------------------------------------- */

fnm_File_System fnmFileSystemOf(const char *name) {
    if (isEmpty(name)) return fnmUnixFileSystem;
    if (strchr(name, '/') != nullptr) return fnmUnixFileSystem;
    if (strchr(name, ']') != nullptr) return fnmVmsFileSystem;
    if (strchr(name, '\\') != nullptr) return fnmDosFileSystem;
    return fnmUnixFileSystem;
}

// Empty strings and the null cache mean "not asked yet"; the host name and the table are filled at
// first use.
void fnmHostSessionInit(fnmHostSessionData *data) {
    data->fileName[0] = '\0';
    data->pathName[0] = '\0';
    data->localHostName[0] = '\0';
    data->canonicalHostCache = nullptr;
}

void fnmHostSessionTerm(fnmHostSessionData *data) {
    if (data->canonicalHostCache != nullptr) {
        fst_free_table_2(data->canonicalHostCache);
        data->canonicalHostCache = nullptr;
    }
}

/* ---- Name strings ---------------------------------------------------------------- */

char *fnmPathName(const char *name) {
    char *buffer = hostData()->pathName;
    buffer[0] = '\0';
    if (isEmpty(name)) return buffer;
    fnm_File_System fs = fnmFileSystemOf(name);
    if (fs == fnmUnixFileSystem) {
        copyBounded(buffer, fnmPathNameSize, fssPathName(name));
        return buffer;
    }
    copyBounded(buffer, fnmPathNameSize, name);
    if (fs == fnmVmsFileSystem) return buffer;
    char *last = strrchr(buffer, '\\');
    if (last == nullptr) return buffer;
    // A root directory keeps its backslash, since without it the meaning would change: "\a" gives
    // "\" and "C:\a" gives "C:\", while "C:\d\a" gives "C:\d".
    if (last == buffer) {
        buffer[1] = '\0';
    } else if (last == buffer + 2 && buffer[1] == ':' &&
               isalpha(static_cast<unsigned char>(buffer[0]))) {
        buffer[3] = '\0';
    } else {
        *last = '\0';
    }
    return buffer;
}

int fnmHasPath(const char *name) { return fnmPathName(name)[0] != '\0'; }

// Returns the session's fileName buffer, which the next call overwrites. It is separate from the
// buffer of fnmPathName, so one result of each can be used together.
char *fnmFileName(const char *name) {
    char *buffer = hostData()->fileName;
    buffer[0] = '\0';
    if (name == nullptr) return buffer;
    const Syntax &syntax = syntaxOf(name);
    if (&syntax == &syntaxes[fnmUnixFileSystem]) {
        copyBounded(buffer, fnmPathNameSize, fssFileName(name));
        return buffer;
    }
    const char *last = strrchr(name, syntax.separator);
    copyBounded(buffer, fnmPathNameSize, last ? last + 1 : name);
    return buffer;
}

int fnmIsValidFileName(const char *, const char *name, ...) { return name != nullptr; }

// The result must have room for fnmPathNameSize bytes and must not overlap the directory, as it is
// cleared first. Directory "/d", components "a" and "b" and type "c" give "/d/a.b.c", or "/d/ab.c"
// when separate is zero.
void fnmCreateName(const char *, const char *directory, unsigned count, const char **components,
                   int separate, const char *type, char *result) {
    result[0] = '\0';
    const Syntax &syntax = syntaxOf(directory);
    if (!isEmpty(directory)) {
        copyBounded(result, fnmPathNameSize, directory);
        size_t dl = strlen(directory), pl = strlen(syntax.filePrefix);
        // The prefix is added only if the directory does not already end with it, so "/d" and
        // "/d/" give the same name. An empty prefix always matches and adds nothing.
        if (dl < pl || strcmp(directory + dl - pl, syntax.filePrefix) != 0)
            appendBounded(result, fnmPathNameSize, syntax.filePrefix);
    }
    bool first = true;
    for (unsigned i = 0; components != nullptr && i < count; ++i) {
        // A null component is skipped without leaving a separator behind.
        if (components[i] == nullptr) continue;
        if (separate && !first) appendBounded(result, fnmPathNameSize, syntax.componentSeparator);
        appendBounded(result, fnmPathNameSize, components[i]);
        first = false;
    }
    if (type != nullptr) {
        appendBounded(result, fnmPathNameSize, syntax.typePrefix);
        appendBounded(result, fnmPathNameSize, type);
    }
}

void fnmConcatName(const char *, char *path, const char *name, int separate) {
    if (isEmpty(path) || isEmpty(name)) return;
    const Syntax &syntax = syntaxOf(path);
    std::string suffix;
    // Searches backwards for the suffix and stops at the separator, so a dot in a directory name
    // is not taken for one. "/d/a.c" with name "x" and separate set becomes "/d/a.x.c", and
    // "/d.e/a" becomes "/d.e/a.x".
    for (size_t i = strlen(path); i-- > 0;) {
        if (path[i] == syntax.separator) break;
        if (path[i] == '.') {
            suffix = path + i;
            path[i] = '\0';
            break;
        }
    }
    if (separate) appendBounded(path, fnmPathNameSize, syntax.componentSeparator);
    appendBounded(path, fnmPathNameSize, name);
    appendBounded(path, fnmPathNameSize, suffix.c_str());
}

void fnmChangeDirName(const char *, const char *name, const char *newDirectory, char *result) {
    if (isEmpty(name)) {
        copyBounded(result, fnmPathNameSize, newDirectory ? newDirectory : "");
        return;
    }
    if (isEmpty(newDirectory)) {
        copyBounded(result, fnmPathNameSize, name);
        return;
    }
    // Copied at once because fnmFileName answers in a shared session buffer that the next call
    // overwrites.
    std::string file = fnmFileName(name);
    copyBounded(result, fnmPathNameSize, newDirectory);
    appendBounded(result, fnmPathNameSize, syntaxOf(name).filePrefix);
    appendBounded(result, fnmPathNameSize, file.c_str());
}

/* ---- Real names ---------------------------------------------------------------------- */

void fnmExpandPathName(const char *path, char *out) {
    // Links must be expanded before ".." is removed: the parent of a linked directory is the
    // parent of its target, not of the link. The work is done on separate strings, so out may be
    // the same buffer as path.
    std::string expanded = simplifySpecialDirs(expandSymLinks(path ? path : "", 0));
    copyBounded(out, fnmPathNameSize, expanded);
}

int fnmGetRealName(const char *host, const char *path, char *realHost, char *realPath) {
    return fnmGetRealName2(host, path, realHost, realPath, 1);
}

// Yields the host that really holds the file and its path there. The steps go from pseudo hosts
// through remote hosts, whose path is passed on unchanged, to local files, which are looked up in
// the mount table. The last argument is not used.
int fnmGetRealName2(const char *host, const char *path, char *realHost, char *realPath, int) {
    if (host != nullptr &&
        (strcasecmp(host, FNM_QT_LOCAL_READ) == 0 || strcasecmp(host, FNM_QT_LOCAL_WRITE) == 0)) {
        copyBounded(realHost, fnmHostNameSize, host);
        copyBounded(realPath, fnmPathNameSize, isEmpty(path) ? "." : path);
        return 1;
    }
    bool local;
    if (isEmpty(host)) {
        copyBounded(realHost, fnmHostNameSize, fnmLocalHostName());
        local = true;
    } else {
        copyBounded(realHost, fnmHostNameSize, host);
        local = fnmIsLocalHost(host) != 0;
    }
    char given[fnmPathNameSize];
    if (!isEmpty(path)) {
        // An empty path means the current directory, but only on this machine; for a remote host
        // it stays empty.
        copyBounded(given, sizeof given, path);
    } else if (!local || fv_getwd(given) == nullptr) {
        given[0] = '\0';
    }

    // Asking for the local pseudo host by name gives a full path but no mapping to an NFS server.
    // Skipping 8 characters removes "/tmp_mnt" and keeps the slash after it, so "/tmp_mnt/net/a"
    // becomes "/net/a".
    if (strcasecmp(realHost, FNM_LOCAL_HOST) == 0) {
        const char *full = fssFullName(given);
        copyBounded(realPath, fnmPathNameSize, full ? full : given);
        if (startsWith(realPath, "/tmp_mnt/"))
            memmove(realPath, realPath + 8, strlen(realPath + 8) + 1);
        return 1;
    }
    if (!local) {
        copyBounded(realPath, fnmPathNameSize, given);
        return 1;
    }
    const char *full = fssFullName(given);
    char absolute[fnmPathNameSize];
    copyBounded(absolute, sizeof absolute, full ? full : given);
    char nfsHost[fnmHostNameSize];
    char nfsPath[fnmPathNameSize];
    // The existence check is switched off because a real name may be wanted for a file that has
    // yet to be created. An empty host in the answer means that the file is not under an NFS
    // mount, so the local host and the absolute path stand.
    if (fnmMkNfsFile(nfsHost, nfsPath, absolute, 1) != 0 && nfsHost[0] != '\0') {
        copyBounded(realHost, fnmHostNameSize, nfsHost);
        copyBounded(realPath, fnmPathNameSize, nfsPath);
    } else {
        copyBounded(realPath, fnmPathNameSize, absolute);
    }
    return 1;
}

// The generic local host and the local write host are replaced by an empty one, which makes
// fnmGetRealName2 consult the mount table. The local read host is left alone and passes through
// unmapped.
int fnmGetRealNameNm(const char *host, const char *path, char *realHost, char *realPath) {
    if (host != nullptr &&
        (strcasecmp(host, FNM_LOCAL_HOST) == 0 || strcasecmp(host, FNM_QT_LOCAL_WRITE) == 0))
        host = "";
    return fnmGetRealName(host, path, realHost, realPath);
}

// Returns 0 only when the check fails; otherwise it returns nonzero, with an empty nfsHost for a
// path that is not on a server. The path then comes back as given, without its links expanded.
int fnmMkNfsFile(char *nfsHost, char *nfsPath, const char *path, int noCheck) {
    struct stat st;
    if (path == nullptr) path = "";
    if (!noCheck && stat(path, &st) != 0) {
        /* The file was looked for on this machine: name it in the report. */
        fciSignal(fvErrorLevelError, &fnmeMkNfsFileErr, nullptr, path, fnmLocalHostName());
        return 0;
    }
    if (path[0] != '/') {
        nfsHost[0] = '\0';
        copyBounded(nfsPath, fnmPathNameSize, path);
        return 4000;
    }
    char expanded[fnmPathNameSize];
    fnmExpandPathName(path, expanded);
    char *slash = strrchr(expanded, '/');
    if (slash == nullptr) {
        nfsHost[0] = '\0';
        copyBounded(nfsPath, fnmPathNameSize, path);
        return 4000;
    }
    // Only the directory is looked up and the last component is put back afterwards, so
    // "/home/ann/x.c" is found through "/home/ann". A path that is itself a mount point is thus
    // searched by its parent; fnmMkNfsPath looks up the whole path instead.
    std::string directory(expanded, static_cast<size_t>(slash - expanded));
    std::string file = slash + 1;
    if (directory.empty()) directory = "/";
    char serverPath[fnmPathNameSize];
    const char *host = fnmGetNfsHost(directory.c_str(), serverPath);
    if (host == nullptr) {
        nfsHost[0] = '\0';
        copyBounded(nfsPath, fnmPathNameSize, path);
        return 4000;
    }
    copyBounded(nfsHost, fnmHostNameSize, host);
    std::string result = serverPath;
    if (!file.empty()) {
        if (result.empty() || result.back() != '/') result += '/';
        result += file;
    }
    copyBounded(nfsPath, fnmPathNameSize, result);
    return 4000;
}

// Unlike fnmMkNfsFile this insists on an existing absolute path and signals an error for anything
// else, a null path included.
int fnmMkNfsPath(char *nfsHost, char *nfsPath, const char *path) {
    struct stat st;
    if (path == nullptr || path[0] != '/' || stat(path, &st) != 0) {
        fciSignal(fvErrorLevelError, &fnmeMkNfsPathErr, nullptr, path ? path : "");
        return 0;
    }
    char expanded[fnmPathNameSize];
    fnmExpandPathName(path, expanded);
    char serverPath[fnmPathNameSize];
    const char *host = fnmGetNfsHost(expanded, serverPath);
    if (host == nullptr) {
        nfsHost[0] = '\0';
        copyBounded(nfsPath, fnmPathNameSize, path);
    } else {
        copyBounded(nfsHost, fnmHostNameSize, host);
        copyBounded(nfsPath, fnmPathNameSize, serverPath);
    }
    return 4000;
}

// Returns the server and fills serverPath, or returns null if the path is not under a known NFS
// mount. The name belongs to the cache record, so the caller must not free it.
const char *fnmGetNfsHost(const char *path, char *serverPath) {
    if (path == nullptr) return nullptr;
    std::string given = path;
    lockMounts();
    bool loadedNow = false;
    int openError = 0;
    if (mountHashTable == nullptr) {
        mountHashTable = fst_init_table_with_params(fst_strcmp, fst_strhash, 41, 1, 2.5, 0);
        if (mountHashTable == nullptr) {
            unlockMounts();
            return nullptr;
        }
        cacheMountTable(true, &openError);
        loadedNow = true;
    }
    bool found = false;
    size_t firstCut = 0;
    const char *host = lookupWithTmpMnt(given, serverPath, &found, &firstCut);
    // A miss may be a mount made after the first load, so the table is read again, unless it was
    // read just now. The lookup is repeated only when that brought in a new NFS entry.
    if (!found && !loadedNow && cacheMountTable(false, &openError))
        host = lookupWithTmpMnt(given, serverPath, &found, nullptr);
    // With a longest key of 9, a miss on "/usr/local/lib/x" has a first cut of 4, and "/usr" is
    // remembered as local. A length of 1 would be the root, which would be no use as a prefix.
    if (!found && firstCut > 1) {
        /* Remember an existing directory as local, so that later lookups
         * under it stop at once. */
        std::string prefix = given.substr(0, firstCut);
        struct stat st;
        if (stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            addMountCacheEntry(prefix.c_str(), &localMountRecord);
    }
    // Copied while the mutex is still held, because the path can be changed by
    // fnmSetMountTablePath as soon as it is released.
    std::string tablePath = mountTablePath;
    unlockMounts();
    if (openError != 0)
        fciSignal(fvErrorLevelError, &fnmeMkNfsSetMntErr, nullptr, tablePath.c_str(),
                  strerror(openError));
    return found ? host : nullptr;
}

void fnmSetMountTablePath(const char *path) {
    lockMounts();
    // The path and the cache change under one lock, so no lookup can combine the new table with
    // entries from the old one.
    mountTablePath = path ? path : FNM_MOUNT_TABLE_DEFAULT;
    resetMountCacheLocked();
    unlockMounts();
}

const char *fnmMountTablePath(void) {
    // The caller gets a copy private to its thread, valid until that thread calls again, and needs
    // no lock to read it.
    static thread_local std::string copy;
    lockMounts();
    copy = mountTablePath;
    unlockMounts();
    return copy.c_str();
}

void fnmMountCacheReset(void) {
    lockMounts();
    resetMountCacheLocked();
    unlockMounts();
}

// The reverse of the NFS mapping: finds a local path for a file named by host and server path,
// trying pseudo and local hosts, then the automounter directories, then the mount table. Returns 1
// with localPath filled, or 0.
int fnmFindLocal(const char *host, const char *path, char *localPath, int noAutomount,
                 int absoluteOnly) {
    if (path == nullptr) path = "";
    if (host != nullptr &&
        (strcmp(host, FNM_LOCAL_HOST) == 0 || strcmp(host, FNM_QT_LOCAL_READ) == 0 ||
         strcmp(host, FNM_QT_LOCAL_WRITE) == 0)) {
        copyBounded(localPath, fnmPathNameSize, path);
        return 1;
    }
    if (!absoluteOnly) {
        // Skipping the automounter attempts is honoured only together with absoluteOnly; otherwise
        // the flag is cleared.
        noAutomount = 0;
    } else if (path[0] != '/') {
        return 0;
    }
    // An empty or null host counts as local here, so the code below can rely on a real host name.
    if (fnmIsLocalHost(host)) {
        copyBounded(localPath, fnmPathNameSize, path);
        return 1;
    }
    const char *canonical = fnmGetCanonicalHostName(host);
    if (canonical == nullptr) return 0;
    std::string hostCanonical = canonical;
    struct stat st;
    if (!noAutomount) {
        static const char *const prefixes[] = {"/tmp_mnt/net/", "/nfs/"};
        for (const char *prefix : prefixes) {
            std::string candidate = std::string(prefix) + host;
            if (path[0] != '/') candidate += '/';
            candidate += path;
            if (stat(candidate.c_str(), &st) == 0) {
                copyBounded(localPath, fnmPathNameSize, candidate);
                return 1;
            }
        }
    }
    std::string tablePath = fnmMountTablePath();
    FILE *table = setmntent(tablePath.c_str(), "r");
    if (table == nullptr) return 0;
    bool matched = false;
    struct mntent *entry;
    size_t pathLength = strlen(path);
    while (!matched && (entry = fv_getmntent(table)) != nullptr) {
        const char *colon = entry->mnt_fsname ? strchr(entry->mnt_fsname, ':') : nullptr;
        if (colon == nullptr || entry->mnt_dir == nullptr) continue;
        std::string server(entry->mnt_fsname, static_cast<size_t>(colon - entry->mnt_fsname));
        // Both sides are compared by canonical name, so an alias in the mount table still matches.
        // A server that does not resolve is compared as it is spelled.
        const char *serverCanonical = fnmGetCanonicalHostName(server.c_str());
        if (strcasecmp(serverCanonical ? serverCanonical : server.c_str(), hostCanonical.c_str()) !=
            0)
            continue;
        std::string serverDir = colon + 1;
        while (serverDir.size() > 1 && serverDir.back() == '/') serverDir.pop_back();
        size_t dl = serverDir.size();
        // The character after the prefix must be a slash, so "/export" does not match
        // "/exports/a". The root is exempt because its own slash already ended the prefix.
        bool prefix = pathLength > dl && strncmp(path, serverDir.c_str(), dl) == 0 &&
                      (path[dl] == '/' || serverDir == "/");
        bool exact = !absoluteOnly && serverDir == path;
        if (!prefix && !exact) continue;
        std::string result = entry->mnt_dir;
        // For a server directory "/" nothing is cut off, since its slash also begins the rest.
        // With "/export" mounted on "/mnt", "/export/a" leaves "/a" and gives "/mnt/a".
        std::string rest = path + (serverDir == "/" ? 0 : dl);
        if (!rest.empty()) {
            if (rest[0] == '/' && !result.empty() && result.back() == '/') rest.erase(0, 1);
            else if (rest[0] != '/' && (result.empty() || result.back() != '/')) result += '/';
            result += rest;
        }
        copyBounded(localPath, fnmPathNameSize, result);
        matched = true;
    }
    endmntent(table);
    if (!matched) return 0;
    // Touching a path can make an automounter act, so with noAutomount the match is accepted
    // unchecked. Otherwise the file has to exist, and only the first matching entry is considered.
    if (noAutomount) return 1;
    return stat(localPath, &st) == 0;
}

/* ---- Hosts --------------------------------------------------------------------- */

int fnmGetHostName(char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return EINVAL;
    fnmHostSessionData *data = hostData();
    if (data->localHostName[0] != '\0') {
        copyBounded(buffer, static_cast<size_t>(size), data->localHostName);
        return 0;
    }
    if (gethostname(buffer, static_cast<size_t>(size)) != 0) {
        int e = errno != 0 ? errno : EINVAL;
        buffer[0] = '\0';
        fnmSetLastErrorNet(e);
        return e;
    }
    // A name cut to fit may come back from gethostname without a terminator, so one is set in any
    // case.
    buffer[size - 1] = '\0';
    if (strlen(buffer) < fnmHostNameSize)
        copyBounded(data->localHostName, sizeof data->localHostName, buffer);
    return 0;
}

void fnmInitLocalHostNames(void) { pthread_once(&localHostNamesOnce, initLocalHostNamesOnce); }

const char *fnmLocalHostName(void) {
    if (localHostName[0] == '\0') {
        fnmProcessInit();
        fnmInitLocalHostNames();
    }
    return localHostName;
}

// The first call is made only for its side effect of filling both names.
const char *fnmCanonLocalHostName(void) {
    fnmLocalHostName();
    return canonLocalHostName;
}

int fnmIsLocalHost(const char *host) {
    // The cheap tests come first; only a host that is neither empty, pseudo nor spelled like this
    // machine costs a canonical lookup. One that does not resolve is compared by its spelling.
    if (isEmpty(host) || isPseudoHost(host)) return 1;
    if (strcasecmp(host, fnmLocalHostName()) == 0) return 1;
    char canonical[fnmHostNameSize];
    getCanonicalName(host, canonical);
    return strcasecmp(canonical, fnmCanonLocalHostName()) == 0;
}

int fnmSameHost(const char *host1, const char *host2) {
    bool empty1 = isEmpty(host1), empty2 = isEmpty(host2);
    if (empty1 && empty2) return 1;
    // An empty host equals only another empty host, even if the other one names this machine.
    if (empty1 != empty2) return 0;
    if (strcasecmp(host1, host2) == 0) return 1;
    char c1[fnmHostNameSize], c2[fnmHostNameSize];
    getCanonicalName(host1, c1);
    getCanonicalName(host2, c2);
    if (strcasecmp(c1, c2) == 0) return 1;
    // Catches two names of this machine whose canonical forms differ, such as a pseudo host, which
    // keeps its spelling, and the real host name.
    return fnmIsLocalHost(host1) && fnmIsLocalHost(host2);
}

struct hostent *fnmGetHostByName(const char *name) {
    /* The re-entrant lookup into storage of the calling thread: the entry
     * stays valid until the thread's next lookup. */
    static thread_local struct hostent entry;
    // The strings and addresses of the entry point into this buffer, so both need the same
    // lifetime. An answer that does not fit makes the lookup fail with ERANGE.
    static thread_local char buffer[8192];
    if (name == nullptr) return nullptr;
    struct hostent *result = nullptr;
    int herr = 0;
    int rc = gethostbyname_r(name, &entry, buffer, sizeof buffer, &result, &herr);
    if (rc != 0 || result == nullptr) {
        /* A name that does not resolve leaves errno alone; report it as
         * "no such address" rather than a stale number. */
        fnmSetLastErrorNet(rc != 0 ? rc : EADDRNOTAVAIL);
        return nullptr;
    }
    return result;
}

// The result belongs to the session's cache and must not be freed. Only successes are stored, so a
// name that does not resolve is asked for again at each call.
const char *fnmGetCanonicalHostName(const char *name) {
    if (name == nullptr) return nullptr;
    fnmHostSessionData *data = hostData();
    if (data->canonicalHostCache == nullptr) {
        data->canonicalHostCache = fst_init_table(fst_strcmp, fst_strhash);
        if (data->canonicalHostCache == nullptr) return nullptr;
    }
    void *value;
    if (fst_lookup(data->canonicalHostCache, reinterpret_cast<fst_key>(name), &value))
        return static_cast<const char *>(value);
    struct hostent *entry = fnmGetHostByName(name);
    if (entry == nullptr || entry->h_name == nullptr) return nullptr;
    // The table keeps the pointers it is given, while name belongs to the caller and h_name lies
    // in storage that the thread's next lookup overwrites; both are therefore duplicated.
    char *key = fv_strdup(name);
    char *canonical = fv_strdup(entry->h_name);
    if (key == nullptr || canonical == nullptr ||
        fst_insert(data->canonicalHostCache, reinterpret_cast<fst_key>(key), canonical) < 0) {
        fosFree(key);
        fosFree(canonical);
        return nullptr;
    }
    return canonical;
}

int fnmSetCompareClusterByName(int flag) { return flag; }

// A null string sorts after any other, and two nulls are equal.
int Safe_strcasecmp(const char *a, const char *b) {
    if (a == nullptr) return b == nullptr ? 0 : 1;
    if (b == nullptr) return -1;
    return strcasecmp(a, b);
}
