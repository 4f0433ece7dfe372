// The list of the files of a federated database, built from its catalog,
// and the catalog dump printed from it.
#include "admin/fdc_files.h"

#include <string.h>

#include <vector>

#include "admin/fdc.h"
#include "fileaccess/fnm_host.h"
#include "objects/fom.h"
#include "objects/fom_boot.h"
#include "objects/fom_cat.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_dbrep.h"
#include "objects/fom_lfd.h"
#include "objects/fom_oc.h"
#include "platform/fnl.h"
#include "platform/fos.h"
#include "platform/fss.h"

namespace {

// Builds a doubly linked list of file entries from the catalog, puts it in partition order and
// prints it. fdcGetFileInfo opens the catalog container, adds the boot partition's files, then
// walks the catalog: addLfdFiles serves system databases and addDbFiles the others, both appending
// through AddLink2. OrderFiles then uses MoveLink to gather the images behind their partition's
// own files, an order fdcDumpCatInt relies on when it prints images under a partition heading.
// Entries own copies of their texts, so the list stays usable after the catalog is closed, until
// fdcFreeFileInfo releases it.
char *copyText(const char *text) { return text != nullptr ? fssNewString(text) : nullptr; }

void freeText(char *text) {
    if (text != nullptr) fosFree(text);
}

// An entry without a predecessor is taken to be the head, so entry must really be in *list;
// otherwise the head would be overwritten with a foreign entry's successor.
void unlink(fdcFileInfo **list, fdcFileInfo *entry) {
    if (entry->prev != nullptr) entry->prev->next = entry->next;
    else *list = entry->next;
    if (entry->next != nullptr) entry->next->prev = entry->prev;
    entry->prev = entry->next = nullptr;
}

}  // namespace

extern "C" {

/* ---- The list's parts ------------------------------------------------------------- */

fdcFileInfo *AddLink2(fdcFileInfo **list, const char *host, const char *path, int kind,
                      uint32_t partition, int number, const char *name, const char *readOnly,
                      uint32_t weight, uint32_t offline) {
    auto *entry = static_cast<fdcFileInfo *>(fosMalloc(sizeof(fdcFileInfo)));
    if (entry == nullptr) return nullptr;
    // Zeroing first leaves both links null, which the append below and unlink depend on.
    memset(entry, 0, sizeof *entry);
    entry->host = copyText(host);
    entry->path = copyText(path);
    entry->kind = kind;
    // Only the low 16 bits are kept, so 0x10002 is stored as 2 and compares equal to the 16-bit
    // ids used elsewhere.
    entry->partition = partition & 0xFFFF;
    entry->number = number;
    entry->name = copyText(name);
    entry->readOnly = copyText(readOnly);
    entry->weight = weight;
    entry->offline = offline & 1u;
    // The tail is found by walking from the head, because only the head is kept; each append
    // therefore costs the length of the list.
    fdcFileInfo *last = *list;
    while (last != nullptr && last->next != nullptr) last = last->next;
    entry->prev = last;
    if (last != nullptr) last->next = entry;
    else *list = entry;
    return entry;
}

fdcFileInfo *AddLink(fdcFileInfo **list, const char *host, const char *path, int kind,
                     uint32_t partition, int number, const char *name, const char *readOnly) {
    return AddLink2(list, host, path, kind, partition, number, name, readOnly, 0, 0);
}

// Both entries must belong to the list at *list. A null or identical pair leaves the list as it
// is, since an entry placed after itself would be cut off from its neighbours.
void MoveLink(fdcFileInfo **list, fdcFileInfo *after, fdcFileInfo *entry) {
    if (after == nullptr || entry == nullptr || after == entry) return;
    unlink(list, entry);
    entry->prev = after;
    // after->next is read only once entry is unlinked. With A B C and B moved after A, unlinking
    // first gives A C, so B's successor is correctly C and not B itself.
    entry->next = after->next;
    if (after->next != nullptr) after->next->prev = entry;
    after->next = entry;
}

// The neighbours' links are not touched, so a caller that still needs the successor must read it
// beforehand, as fdcFreeFileInfo does.
void FreeLink(fdcFileInfo *entry) {
    if (entry == nullptr) return;
    freeText(entry->host);
    freeText(entry->path);
    freeText(entry->name);
    freeText(entry->readOnly);
    fosFree(entry);
}

// Works in two passes: find each partition's run, then pull its scattered images in behind it.
// Writing 10@2 for the image of database 10 in partition 2, take S1 B1 J1 10@1 10@2 S2 B2 J2 12@1
// 12@2. The runs are S1 to 10@1 and S2 to J2. Pass one moves 12@1 behind 10@1; pass two moves 10@2
// and then 12@2 directly behind J2, giving S2 B2 J2 12@2 10@2.
void OrderFiles(fdcFileInfo **list, int count) {
    struct Run {
        uint32_t partition;
        fdcFileInfo *first, *last;
    };
    std::vector<Run> runs;
    // count only sizes the reservation; the runs come from the list itself, so a wrong count does
    // not change the result.
    runs.reserve(count > 0 ? size_t(count) : 0);
    for (fdcFileInfo *e = *list; e != nullptr; e = e->next) {
        if (e->kind != fdcPartitionFile) continue;
        // A run starts at the partition file and extends over the following entries of the same
        // partition. This keeps the boot file and journal directory in place, and also images that
        // already follow directly.
        fdcFileInfo *last = e;
        while (last->next != nullptr && last->next->partition == e->partition) last = last->next;
        runs.push_back({e->partition, e, last});
    }
    for (const Run &run : runs) {
        /* Every entry of the partition outside its run goes directly after
         * the run's last entry, so the moved ones end in reverse order. */
        std::vector<fdcFileInfo *> strays;
        // Strays are collected before any is moved, because moving entries during the walk would
        // change the links it follows.
        for (fdcFileInfo *e = *list; e != nullptr; e = e->next) {
            // Jumping to the run's last entry skips the whole run; the loop step then continues
            // behind it. Entries before the run are checked too, as an image can be listed ahead
            // of its partition's files.
            if (e == run.first) e = run.last;
            else if (e->partition == run.partition) strays.push_back(e);
        }
        for (fdcFileInfo *e : strays) MoveLink(list, run.last, e);
    }
}

int getOfflineStatus(uint16_t partition, int *offline) {
    uint32_t flag = 0;
    if (fomGetLFDInfo(partition, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &flag) !=
        fomSuccess)
        return fdcFailure;
    // Only bit 0 of the flag word decides, so 3 counts as offline and 2 does not.
    if (offline != nullptr) *offline = flag & 1u ? 1 : 0;
    return fdcSuccess;
}

// One lookup supplies all three entries. On failure, entries already appended stay in the list,
// and the caller has to free it.
int addLfdFiles(fdcFileInfo **list, uint16_t partition) {
    fomFileId system, journal, boot;
    char lockHost[fomHostSize] = "", name[fomCatNameSize] = "";
    if (fomGetLFDInfo(partition, &system, &journal, lockHost, &boot, name, nullptr, nullptr) !=
        fomSuccess)
        return fdcFailure;
    // The partition file must come first, because OrderFiles starts a run there and expects the
    // other two behind it. The journal entry carries the lock-server host in its name field, which
    // fdcDumpCatInt prints as the lock host.
    if (AddLink(list, system.host, system.path, fdcPartitionFile, partition, partition, name,
                nullptr) == nullptr ||
        AddLink(list, boot.host, boot.path, fdcBootFile, partition, 0, nullptr, nullptr) ==
            nullptr ||
        AddLink(list, journal.host, journal.path, fdcJournalDir, partition, 0, lockHost,
                nullptr) == nullptr)
        return fdcFailure;
    return fdcSuccess;
}

// Adds one entry per partition that holds an image, so a database with several images appears
// several times under the same number. A database with none adds nothing and still succeeds.
int addDbFiles(fdcFileInfo **list, uint16_t db, int hideOffline) {
    uint16_t partition = 0;
    for (fomResult r = fomIterLFDForDBRep(db, &partition); r != fomEnd;
         r = fomNextLFDForDBRep(db, &partition)) {
        if (r != fomSuccess) return fdcFailure;
        int offline = 0;
        // The status is needed before the image lookup, since it decides whether host and path are
        // asked for at all.
        if (getOfflineStatus(partition, &offline) != fdcSuccess) return fdcFailure;
        char name[fomCatNameSize] = "", readOnly[4] = "";
        uint32_t weight = 0;
        fdcFileInfo *added = nullptr;
        if (offline && hideOffline) {
            if (fomGetDBRepInfo(db, partition, nullptr, nullptr, nullptr, name, readOnly,
                                &weight) != fomSuccess)
                return fdcFailure;
            // Null host and path mark the hidden names; fdcChkIfFileInFD passes over such entries,
            // and the dump prints a notice instead of a path.
            added = AddLink2(list, nullptr, nullptr, fdcDBImageFile, partition, db, name,
                             readOnly, weight, 1);
        } else {
            /* The file name comes back as the image's whole path. */
            char host[fomHostSize] = "", path[fomJournalPathSize] = "";
            if (fomGetDBRepInfo(db, partition, host, nullptr, path, name, readOnly, &weight) !=
                fomSuccess)
                return fdcFailure;
            // An offline image can get here when hideOffline is 0; it then has its full name and
            // still carries the offline flag.
            added = AddLink2(list, host, path, fdcDBImageFile, partition, db, name, readOnly,
                             weight, offline ? 1 : 0);
        }
        if (added == nullptr) return fdcFailure;
    }
    return fdcSuccess;
}

int fdcExitGetFI(int how) {
    if (how == 2) {
        fomCloseCatOC(fomGlobalDB, fomDBModeRead);
        return fdcFailure;
    }
    return how == 0 ? fdcSuccess : fdcFailure;
}

/* ---- The list ---------------------------------------------------------------------- */

fdcFileInfo *fdcGetFileInfo(int hideOffline) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcGetFIErrs), fdcGetFIErrs) != fdcSuccess)
        return nullptr;
    fomSessionData *ws = fomGetWS();
    // Nothing has been opened or listed yet, so this path returns directly; fail() would close a
    // container that is not open.
    if (ws == nullptr || fomOpenCatOC(fomGlobalDB, fomDBModeRead) != fomSuccess) {
        fdcErr(&errors, fdcErrFIOpen, nullptr);
        return nullptr;
    }
    fdcFileInfo *list = nullptr;
    // Captures list by reference, so it frees whatever has been gathered by the time of the
    // failure, then closes the catalog through fdcExitGetFI.
    auto fail = [&list]() -> fdcFileInfo * {
        fdcFreeFileInfo(list);
        fdcExitGetFI(2);
        return nullptr;
    };
    const uint16_t bootPartition = fomGetBootLFDID();
    if (addLfdFiles(&list, bootPartition) != fdcSuccess) {
        fdcErr(&errors, fdcErrFIPartition, nullptr);
        return fail();
    }
    // Starts at 1 for the boot partition, which the loop below skips.
    int partitions = 1;
    const uint16_t bootSystemDB = fomSystemDBOf(bootPartition);
    // id is the cursor of the catalog walk as well as the current entry's id; it must not be
    // changed inside the loop.
    for (uint16_t id = 0;;) {
        fomHandle location;
        const fomResult r = fomCatNextDBEntry(fomGlobalDB, &id, &location, fomDBModeRead, 2);
        if (r == fomEnd) break;
        if (r != fomSuccess) {
            fdcErr(&errors, fdcErrFIRead, nullptr);
            return fail();
        }
        // The flag is copied out before the handle is closed, as location.data belongs to the open
        // object.
        const bool systemDB = static_cast<const fomDBLocation *>(location.data)->isFDDB != 0;
        fomCloseObj(&location, 0, ws);
        /* The boot partition's system database is listed already, under
         * its database id or, in a federation without partitions, under
         * the partition's. */
        if (id == bootSystemDB || id == bootPartition) continue;
        // A system database stands for a partition, and its catalog id is passed on as the
        // partition id.
        if (systemDB) {
            if (addLfdFiles(&list, id) != fdcSuccess) {
                fdcErr(&errors, fdcErrFIPartition, nullptr);
                return fail();
            }
            ++partitions;
        } else if (addDbFiles(&list, id, hideOffline) != fdcSuccess) {
            return fail();
        }
    }
    // Ordering waits for the complete walk, because a database may have images in partitions whose
    // files are listed later.
    OrderFiles(&list, partitions);
    // A failed close is signalled, but the list is complete by then and is still returned.
    if (fomCloseCatOC(fomGlobalDB, fomDBModeRead) != fomSuccess)
        fdcErr(&errors, fdcErrFIClose, nullptr);
    return list;
}

void fdcFreeFileInfo(fdcFileInfo *list) {
    while (list != nullptr) {
        fdcFileInfo *next = list->next;
        FreeLink(list);
        list = next;
    }
}

fdcFileInfo *fdcFindFileInfo(fdcFileInfo *list, int kind) {
    for (; list != nullptr; list = list->next)
        if (list->kind == kind) return list;
    return nullptr;
}

int fdcChkIfFileInFD(fdcFileInfo *list, const char *host, const char *path, char *nameOut,
                     short *numberOut) {
    if (nameOut == nullptr) return fdcFailure;
    // The outputs are cleared before the search, so they hold "" and 0 both when nothing matches
    // and when a boot file or journal directory does.
    nameOut[0] = '\0';
    if (numberOut != nullptr) *numberOut = 0;
    for (; list != nullptr; list = list->next) {
        // Host and path are compared exactly, including case; a null on either side never matches.
        if (list->host == nullptr || list->path == nullptr || host == nullptr ||
            path == nullptr || strcmp(list->host, host) != 0 || strcmp(list->path, path) != 0)
            continue;
        if (list->kind == fdcDBImageFile || list->kind == fdcPartitionFile) {
            if (numberOut != nullptr) *numberOut = static_cast<short>(list->number);
            snprintf(nameOut, fomCatNameSize, "%s", list->name != nullptr ? list->name : "");
        }
        return fdcSuccess;
    }
    return fdcFailure;
}

void fdcDumpFileInfo(fdcFileInfo *list) {
    for (; list != nullptr; list = list->next) {
        const int partition = static_cast<int>(list->partition);
        const char *name = list->name != nullptr ? list->name : "";
        switch (list->kind) {
        case fdcJournalDir: printf("Kind = Journal File\n APID = %d\n", partition); break;
        case fdcBootFile: printf("Kind =FD Boot File\n APID = %d\n", partition); break;
        case fdcPartitionFile:
            printf("Kind = AP File\n APID = %d, AP=\"%s\", ID = %d\n", partition, name,
                   list->number);
            break;
        case fdcDBImageFile:
            printf("Kind = DB File\n  APID = %d, DB=\"%s\", Read Only=\"%s\", ID = %d, "
                   "Offline=%d\n",
                   partition, name, list->readOnly != nullptr ? list->readOnly : "",
                   list->number, static_cast<int>(list->offline & 1u));
            break;
        // This continue belongs to the for loop, so an unknown kind also skips the host and path
        // line below.
        default: continue;
        }
        printf("%s:%s\n\n", list->host != nullptr ? list->host : "",
               list->path != nullptr ? list->path : "");
    }
}

/* ---- The catalog dump ---------------------------------------------------------------- */

int PrintFileName(const char *host, const char *path, int nameFormat, FILE *out,
                  const fdcErrorHolder *holder) {
    if (path == nullptr) path = "";
    if (nameFormat != fdcNativeName) {
        // An empty host is printed as the local one, so the result always has the host::path form,
        // for example hosta::/data/x.
        fprintf(out, "%s::%s\n", host != nullptr && *host != '\0' ? host : fnmLocalHostName(),
                path);
        return 1;
    }
    // Without a host the path is taken as local already and printed unchanged.
    if (host == nullptr || *host == '\0') {
        fprintf(out, "%s\n", path);
        return 1;
    }
    char local[fnmPathNameSize] = "";
    if (fnmFindLocal(host, path, local, 0, 1) == 1) {
        fprintf(out, "%s\n", local);
        return 1;
    }
    // Flushing first puts the lines already written ahead of the error message when both go to the
    // same place.
    fflush(out);
    fdcErr(holder, fdcErrNoNativeName, nullptr, host, path);
    return 0;
}

int fdcDumpCat(int fdId, FILE *out, int labels, int nameFormat) {
    // The callee takes nameFormat before labels, the reverse of this function's order; both are
    // int, so the compiler would not notice a swap.
    return fdcDumpCatInt(fdId, 0, out, nameFormat, labels, 0);
}

int fdcDumpCatInt(int fdId, int onlyPartition, FILE *out, int nameFormat, int labels,
                  int showPartitionIds) {
    fdcErrorHolder errors;
    if (fdcInitErrs(&errors, fdcTableRows(fdcDumpCatErrs), fdcDumpCatErrs) != fdcSuccess)
        return fdcFailure;
    // Offline images are requested with their names hidden, so an unreachable partition's images
    // are still listed.
    fdcFileInfo *list = fdcGetFileInfo(1);
    if (list == nullptr) {
        fdcErr(&errors, fdcErrNoFileInfo, nullptr);
        return fdcFailure;
    }
    // Counted over the whole list, not just onlyPartition, so a dump limited to one partition of
    // several keeps the layout for several.
    int partitions = 0;
    for (const fdcFileInfo *e = list; e != nullptr; e = e->next)
        if (e->kind == fdcPartitionFile) ++partitions;
    bool fdNamePrinted = false;
    for (const fdcFileInfo *e = list; e != nullptr; e = e->next) {
        if (onlyPartition != 0 && e->partition != static_cast<uint32_t>(onlyPartition)) continue;
        const char *name = e->name != nullptr ? e->name : "";
        switch (e->kind) {
        case fdcJournalDir:
            if (labels) fvfprintf(fdcLineDumpJnlDir, out, "Jnl Dir   = ");
            PrintFileName(e->host, e->path, nameFormat, out, &errors);
            if (labels) fvfprintf(fdcLineDumpLockHost, out, "Lock Host = %s\n", name);
            break;
        case fdcBootFile:
            if (labels) fvfprintf(fdcLineDumpBoot, out, "Boot File = ");
            PrintFileName(e->host, e->path, nameFormat, out, &errors);
            break;
        case fdcDBImageFile: {
            const char *readOnly = e->readOnly != nullptr ? e->readOnly : "";
            if (labels) {
                // With a single partition the image weight is left out and the lines are not
                // indented; with two or more, images are indented under their partition.
                if (partitions < 2)
                    fvfprintf(fdcLineDumpDBSingle, out,
                              "\nDB Name   = %s\nDB ID     = %d\nDB Read Only = %s\nDB Image  = ",
                              name, e->number, readOnly);
                else
                    fvfprintf(fdcLineDumpDBMulti, out,
                              "\n    DB Name   = %s\n    DB ID     = %d\n    DB Read Only = %s\n"
                              "    DB Image Weight = %d\n    DB Image  = ",
                              name, e->number, readOnly, static_cast<int>(e->weight));
            }
            if (e->offline & 1u)
                fvfprintf(fdcLineDumpOffline, out,
                          "<file name is unavailable: the controlling AP is offline>\n");
            else
                PrintFileName(e->host, e->path, nameFormat, out, &errors);
            if (showPartitionIds && labels) {
                if (partitions > 1) fputc('\t', out);
                fvfprintf(fdcLineDumpAPId, out, "AP ID     = %d\n", static_cast<int>(e->partition));
            }
            break;
        }
        case fdcPartitionFile:
            if (labels) {
                char fdName[fomCatNameSize] = "";
                // The name is fetched only when it will be printed: in the single layout, or for
                // the first partition heading of the other.
                if (partitions < 2 || !fdNamePrinted)
                    fomGetFDName(static_cast<uint32_t>(fdId), fdName);
                if (partitions < 2) {
                    fvfprintf(fdcLineDumpFDSingle, out,
                              "FD Name   = %s\nFD ID     = %d\nFD File   = ", fdName, fdId);
                } else {
                    // The federation heading appears once, before the first partition printed,
                    // which need not be the first in the list when onlyPartition is set.
                    if (!fdNamePrinted)
                        fvfprintf(fdcLineDumpFDMulti, out, "FD Name   = %s\nFD ID     = %d\n",
                                  fdName, fdId);
                    fvfprintf(fdcLineDumpAPName, out,
                              "\nAP Name   = %s\nAP ID     = %d\nAP File   = ", name, e->number);
                }
                fdNamePrinted = true;
            }
            // The result is ignored here and in the other cases, so a file without a native name
            // is signalled and the dump goes on.
            PrintFileName(e->host, e->path, nameFormat, out, &errors);
            break;
        default:
            // An unknown kind ends the dump with a failure; the list is freed here, and lines
            // already written remain in out.
            fdcErr(&errors, fdcErrUnknownFileKind, nullptr, e->kind);
            fdcFreeFileInfo(list);
            return fdcFailure;
        }
    }
    if (labels) fputc('\n', out);
    fdcFreeFileInfo(list);
    return fdcSuccess;
}

}  // extern "C"
