// String variables and stored file identities.
#include "objects/fom_file.h"

#include <cstring>

#include "fileaccess/fnm_file.h"
#include "objects/fom_obj.h"
#include "objects/fom_ocb.h"
#include "objects/fom_var.h"

namespace {

// A string varray's bytes begin with a count of this many bytes, and the text follows it.
constexpr uint32_t kCountBytes = fomVarrayHeaderSmall;
// Shared result for every absent or empty string, so callers get a readable pointer instead of
// null; writing through it would change what all of them see.
char emptyString[1] = {'\0'};

bool absent(const fomVCB *var) { return var == nullptr || var->handle.slot == fomVarrayAbsent; }

char *textOf(fomVCB *var) { return static_cast<char *>(fomVarBytes(var)) + kCountBytes; }

// The limit is inclusive and leaves out the terminator; a null text fits because it is later
// stored as empty.
bool fits(const char *text, size_t max) { return text == nullptr || strlen(text) <= max; }

}  // namespace

extern "C" {

// Gives a pointer into the varray's own bytes, not a copy, opening the varray first if needed. An
// absent variable counts as an empty string and succeeds; a null *text appears only with
// fomFailure.
fomResult fomGetStringVarPtr(fomVCB *var, char **text) {
    if (absent(var)) {
        *text = emptyString;
        return fomSuccess;
    }
    if (var->handle.slot >= fomVarrayNotOpen && fomOpenVar(var, fomGetWS()) != fomSuccess) {
        *text = nullptr;
        return fomFailure;
    }
    *text = fomVarBytes(var) != nullptr ? textOf(var) : emptyString;
    return fomSuccess;
}

// The buffer's size is not checked, so out must have room for the text and its terminator. With a
// null out the varray is still opened and the result tells whether that worked.
fomResult fomCopyStringVar(fomVCB *var, char *out) {
    char *text = nullptr;
    if (fomGetStringVarPtr(var, &text) != fomSuccess) return fomFailure;
    if (out != nullptr) strcpy(out, text != nullptr ? text : "");
    return fomSuccess;
}

// Null and "" both mean no string: an existing varray is deleted and an absent one is left alone
// without touching the owner. var may be null only in that case. text must not point into var's
// own bytes, which are cleared before the copy.
fomResult fomSetStringVar(fomVCB *var, const char *text) {
    const bool empty = text == nullptr || text[0] == '\0';
    if (empty && absent(var)) return fomSuccess;
    fomOCB *owner = var->owner;
    // The owner must be open for update before its varray is created, resized or deleted; mode 2
    // means it already is.
    if (fomOCBMode(owner) != 2 && fomDoUpdateObj(owner) != fomSuccess) return fomFailure;
    if (empty) return fomDeleteVar(var);
    // The stored count includes the spare bytes, so it exceeds strlen: "abc" stores 3 +
    // fomStringSpare, and the last copy below moves just 3 bytes.
    const uint32_t count = uint32_t(strlen(text)) + fomStringSpare;
    uint32_t stored = 0, mem = 0;
    fomVarraySizesFor(var, count, &stored, &mem);
    if (absent(var)) {
        if (fomNewVar(var, stored, mem) != fomSuccess) return fomFailure;
    } else {
        if (var->handle.slot >= fomVarrayNotOpen && fomOpenVar(var, fomGetWS()) != fomSuccess)
            return fomFailure;
        if (fomResizeVar(var, stored, mem) != fomSuccess) return fomFailure;
    }
    // Fetched after the create or resize, so that it refers to the storage now in use.
    uint8_t *bytes = static_cast<uint8_t *>(fomVarBytes(var));
    memcpy(bytes, &count, sizeof count);
    // Clearing the whole text area zeroes the spare bytes, which end the string, and removes
    // leftovers of a longer old text.
    memset(bytes + kCountBytes, 0, count);
    memcpy(bytes + kCountBytes, text, count - fomStringSpare);
    return fomSuccess;
}

fomResult fomInitDiskFileId(fnmDiskFileId *id) {
    // The varray words hold the owner's varray blocks: they stay, and the
    // varrays they name go.
    memset(id->reserved, 0, sizeof id->reserved);
    if (fomSetStringVar(id->host, nullptr) != fomSuccess) return fomFailure;
    if (fomSetStringVar(id->path, nullptr) != fomSuccess) return fomFailure;
    return fomSetStringVar(id->ids, nullptr);
}

fomResult get_id_ptrs(fnmDiskFileId *id, char **host, char **path) {
    if (fomGetStringVarPtr(id->host, host) != fomSuccess) return fomFailure;
    return fomGetStringVarPtr(id->path, path);
}

fomResult fomGetFileIdStrings(fnmDiskFileId *id, char *host, char *path) {
    if (fomCopyStringVar(id->host, host) != fomSuccess) return fomFailure;
    return fomCopyStringVar(id->path, path);
}

fomResult fomGetFileId(fnmDiskFileId *id, fomFileId *out) {
    return fomGetFileIdStrings(id, out->host, out->path);
}

fomResult fomSetFileIdHost(fnmDiskFileId *id, const char *host) {
    if (!fits(host, fomHostMax)) {
        fomErr(fomMsgCatAccess);
        return fomFailure;
    }
    return fomSetStringVar(id->host, host);
}

fomResult fomSetFileIdPath(fnmDiskFileId *id, const char *path) {
    if (!fits(path, fomPathMax)) {
        fomErr(fomMsgCatAccess);
        return fomFailure;
    }
    return fomSetStringVar(id->path, path);
}

// Both lengths are checked before either string is stored, so an overlong path leaves the host
// unchanged. A failure while storing the path, however, comes after the host was already replaced.
fomResult fomSetFileIdByPtr(fnmDiskFileId *id, const char *host, const char *path) {
    if (!fits(host, fomHostMax) || !fits(path, fomPathMax)) {
        fomErr(fomMsgCatAccess);
        return fomFailure;
    }
    if (fomSetStringVar(id->host, host) != fomSuccess) return fomFailure;
    return fomSetStringVar(id->path, path);
}

fomResult fomSetFileId(fnmDiskFileId *id, const fomFileId *file) {
    return fomSetFileIdByPtr(id, file->host, file->path);
}

// Removes the file that the identity names but leaves the stored strings as they are. The
// directory is synced only after a successful removal, so fomFailure can also mean that the file
// is gone but the sync failed.
fomResult fomDeleteFile(fnmDiskFileId *id) {
    char *host = nullptr, *path = nullptr;
    if (get_id_ptrs(id, &host, &path) != fomSuccess) return fomFailure;
    // D3, D4: the files deleted here are a partition's system database and
    // boot file; their removal is made durable.
    if (fnmRemove(host, path) != 0 || fnmSyncDirectoryOf(host, path) != 0) {
        fomErr(fomMsgCatAccess);
        return fomFailure;
    }
    return fomSuccess;
}

fomResult fomInitFDInfo(fomFDInfo *info) {
    if (fomInitDiskFileId(&info->systemDB) != fomSuccess) return fomFailure;
    return fomInitDiskFileId(&info->journalDir);
}

// Returns 0 on failure, after signalling the cause, so callers must test for it before using the
// size.
uint16_t fomGetPageSize(void) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) {
        fomErr(fomMsgNotInitialized);
        return 0;
    }
    // An unbooted session has boot partition 0; 0xFFFF is the boot
    // partition of an FD without partitions.
    if (ws->fdShortName[0] == '\0' || ws->bootPartition == 0) {
        fomErr(fomMsgFDNotOpen);
        return 0;
    }
    return ws->pageSize;
}

// The limit counts bytes, not characters, and a name of exactly `most` bytes passes. Only the
// whole names "." and ".." are refused, so "..a" is accepted.
fomResult fomCheckFileNamePart(const char *name, size_t most) {
    if (name == nullptr || name[0] == '\0') {
        fomErr(fomMsgEmptyName);
        return fomFailure;
    }
    const size_t length = strlen(name);
    if (length > most) {
        fomErr(fomMsgNameTooLong, int(length), int(most));
        return fomFailure;
    }
    // Each would put the file outside the directory chosen for it, or
    // give it a name no listing shows as it is.
    const char *why = nullptr;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) why = "is \".\" or \"..\"";
    for (size_t i = 0; why == nullptr && i < length; i++) {
        // Unsigned, so bytes from 0x80 up, as in UTF-8 names, are not taken for negative values
        // below 0x20 and refused.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '/') why = "holds \"/\"";
        else if (c < 0x20 || c == 0x7F) why = "holds a control character";
    }
    if (why == nullptr) return fomSuccess;
    fomErr(fomMsgNameNotAFileName, why);
    return fomFailure;
}

}  // extern "C"
