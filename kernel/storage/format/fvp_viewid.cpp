// View ids and view arguments of replicated databases: their
// construction, copying, ordering and printed forms.
#include "storage/format/fvp_viewid.h"

#include <string.h>

#include "platform/fos.h"

extern "C" {

// Manages the life of view ids and view arguments, orders ids and prints both records. The
// argument functions build on the id functions: init, destroy and copy of an argument each call
// their id counterpart for the embedded id. A record has to pass through an init function before
// it is copied into or destroyed, because both of those free whatever pointers they find in it.
// The print functions write to the caller's stream and change nothing.
fvpViewId *fvpInitId(fvpViewId *id) {
    id->fdId = 0;
    id->dbId = 0;
    id->host = nullptr;
    id->pid = 0;
    id->sequence = 0;
    return id;
}

void fvpDtorId(fvpViewId *id) {
    if (id->host != nullptr) fosFree(id->host);
    // Resetting after the free leaves a null host, so destroying the same id twice does no harm.
    fvpInitId(id);
}

int fvpCopyId(fvpViewId *to, const fvpViewId *from) {
    if (to == from) return 1;
    char *host = nullptr;
    if (from->host != nullptr) {
        size_t n = strlen(from->host) + 1;
        host = static_cast<char *>(fosMalloc(n));
        if (host == nullptr) return 0;
        memcpy(host, from->host, n);
    }
    // The allocation above is the only step that can fail, so the old host is given up only once
    // its replacement exists.
    if (to->host != nullptr) fosFree(to->host);
    to->fdId = from->fdId;
    to->dbId = from->dbId;
    to->pid = from->pid;
    to->sequence = from->sequence;
    to->host = host;
    return 1;
}

int fvpIdIsNull(const fvpViewId *id) {
    return id->fdId == 0 && id->dbId == 0 && (id->host == nullptr || id->host[0] == '\0') &&
           id->pid == 0 && id->sequence == 0;
}

int fvpViewIdCmp(const fvpViewId *a, const fvpViewId *b) {
    /* Sequence numbers wrap: a view is newer when it lies up to half the
     * number space ahead. Exactly half ahead counts as newer from both
     * sides, so two such ids each compare newer than the other. */
    uint32_t d = a->sequence - b->sequence;
    // The unsigned difference handles the wrap: sequence 1 against 0xFFFFFFFF gives d = 2, so a is
    // newer, while 5 against 7 gives 0xFFFFFFFE, so a is older.
    if (d != 0) return d <= 0x80000000u ? 1 : -1;
    int c = strcmp(a->host ? a->host : "", b->host ? b->host : "");
    if (c != 0) return c;
    /* Signed 32-bit difference of the pids, as the peers compute it;
     * computed unsigned so that it wraps instead of overflowing. */
    int32_t p = static_cast<int32_t>(a->pid - b->pid);
    return p;
}

void fvpInitArg(fvpViewArg *arg) {
    arg->aps = nullptr;
    arg->numAPs = 0;
    fvpInitId(&arg->id);
}

void fvpDtorArg(fvpViewArg *arg) {
    if (arg->aps != nullptr) fosFree(arg->aps);
    fvpDtorId(&arg->id);
    fvpInitArg(arg);
}

int fvpCopyArg(fvpViewArg *to, const fvpViewArg *from) {
    if (to == from) return 1;
    fvpAPDesc *aps = nullptr;
    if (from->numAPs != 0) {
        aps = static_cast<fvpAPDesc *>(fosMalloc(sizeof(fvpAPDesc) * from->numAPs));
        if (aps == nullptr) return 0;
    }
    // Last step that can fail. The array is already allocated but not yet attached, so on failure
    // it is released and the target keeps both its id and its partitions.
    if (!fvpCopyId(&to->id, &from->id)) {
        if (aps != nullptr) fosFree(aps);
        return 0;
    }
    if (to->aps != nullptr) fosFree(to->aps);
    to->aps = aps;
    to->numAPs = from->numAPs;
    if (aps != nullptr) memcpy(aps, from->aps, sizeof(fvpAPDesc) * from->numAPs);
    return 1;
}

time_t fvpCurrentTime(void) { return fosClockSeconds(); }

int fvpFormatViewId(FILE *out, const fvpViewId *id) {
    if (id == nullptr) return fprintf(out, "<NULL View Id>");
    // The casts make values above INT32_MAX print as negative numbers; a sequence of 0xFFFFFFFF
    // shows as -1.
    return fprintf(out, "<%d:%d,%d:%s:%d>", static_cast<int>(id->fdId), static_cast<int>(id->dbId),
                   static_cast<int>(id->sequence), id->host ? id->host : "<NULL>",
                   static_cast<int>(id->pid));
}

const char *fvpAPStatusText(uint32_t status) {
    switch (status) {
    case fvpAPDown: return "Down";
    case fvpAPUp: return "Up";
    default: return "<Unknown fvpAPStatus>";
    }
}

const char *fvpServerStatusText(uint32_t status) {
    switch (status) {
    case fvpOutOfSync: return "OutOfSync";
    case fvpSynced: return "Synced";
    default: return "<Unknown fvpServerStatus>";
    }
}

static void printIndent(FILE *out, int indent) {
    for (int i = 0; i < indent; ++i) fputs("    ", out);
}

int fvpPrintArg(FILE *out, const fvpViewArg *arg, int indent) {
    printIndent(out, indent);
    fputs("view_id = ", out);
    fvpFormatViewId(out, &arg->id);
    fputc('\n', out);
    printIndent(out, indent);
    int n = fprintf(out, "num_APs = %d\n", static_cast<int>(arg->numAPs));
    for (uint32_t i = 0; i < arg->numAPs; ++i) {
        const fvpAPDesc *ap = &arg->aps[i];
        printIndent(out, indent + 1);
        // dizSync is printed before lockSync, the reverse of their order in fvpAPDesc.
        n = fprintf(out, "%2d: lfdid=%2d, status=%s dizSync=%s lockSync=%s\n", static_cast<int>(i),
                    static_cast<int>(ap->lfdId), fvpAPStatusText(ap->status),
                    fvpServerStatusText(ap->dizSync), fvpServerStatusText(ap->lockSync));
    }
    return n;
}

}  // extern "C"
