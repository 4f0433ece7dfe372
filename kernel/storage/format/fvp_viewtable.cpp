// The view table of a view-negotiating server and its ".VPL" file.
#include "storage/format/fvp_viewtable.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fileaccess/fnm_file.h"
#include "platform/fos.h"
#include "platform/fst.h"

namespace {

// Keeps one entry per partition, federated database and database in a hash table, and mirrors the
// committed part in a text file. An init function ends any earlier table, builds a new one and
// loads the file; the other entry points then find their entry by key. A new view arrives in two
// steps: fvpNewInvite records an invitation, and fvpCommitInvite with the same id makes it the
// current view, unless fvpAbortInvite or the expiry drops it first. Creating, deleting, committing
// and sync updates end in logViewChange, which rewrites the whole file. Everything shares the
// single state object below.
struct ViewKey {
    uint32_t partition;
    uint32_t fdId;
    uint32_t dbId;
};

// The key comes first so that a pointer to an entry is also a pointer to its
// key: the hash table's keys are the entries themselves.
struct ViewEntry {
    ViewKey key;
    fvpViewArg view;  // committed view
    // While this is 0, invitationId and invitationExpiry carry no meaning; dropInvitation clears
    // the three together.
    int32_t invitationPending;
    // Set by newEntry(), which also builds the entries read from the file, and cleared by the
    // first commit.
    uint8_t newEntry;
    // 1 while the local image is up to date with the view. The file carries lastSyncedId only when
    // this is 0.
    uint8_t synced;
    fvpViewId invitationId;
    fvpViewId lastSyncedId;     // while not synced: last view it was in sync with
    uint32_t invitationExpiry;  // seconds; low 32 bits of the clock
};

struct ViewTableState {
    fst_table *table = nullptr;
    char *fileName = nullptr;
    int serverType = fvpDataServer;
    fvpStartLoggingFunc startLogging = nullptr;
    fvpStopLoggingFunc stopLogging = nullptr;
    fvpDeleteLogFunc deleteLog = nullptr;
    // Neither starting nor terminating resets this, so it adds up over successive tables.
    unsigned errorCount = 0;
    fvpViewArg nullView{};
};

ViewTableState state;

// Tells equal from unequal only; the result 1 says nothing about order.
int keyCompare(fst_key a, fst_key b) {
    const ViewKey *x = reinterpret_cast<const ViewKey *>(a);
    const ViewKey *y = reinterpret_cast<const ViewKey *>(b);
    return (x->partition == y->partition && x->fdId == y->fdId && x->dbId == y->dbId) ? 0 : 1;
}

int keyHash(fst_key k, int buckets) {
    const ViewKey *key = reinterpret_cast<const ViewKey *>(k);
    // Partition 1, fdId 2 and dbId 3 give 0x00010203 = 66051, which lands in bucket 1 of 10. Ids
    // above 255 overlap their neighbours' bits, which costs only collisions, since keyCompare
    // looks at the full fields.
    uint32_t word = (key->partition << 16) | (key->fdId << 8) | key->dbId;
    int32_t value = static_cast<int32_t>(word);
    // Absolute value without overflow at INT32_MIN.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value)
                                   : static_cast<uint32_t>(value);
    return static_cast<int>(magnitude % static_cast<uint32_t>(buckets));
}

// Resets the shared record and returns it by value, so the caller gets null pointers and a count
// of 0, with nothing to free.
fvpViewArg nullViewArg() {
    fvpInitArg(&state.nullView);
    return state.nullView;
}

ViewEntry *findEntry(uint32_t partition, uint32_t fdId, uint32_t dbId) {
    if (state.table == nullptr) return nullptr;
    ViewKey key{partition, fdId, dbId};
    void *value = nullptr;
    // A bare key on the stack is enough here, because keyHash and keyCompare read no further than
    // the ViewKey at the start of an entry.
    if (!fst_lookup(state.table, reinterpret_cast<fst_key>(&key), &value)) return nullptr;
    return static_cast<ViewEntry *>(value);
}

ViewEntry *newEntry(uint32_t partition, uint32_t fdId, uint32_t dbId) {
    // The zeroed memory also gives the starting state of the fields not set below: not synced and
    // no invitation pending.
    ViewEntry *entry = static_cast<ViewEntry *>(fosCalloc(1, sizeof(ViewEntry)));
    if (entry == nullptr) return nullptr;
    entry->key = ViewKey{partition, fdId, dbId};
    fvpInitArg(&entry->view);
    fvpInitId(&entry->invitationId);
    fvpInitId(&entry->lastSyncedId);
    entry->newEntry = 1;
    return entry;
}

void freeEntry(ViewEntry *entry) {
    if (entry == nullptr) return;
    fvpDtorArg(&entry->view);
    fvpDtorId(&entry->invitationId);
    fvpDtorId(&entry->lastSyncedId);
    fosFree(entry);
}

// 1 when the entry went into the table.
int addEntry(ViewEntry *entry) {
    if (state.table == nullptr) return 0;
    // Callers first make sure that the key is absent, and they still own the entry when this
    // returns 0.
    return fst_insert(state.table, reinterpret_cast<fst_key>(entry), entry) == 0;
}

// 1 when the entry was in the table and is now removed and freed.
int removeEntry(ViewEntry *entry) {
    fst_key key = reinterpret_cast<fst_key>(entry);
    void *value = nullptr;
    if (!fst_delete(state.table, &key, &value)) return 0;
    // The table's key lies inside this entry, so it must leave the table before it is freed. The
    // caller's pointer is dead afterwards.
    freeEntry(static_cast<ViewEntry *>(value));
    return 1;
}

void dropInvitation(ViewEntry *entry) {
    entry->invitationPending = 0;
    entry->invitationExpiry = 0;
    fvpDtorId(&entry->invitationId);
}

uint32_t nowSeconds() { return static_cast<uint32_t>(fosClockSeconds()); }

// An invitation neither committed nor aborted in time is forgotten.
void lapseInvitation(ViewEntry *entry) {
    // No timer runs; the expiry takes effect when a caller of this function next looks at the
    // entry. The comparison is strict: an expiry of 1000 still holds at second 1000 and lapses at
    // 1001.
    if (entry->invitationPending && entry->invitationExpiry < nowSeconds()) dropInvitation(entry);
}

int hostIsWritable(const char *host) {
    // No host is fine, since writeId puts FVP_NULL_HOST_TEXT in its place.
    if (host == nullptr || host[0] == '\0') return 1;
    size_t length = strlen(host);
    // The same limit as in TokenReader::token, which refuses anything longer.
    if (length > fvpViewFileMaxHost) return 0;
    if (strcmp(host, FVP_NULL_HOST_TEXT) == 0) return 0;  // would read back as no host
    for (size_t i = 0; i < length; ++i)
        if (isspace(static_cast<unsigned char>(host[i]))) return 0;
    return 1;
}

int writeId(FILE *out, const fvpViewId *id) {
    // A null and an empty host are written alike and both read back as null. fvpViewIdCmp treats
    // the two as equal, so the order of views survives the round trip.
    const char *host = (id->host != nullptr && id->host[0] != '\0') ? id->host : FVP_NULL_HOST_TEXT;
    return fprintf(out, " %d %d %d %s %d", static_cast<int>(id->fdId), static_cast<int>(id->dbId),
                   static_cast<int>(id->sequence), host, static_cast<int>(id->pid));
}

int writeEntry(FILE *out, const ViewEntry *entry) {
    // A host the reader could not take back token for token would corrupt
    // the file for every entry after it.
    if (!hostIsWritable(entry->view.id.host) ||
        (!entry->synced && !hostIsWritable(entry->lastSyncedId.host)))
        return -1;
    // The fields must stay in the order readEntry expects: partition, synced flag, partition
    // count, view id, last synced id if not synced, then four numbers per partition. The key's
    // fdId and dbId are not written separately, because the reader takes them from the view id.
    if (fprintf(out, "%d %d %d", static_cast<int>(entry->key.partition), entry->synced ? 1 : 0,
                static_cast<int>(entry->view.numAPs)) < 0)
        return -1;
    if (writeId(out, &entry->view.id) < 0) return -1;
    if (!entry->synced && writeId(out, &entry->lastSyncedId) < 0) return -1;
    for (uint32_t i = 0; i < entry->view.numAPs; ++i) {
        const fvpAPDesc &ap = entry->view.aps[i];
        if (fprintf(out, " %d %d %d %d", static_cast<int>(ap.lfdId), static_cast<int>(ap.status),
                    static_cast<int>(ap.lockSync), static_cast<int>(ap.dizSync)) < 0)
            return -1;
    }
    return fputc('\n', out) == EOF ? -1 : 0;
}

// Stores the table to "<file>.temp" and renames it over the file; 1 when
// written, else 0 with one more error counted.
int logViewChange() {
    // There is no name when the path did not fit or could not be copied. The table goes on working
    // in memory, but each change is reported as not written.
    if (state.fileName == nullptr) {
        ++state.errorCount;
        return 0;
    }
    size_t length = strlen(state.fileName);
    // sizeof counts the terminating zero of ".temp", so the sum leaves room for the whole string.
    char *temp = static_cast<char *>(fosMalloc(length + sizeof(".temp")));
    if (temp == nullptr) {
        ++state.errorCount;
        return 0;
    }
    memcpy(temp, state.fileName, length);
    memcpy(temp + length, ".temp", sizeof(".temp"));
    int ok = fvpStoreTable(temp);  // counts its own failure
    // The old file stays in place until the new one is complete, so a failed store does not damage
    // it.
    if (ok && fnmRename(FNM_LOCAL_HOST, temp, FNM_LOCAL_HOST, state.fileName) != 0) {
        ++state.errorCount;
        ok = 0;
    }
    fosFree(temp);
    return ok;
}

// ---- Bounded reader of the view file --------------------------------------

class TokenReader {
public:
    explicit TokenReader(FILE *in) : in_(in) {}

    // A whitespace-separated token of at most fvpViewFileMaxHost characters.
    bool token(char *out) {
        int c;
        do {
            c = fgetc(in_);
        } while (c != EOF && isspace(c));
        if (c == EOF) return false;
        size_t n = 0;
        while (c != EOF && !isspace(c)) {
            // Leaves room for the terminating zero in a buffer of fvpViewFileMaxHost + 1 bytes. An
            // overlong token is refused, not split, as a split would shift every later field.
            if (n >= fvpViewFileMaxHost) return false;
            out[n++] = static_cast<char>(c);
            c = fgetc(in_);
        }
        out[n] = '\0';
        return true;
    }

    // A decimal number in 32 bits, written signed (unsigned values above
    // INT32_MAX are taken too, so that no stored bit pattern is refused).
    bool number(int64_t *value) {
        char text[fvpViewFileMaxHost + 1];
        if (!token(text)) return false;
        errno = 0;
        char *end = nullptr;
        long long v = strtoll(text, &end, 10);
        // The whole token must be a number: for "12x" the end pointer stops at the x and the token
        // is refused.
        if (errno != 0 || end == text || *end != '\0') return false;
        if (v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) return false;
        *value = v;
        return true;
    }

    // The conversion wraps modulo 2^32, so both "-1" and "4294967295" yield 0xFFFFFFFF. This
    // undoes the signed form in which the writer prints large ids.
    bool word(uint32_t *value) {
        int64_t v;
        if (!number(&v)) return false;
        *value = static_cast<uint32_t>(v);
        return true;
    }

    bool viewId(fvpViewId *id) {
        char host[fvpViewFileMaxHost + 1];
        if (!word(&id->fdId) || !word(&id->dbId) || !word(&id->sequence) || !token(host) ||
            !word(&id->pid))
            return false;
        if (strcmp(host, FVP_NULL_HOST_TEXT) != 0) {
            // Overwrites the pointer without freeing it, so the id must come in freshly
            // initialized. The copy then belongs to the id.
            id->host = fv_strdup(host);
            if (id->host == nullptr) return false;
        }
        return true;
    }

private:
    FILE *in_;
};

// May return false with the entry half filled. Whatever was allocated by then hangs on the entry,
// so the caller releases it all with freeEntry.
bool readEntry(TokenReader &reader, ViewEntry *entry) {
    uint32_t partition, count;
    int64_t synced;
    if (!reader.word(&partition) || !reader.number(&synced) || !reader.word(&count)) return false;
    // The bound on count keeps a damaged file from asking for a huge array.
    if ((synced != 0 && synced != 1) || count > fvpViewFileMaxPartitions) return false;
    entry->synced = static_cast<uint8_t>(synced);
    if (!reader.viewId(&entry->view.id)) return false;
    if (!synced && !reader.viewId(&entry->lastSyncedId)) return false;
    if (count > 0) {
        entry->view.aps = static_cast<fvpAPDesc *>(fosCalloc(count, sizeof(fvpAPDesc)));
        if (entry->view.aps == nullptr) return false;
        entry->view.numAPs = count;
        for (uint32_t i = 0; i < count; ++i) {
            fvpAPDesc &ap = entry->view.aps[i];
            if (!reader.word(&ap.lfdId) || !reader.word(&ap.status) || !reader.word(&ap.lockSync) ||
                !reader.word(&ap.dizSync))
                return false;
        }
    }
    // The key has to be complete before addEntry, because the table hashes it on insertion.
    entry->key = ViewKey{partition, entry->view.id.fdId, entry->view.id.dbId};
    return true;
}

// Returns 0 only when the table itself cannot be created. A missing or unreadable view file, as on
// a first start, raises the error count but still gives 1.
int commonStart(const char *baseName, const char *directory, int number) {
    state.table = fst_init_table(keyCompare, keyHash);
    if (state.table == nullptr) return 0;
    fvpInitArg(&state.nullView);

    char file[1024];
    int n;
    // Base name "srv" gives "srv.VPL" for number 0 and "srv_2.VPL" for number 2.
    if (number == 0) n = snprintf(file, sizeof file, "%s.VPL", baseName ? baseName : "");
    else n = snprintf(file, sizeof file, "%s_%d.VPL", baseName ? baseName : "", number);
    char path[2048];
    const char *dir = directory ? directory : "";
    size_t dirLength = strlen(dir);
    // "/data" gets a slash added and "/data/" does not. An empty directory gets none either, which
    // keeps the path relative instead of moving it to the root.
    const char *separator = (dirLength > 0 && dir[dirLength - 1] != '/') ? "/" : "";
    int m = snprintf(path, sizeof path, "%s%s%s", dir, separator, file);
    if (n < 0 || static_cast<size_t>(n) >= sizeof file || m < 0 ||
        static_cast<size_t>(m) >= sizeof path) {
        // A name that does not fit is never written rather than written cut.
        ++state.errorCount;
        return 1;
    }
    state.fileName = fv_strdup(path);
    if (state.fileName != nullptr) fvpLoadTable(state.fileName);
    return 1;
}

int freeEntryCallback(fst_key, void *value, void *) {
    freeEntry(static_cast<ViewEntry *>(value));
    return FST_CONTINUE;
}

}  // namespace

extern "C" {

int fvpInit(int serverType, const char *baseName, int number, fvpStartLoggingFunc startLogging,
            fvpStopLoggingFunc stopLogging, fvpDeleteLogFunc deleteLog) {
    // Must come before the new settings: it frees the old entries and file name, which commonStart
    // would otherwise overwrite and leak.
    fvpTerminate();
    state.serverType = serverType;
    if (serverType != fvpLockServer) {
        state.startLogging = startLogging;
        state.stopLogging = stopLogging;
        state.deleteLog = deleteLog;
    } else {
        // A lock server gets no log callbacks, whatever the caller passed; fvpUpdateSync tests
        // them for null before each call.
        state.startLogging = nullptr;
        state.stopLogging = nullptr;
        state.deleteLog = nullptr;
    }
    return commonStart(baseName, nullptr, number);
}

int fvpInitLS(const char *baseName, const char *directory, int number) {
    fvpTerminate();
    state.serverType = fvpLockServer;
    state.startLogging = nullptr;
    state.stopLogging = nullptr;
    state.deleteLog = nullptr;
    return commonStart(baseName, directory, number);
}

void fvpTerminate(void) {
    if (state.table == nullptr) return;
    // The entries go first, since the table holds the pointers to them. Nothing may look up a key
    // between this and the freeing of the table, as the keys lie inside the freed entries.
    fst_foreach(state.table, freeEntryCallback, nullptr);
    fst_free_table(state.table);
    state.table = nullptr;
    fosFree(state.fileName);
    state.fileName = nullptr;
}

int fvpCreateFile(const fvpViewArg *view, uint32_t partition, int synced) {
    if (state.table == nullptr || view == nullptr) return 3;
    ViewEntry *old = findEntry(partition, view->id.fdId, view->id.dbId);
    // The old entry is removed so that the insertion below meets no duplicate key; its invitation
    // and last synced id go with it.
    if (old != nullptr && !removeEntry(old)) return 3;
    ViewEntry *entry = newEntry(partition, view->id.fdId, view->id.dbId);
    if (entry == nullptr) return 3;
    if (!fvpCopyArg(&entry->view, view)) {
        freeEntry(entry);
        return 3;
    }
    entry->synced = synced ? 1 : 0;
    if (!addEntry(entry)) {
        freeEntry(entry);
        return 3;
    }
    // With 2 the new entry stays in the table and only the file lags behind; the next successful
    // write of the table catches up.
    return logViewChange() ? 0 : 2;
}

int fvpDeleteFile(const fvpViewId *viewId, uint32_t partition) {
    if (viewId == nullptr) return 1;
    ViewEntry *entry = findEntry(partition, viewId->fdId, viewId->dbId);
    if (entry == nullptr) return 1;
    if (!removeEntry(entry)) return 2;
    return logViewChange() ? 0 : 2;
}

fvpGetViewRetval fvpGetView(uint32_t fdId, uint32_t dbId, uint32_t partition) {
    fvpGetViewRetval result;
    result.view = nullViewArg();
    ViewEntry *entry = findEntry(partition, fdId, dbId);
    if (entry == nullptr) {
        result.status = 1;
        return result;
    }
    // Done before the test below, so an expired invitation no longer hides the view.
    lapseInvitation(entry);
    if (entry->invitationPending) {
        result.status = 3;
        return result;
    }
    result.status = entry->synced ? 0 : 2;
    // Copies the struct but not its host and partition array, which still belong to the table. The
    // caller must not free them or use them after the entry changes; fvpGetViewInternal gives an
    // independent copy.
    result.view = entry->view;
    return result;
}

int fvpGetViewInternal(uint32_t fdId, uint32_t dbId, uint32_t partition, fvpViewArg *view) {
    ViewEntry *entry = findEntry(partition, fdId, dbId);
    if (entry == nullptr || view == nullptr) return 0;
    lapseInvitation(entry);
    // The caller's view must be initialized, because fvpCopyArg frees its old contents. Unlike
    // fvpGetView, this hands out the committed view even while an invitation is pending.
    return fvpCopyArg(view, &entry->view) ? 1 : 0;
}

fvpCheckResyncRetval fvpCheckResync(uint32_t fdId, uint32_t dbId, uint32_t partition,
                                    const fvpViewId *fromViewId, const fvpViewArg *view) {
    ViewEntry *entry = findEntry(partition, fdId, dbId);
    if (entry == nullptr || view == nullptr) return fvpCheckResyncFull;
    int order = fvpViewIdCmp(&entry->view.id, &view->id);
    // The table already knows a newer view than the caller's.
    if (order > 0) return fvpCheckResyncRefused;
    if (order < 0) {
        // An invitation to a view newer than the caller's outranks it, so the entry is left alone.
        if (entry->invitationPending && fvpViewIdCmp(&entry->invitationId, &view->id) > 0)
            return fvpCheckResyncRefused;
        // Copy first so that a failure leaves the entry as it was.
        fvpViewArg taken;
        fvpInitArg(&taken);
        if (!fvpCopyArg(&taken, view)) return fvpCheckResyncRefused;
        // The view being replaced is the last one this image was in sync with. If the entry was
        // already out of sync, the older lastSyncedId stays, since that is where the gap begins.
        if (entry->synced && !fvpCopyId(&entry->lastSyncedId, &entry->view.id)) {
            fvpDtorArg(&taken);
            return fvpCheckResyncRefused;
        }
        fvpDtorArg(&entry->view);
        // The host and array move to the entry, so taken must not be destroyed after this.
        entry->view = taken;
        entry->synced = 0;
        dropInvitation(entry);
    }
    if (entry->synced) return fvpCheckResyncSynced;
    // An image last synced at sequence 7 can catch up from a view with sequence 5 or 7, but from 8
    // changes would be missing and the answer is a full resync.
    if (fromViewId != nullptr && fvpViewIdCmp(&entry->lastSyncedId, fromViewId) >= 0)
        return fvpCheckResyncFromView;
    return fvpCheckResyncFull;
}

fvpNewInviteRetval fvpNewInvite(const fvpViewId *proposedViewId, uint32_t partition) {
    fvpNewInviteRetval result;
    result.code = 5;
    result.view = nullViewArg();
    if (state.table == nullptr || proposedViewId == nullptr) return result;
    ViewEntry *entry = findEntry(partition, proposedViewId->fdId, proposedViewId->dbId);
    if (entry == nullptr) {
        // The first proposal for an unknown database creates its entry. The empty view has
        // sequence 0 and no host, so a proposal with sequence 1 counts as newer and passes the
        // test below.
        entry = newEntry(partition, proposedViewId->fdId, proposedViewId->dbId);
        if (entry == nullptr) return result;
        // The empty view still names its database, so that a file written
        // while the entry is uncommitted loads back under the same key.
        entry->view.id.fdId = proposedViewId->fdId;
        entry->view.id.dbId = proposedViewId->dbId;
        if (!addEntry(entry)) {
            freeEntry(entry);
            return result;
        }
    }
    lapseInvitation(entry);
    // Only a strictly newer pending invitation wins. Proposing the same id again is accepted and
    // renews its expiry, and a newer proposal replaces an older one.
    if (entry->invitationPending && fvpViewIdCmp(&entry->invitationId, proposedViewId) > 0) {
        result.code = 3;
        return result;
    }
    if (fvpViewIdCmp(&entry->view.id, proposedViewId) < 0) {
        // On failure the former invitation, if there is one, stays in force and the preset code 5
        // is returned.
        if (!fvpCopyId(&entry->invitationId, proposedViewId)) return result;
        entry->invitationPending = 1;
        entry->invitationExpiry = nowSeconds() + fvpInvitationLapseSeconds;
        result.code = entry->synced ? 0 : (entry->newEntry ? 2 : 1);
        // Shares the host and array with the table, under the same limits as the view from
        // fvpGetView.
        result.view = entry->view;
        return result;
    }
    // The proposal is not newer than the committed view, which is returned so that the proposer
    // can see what it has to exceed.
    result.code = 4;
    result.view = entry->view;
    return result;
}

int fvpCommitInvite(const fvpViewArg *view, uint32_t partition, int synced) {
    if (view == nullptr) return 1;
    ViewEntry *entry = findEntry(partition, view->id.fdId, view->id.dbId);
    if (entry == nullptr) return 1;
    if (!entry->invitationPending) return 2;
    // The commit must name exactly the invited view: with sequence 8 invited, 7 gives 3 and 9
    // gives 4, and the invitation stays pending.
    int order = fvpViewIdCmp(&view->id, &entry->invitationId);
    if (order < 0) return 3;
    if (order > 0) return 4;

    // Every copy is made before anything changes, so 6 leaves the entry as
    // it was.
    fvpViewArg taken;
    fvpInitArg(&taken);
    if (!fvpCopyArg(&taken, view)) return 6;
    if (!synced && entry->synced) {
        // The image missed this view: remember the last one it was in.
        if (!fvpCopyId(&entry->lastSyncedId, &entry->view.id)) {
            fvpDtorArg(&taken);
            return 6;
        }
        entry->synced = 0;
    }
    // Only a lock server's first commit can turn an entry synced here. In other cases an entry
    // that is out of sync stays so even when synced is passed, until fvpFileSynced marks it.
    if (state.serverType == fvpLockServer && entry->newEntry && synced) {
        entry->synced = 1;
        fvpDtorId(&entry->lastSyncedId);
    }
    entry->newEntry = 0;
    fvpDtorArg(&entry->view);
    entry->view = taken;
    dropInvitation(entry);
    // 5 means that the commit stands in memory but did not reach the file.
    return logViewChange() ? 0 : 5;
}

int fvpAbortInvite(const fvpViewId *viewId, uint32_t partition) {
    if (viewId == nullptr) return 1;
    ViewEntry *entry = findEntry(partition, viewId->fdId, viewId->dbId);
    if (entry == nullptr) return 1;
    if (!entry->invitationPending) return 2;
    if (fvpViewIdCmp(viewId, &entry->invitationId) != 0) return 3;
    // The file is not rewritten, because invitations are not stored in it.
    dropInvitation(entry);
    return 0;
}

fvpUpdateSyncRetval fvpUpdateSync(const fvpViewArg *view, uint32_t partition) {
    if (view == nullptr) return fvpUpdateSyncUnknown;
    ViewEntry *entry = findEntry(partition, view->id.fdId, view->id.dbId);
    if (entry == nullptr) return fvpUpdateSyncUnknown;
    int order = fvpViewIdCmp(&entry->view.id, &view->id);
    if (order > 0) return fvpUpdateSyncTableNewer;
    if (order < 0) return fvpUpdateSyncTableOlder;

    // Every partition must be known before any flag is set, so that 5
    // changes nothing.
    for (uint32_t i = 0; i < view->numAPs; ++i) {
        bool found = false;
        for (uint32_t j = 0; j < entry->view.numAPs && !found; ++j)
            found = entry->view.aps[j].lfdId == view->aps[i].lfdId;
        if (!found) return fvpUpdateSyncNoPartition;
    }
    // Flags are only raised here: a partition reported as out of sync does not clear a flag the
    // table already holds as synced.
    for (uint32_t i = 0; i < view->numAPs; ++i) {
        for (uint32_t j = 0; j < entry->view.numAPs; ++j) {
            fvpAPDesc &ap = entry->view.aps[j];
            if (ap.lfdId != view->aps[i].lfdId) continue;
            if (view->aps[i].dizSync == fvpSynced) ap.dizSync = fvpSynced;
            if (view->aps[i].lockSync == fvpSynced) ap.lockSync = fvpSynced;
        }
    }
    bool allSynced = true;
    for (uint32_t j = 0; j < entry->view.numAPs; ++j)
        if (entry->view.aps[j].status != fvpAPUp || entry->view.aps[j].dizSync != fvpSynced)
            allSynced = false;
    // One partition that is down or whose data is out of sync keeps the log. The lock server's
    // flag plays no part in this.
    if (allSynced && state.deleteLog != nullptr)
        state.deleteLog(entry->key.fdId, entry->key.dbId, entry->key.partition);
    // The callback receives the table's own view, already carrying the updated flags.
    if (state.startLogging != nullptr)
        state.startLogging(entry->key.fdId, entry->key.dbId, entry->key.partition, &entry->view);
    return logViewChange() ? fvpUpdateSyncDone : fvpUpdateSyncNotWritten;
}

fvpCheckViewIdRetval fvpCheckViewId(const fvpViewId *viewId, uint32_t partition) {
    if (viewId == nullptr) return fvpCheckViewIdUnknown;
    ViewEntry *entry = findEntry(partition, viewId->fdId, viewId->dbId);
    if (entry == nullptr) return fvpCheckViewIdUnknown;
    // Tested before the ids are compared, so an entry out of sync gives this answer for every id,
    // even the current one.
    if (!entry->synced) return fvpCheckViewIdNotSynced;
    lapseInvitation(entry);
    // The caller's id is the left operand, so Newer means newer than the table. fvpUpdateSync
    // compares the other way round.
    int order = fvpViewIdCmp(viewId, &entry->view.id);
    if (order == 0) return fvpCheckViewIdSame;
    return order > 0 ? fvpCheckViewIdNewer : fvpCheckViewIdOlder;
}

int fvpFileSynced(uint32_t fdId, uint32_t dbId, uint32_t partition) {
    ViewEntry *entry = findEntry(partition, fdId, dbId);
    // An entry that is already synced also gives 0, so 1 means that this call made the change and
    // stored it.
    if (entry == nullptr || entry->synced) return 0;
    entry->synced = 1;
    // lastSyncedId has a meaning only while the entry is out of sync.
    fvpDtorId(&entry->lastSyncedId);
    return logViewChange() ? 1 : 0;
}

int fvpStoreTable(const char *path) {
    if (path == nullptr) {
        ++state.errorCount;
        return 0;
    }
    // Created under the process umask: a view file is never world-writable
    // unless the operator's umask says so.
    FILE *out = fopen(path, "w");
    if (out == nullptr) {
        ++state.errorCount;
        return 0;
    }
    // fvpLoadTable reads exactly as many entries as this first line announces, so it must match
    // the number written below. Without a table the file holds just 0.
    int count = state.table ? state.table->num_entries : 0;
    bool ok = fprintf(out, "%d\n", count) >= 0;
    if (ok && state.table != nullptr) {
        fst_generator *gen = fst_init_gen(state.table);
        if (gen == nullptr) ok = false;
        fst_key key;
        void *value;
        while (ok && fst_gen(gen, &key, &value))
            ok = writeEntry(out, static_cast<ViewEntry *>(value)) == 0;
        if (gen != nullptr) fst_free_gen(gen);
    }
    // The rename that follows must never install a file whose bytes are
    // still only in the page cache.
    if (ok) ok = fflush(out) == 0 && fsync(fileno(out)) == 0;
    // Runs after a failure too, so that the stream is released, and a late write error may show up
    // only here.
    if (fclose(out) != 0) ok = false;
    if (!ok) {
        ++state.errorCount;
        return 0;
    }
    return 1;
}

int fvpLoadTable(const char *path) {
    FILE *in = path ? fopen(path, "r") : nullptr;
    if (in == nullptr || state.table == nullptr) {
        if (in != nullptr) fclose(in);
        ++state.errorCount;
        return 0;
    }
    TokenReader reader(in);
    int64_t count;
    bool ok = reader.number(&count) && count >= 0;
    for (int64_t i = 0; ok && i < count; ++i) {
        // The zero key is a placeholder that readEntry replaces before the entry is looked up or
        // inserted.
        ViewEntry *entry = newEntry(0, 0, 0);
        if (entry == nullptr || !readEntry(reader, entry) ||
            findEntry(entry->key.partition, entry->key.fdId, entry->key.dbId) != nullptr ||
            !addEntry(entry)) {
            // Serves all four failures, since freeEntry accepts null and the entry is not in the
            // table in any of them. A second entry with the same key counts as damage. Entries
            // read before the bad one stay in the table.
            freeEntry(entry);
            ok = false;
        }
    }
    fclose(in);
    if (!ok) {
        ++state.errorCount;
        return 0;
    }
    return 1;
}

unsigned fvpViewFileErrorCount(void) { return state.errorCount; }

}  // extern "C"
