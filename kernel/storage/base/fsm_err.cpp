/*
 * The storage manager's message table and its one signalling path.
 */
#include "storage/base/fsm_err.h"

#include <stdio.h>
#include <string.h>

#include <exception>

#include "objects/fom.h"
#include "platform/feh.h"
#include "platform/fnl.h"
#include "storage/base/fsm_session.h"
#include "transactions/fsm_logsess.h"

extern "C" {

// Turns an error code into one finished text, signals it, and keeps the session state that says
// whether the current transaction has to be aborted. fsmErr, fsmInternalError and fsmAssertFailed
// all end in fsmErr_vl, which finds the message row, formats it and signals it. For codes from
// 4700 up it then records an abort as owed, and the outermost call bracket runs it once no storage
// call is still working on the data. The debt, the call depth and the flags live in the session
// block from fsmGetWS, which is fetched anew in each function and may be null.
const char fsmNoMessageText[] = "Storage Manager: Internal error NO ERROR MESSAGE\n";

// The messages stay one a line, however long.
// clang-format off
const fsmRcRow sm_rc[fsmRcRowCount + 1] = {
    {4001, "Storage Manager: Cannot return pages to database %d. Please run fvtidy"},
    {4003, "Replication: %s on \"%s\" doesn't know about FD %u AP %u DB %u; possibly missing or corrupt VPL file, or other installation or deployment problem"},
    {4010, "Storage Manager: Could not delete image file %s:%s of DB %d while deleting the database; the file is left behind and may be removed by hand"},
    {4011, "Storage Manager: The commit record's write or sync in journal %s::%s was not confirmed (%s); the record was found in the journal and synced: the transaction committed"},
    {4012, "Storage Manager: The transaction committed; %s failed after its commit record, and what that leaves is ended by the journal's recovery"},
    {4301, "Storage Manager: Cannot open file %s::%s (%s)"},
    {4302, "Storage Manager: Cannot close file %s::%s (%s)"},
    {4306, "Storage Manager: All buffers are in use and no more can be allocated"},
    {4307, "Storage Manager: Illegally deleting a fragment of a large object."},
    {4308, "Storage manager: Slot number %d is out of range %d."},
    {4309, "Storage Manager: Slot %d on page %d is marked deleted."},
    {4310, "Storage Manager: Only integer and character string are allowed in a key"},
    {4320, "Storage Manager: Sequential insert not support for large object, object size %d"},
    {4321, "Storage Manager: Journal file format %s and recovery process running on %s is not support"},
    {4322, "Storage Manager: Cannot delete file %s::%s (%s)"},
    {4323, "Storage Manager: Cannot truncate journal file %s::%s (%s)"},
    {4324, "Storage Manager: Storage manager is not initialized"},
    {4325, "Storage Manager: Recovery error. Header record of journal file %s::%s is incorrect"},
    {4326, "Storage Manager: fsmGetLogInfo: No log information found"},
    {4327, "Storage Manager: Cannot get file lock (mode = %d) for database %d"},
    {4328, "Storage Manager: Cannot read file root page of database %d"},
    {4329, "Storage Manager: Cannot lock FD version counter (mode = %d) for Federated Database %d"},
    {4330, "Storage Manager: Cannot unlock FD version counter for AP %d: %s"},
    {4331, "Storage Manager: Attempt to open varray %d:%d:%d:%d as an object"},
    {4332, "Storage Manager: Attempt to dereference a null oid"},
    {4333, "Storage Manager: Cannot close database %d"},
    {4334, "Storage Manager: Cannot reopen journal file %s::%s (%s)"},
    {4335, "Storage Manager: Cannot lock %s for AP %d: %s"},
    {4336, "Storage Manager: Cannot unlock %s for AP %d: %s"},
    {4338, "Storage manager: Slot number %d : %d is not compatible with page type."},
    {4340, "Storage Manager: NFS file lookup error, %s:%s is a symbolic link"},
    {4341, "Storage Manager: Cannot sync file %s::%s (%s)"},
    {4342, "Storage Manager: This transaction cannot be safely locally recovered. The force option to cleanup must be used"},
    {4343, "Storage Manager: Internal error: attempt to free region %d:%d past end (%d) of DB %d"},
    {4344, "Storage Manager: Internal error: Read page error: expected page %d got page %d while reading physical page %d-%d (oc %d-%d)"},
    {4345, "Storage Manager: Internal error: Write page error: expected page %d got page %d (oc %d-%d)"},
    {4346, "Storage Manager: Can't make RPC call (type: %s) to DIZ server on host %s: %s"},
    {4347, "Storage Manager: Internal Error: fvpCreateFile on DIZ server on host %s for DB %d:%d failed with %d"},
    {4348, "Storage Manager: Internal Error: fvpDeleteFile on DIZ server on host %s for DB %d:%d failed with %d"},
    {4349, "Storage Manager: Internal Error: fvpCreateFile on lock server on host %s for DB %d:%d failed with %d"},
    {4350, "Storage Manager: Internal Error: fvpDeleteFile on lock server on host %s for DB %d:%d failed with %d"},
    {4354, "Storage Manager: %s:%s is not a directory for tidy to use as scratch."},
    {4355, "Storage Manager: Error occured while copying the tidied file: %s:%s on top of the original: %s:%s.\nThe orignal is probably destroyed.  Please retry the copying manually."},
    {4356, "Storage Manager: Attempt to modify the read-only container %d-%d (%d-%d)"},
    {4357, "Storage Manager: Attempt to move modified Database"},
    {4358, "Storage Manager: Internal error: attempt to move closed file"},
    {4359, "Storage Manager: Internal error: got logical page instead of OC root page"},
    {4360, "Storage Manager: Internal error: fsmDeletePg called on linked page"},
    {4361, "Storage Manager: Internal error: fsmDeletePg called on large page"},
    {4362, "Storage Manager: Internal error: empty large page found in chain"},
    {4363, "Storage Manager: Attempt to convert unhandled key type %d"},
    {4364, "Storage Manager: host name %s is longer than maximum of %d"},
    {4365, "Storage Manager: path name %s is longer than maximum of %d"},
    {4366, "Storage Manager: Internal error: Container %d-%d is open for read but the pvmap is marked updated"},
    {4367, "Storage Manager: Error trying to rename file for DB %d in AP %d from %s:%s to %s:%s: %s\n"},
    {4368, "Storage Manager: log file name Null in log initialization."},
    {4369, "Storage Manager: host name Null in log initialization."},
    {4370, "Storage Manager: Cannot create image file %s:%s for DB %d in AP %d: the DIZ server on host %s doesn't seem to be running."},
    {4371, "Storage Manager: Cannot create image of DB %d in AP %d: There doesn't seem to be an DIZ server running on the host for the initial image (%s:%s)."},
    {4372, "Storage Manager: Cannot create the database image of DB %d in AP %d because the location of the new image (%s:%s) is defined using the non-explict hostname %s.  Please use an DIZ-compatible path for the new image file's location "},
    {4373, "Storage Manager: Cannot create the database image of DB %d in AP %d because the initial image (%s:%s) is defined using a non-explicit host %s, which can not be used with DIZ. Please use the fvchangedb utility to specify an DIZ-compatible path for the database file."},
    {4374, "Storage Manager: Cannot create the file for an image of DB %d in AP %d: %s:%s already exists"},
    {4375, "Storage Manager: Network error while trying to get timestamp for DB %d on server %s: %s"},
    {4376, "Storage Manager: Error deleting entry for image %s:%s of DB %d: %s"},
    {4377, "Storage Manager: Cannot check for existence of image file %s:%s : %s"},
    {4378, "Storage Manager: Cannot move image of DB %d in AP %d: that image is currently unavailable"},
    {4379, "Storage Manager: Replication negotiation error: unable to write the fvams.VPL file on host %s"},
    {4380, "Storage Manager: Error trying to copy file for DB %d because none of the images contains up-to-date data"},
    {4381, "Storage Manager: Error trying to copy file for DB %d from %s:%s to %s:%s: %s"},
    {4383, "Storage Manager: Cannot access image in AP %d of DB %d"},
    {4384, "Storage Manager: Cannot access tiebreaker in AP %d of DB %d"},
    {4385, "Storage Manager: Attempt to copy or install replicated DB %d: Sorry, this is not supported"},
    {4386, "Storage Manager: Lost the image of DB %d while reading it in non-quorum mode"},
    {4387, "Storage Manager: The image of DB %d being read in non-quorum mode has been resynced, no more access can be allowed"},
    {4388, "Storage Manager: Attempt to update DB %d while it is being read in non-quorum mode"},
    {4389, "Storage Manager: Local copy of DB %d is not available for local non-quorum read"},
    {4390, "Storage Manager: Attempt to disable non-quorum read for DB %d when it wasn't enabled"},
    {4391, "Storage Manager: Attempt to disable non-quorum read for DB %d when it has already lost the quorum"},
    {4392, "Storage Manager: Cannot delete image of DB %d in AP %d: that image is currently unavailable"},
    {4394, "Storage Manager: Cannot establish a connection to the lock server on host %s"},
    {4395, "Storage Manager: Cannot find an image of DB %d in AP %d"},
    {4396, "Storage Manager: Lost connection to lock server in the middle of a transaction."},
    {4397, "Storage Manager: Cannot commit or abort transaction: lost connection to boot lock server"},
    {4398, "Storage Manager: There is not currently available an up-to-date replica for the locks of DB %d"},
    {4399, "Storage Manager: There is not currently available an up-to-date replica for the data of DB %d"},
    {4400, "Storage Manager: FD updateTS %d is smaller than OC #%d-%d updateTS %d"},
    {4401, "Storage Manager: FD version counter overflows"},
    {4402, "Storage Manager: Cannot tidy file %s::%s"},
    {4403, "Storage Manager: Internal Error: Multiply allocated shadow page %d:%d:%d: old is %d(%d) new is %d(%d)"},
    {4404, "Storage Manager: Internal error, deleting non-existent shadow page DB = %d, PN = %d"},
    {4405, "Storage Manager: Internal error, Can't find file for boot FDDB"},
    {4406, "Page size changed from %d to %d"},
    {4500, "Storage Manager: Unknown logical page number %d:%d:%d."},
    {4501, "Storage Manager: Container has no space for Keyed Objects."},
    {4502, "Storage Manager: Too many fragments in a large object.  Try fvtidy"},
    {4503, "Storage Manager: The page has already been deleted."},
    {4505, "Storage Manager: Cannot find version %d:%d of Container %d:%d"},
    {4506, "Storage Manager: Non-versioned container #%d-%d was left open at commit"},
    {4507, "Storage Manager: Container %d is not in DB %d"},
    {4509, "Storage Manager: Out of memory, cannot allocate additional %d bytes."},
    {4510, "Storage Manager: Large object found in a regular page. Check handle"},
    {4511, "Storage Manager: Page overflow in Container %d of Database %d."},
    {4512, "Storage Manager: Logical page %d is out of range 0:%d."},
    {4513, "Storage Manager: Error while trying to write %d bytes at offset %d:%d in image for DB %d in AP %d (%s::%s): %s"},
    {4514, "Storage Manager: Error while sync all writes to the image for DB %d in AP %d (%s::%s): %s"},
    {4515, "Storage Manager: Error reading page. size = %d page = %d %s"},
    {4516, "Storage Manager: Database %d is not open"},
    {4517, "Storage Manager: Container %d is marked as deleted.  Check the handle"},
    {4518, "Storage Manager: Cannot locate Container %d.  Check the handle"},
    {4519, "Storage Manager: Attempt to read non-existent page DB %d OC %d PN %d"},
    {4520, "Storage Manager: Cannot allocate %d pages in Container #%d-%d"},
    {4521, "Storage Manager: Internal error: attempt to close closed file"},
    {4522, "Storage Manager: Internal error: Attempt to verify DB %d without controlling AP %d open"},
    {4523, "Storage Manager: Disk full while trying to write %d bytes at offset %d:%d in image for DB %d in AP %d (%s::%s): %s"},
    {4524, "Storage Manager: Unable to close container %d:%d before moving"},
    {4525, "Storage Manager: Internal error: Extent size %d out of range %d"},
    {4527, "Storage Manager: Incompatible machine types. Use %d not %d for recovery"},
    {4528, "Storage Manager: Newly freed page %d is already in the free page map"},
    {4529, "Storage Manager: File overflow, cannot allocate %d more pages (already has %d pages) for database %d"},
    {4530, "Storage Manager: Internal error [Pg. %d] not in internal buffer chain"},
    {4531, "Storage Manager: Error writing page %d [pNum %d. Pincount %d]"},
    {4532, "Storage Manager: Container %d in Database %d is not open"},
    {4537, "Storage Manager: Cannot open journal file %s::%s: %s"},
    {4540, "Storage Manager: Cannot seek to offset %d in file %s:%s : %s"},
    {4542, "Storage Manager: Error closing Container. Pin count is not zero. DB %d OC %d, page %d pin count %d "},
    {4543, "Storage Manager: There is no current transaction"},
    {4544, "Storage Manager: Database %d has not been opened"},
    {4545, "Storage Manager: Database update failed because Database %d has not been opened for update"},
    {4546, "Storage Manager: Initialization error. Maximum number of buffers (%d) is less than the initial number of buffers (%d)"},
    {4549, "Storage Manager: Object [ %4d %4d %4d %4d ] has not been opened"},
    {4556, "Storage Manager: Cannot get file %s access permission for tidying"},
    {4561, "Storage Manager: Tidying an already opened Container #%d-%d"},
    {4562, "Storage Manager: Checking out a Container to a local non-empty file"},
    {4563, "Storage Manager: Creating an already existing Container #%d-%d"},
    {4564, "Storage Manager: Creating an already opened file %s"},
    {4565, "Storage Manager: Illegally deleting file %s which contains open objects"},
    {4566, "Storage Manager: Invalid Transaction ID %d"},
    {4567, "Storage Manager: File control table size exceeded. Reinit with larger file table"},
    {4568, "Storage Manager: Invalid FD MROW version number %d"},
    {4570, "Storage Manager: Invalid data type for conversion"},
    {4571, "Storage Manager: Machine type not supported for conversion"},
    {4572, "Storage Manager: General Conversion Error"},
    {4573, "Storage Manager: Cannot get transaction ID"},
    {4575, "Storage manager: Cannot read Container. Another user is writing the Container page map"},
    {4576, "Storage Manager: Cannot upgrade lock on Container #%d-%d because it has been updated by another user since last opened for read"},
    {4577, "Storage Manager: Cannot grant lock request on Container #%d-%d because it conflicts with another granted lock"},
    {4580, "Storage Manager: The schema is already encoded"},
    {4581, "Storage Manager: The schema does not encode"},
    {4582, "Storage Manager: Can't find log file %s:%s"},
    {4584, "Storage Manager: Trying to read an out-of-range slot location on page %d of container %d"},
    {4586, "Storage Manager: Internal Error: The hole chain on page %d of container %d is corrupted"},
    {4587, "Not enough partitions are up to determine if transaction %d should be "},
    {4590, "Storage Manager: cannot extend database %d"},
    {4591, "Storage Manager: Commit transaction failed. Transaction aborted"},
    {4592, "Storage Manager: Timeout trying to find a quorum for database %d"},
    {4593, "Storage Manager: Internal error: attempt to recover transaction %d whiles its' global transaction is in doubt"},
    {4594, "Database operations disallowed after the transaction has been suspended or prepared by a global Transaction Manager"},
    {4595, "Storage Manager: The outcome of the commit is unknown: journal %s::%s could not be read back after its commit record's write or sync failed (%s); the next recovery of the journal decides whether the transaction committed"},
    {4600, "Storage Manager: Internal unpin error pNum = %d, lPage = %d, pin count = 0"},
    {4601, "Storage Manager: Transaction commit discovered a dirty page #%d-%d-%d after writing all pages to disk"},
    {4602, "Storage Manager: Abort transaction cannot uncreate Container %d-%d because the Database file is not open"},
    {4603, "Storage Manager: Page #%d-%d-%d was updated in a read-only Container"},
    {4604, "Storage Manager: Internal error. Page %d-%d-%d has free space %d but cannot create slot of size %d"},
    {4605, "Storage Manager: Internal error. Slot has been redirected twice"},
    {4606, "storage Manager: Internal error. The free page map chain is bad"},
    {4607, "Storage Manager: Internal error. The deleted Container %d-%d is not in delete chain"},
    {4608, "Storage Manager: Database %d is version %d, which is incompatible with the current %s version (%d) (smaller version numbers are more recent"},
    {4609, "Storage Manager: Internal inconsistency: %s"},
    {4610, "Storage Manager: Internal error: Found container %d:%d when opening %d:%d"},
    {4611, "Storage Manager: Internal error. Attempt to register secondary server before a primary"},
    {4612, "Storage Manager: Internal error. Upgrading an already upgraded journal"},
    {4613, "Storage Manager: Internal error. Second attempt to register controller for AP %d"},
    {4614, "Storage Manager: Internal error. Second attempt to re-register controller for AP %d"},
    {4615, "Storage Manager: Internal error. Disagreement between old and new names for controller %d"},
    {4616, "Storage Manager: Internal error. Too many free regions in copy OC"},
    {4617, "Storage Manager: Internal error. fsmTidyFileNew: copied container %d:%d got open in update"},
    {4618, "Storage Manager: Journal file is version %d instead of %d. It must have been created by an incompatible version of Ferravantis/DB"},
    {4619, "Storage Manager: Journal %s at offset %d fails its check (stored 0x%08x, computed 0x%08x)"},
    {4620, "Storage Manager: Internal error. Could not find redirect child slot when expected"},
    {4621, "Storage Manager: Internal error. Could not free large object map"},
    {4622, "Storage Manager: Internal error. Could not reduce the size large object when it is expected t increase."},
    {4623, "Storage Manager: Internal error. Could not resize an object that is redirected"},
    {4624, "Storage Manager: Internal error. Could not Tidy container %d:%d (open failed in fsmTidyOc)"},
    {4625, "Storage Manager: Internal error. Could not resize an slot that is fora regular Object"},
    {4626, "Storage Manager: Internal error. Could not shrink a Varray object"},
    {4627, "Storage Manager: Internal error. Could not Enlarge In Place a Varray object"},
    {4628, "Storage Manager: Internal error. Parent Slot Number of a redirected object is = 0"},
    {4629, "Storage Manager: Internal error. Could not read the parent page of a redirected object %d "},
    {4630, "Storage Manager: Internal error. Cannot FindPage in fsmResize Varray"},
    {4631, "Storage Manager: Internal error. Attempt to get the Parent OID of an object that is not redirected"},
    {4632, "Storage Manager: Internal error. Attempt to access the Child OID of an object that is not redirected"},
    {4635, "Storage Manager: Internal error. Could not resize an object to Smaller redirected object"},
    {4636, "Storage Manager: Internal error. Could not resize an object to a Larger redirected object"},
    {4637, "Storage Manager: Internal error. Attempt to access the Child OID of an object that is a large one"},
    {4638, "Storage Manager: Internal error. Parent OID in the Child object does not match that of the parent"},
    {4639, "Storage Manager: Internal error. Child OID in the Parent object does not match that of the child"},
    {4640, "Storage Manager: Internal error. First journal record was type %d, not an info record"},
    {4641, "Storage Manager: Internal error. get_bytes: %d bytes needed but %d left"},
    {4642, "Storage Manager: Internal error. Update (%d:%d) doesn't match last COC (%d:%d)"},
    {4643, "Storage Manager: Internal error: %s"},
    {4644, "Storage Manager: gethostname failed: %s"},
    {4645, "Storage Manager: Out of memory"},
    {4646, "Storage Manager: Can't get a quorum for DB %d"},
    {4647, "Storage Manager: All servers for DB %d are possibly out of date"},
    {4648, "Storage Manager: Internal error. Trying to open a redirected object directly!"},
    {4649, "Storage Manager: Error while trying to resync file %s:%s for DB %d:%d from AP %d, file %s:%s: %s"},
    {4650, "Storage Manager: Object/Page/Container verification failed"},
    {4651, "Storage Manager: Internal error: Timeout during VP negotiation"},
    {4652, "Storage Manager: Can't get initial view for DB %d: every image seems to be unavailable"},
    {4653, "Storage Manager: AP %d has gone down and back up in the same transaction"},
    {4654, "Storage Manager: All controllers have failed"},
    {4655, "Storage Manager: Lost access to boot partition"},
    {4700, "Storage Manager: Internal error. Container %d:%d: Check out container pages %d greater than original pages %d"},
    {4701, "Storage Manager: Internal error. Old extent not in new extent"},
    {4703, "Storage Manager: Internal error. Cannot close file %s because file entry not found"},
    {4704, "Storage Manager: Error writing %d bytes to journal %s::%s: %s"},
    {4705, "Storage Manager: Logging error.  Journal record length unacceptable [%d]"},
    {4706, "Storage Manager: Internal error. File gap only update in memory"},
    {4707, "Storage Manager: Internal error. Cannot find newly created SM catalog"},
    {4708, "Storage Manager: Internal error. Inconsistent region map.  Map header says: %d, counted: %d."},
    {4709, "Storage Manager: Internal error. CopyOc trying to copy moved OC %d:%d"},
    {4710, "Storage Manager: Internal error. ChangeCatEntry: no entry to change"},
    {4711, "Storage Manager: Internal error. ChangeCatEntry: old entry was %d instead of expected %d"},
    {4712, "Storage Manager: Internal error. CreateCatEntry: there is already an entry of %d for %d"},
    {4713, "Storage Manager: Internal error. Read %d bytes from journal when expecting %d"},
    {4714, "Storage Manager: Internal error. Bad string read from journal"},
    {4715, "Storage Manager: Internal error. Error while reading %d bytes from journal file %s::%s: %s"},
    {4716, "Storage Manager: Internal error. log header was %d bytes instead of %d"},
    {4717, "Storage Manager: Internal error. Unexpectedly found a version %d of log in LFD %d, but primary LFD (%d) is ver %d"},
    {4801, "Storage Manager: Recovery error. Invalid slot number (0)"},
    {4802, "Storage Manager: Recovery error. Journalized Container %d doesn't match Container %d"},
    {4803, "Storage Manager: Recovery error. Cannot find Container. log.DB = %d log.OC = %d"},
    {4804, "Storage Manager: Recovery error. Journal corrupt. [Found pg. 0]"},
    {4805, "Storage Manager: Recovery error. CANNOT insert PN = %d  SN = %d"},
    {4806, "Storage Manager: Recovery error. Large page error OC = %d  PN = %d"},
    {4807, "Storage Manager: Recovery error. Unknown journal record type [%d]"},
    {4808, "Storage Manager: Unknown recovery option %d"},
    {4809, "Storage Manager: Cannot open database %d for recovery"},
    {4810, "Storage Manager: Internal error detected"},
    {4850, "Storage Manager: Too many nested transactions, level = %d"},
    {4851, "Storage Manager: Transaction aborted, cannot start new transaction"},
    {4852, "Storage Manager: Transaction aborted, cannot commit transaction"},
    {4853, "Storage Manager: Transaction aborted, cannot generate further changes"},
    {4854, "Storage Manager: Internal error. Transaction levels mismatch (%d, %d)"},
    {4855, "Storage Manager: Internal error. Connect written at level %d"},
    {4856, "Storage Manager: Internal error. Cannot shutdown journal, physical undo remains"},
    {4857, "Storage Manager: Internal error. Cannot find file of Database %d"},
    {4858, "Storage Manager: Recovery error. Cannot open Container #%d-%d"},
    {4859, "Storage Manager: Internal error. Cannot find Container info #%d-%d"},
    {4860, "Storage Manager: Internal error. Journal header not written"},
    {4861, "Storage Manager: Internal error. Allocated buffer found on freelist"},
    {4862, "Storage Manager: Internal error. buffer being put on freelist twice"},
    {4863, "Storage Manager: Internal error. Write page didn't free the page"},
    {4864, "Storage Manager: Internal error. Unclosed page returned by fsmGetFreeBuf"},
    {4865, "Storage Manager: Internal error. Multiple log files used in nested xact"},
    {4866, "Storage Manager: Internal error. Couldn't find OC after open"},
    {4867, "Storage Manager: Internal error. Found reference to the primary log in the primary log"},
    {4868, "Storage Manager: Internal error. Found a reference to secondary log in a secondary log"},
    {4869, "Storage Manager: Internal error. Secondary log has the wrong primary reference"},
    {4870, "Storage Manager: Internal error. Secondary log as no reference to its primary"},
    {4871, "Storage Manager: Internal error. fsmLogCommit called during micro transaction"},
    {4872, "Storage Manager: Internal error. fsmLogEndXact called at level 0"},
    {4873, "Storage Manager: Internal error. ECOM found in secondary log"},
    {4874, "Storage Manager: Internal error. BCOM found in primary log"},
    {4875, "Storage Manager: Internal assertion failure: %s:%d: %s"},
    {4876, "Storage Manager: %s on DB %d, could not find a quorum"},
    {4877, "Storage Manager: Could not find an available image for reading DB %d"},
    {4878, "Storage Manager: Could not find an available image for DB %d (%s)"},
    {4879, "Storage Manager: Can not tidy replicated databases (yet)"},
    {4880, "Storage Manager: Internal Error: can not find image (%s::%s) in database %d"},
    {4881, "Storage Manager: Internal Error: can not find the controller for a log descriptor"},
    {4883, "Storage Manager: Cannot truncate database %d"},
    {4884, "Storage Manager: Illegal operation (%s) on replicated database %d"},
    {4885, "Storage Manager: Cannot create file %s::%s (%s)"},
    {4886, "Storage Manager: Lock Server Resync failure for DB %d"},
    {4887, "Storage Manager: Error during recovery trying to check if file %s:%s exists. Error: %s\n"},
    {4888, "Storage Manager: Error during recovery trying to rename file %s:%s to %s:%s. Both files exist\n"},
    {4889, "Storage Manager: Error during recovery trying to rename file %s:%s to %s:%s. Both files do not exist\n"},
    {4890, "Storage Manager: Error during recovery trying to rename file from %s:%s to %s:%s: %s\n"},
    {4891, "Storage Manager: Internal error. fsmLogAbortXact called at level 0"},
    {-1, nullptr},
};
// clang-format on

const fsmRcRow *fsmFindRc(int code) {
    // A linear scan that relies on the rows standing in ascending order of code: it stops at the
    // first row not below the wanted code, or at the closing -1 row. A row added out of order
    // could be hidden from the search, or hide others.
    const fsmRcRow *row = sm_rc;
    while (row->code != -1 && row->code < code) ++row;
    // The scan may have stopped on a neighbour, so the code is compared again. For 4002 it passes
    // 4001, stops at 4003 and gives null; for 5000 it runs to the -1 row and gives null; for 4003
    // it gives that row.
    return row->code == code ? row : nullptr;
}

// The level depends on the number alone, so the range in which a new message is placed decides how
// severely it is signalled. These bounds are separate from the 4700 bound in fsmErr_vl: 4650 is
// signalled as a system error but owes no abort, while 4705 does both.
static fvErrorLevel fsmLevelOf(int code) {
    // Codes below 4200 report something the caller can live with; 4011 and 4012, for instance, say
    // that the transaction did commit.
    if (code < 4200) return fvErrorLevelWarning;
    // 4306 and 4599 would be errors; 4600 is the first code to fall through to the next level.
    if (code < 4600) return fvErrorLevelError;
    // There is no upper bound and no lookup here, so a code without a row in sm_rc, such as 9999,
    // is signalled at this level too.
    return fvErrorLevelSystemError;
}

/* Appends text to a bounded buffer, cutting what does not fit. */
static size_t fsmAppend(char *buffer, size_t size, size_t used, const char *text) {
    // One byte is kept for the terminator, so a buffer with used == size - 1 is full and stays as
    // it is. The test is written as an addition so that a size of 0 does not wrap around, as size
    // - 1 would.
    if (used + 1 >= size) return used;
    // The test above guarantees at least 1 here. With size 10 and used 7 the room is 2: "abcd" is
    // cut to "ab", used becomes 9, and the terminator goes into buffer[9], the last byte.
    size_t room = size - 1 - used;
    size_t length = strlen(text);
    if (length > room) length = room;
    memcpy(buffer + used, text, length);
    used += length;
    // Each append leaves a terminated string, so a later piece can be skipped or cut and the text
    // is still fit to be signalled.
    buffer[used] = '\0';
    return used;
}

// Builds the text in the order operation name, message, location, then signals it and, for the
// highest codes, records the abort. Code 4306 at location 12 under an operation "open" gives
// "open: Storage Manager: All buffers are in use and no more can be allocated (12)", if fvGetMsg
// has no other wording. The arguments must match the row's conversions in number and type: 4308
// needs two ints. They are read at most once here, and the caller does the va_end.
fsmResult fsmErr_vl(int location, int code, va_list arguments) {
    // On the stack, so reporting an error, running out of memory included, needs no allocation by
    // this function for its text.
    char text[fsmErrBufferSize];
    // Ample for any location: a 32-bit int takes at most 11 characters with its sign, and the
    // blank and brackets add 3.
    char suffix[32];
    size_t used = 0;
    text[0] = '\0';

    /* The name of the public operation in progress leads the text, as it
     * does for every kernel message of this range. */
    fehSessionData *eb = fehSessionDataGetFunction();
    // Outside a public operation there may be no function data or no name, and the text then
    // begins with the message itself.
    if (eb != nullptr && eb->operation != nullptr) {
        used = fsmAppend(text, sizeof text, used, eb->operation);
        used = fsmAppend(text, sizeof text, used, ": ");
    }

    // The lookup uses the code as passed in; the number put in the record below can differ from
    // it.
    const fsmRcRow *row = fsmFindRc(code);
    // Stands in the record when no row is found, so that the record has a text in either case.
    const char *rowText = fsmNoMessageText;
    if (row != nullptr) {
        // The location is the caller's own number for the place of the failure. It is formatted
        // apart from the message because the row's text has no conversion for it.
        snprintf(suffix, sizeof suffix, " (%d)", location);
        // The wording found here is used as the printf format below, so whatever fvGetMsg gives
        // for a code must take the same arguments in the same order as the row in sm_rc.
        rowText = fvGetMsg(code, row->text);
        // With no wording from fvGetMsg the table's own text serves, so a code that has a row can
        // be reported in either case.
        if (rowText == nullptr) rowText = row->text;
        /* The one formatting of the message: the result is a finished text
         * and is never handed on as a format. */
        if (used + 1 < sizeof text) {
            // Writes behind the operation name; the size passed is what is left of the buffer,
            // terminator included, so a long message is cut and does not run over.
            int n = vsnprintf(text + used, sizeof text - used, rowText, arguments);
            // The result is the length the whole message would have had, not what was stored, so
            // it is limited before it is added. With 40 of 100 bytes used, a result of 25 gives
            // 65, while 80 does not fit the remaining 60 and gives 99, the index of the
            // terminator. A negative result means a formatting error and leaves used unchanged, so
            // the suffix overwrites whatever was written.
            if (n > 0)
                used += static_cast<size_t>(n) < sizeof text - used ? static_cast<size_t>(n)
                                                                    : sizeof text - used - 1;
        }
    } else {
        // An unknown code shows 0 in place of its location, and its arguments are left unread,
        // since without a row nothing tells their types.
        snprintf(suffix, sizeof suffix, " (0)");
        used = fsmAppend(text, sizeof text, used, fsmNoMessageText);
    }
    // Added last and through fsmAppend, so the location is the first thing lost when the message
    // has filled the buffer.
    used = fsmAppend(text, sizeof text, used, suffix);

    // Pairs the number with the unformatted wording, conversions still in it; the finished text
    // goes to fehSignal separately. Running out of memory is recorded under fsmNoMemoryNumber
    // instead of the storage manager's own code, while the row and the level still follow the
    // original code.
    const fvError record = {
        static_cast<uint32_t>(code == fsmMsgNoMemory ? fsmNoMemoryNumber : code), rowText};
    // Taken from code and not from the record's number, so the substitution for fsmMsgNoMemory
    // does not shift the level.
    const fvErrorLevel level = fsmLevelOf(code);
    // The text is complete at this point and is passed as data. A percent sign that came in
    // through an argument, such as a file name, is therefore not read as a conversion.
    fehSignal(level, &record, nullptr, text);

    // Comes after the signal, because without a current transaction fsmOweSystemAbort runs the
    // abort at once, and that may end the session block; the cause is thus reported before its
    // consequences. 4699 would leave the transaction alone, 4700 dooms it.
    if (code >= 4700) fsmOweSystemAbort(code);
    // The same value for every code, warnings included, so a caller can return the result of the
    // report directly as its own failure.
    return fsmFailure;
}

// Records that the transaction must be ended by the system, usually without ending it here. The
// reason must not be 0, since 0 in abortOwed means that nothing is owed. It is later handed to
// fomAbortTranSystem as the cause.
void fsmOweSystemAbort(int reason) {
    fsmSessionData *ws = fsmGetWS();
    // Without a session block there is nowhere to keep the debt and no transaction of this session
    // to end.
    if (ws == nullptr) return;
    // The abort would free what the failing call and its callers still
    // hold: it is owed, and run by the outermost bracketed call on its way
    // out. While an abort or a recovery runs nothing more is owed; the
    // fatal flag alone does not say so, as it stays set after an abort.
    if (!fsmLogRecoveryMode()) {
        // There is one slot, not a queue: a second failure before the abort has run replaces the
        // reason of the first, and a single abort settles both.
        ws->abortOwed = reason;
        // Marks the transaction now, although the abort comes later, so that it cannot pass for
        // one that may commit in between. One that is already marked or aborting keeps its state,
        // as the move is made from fsmTranMayCommit only.
        if (ws->curTran != nullptr && ws->tranState.outcome == fsmTranMayCommit)
            fsmTranMove(ws, fsmTranMark, "fsmOweSystemAbort");
    }
    // Raised even while an abort or a recovery runs, when no debt was recorded. It has to precede
    // the immediate run below, which may end the block that ws points to.
    ws->fatalFlag = fsmFatal;
    // Without a storage transaction the abort frees nothing: an owed one
    // would only wait to end a later transaction.
    if (ws->curTran == nullptr) fsmRunOwedAbort();
}

// Settles the debt, if there is one. Callers need not test for it first: without a session or with
// nothing owed this returns at once, which is why fsmLeaveCall can call it at the end of each
// outermost call.
void fsmRunOwedAbort(void) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr || ws->abortOwed == 0) return;
    // Saved first, because the field is cleared before the abort that needs the code is started.
    const int code = ws->abortOwed;
    // Cleared before the abort and not after it: bracketed calls made while it runs go from depth
    // 0 to 1 and back to 0 and so come here again. They must find nothing owed, or the abort would
    // start itself anew.
    ws->abortOwed = 0;
    // The flag is down while the abort does its work and goes up again below, so calls made by the
    // abort do not see the session as failed on account of the error being settled.
    ws->fatalFlag = 0;
    fomAbortTranSystem(code);
    // The abort may have ended this session's storage block.
    ws = fsmGetWS();
    // Puts the flag back for the session that is current now, so the failure stays visible after
    // the abort until fsmClearFatalFlag or fsmSetFatalFlag takes it down.
    if (ws != nullptr) ws->fatalFlag = fsmFatal;
}

// Only looks: the debt stays in place and is still run by the outermost bracket. To look and take
// it over in one step there is fsmTakeOwedAbort.
bool fsmSystemAbortOwed(void) {
    fsmSessionData *ws = fsmGetWS();
    return ws != nullptr && ws->abortOwed != 0;
}

// Removes the debt without running it and tells whether there was one. After true the caller has
// to see to the abort itself, as the brackets no longer will; a second call gives false.
bool fsmTakeOwedAbort(void) {
    fsmSessionData *ws = fsmGetWS();
    if (ws == nullptr || ws->abortOwed == 0) return false;
    // The reason code is dropped here, while the fatal flag and the mark on the transaction stay
    // as they are.
    ws->abortOwed = 0;
    return true;
}

// Counts one more storage call in progress in the current session. Each call needs its
// fsmLeaveCall, because a count that does not return to 0 would keep an owed abort waiting;
// fsmCallBracket pairs the two by scope.
void fsmEnterCall(void) {
    fsmSessionData *ws = fsmGetWS();
    if (ws != nullptr) ws->callDepth++;
}

// Leaves one level and, at the outermost one, settles an owed abort. With runOwed false the count
// still goes down but the debt is kept, for the next outermost call to settle.
void fsmLeaveCall(bool runOwed) {
    fsmSessionData *ws = fsmGetWS();
    // A call that made another session current leaves that one's count.
    if (ws == nullptr || ws->callDepth == 0) return;
    // The count is lowered first, whatever runOwed says. Two nested calls give depth 2: the inner
    // one leaves 1 and runs nothing, the outer one leaves 0 and runs the abort, when neither holds
    // data any longer.
    if (--ws->callDepth == 0 && runOwed) fsmRunOwedAbort();
}

// The form for ordinary callers, usable as "return fsmErr(...)". The compiler may not check the
// variable arguments against the row, so a mismatch with the text in sm_rc shows only when the
// message is formatted.
fsmResult fsmErr(int location, int code, ...) {
    va_list arguments;
    va_start(arguments, code);
    fsmErr_vl(location, code, arguments);
    va_end(arguments);
    return fsmFailure;
}

// Notes in the session that an internal error was found. The latch is separate from the fatal
// flag: clearing that flag or running the owed abort leaves this one set.
static void fsmCloseLatch(void) {
    fsmSessionData *ws = fsmGetWS();
    // The value is simply 1, so closing it again for a further internal error changes nothing.
    if (ws != nullptr) ws->internalErrorLatch = 1;
}

// Formats the caller's text first and then reports it through the message for internal errors, so
// it gets the same operation name and signalling as any other code. The location is given as 0.
void fsmInternalError(const char *format, ...) {
    char text[fsmInternalTextSize];
    va_list arguments;
    va_start(arguments, format);
    // A text longer than the buffer is cut to fsmInternalTextSize - 1 characters and stays
    // terminated; the length is not needed, so the result is ignored.
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // The finished text goes in as an argument, not as the format, so percent signs in it come out
    // unchanged.
    fsmErr(0, fsmMsgInternal, text);
    // Closed after the report, through a fresh look at the session: the report can run an abort,
    // and that may end the block that was current before.
    fsmCloseLatch();
}

// Reports a failed check with its place and condition, closes the latch and returns a failure for
// the caller to pass on. It does not end the process itself, so the code after a failed check has
// to leave by its own return.
fsmResult fsmAssertFailed(const char *file, int line, const char *condition) {
    // Keeps the part behind the last slash: "/src/base/x.cpp" becomes "x.cpp", and a name without
    // a slash is used whole. A null file is tested first, because strrchr must not be given null.
    const char *slash = file != nullptr ? strrchr(file, '/') : nullptr;
    // Null file names and conditions are replaced by empty strings, since a null pointer for a
    // string conversion is undefined. The order file, line, condition has to agree with the
    // conversions in the message row.
    fsmErr(0, fsmMsgAssert, slash != nullptr ? slash + 1 : (file ? file : ""), line,
           condition ? condition : "");
    // As in fsmInternalError, this follows the report so that it acts on the session that is
    // current once the report is done.
    fsmCloseLatch();
    return fsmFailure;
}

// False without a session, so a process that has not started one does not look as if an internal
// error had been found.
bool fsmInternalErrorLatched(void) {
    fsmSessionData *ws = fsmGetWS();
    return ws != nullptr && ws->internalErrorLatch != 0;
}

// Reads the transaction's outcome as a plain number for callers that do not use the enumeration.
// The field has no copy here, so the number follows each move made by fsmTranMove.
int fsmAbortFlag(void) {
    fsmSessionData *ws = fsmGetWS();
    // 0 is the answer without a session block.
    return ws != nullptr ? int(ws->tranState.outcome) : 0;
}

// Translates the wanted outcome into an event and lets fsmTranMove carry it out, instead of
// storing the number. Changes made by number thus take the same path as those made by
// fsmOweSystemAbort, which uses the same fsmTranMark event.
void fsmSetAbortFlag(int value) {
    fsmSessionData *ws = fsmGetWS();
    FSM_TRAN_CHECK(ws, "fsmSetAbortFlag");
    // The value names the state to reach, the event the step towards it: fsmTranMustAbort asks for
    // fsmTranMark, and fsmTranMayCommit asks for fsmTranUnmark, which takes such a mark back.
    switch (value) {
    case fsmTranMayCommit: fsmTranMove(ws, fsmTranUnmark, "fsmSetAbortFlag"); break;
    case fsmTranMustAbort: fsmTranMove(ws, fsmTranMark, "fsmSetAbortFlag"); break;
    case fsmTranAborting: fsmTranMove(ws, fsmTranAbortBegin, "fsmSetAbortFlag"); break;
    // The negated string literal is false in every case, so this check fails whenever it is
    // reached, and the literal tells the reader which values are accepted. No move is made for
    // another value.
    default: FSM_CHECK(!"fsmSetAbortFlag: 0, 4021 or 4022"); break;
    }
}

// Tells whether a failure of the kind that owes an abort has been noted. A value other than 0 does
// not mean that an abort is still due: fsmRunOwedAbort raises the flag again afterwards, so ask
// fsmSystemAbortOwed for that.
int fsmFatalFlag(void) {
    fsmSessionData *ws = fsmGetWS();
    return ws != nullptr ? ws->fatalFlag : 0;
}

// Stores the value as given, and does nothing without a session. abortOwed is not touched, so
// raising the flag by hand does not cause an abort.
void fsmSetFatalFlag(int value) {
    fsmSessionData *ws = fsmGetWS();
    if (ws != nullptr) ws->fatalFlag = value;
}

// Takes down the flag alone. A debt recorded with it remains, and the outermost bracket would
// still run the abort and raise the flag again.
void fsmClearFatalFlag(void) { fsmSetFatalFlag(0); }

}  // extern "C"

// Notes how many exceptions are already in flight before entering the call. The number and not a
// mere yes or no is needed, because a bracket can be opened by a destructor that itself runs
// during unwinding.
fsmCallBracket::fsmCallBracket() : exceptions_(std::uncaught_exceptions()) { fsmEnterCall(); }

// The count has risen only when an exception is passing through this scope. Opened at 0 and left
// normally, 0 <= 0 lets the abort run; left by a throw, 1 <= 0 is false and the debt is kept, as
// frames being unwound may still hold what the abort would free. A bracket opened at 1 and left
// normally compares 1 <= 1 and may run it. The depth goes down in both cases.
fsmCallBracket::~fsmCallBracket() { fsmLeaveCall(std::uncaught_exceptions() <= exceptions_); }
