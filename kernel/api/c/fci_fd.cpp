// Federations and autonomous partitions through the C interface: one call
// of the object manager or of the administration back end per function,
// behind the interface's checks.
#include "api/c/fci_fd.h"
/* The public header declares these functions again for C programs: with
 * it included here, a declaration that drifts from its definition does
 * not compile. */
#include "fvc.h"

#include <stdint.h>
#include <string.h>

#include "admin/fdc_err.h"
#include "admin/fdc_fd.h"
#include "admin/fdc_files.h"
#include "admin/fdc_tidy.h"
#include "api/c/fci_init.h"
#include "api/c/fci_start.h"
#include "api/fpi_ap.h"
#include "api/fpi_err.h"
#include "objects/fom_boot.h"
#include "objects/fom_catcls.h"
#include "objects/fom_db.h"
#include "objects/fom_file.h"
#include "objects/fom_lfd.h"
#include "objects/fom_newfd.h"
#include "objects/fom_session.h"
#include "objects/fom_tran.h"
#include "platform/fcm.h"

namespace {

const char kUnit[] = "fciAp";

/* Only the low 16 bits of a number argument count. */
uint16_t low16(unsigned number) { return static_cast<uint16_t>(number & 0xFFFF); }

// Holds the buffers for partition locations and for the results of the partition getters. It can
// be null, so each user tests it before writing.
fciSessionData *block() { return static_cast<fciSessionData *>(fcmComponentData(fcmComponentFci)); }

/* The federation's name for a failure record, read without a message of
 * its own; the record is signalled only when there is a name. 0. */
int failNamingFD(uint16_t fd, const fvError &record, const char *knownName = nullptr) {
    char name[fciNameBufferSize] = "";
    // A deletion passes the name it read beforehand, because afterwards there may be nothing left
    // to look up. An empty known name is not looked up again and suppresses the record.
    if (knownName != nullptr) {
        snprintf(name, sizeof name, "%s", knownName);
    } else {
        // The guard must end with this block: the record below has to reach the caller's handler,
        // and a guard that lasted to the end of the function would swallow it.
        const fciNullHandlerScope quiet;
        char read[fomCatNameSize + 1] = "";
        // The catalog's name is read at its full size first and then cut to the smaller of the two
        // buffers, so a long name shortens the message and does not overrun it.
        if (fomGetFDName(fd, read) == fomSuccess) snprintf(name, sizeof name, "%s", read);
    }
    if (name[0] != '\0') fciRefuse(record, nullptr, name);
    return 0;
}

/* The same for a partition. */
int failNamingAP(uint16_t ap, const fvError &record, const char *knownName = nullptr) {
    char name[fomCatNameSize + 1] = "";
    if (knownName != nullptr) {
        snprintf(name, sizeof name, "%s", knownName);
    } else {
        const fciNullHandlerScope quiet;
        // Only the name is asked for, and the result is not tested: a name that stays empty
        // already means that no record is signalled.
        fomGetLFDInfo(ap, nullptr, nullptr, nullptr, nullptr, name, nullptr, nullptr);
    }
    if (name[0] != '\0') fciRefuse(record, nullptr, name);
    return 0;
}

int refuseFD(uint16_t fd) { return fciRefuse(fpieFDIDNotValid, nullptr, int(fd)); }
int refuseAP(uint16_t ap) { return fciRefuse(fpieAPIDNotValid, nullptr, int(ap)); }

// Shared by the federation and partition queries. A mode that is neither read nor update becomes
// 0, the interface's value for not open.
int openModeOf(uint8_t mode) { return mode == fomDBModeRead ? 1 : mode == fomDBModeUpdate ? 2 : 0; }

/* ---- Federations ---------------------------------------------------------------------- */

int newFederation(const char *bootFile, int replace, int line) {
    if (bootFile == nullptr) return fciAssertPointer("bootFile != 0", line, kUnit);
    uint32_t number = 0;
    // The replace flag is the only difference between fciNewFD and fciReplaceFD here; the object
    // manager does the replacing.
    if (fomNewFD(bootFile, &number, replace, 0, 0) != fomSuccess) return 0;
    // Set only once the federation exists, so a failed creation leaves the session's flag as it
    // was.
    fciSetIsSMInit(1);
    return int(low16(number));
}

int openFederation(const char *bootFile, fvMode mode) {
    if (bootFile == nullptr) return fciAssertPointer("bootFile != 0", __LINE__, kUnit);
    uint32_t number = 0;
    // The call has three outcomes. A failure has already been signalled and just gives 0;
    // fomPositionSet gets its record here; anything else means that the federation is open and its
    // number is set.
    const fomResult r = fomGetFDID(nullptr, bootFile, &number, static_cast<uint8_t>(mode), nullptr);
    if (r == fomFailure) return 0;
    if (r == fomPositionSet) {
        // An empty boot file name would leave the message nothing to name, so in that case the
        // function returns 0 without a record.
        if (bootFile[0] != '\0') fciRefuse(fpieOpenFDfile, nullptr, bootFile, fciModeSig(mode));
        return 0;
    }
    fciSetIsSMInit(1);
    return int(low16(number));
}

char *federationName(unsigned fd) {
    // The buffer is taken before the lookup, so a failed call uses up a place in the ring as well.
    // The number is not checked for 0; the object manager decides about it.
    char *buffer = fciGetAvailNameString();
    if (buffer == nullptr) return nullptr;
    char name[fomCatNameSize + 1] = "";
    if (fomGetFDName(low16(fd), name) != fomSuccess) {
        buffer[0] = '\0';
        return nullptr;
    }
    snprintf(buffer, fciNameBufferSize, "%s", name);
    return buffer;
}

/* ---- Partitions ------------------------------------------------------------------------- */

/* A location argument as the session block keeps it: checked against its
 * buffer before anything is copied. */
struct Location {
    const char *text;
    const char *argument; /* its name, for 307 */
    size_t size;          /* the block's buffer, terminator included */
};

/* 1 when every text is given and fits its buffer; else 307 for the first
 * that does not, and 0. */
int checkLocations(const Location *locations, size_t count) {
    for (size_t i = 0; i < count; i++) {
        const Location &l = locations[i];
        // The size includes the terminator, so the length must stay below it: with a size of 10, 9
        // characters fit and 10 are refused. The null test has to come first, since strlen needs a
        // string.
        if (l.text == nullptr || strlen(l.text) >= l.size) {
            // A null text gets the same record as one that is too long. The walk stops at the
            // first bad entry, so a call with several reports only the earliest in the table.
            fciRefuse(fpieAPValueTooLong, nullptr, l.argument, int(l.size));
            return 0;
        }
    }
    return 1;
}

/* Copies the six location texts into the session block (after the
 * check) and makes the object manager's file identities of them. */
struct PartitionFiles {
    fomFileId sysDB, boot, journal;
};

int takeLocations(const char *lockServerHost, const char *sysDBHost, const char *sysDBPath,
                  const char *bootHost, const char *bootPath, const char *journalHost,
                  const char *journalPath, PartitionFiles *files) {
    // The table's order decides which argument is reported first. The lock server's host is
    // checked like the others but not copied below; the callers hand the original text to the
    // object manager.
    const Location locations[] = {
        {lockServerHost, "lockServerHost", fciHostArgSize},
        {sysDBHost, "sysDBHost", fciHostArgSize},
        {sysDBPath, "sysDBPath", fciPathArgSize},
        {bootHost, "bootHost", fciHostArgSize},
        {bootPath, "bootPath", fciPathArgSize},
        {journalHost, "journalHost", fciHostArgSize},
        {journalPath, "journalPath", fciPathArgSize},
    };
    if (!checkLocations(locations, sizeof locations / sizeof locations[0])) return 0;
    // The block is fetched only after all texts have passed, so a refused call leaves the
    // locations kept from the last good one untouched.
    fciSessionData *b = block();
    if (b == nullptr) return 0;
    /* The checks above bound every copy by its buffer. */
    strcpy(b->sysDBHostArg, sysDBHost);
    strcpy(b->sysDBPathArg, sysDBPath);
    strcpy(b->bootHostArg, bootHost);
    strcpy(b->bootPathArg, bootPath);
    strcpy(b->journalHostArg, journalHost);
    strcpy(b->journalPathArg, journalPath);
    // The second round of copies is not checked at run time. This keeps it within bounds: if a
    // block buffer grows beyond the file identity's field, the build stops.
    static_assert(int(fciHostArgSize) <= int(fomHostSize) &&
                      int(fciPathArgSize) <= int(fomJournalPathSize),
                  "a location that fits the session block fits a file identity");
    // Clears whatever else a file identity holds besides host and path, since the structure comes
    // uninitialised from the caller's stack.
    memset(files, 0, sizeof *files);
    strcpy(files->sysDB.host, b->sysDBHostArg);
    strcpy(files->sysDB.path, b->sysDBPathArg);
    strcpy(files->boot.host, b->bootHostArg);
    strcpy(files->boot.path, b->bootPathArg);
    strcpy(files->journal.host, b->journalHostArg);
    strcpy(files->journal.path, b->journalPathArg);
    return 1;
}

enum class Info { Name, LockHost, SysHost, SysPath, BootHost, BootPath, JnlHost, JnlPath };

/* One piece of partition information into its buffer of the session
 * block; what names the getter in 307. */
char *partitionInfo(uint16_t ap, Info which, const char *what) {
    fciSessionData *b = block();
    if (b == nullptr) return nullptr;
    // Zeroed first, so host and path are empty strings until the object manager fills them in.
    fomFileId file;
    memset(&file, 0, sizeof file);
    // The same buffer receives either a partition name or a host, so it takes the larger of the
    // two sizes.
    char text[fomHostSize > fomCatNameSize + 1 ? fomHostSize : fomCatNameSize + 1] = "";
    fomResult r = fomFailure;
    // Each case has to set buffer, size and value, because the code after the switch uses them
    // untested, on failure too. A new kind of information needs its own case, or the failure path
    // would write through null.
    char *buffer = nullptr;
    size_t size = 0;
    const char *value = nullptr;
    switch (which) {
    case Info::Name:
        // The position of the one non-null argument selects the piece wanted: system database
        // first, then journal, lock host, boot file and name. The three file identities share a
        // type, so the compiler does not notice a swap.
        r = fomGetLFDInfo(ap, nullptr, nullptr, nullptr, nullptr, text, nullptr, nullptr);
        buffer = b->partitionNameResult, size = sizeof b->partitionNameResult, value = text;
        break;
    case Info::LockHost:
        r = fomGetLFDInfo(ap, nullptr, nullptr, text, nullptr, nullptr, nullptr, nullptr);
        buffer = b->lockHostResult, size = sizeof b->lockHostResult, value = text;
        break;
    case Info::SysHost:
    case Info::SysPath:
        r = fomGetLFDInfo(ap, &file, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        // Host and path come from the same identity, so one lookup serves both kinds and only the
        // destination differs.
        if (which == Info::SysHost)
            buffer = b->sysDBHostResult, size = sizeof b->sysDBHostResult, value = file.host;
        else buffer = b->sysDBPathResult, size = sizeof b->sysDBPathResult, value = file.path;
        break;
    case Info::BootHost:
    case Info::BootPath:
        r = fomGetLFDInfo(ap, nullptr, nullptr, nullptr, &file, nullptr, nullptr, nullptr);
        if (which == Info::BootHost)
            buffer = b->bootHostResult, size = sizeof b->bootHostResult, value = file.host;
        else buffer = b->bootPathResult, size = sizeof b->bootPathResult, value = file.path;
        break;
    case Info::JnlHost:
    case Info::JnlPath:
        r = fomGetLFDInfo(ap, nullptr, &file, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (which == Info::JnlHost)
            buffer = b->journalHostResult, size = sizeof b->journalHostResult, value = file.host;
        else buffer = b->journalPathResult, size = sizeof b->journalPathResult, value = file.path;
        break;
    }
    if (r != fomSuccess) {
        // Each kind of information has one buffer per session, so a result lasts until the next
        // call for the same kind: asking for the name of partition 4 overwrites the name returned
        // for partition 3. A failed call empties it as well.
        buffer[0] = '\0';
        return nullptr;
    }
    return const_cast<char *>(fpiCopyResult(buffer, size, value, what));
}

// The context text does double duty: it begins the error messages and also names the getter when a
// value is too long. Number 0 is refused before the buffer is touched, so an earlier result
// survives.
char *checkedInfo(unsigned ap, Info which, const char *context) {
    fciSetContext(context);
    if (low16(ap) == 0) {
        refuseAP(0);
        return nullptr;
    }
    return partitionInfo(low16(ap), which, context);
}

}  // namespace

extern "C" {

/* ---- Federations ---------------------------------------------------------------------- */

int fciNewFD(const char *bootFile) {
    fciSetContext("fciNewFD()");
    return newFederation(bootFile, 0, __LINE__);
}

int fciReplaceFD(const char *bootFile) {
    fciSetContext("fciReplaceFD()");
    return newFederation(bootFile, 1, __LINE__);
}

int fciOpenFD(const char *bootFile, fvMode mode) {
    fciSetContext("fciOpenFD()");
    return openFederation(bootFile, mode);
}

int fciRecoverAndOpenFD(const char *bootFile, fvMode mode) {
    if (bootFile == nullptr) return fciAssertPointer("bootFile != 0", __LINE__, kUnit);
    // Recovery has to come before the open and succeed; otherwise 0 is returned and no open is
    // tried. The null test above is needed because the boot file is used here before fciOpenFD
    // gets to check it.
    if (fomRecoverLocal(nullptr, bootFile, nullptr, nullptr) != fomSuccess) return 0;
    return fciOpenFD(bootFile, mode);
}

int fciCloseFD(unsigned fd) {
    fciSetContext("fciCloseFD()");
    const uint16_t number = low16(fd);
    if (number == 0) return refuseFD(number);
    // The number is still known after a failed close, so the name for the record is looked up only
    // then.
    if (fomCloseFD(number) != fomSuccess) return failNamingFD(number, fpieCloseFD);
    return 1;
}

int fciDeleteFD(unsigned fd) {
    fciSetContext("fciDeleteFD()");
    const uint16_t number = low16(fd);
    if (number == 0) return refuseFD(number);
    /* The name goes with the federation: read it for the record first. */
    char name[fomCatNameSize + 1] = "";
    {
        // The inner block ends the guard before the deletion starts. Without it the deletion's own
        // errors would be silenced along with those of the name lookup.
        const fciNullHandlerScope quiet;
        fomGetFDName(number, name);
    }
    if (fomDeleteFD(number) != fomSuccess) return failNamingFD(number, fpieDeleteFD, name);
    return 1;
}

int fciLockFD(unsigned fd, int lockMode) {
    fciSetContext("fciLockFD()");
    const uint16_t number = low16(fd);
    if (number == 0) return refuseFD(number);
    // The lock call takes no number: it acts on the session's open federation. The argument is
    // used only for the check against 0 and for the name in the failure record.
    if (fomLockFD(fomConvertMode(lockMode)) != fomSuccess) return failNamingFD(number, fpieLockFD);
    return 1;
}

int fciUnlockFD(unsigned fd) {
    fciSetContext("fciUnlockFD()");
    const uint16_t number = low16(fd);
    if (number == 0) return refuseFD(number);
    // As with the lock, the number does not select what is unlocked.
    if (fomUnlockFD() != fomSuccess) return failNamingFD(number, fpieUnlockFD);
    return 1;
}

int fciIsFDExist(const char *bootFile) {
    fciSetContext("fciIsFDExist()");
    // A missing or empty name is answered with 0 before the object manager is asked, so it is not
    // an error.
    if (bootFile == nullptr || bootFile[0] == '\0') return 0;
    return fomFDExist(bootFile) == fomSuccess ? 1 : 0;
}

int fciIsFDValid(unsigned fd) {
    fciSetContext("fciIsFDValid()");
    const uint16_t number = low16(fd);
    if (number == 0) return 0;
    const fciNullHandlerScope quiet;
    uint32_t open = 0;
    // Valid means being the federation that is open now: the global database's federation number
    // is compared with the argument. With federation 12 open, 12 gives 1 and 13 gives 0, even if a
    // federation 13 exists elsewhere.
    return fomDBinFD(fomGlobalDB, &open) == fomSuccess && open == number ? 1 : 0;
}

char *fciGetFDName(unsigned fd) {
    fciSetContext("fciGetFDName()");
    return federationName(fd);
}

// Leaves the context text alone, for callers whose own text should stay in the messages.
char *fciGetFDName2(unsigned fd) { return federationName(fd); }

char *fciGetFDLockServerName(unsigned fd) {
    fciSetContext("fciGetFDLockServerName()");
    char *buffer = fciGetAvailNameString();
    if (buffer == nullptr) return nullptr;
    /* The back end writes a host with its terminator (257 bytes), one more
     * than a name buffer holds: it writes into its own buffer, and the
     * name buffer takes what fits. */
    char host[fdcHostSize] = "";
    if (fdcGetLockServer(int(low16(fd)), host) != fdcSuccess) {
        // The buffer was taken before the lookup, so it is emptied here to keep an older name from
        // showing through.
        buffer[0] = '\0';
        return nullptr;
    }
    const size_t length = strnlen(host, fciNameBufferSize - 1);
    memcpy(buffer, host, length);
    buffer[length] = '\0';
    return buffer;
}

int fciGetFDPageSize(unsigned fd) {
    fciSetContext("fciGetFDPageSize()");
    if (low16(fd) == 0) return 0;
    // The page size belongs to the session's open federation; the number is only tested for 0 and
    // does not select one.
    return fomGetPageSize();
}

int fciGetFDOpenMode(unsigned fd) {
    fciSetContext("fciGetFDOpenMode()");
    uint8_t mode = 0;
    if (fomQueryFDStats(low16(fd), &mode) != fomSuccess) return 0;
    return openModeOf(mode);
}

int fciDumpCatalog(unsigned fd, FILE *out, unsigned nameFormat, unsigned char labels) {
    fciSetContext("fciDumpCatalog()");
    const uint16_t number = low16(fd);
    if (number == 0) return refuseFD(number);
    // Labels and name format go to the back end in the opposite order to this function's
    // parameters. Both are plain numbers, so a swap would compile.
    return fdcDumpCat(number, out != nullptr ? out : stdout, labels, int(low16(nameFormat))) ==
                   fdcSuccess
               ? 1
               : 0;
}

int fciDumpCatalogOld(unsigned fd, FILE *, unsigned nameFormat, FILE *out) {
    if (low16(fd) == 0) return refuseFD(0);
    // The older form has two streams: the first is ignored and the last receives the dump. Labels
    // are always on, and a null stream still becomes standard output in the function called.
    return fciDumpCatalog(fd, out, nameFormat, 1);
}

int fciChangeFD(unsigned fd, const char *bootPath, const char *lockServer, unsigned newNumber,
                FILE *out) {
    fciSetContext("fciChangeFD()");
    const uint16_t number = low16(fd);
    if (number == 0) return refuseFD(number);
    // The back end takes more settings than this interface offers, and those are passed as null.
    // Note the order: the lock server comes early and the boot path near the end, the reverse of
    // the parameters here.
    return fdcChangeFD(number, lockServer, int(newNumber), nullptr, nullptr, nullptr, nullptr,
                       nullptr, bootPath, out != nullptr ? out : stdout) == fdcSuccess
               ? 1
               : 0;
}

int fciTidyFD(unsigned fd, FILE *out) {
    fciSetContext("fciTidyFD()");
    const uint16_t number = low16(fd);
    if (number == 0) return refuseFD(number);
    return fdcTidyFD(number, out != nullptr ? out : stdout, nullptr, nullptr) == fdcSuccess ? 1 : 0;
}

int fciTidyFDNew(unsigned fd, FILE *out, const char *option1, const char *option2) {
    fciSetContext("fciTidyFDNew()");
    const uint16_t number = low16(fd);
    if (number == 0) return refuseFD(number);
    return fdcTidyFD(number, out != nullptr ? out : stdout, option1, option2) == fdcSuccess ? 1 : 0;
}

int fciFDControlledBy(unsigned fd) {
    fciSetContext("fciFDControlledBy()");
    if (low16(fd) == 0) return refuseFD(0);
    // The controlling partition is the boot partition, whatever non-zero number is given.
    // fciGetFDBootAP returns the same value under its own context text.
    return fomGetBootLFDID();
}

int fciGetFDBootAP(unsigned fd) {
    fciSetContext("fciGetFDBootAP()");
    if (low16(fd) == 0) return refuseFD(0);
    return fomGetBootLFDID();
}

/* ---- Partitions ----------------------------------------------------------------------- */

int fciNewAP(unsigned fd, const char *name, const char *lockServerHost, const char *sysDBHost,
             const char *sysDBPath, const char *bootHost, const char *bootPath,
             const char *journalHost, const char *journalPath) {
    fciSetContext("fciNewAP()");
    if (low16(fd) == 0) return refuseFD(0);
    if (name == nullptr) return fciAssertPointer("ap_system_name != 0", __LINE__, kUnit);
    PartitionFiles files;
    // All locations are checked before the partition is made, so a bad one leaves nothing to undo.
    if (!takeLocations(lockServerHost, sysDBHost, sysDBPath, bootHost, bootPath, journalHost,
                       journalPath, &files))
        return 0;
    uint16_t made = 0;
    // The order here is system database, journal, boot file, while fomSetLFDInfo in fciChangeAP
    // takes the boot file before the journal. All three have the same type, so mixing them up
    // would go unnoticed by the compiler.
    if (fomNewLFD(name, &files.sysDB, &files.journal, &files.boot, lockServerHost, 0, 0, &made) !=
        fomSuccess)
        return 0;
    return made;
}

int fciOpenAP(unsigned fd, const char *name, fvMode mode) {
    fciSetContext("fciOpenAP()");
    // The name is checked before the number here, the other way round than in fciNewAP: a call
    // with both wrong is reported as an assertion.
    if (name == nullptr) return fciAssertPointer("ap_system_name != 0", __LINE__, kUnit);
    if (low16(fd) == 0) return refuseFD(0);
    uint16_t found = 0;
    {
        // Only the lookup is covered by the guard. It has to end before the open below, whose
        // errors the caller should see.
        const fciQuietObjectManager notFoundIsAnAnswer;
        found = fomGetLFDID(low16(fd), name);
    }
    if (found == 0) return 0;
    // Mode 0 asks for the number alone. With a mode, a failed open gives 0 although the partition
    // was found.
    if (mode != 0 && fomOpenLFD(found, static_cast<uint8_t>(mode)) != fomSuccess) return 0;
    return found;
}

int fciUpdateAP(unsigned ap) {
    fciSetContext("fciUpdateAP()");
    if (low16(ap) == 0) return refuseAP(0);
    return fomUpgradeLFD(low16(ap), fomDBModeUpdate) == fomSuccess ? 1 : 0;
}

int fciCloseAP(unsigned ap) {
    fciSetContext("fciCloseAP()");
    const uint16_t number = low16(ap);
    if (number == 0) return refuseAP(number);
    if (fomCloseLFD(number, 1) != fomSuccess) return failNamingAP(number, fpieCloseAP);
    return 1;
}

int fciDeleteAP(unsigned ap) {
    fciSetContext("fciDeleteAP()");
    const uint16_t number = low16(ap);
    if (number == 0) return refuseAP(number);
    /* The name goes with the partition: read it for the record first. */
    char name[fomCatNameSize + 1] = "";
    {
        // The guard covers the name lookup only, so errors of the deletion still reach the
        // handler.
        const fciNullHandlerScope quiet;
        fomGetLFDInfo(number, nullptr, nullptr, nullptr, nullptr, name, nullptr, nullptr);
    }
    // The second argument sets this apart from fciReturnAllAP, which makes the same call with 0
    // there. Changing it would turn one operation into the other.
    if (fomClearLFD(number, 1, 0, nullptr, nullptr) != fomSuccess)
        return failNamingAP(number, fpieDeleteAP, name);
    return 1;
}

int fciReturnAllAP(unsigned ap) {
    fciSetContext("fciReturnAllAP()");
    if (low16(ap) == 0) return refuseAP(0);
    // No record with the partition's name is added on failure, unlike in fciDeleteAP, so no name
    // has to be read beforehand.
    return fomClearLFD(low16(ap), 0, 0, nullptr, nullptr) == fomSuccess ? 1 : 0;
}

int fciIsAPExist(unsigned fd, const char *name) {
    fciSetContext("fciIsAPExist()");
    if (low16(fd) == 0 || name == nullptr || name[0] == '\0') return 0;
    const fciNullHandlerScope quiet;
    // Both guards last until the return, so a name that is not found gives 0 without a message, as
    // in fciIsDBExist.
    const fciQuietObjectManager notFound;
    return fomGetLFDID(low16(fd), name) != 0 ? 1 : 0;
}

int fciIsAPValid(unsigned ap) {
    fciSetContext("fciIsAPValid()");
    if (low16(ap) == 0) return 0;
    const fciNullHandlerScope quiet;
    return fomIsValidLFD(low16(ap)) == fomSuccess ? 1 : 0;
}

int fciGetAPOpenMode(unsigned ap) {
    fciSetContext("fciGetAPOpenMode()");
    // Number 0 is answered as not open and is not refused, so the call can be used as a probe.
    if (low16(ap) == 0) return 0;
    uint8_t mode = 0;
    if (fomQueryLFDStats(low16(ap), &mode) != fomSuccess) return 0;
    return openModeOf(mode);
}

char *fciGetAPName(unsigned ap) { return checkedInfo(ap, Info::Name, "fciGetAPName()"); }
char *fciGetAPLockServerHost(unsigned ap) {
    return checkedInfo(ap, Info::LockHost, "fciGetAPLockServerHost()");
}
char *fciGetAPSysDBFileHost(unsigned ap) {
    return checkedInfo(ap, Info::SysHost, "fciGetAPSysDBFileHost()");
}
char *fciGetAPSysDBFilePath(unsigned ap) {
    return checkedInfo(ap, Info::SysPath, "fciGetAPSysDBFilePath()");
}
char *fciGetAPBootFileHost(unsigned ap) {
    return checkedInfo(ap, Info::BootHost, "fciGetAPBootFileHost()");
}
char *fciGetAPBootFilePath(unsigned ap) {
    return checkedInfo(ap, Info::BootPath, "fciGetAPBootFilePath()");
}
char *fciGetAPJnlDirHost(unsigned ap) {
    return checkedInfo(ap, Info::JnlHost, "fciGetAPJnlDirHost()");
}
char *fciGetAPJnlDirPath(unsigned ap) {
    return checkedInfo(ap, Info::JnlPath, "fciGetAPJnlDirPath()");
}

// Sets no context text and does not refuse 0. It writes to the same buffer as fciGetAPName, so a
// call of either replaces the result of the other.
char *fciGetAPName2(unsigned ap) { return partitionInfo(low16(ap), Info::Name, "fciGetAPName2()"); }

int fciAPContainedIn(unsigned ap) {
    fciSetContext("fciAPContainedIn()");
    if (low16(ap) == 0) return refuseAP(0);
    uint32_t fd = 0;
    // The partition's number goes into the same lookup that fciDBContainedIn uses for a database,
    // so both kinds of number are answered by one call.
    if (fomDBinFD(low16(ap), &fd) != fomSuccess) return 0;
    return int(low16(fd));
}

int fciChangeAP(unsigned ap, const char *lockServerHost, const char *sysDBHost,
                const char *sysDBPath, const char *bootHost, const char *bootPath,
                const char *journalHost, const char *journalPath) {
    fciSetContext("fciChangeAP()");
    if (low16(ap) == 0) return refuseAP(0);
    PartitionFiles files;
    // The checks come before the change, so it is made with all seven locations or not at all.
    // Every one must be given: null does not mean unchanged but is refused with 307.
    if (!takeLocations(lockServerHost, sysDBHost, sysDBPath, bootHost, bootPath, journalHost,
                       journalPath, &files))
        return 0;
    return fomSetLFDInfo(low16(ap), lockServerHost, &files.sysDB, &files.boot, &files.journal, 1) ==
                   fomSuccess
               ? 1
               : 0;
}

int fciMarkAPOffline(unsigned ap) {
    fciSetContext("fciMarkAPOffline()");
    if (low16(ap) == 0) return refuseAP(0);
    return fomMarkLFDOffline(low16(ap)) == fomSuccess ? 1 : 0;
}

int fciMarkAPOnline(unsigned ap) {
    fciSetContext("fciMarkAPOnline()");
    if (low16(ap) == 0) return refuseAP(0);
    return fomMarkLFDOnline(low16(ap)) == fomSuccess ? 1 : 0;
}

int fciIsAPOffline(unsigned ap) {
    fciSetContext("fciIsAPOffline()");
    if (low16(ap) == 0) return refuseAP(0);
    // Starts at 0 and is reduced to 1 or 0 at the end, so callers do not depend on the object
    // manager's flag value.
    uint32_t offline = 0;
    if (fomGetLFDInfo(low16(ap), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &offline) !=
        fomSuccess)
        return 0;
    return offline != 0 ? 1 : 0;
}

int fciSetOfflineMode(int mode) {
    fciSetContext("fciSetOfflineMode");
    switch (mode) {
    // The sense is reversed: the object manager keeps a flag for ignoring the offline state, so
    // mode 0 sets it and mode 1, which respects that state, clears it. Any other mode changes
    // nothing and gives 0.
    case 0: return fomSetIgnoreOffline() == fomSuccess ? 1 : 0;
    case 1: return fomClearIgnoreOffline() == fomSuccess ? 1 : 0;
    default: return 0;
    }
}

int fciGetOfflineMode(void) {
    fciSetContext("fciGetOfflineMode");
    // Reverses the flag in the same way, so the value returned can be passed back to
    // fciSetOfflineMode to restore the setting: 0 while offline marks are ignored, otherwise 1.
    return fomIsIgnoreOffline() ? 0 : 1;
}

}  // extern "C"
