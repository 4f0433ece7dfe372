/*
 * The object manager's statistics, their printed report and the dump of
 * the session's object control blocks.
 */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <initializer_list>

#include "objects/fom_ocb.h"
#include "objects/fom_session.h"
#include "platform/fnl.h"
#include "platform/fos.h"
#include "storage/startup/fsm.h"
#include "storage/objects/fsm_obj.h"
#include "types/ftm.h"

namespace {

/* One line of the report: its catalog number, its default text and the
 * counter it prints (none for the rules). */
struct ReportLine {
    int32_t number;
    const char *format;
    int counter;
};
// Both markers are negative, so neither can be mistaken for an index into the session's stats
// array, whose indexes start at 0.
constexpr int noCounter = -1;
constexpr int timeLine = -2;

#define FOM_REPORT_RULE "***************************************************\n"

// The lines print in table order. fomStatus chooses the argument by the counter field alone, so
// the format must agree with it: one %d for a counter, one %s for timeLine and no conversion for
// noCounter.
const ReportLine reportLines[] = {
    {2001, "\n" FOM_REPORT_RULE, noCounter},
    {2002, "Object Manager Statistics %s\n", timeLine},
    {2003, "** Number of federated DBs created =>  %d\n", fomStatFDsCreated},
    {2004, "** Number of federated DBs opened  =>  %d\n", fomStatFDsOpened},
    {2005, "** Number of federated DBs closed  =>  %d\n", fomStatFDsClosed},
    {2006, "** Number of federated DBs deleted =>  %d\n", fomStatFDsDeleted},
    {2007, "**\n", noCounter},
    {2008, "** Number of databases created     =>  %d\n", fomStatDBsCreated},
    {2009, "** Number of databases opened      =>  %d\n", fomStatDBsOpened},
    {2010, "** Number of databases closed      =>  %d\n", fomStatDBsClosed},
    {2011, "** Number of databases deleted     =>  %d\n", fomStatDBsDeleted},
    {2012, "**\n", noCounter},
    {2013, "** Number of containers created    =>  %d\n", fomStatOCsCreated},
    {2014, "** Number of containers opened     =>  %d\n", fomStatOCsOpened},
    {2015, "** Number of containers closed     =>  %d\n", fomStatOCsClosed},
    {2016, "** Number of containers deleted    =>  %d\n", fomStatOCsDeleted},
    {2017, "**\n", noCounter},
    {2018, "** Number of objects Created       =>  %d\n", fomStatObjectsCreated},
    {2019, "** Number of objects opened        =>  %d\n", fomStatObjectsOpened},
    {2020, "** Number of multiple opens        =>  %d\n", fomStatMultipleOpens},
    {2021, "** Number of new versions          =>  %d\n", fomStatNewVersions},
    {2022, "** Number of objects closed        =>  %d\n", fomStatObjectsClosed},
    {2023, "** Number of multiple closes       =>  %d\n", fomStatMultipleCloses},
    {2024, "** Number of objects deleted       =>  %d\n", fomStatObjectsDeleted},
    {2027, "**\n", noCounter},
    {2028, "** Number of objects named         =>  %d\n", fomStatObjectsNamed},
    {2029, "** Number of new OCBs              =>  %d\n", fomStatNewOCBs},
    {2030, "** Number of new associations      =>  %d\n", fomStatNewAssocs},
    {2031, "** Number of disassociations       =>  %d\n", fomStatDisassocs},
    {2032, "** Number of associations resized  =>  %d\n", fomStatAssocsResized},
    {2033, "** Number of transactions started  =>  %d\n", fomStatTransStarted},
    {2034, "** Number of transaction commits   =>  %d\n", fomStatTransCommits},
    {2035, "** Number of commit and holds      =>  %d\n", fomStatCommitAndHolds},
    {2036, "** Number of transaction aborts    =>  %d\n", fomStatTransAborts},
    {2037, "** Number of system aborts         =>  %d\n", fomStatSystemAborts},
    {2038, FOM_REPORT_RULE, noCounter},
};

// buffers counts the buffers that have at least one control block, while open and closed count the
// blocks themselves, so open plus closed can exceed buffers.
struct OCBCounts {
    int buffers = 0;
    int open = 0;
    int closed = 0;
};

// Walks the buffer's chain of control blocks through link and adds to the running totals. A buffer
// without a chain leaves no trace in the output or in the counts.
void printBufferOCBs(const fsmBC *pBc, OCBCounts *counts) {
    if (pBc->pOCB == nullptr) return;
    ++counts->buffers;
    printf("\n*");
    for (const fomOCB *ocb = pBc->pOCB; ocb != nullptr; ocb = ocb->link) {
        // A block whose handle has no object pointer counts as closed and is skipped before its
        // OID and shape are asked for.
        if (ocb->handle.pObject == nullptr) {
            ++counts->closed;
            continue;
        }
        const fsmOID oid = fsmHanOid(&ocb->handle, nullptr);
        const ftmEntry *shape = fomOCBShape(ocb);
        // An object 3-2-7-5 opened once for update with type 120 prints as "[3 2 7 5] W..1..120.."
        // and then its address. Any mode other than update shows as R, and a block without a shape
        // shows type 0.
        printf("[%d %d %d %d] %c..%d..%d..%#lX  ", oid.db, oid.oc, oid.page, oid.slot,
               fomOCBMode(ocb) == fomOpenUpdate ? 'W' : 'R', ocb->handle.openCount,
               shape != nullptr ? static_cast<int>(shape->typeN) : 0,
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ocb->handle.pObject)));
        ++counts->open;
    }
}

}  // namespace

extern "C" {

void fomInitStats() {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return;
    // Clearing starts at index 2, so the first two words of the block keep their values across a
    // reset.
    memset(&ws->stats[2], 0, (fomStatCount - 2) * sizeof ws->stats[0]);
}

// Answers 1 or 0, not the 2000 of a fomResult. The destination must have room for the whole block
// of 144 bytes, and it is left untouched when there is no session.
int fomGetStats(void *destination) {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) return 0;
    static_assert(sizeof ws->stats == 144, "the statistics block is 36 words");
    memcpy(destination, ws->stats, sizeof ws->stats);
    return 1;
}

void fomStatus() {
    fomSessionData *ws = fomGetWS();
    if (ws == nullptr) {
        fomErr(fomMsgNotInitialized);
        return;
    }
    // The clock is read once, before the loop, and only the timeLine entry uses it.
    const time_t now = fosClockSeconds();
    for (const ReportLine &line : reportLines) {
        if (line.counter == noCounter) fvprintf(line.number, line.format);
        else if (line.counter == timeLine)
            fvprintf(line.number, line.format, fv_linux_ctime_r(&now));
        else fvprintf(line.number, line.format, static_cast<int>(ws->stats[line.counter]));
    }
    fflush(stdout);
}

// The two heading lines are printed before the initialization check, so they appear even when the
// call then fails.
fomResult fomPrintOCBs() {
    printf("\nEntered fomPrintOCBs.");
    printf("\n* = New buffer. [OID] Open Mode..Open Count..Type..pObject");
    if (!fomIsOmInitCalled()) {
        fomErr(fomMsgNotInitialized);
        return fomFailure;
    }
    OCBCounts counts;
    // pBc is the cursor: it starts at null and fsmNextOCB moves it through its address. The
    // returned block serves only as the end test, because printBufferOCBs walks the buffer's whole
    // chain itself.
    fsmBC *pBc = nullptr;
    while (fsmNextOCB(0, 0, &pBc) != nullptr) printBufferOCBs(pBc, &counts);
    printf("\nNumber of active buffers    = %d\n", counts.buffers);
    printf("Number of open OCBs found   = %d\n", counts.open);
    printf("Number of closed OCBs found = %d\n", counts.closed);
    printf("Leaving fomPrintOCBs\n");
    fflush(stdout);
    return fomSuccess;
}

}  // extern "C"
