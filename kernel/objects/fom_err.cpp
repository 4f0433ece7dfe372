/*
 * The object manager's message table and its one signalling path.
 */
#include "objects/fom_err.h"

#include <stdarg.h>

#include "platform/feh.h"

extern "C" {

// The messages stay one a line, however long.
// clang-format off
const fvError fomErrs[fomErrRowCount + 1] = {
    {2000, "Object Manager returned OK"},
    {2010, "Index Manager: Unable to create duplicate index object(s) in an index defined to be unique.OID : %d-%d-%d-%d"},
    {2011, "Object Manager: The above error occurred while trying to undo creation of the file %s::%s. Abort/cleanup will continue, but you may need to delete that file by hand."},
    {2100, "Object Manager: Invalid Federated Database ID"},
    {2101, "Object Manager found another Lock Server controlling this FD"},
    {2102, "Object Manager: Illegal attempt to overwrite a Federated Database"},
    {2103, "Object Manager: Abort Transaction: Invalid transaction ID (0)"},
    {2104, "Object Manager: Illegal attempt to start a nested transaction"},
    {2105, "Object Manager: Cannot delete the Federated Database. Invalid ID"},
    {2106, "Object Manager: The object already has a name in this scope"},
    {2107, "Object Manager: The name is not unique within this scope"},
    {2108, "Object Manager: The object is opened multiple times.  It cannot be deleted"},
    {2109, "Object Manager: Invalid Database ID"},
    {2110, "Object Manager: Attempt to close a Database that is not open"},
    {2111, "Object Manager: The Federated Database is only open for read access"},
    {2112, "Object Manager: The Database was only open for read access"},
    {2113, "Object Manager: There are no Databases in this Federated Database"},
    {2114, "Object Manager: The Federated Database is not open."},
    {2115, "Object Manager: Invalid Federated Database ID number in Bootstrap File"},
    {2116, "Object Manager: Invalid page size specified in Bootstrap File. Range = 512 through 65528"},
    {2117, "Object Manager: Application attempted to access data before calling fvInit()."},
    {2118, "Object Manager initialization error.  Invalid file table size."},
    {2119, "Object Manager initialization error.  Number of buffers <= 0."},
    {2120, "Object Manager initialization error.  Check the number of buffers."},
    {2121, "Object Manager: There is already a Database with that name."},
    {2122, "Object Manager: The object must be open for update to create an association"},
    {2123, "Object Manager: Application tried to close an object that is not open"},
    {2124, "Object Manager: Application attempted to use a deleted object"},
    {2125, "Object Manager was unable to open the object for update before deleting it"},
    {2126, "Object Manager: There is no Container with this name"},
    {2127, "Object Manager: A Container may not be keyed."},
    {2128, "Object Manager: A Container may not be versioned."},
    {2129, "Object Manager: Application tried to access data before starting a transaction."},
    {2130, "Object Manager: The Federated Database ID is %d but its value in the bootstrap file is %d."},
    {2131, "Object Manager: Invalid Database name"},
    {2132, "Object Manager: Application tried to open a VArray as an object"},
    {2133, "Object Manager: Invalid bootstrap file.  Please check its contents."},
    {2134, "Object Manager: Attempt to open a VArray that does not exist"},
    {2135, "Object Manager: Cannot open the Container #%d-%d"},
    {2136, "Object Manager: The specified path does not exist in NFS"},
    {2137, "Object Manager: The specified host does not exist in NFS"},
    {2138, "Object Manager: Bootstrap File does not turn on MROW option"},
    {2139, "Object Manager: Bootstrap File specifies a FDDB host name but a relative FDDB file name"},
    {2140, "Object Manager: The name cannot be an empty string"},
    {2141, "Object Manager: The pointer to the Database System name is NULL"},
    {2142, "Object Manager: Cannot assign an Object ID to a new Container, because the maximum allowable Container number (32767) is exceeded."},
    {2143, "Object Manager: Cannot assign an Object ID to a new Database, because the maximum number of databases (%d) already exist."},
    {2144, "Object Manager: Check the Database close mode.  Database was closed and saved by default"},
    {2145, "Object Manager: Check the Container close mode.  Container was closed and saved by default"},
    {2146, "Object Manager: Check the Federated Database name. It may be invalid.  You cannot access more than one Federated Database within a process."},
    {2147, "Object Manager: The Federated Database name registered in the Federated Database file does not match the name (or alias) of the bootstrap file."},
    {2148, "Object Manager: Application attempted to use a partially defined association type. Check your schema file(s)."},
    {2149, "Index Manager: Unable to create the index.  Index is undefined. Transaction should be aborted."},
    {2150, "Index Manager: Unable to delete the index.  Index does not exist."},
    {2151, "Index Manager: Cannot delete the index.  Index is currently in use."},
    {2152, "Index Manager: Could not locate the index.  Index does not exist."},
    {2153, "Index Manager: Index is not open."},
    {2154, "Index Manager: Unable to create the index. Size of fields to be indexed is too large. Transaction should be aborted."},
    {2155, "Index Manager: Unable to locate the object through the index."},
    {2156, "Index Manager: Improperly defined user index."},
    {2157, "Abort called during abort: the second abort is ignored"},
    {2158, "Object Manager: Bad Database file name: a hostName was given, but no pathName"},
    {2159, "Object Manager: Trying to connect to remote partition before booting"},
    {2160, "Object Manager: Invalid partition name"},
    {2161, "Object Manager: Use fomDeleteFD to delete global FD"},
    {2162, "Object Manager: Attempt to move or replicate container %d:%d to where it already is"},
    {2163, "Object Manager: Cannot move any more containers to local partition, because maximum allowable number of moved containers (%d) has been reached."},
    {2164, "Object Manager: Attempt to open non-existent Database %d"},
    {2165, "Object Manager: There are no Partitions in this Federated Database"},
    {2166, "Object Manager: There is already a Partition with that name"},
    {2167, "Object Manager: illegal attempt to replicate a moved container"},
    {2168, "Object Manager: attempt to replicate to Partition 0"},
    {2169, "Object Manager: Must boot off of the Federated Database to delete it"},
    {2170, "Object Manager: attempt to move an updated Database"},
    {2171, "Object Manager: attempt to propagate locks from Partition %d to Partition %d.  Sorry, not implemented"},
    {2172, "Object Manager: Attempt to open non-existent Partition %d"},
    {2173, "Object Manager: Attempt to open non-existent Container %d:%d"},
    {2174, "Object Manager: No Database exists with name %s"},
    {2175, "Object Manager: The Lock Server host registered in the Federated Database file (%s) does not match the host given in the bootstrap file (%s)."},
    {2176, "Object Manager: The Journal host/path registered in the Federated Database file (%s:%s) does not match the Journal host/path given in the bootstrap file (%s:%s)."},
    {2177, "Object Manager: The LFDNumber registered in the Federated Database file (%d) does not match the LFDNumber given in the bootstrap file (%d)."},
    {2178, "Object Manager: Creating an FD: the boot designates an initial FD of %d, but only the value %d is allowed."},
    {2179, "Object Manager: Cannot set global FD info using fomSetLFDInfo."},
    {2180, "Object Manager: Attempt to access offline partition %d."},
    {2181, "Object Manager: Attempt to access resource outside an offline partition."},
    {2182, "Object Manager: Host specified, but Path not specified."},
    {2183, "Object Manager: The Federated database is already open. For this operation, no other partitions should already be open"},
    {2184, "Object Manager: The boot FD may not be reset while a transaction is running"},
    {2185, "Index Manager: Cannot insert a string longer than the maximum string length specified for this index field.%d-%d-%d-%d"},
    {2186, "FD MROW must boot from the global AP"},
    {2188, "Object Manager: The given thread id is not valid."},
    {2189, "Index Manager: Cannot insert a NULL string in an index.%d-%d-%d-%d"},
    {2190, "Object Manager: An image already exists for database '%s', DBID '%d', in partition '%d'."},
    {2191, "Object Manager: The database tie-breaker object exists for database '%s', DBID '%d'."},
    {2192, "Object Manager: Unable to create a boot file with system name '%s::%s'. Boot file already exists."},
    {2193, "Object Manager: Attempt to delete the last image for database DBID '%d' but DeleteDBifLast flag is not set."},
    {2194, "Object Manager: Attempt to set an invalid database image weight '%d'. The database image weight must be greater than 0."},
    {2195, "Object Manager: unable to find the DBRep object for database '%s', DBID '%d' in AP '%d'. Database image does not exist in this partition."},
    {2196, "Object Manager: The database '%s', DBID '%d' has more than one image."},
    {2197, "Object Manager: the database image for database DBID '%d' in AP '%d' has been moved to another partition LFDID '%d'."},
    {2198, "Object Manager: create a image of the partition AP file for LFDID '%d' is not allowed."},
    {2199, "Object Manager: Attempting to delete partition %d using DB delete function is not allowed.  Use the AP delete function"},
    {2200, "Object Manager: Cannot do requested operation on image for database '%s' (DBID '%d') in AP '%d': The Database does not have an image in that partition."},
    {2201, "Object Manager: attempt to get the database image file host and path name for a FD or AP via this om function is not allowed. The DBID is '%d'."},
    {2202, "Object Manager: attempt to commit the transaction before starting the transaction, or the transaction has been internally aborted due to unrecoverable errors."},
    {2203, "Object Manager: The partition requested for the tiebreaker already exists in the set of images for database '%s', DBID '%d', AP '%d'."},
    {2204, "Index Manager: Cannot create the index. DB/FDB is closed."},
    {2205, "Index Manager: Couldn't validate the index entries. Internal scan error."},
    {2206, "Index Manager: Unable to insert into the index. The index cannot grow beyond %d levels."},
    {2208, "Object Manager: Too many paths: the DB name has a path component and an explict db file path was given as well"},
    {2209, "Object Manager: The partition requested for the tiebreaker already exists for database DBID '%d', AP '%d'."},
    {2210, "Object Manager: Database %d does not have a image in AP %d"},
    {2211, "Object Manager: Schema upgrade mode cannot be set after the FD has been opened"},
    {2212, "Object Manager: The partition requested for the db image already exists for the tie-breaker for database '%s', DBID '%d', AP '%d'."},
    {2213, "Object Manager: attempt to move a database with open containers"},
    {2214, "Object Manager: The name is too long (%d characters, at most %d)"},
    {2215, "Object Manager: The name cannot be part of a file name: it %s"},
    {2300, "Object Manager: The Object Manager has not been initialized."},
    {2301, "Object Manager: Cannot delete image of DB %d in AP %d.  That image is currently unavailable"},
    {2302, "Object Manager: Attempt to move updated container %d:%d"},
    {2303, "Object Manager: The page size (%d) of the FD you are trying to open is not the same as the one for the previous FD (%d)."},
    {2304, "Object Manager: The page size (%d) of database, %s, is not the same as the one for the current FD (%d)."},
    {2500, "Object Manager is unable to open the Federated Database"},
    {2501, "Object Manager is unable to communicate with the Lock Server"},
    {2502, "Object Manager is unable to start a new transaction"},
    {2503, "Object Manager cannot obtain the Federated Database lock"},
    {2504, "Object Manager was unable to create a new file"},
    {2505, "Object Manager was unable to open the System Database"},
    {2506, "There is no more room for Databases in this Federated Database"},
    {2507, "Object Manager was unable to create the system name space"},
    {2508, "Object Manager was unable to create the Federated Database default Container"},
    {2509, "Object Manager was unable to create the Schema Container"},
    {2510, "Object Manager was unable to create the system name space root object"},
    {2511, "Object Manager was unable to close the system name space root object"},
    {2512, "Object Manager was unable to open the system name space root object"},
    {2513, "Object Manager was unable to release the system name space lock"},
    {2514, "Object Manager: Federated Database name and ID are incompatible"},
    {2515, "Object Manager was unable to close the system name space"},
    {2516, "Object Manager was unable to open the Schema Container"},
    {2517, "Object Manager was unable to close the Schema Container"},
    {2518, "Object Manager was unable to delete the Federated Database"},
    {2519, "Object Manager was unable to commit the existing transaction"},
    {2520, "Object Manager was unable to abort the existing transaction"},
    {2521, "Object Manager was unable to automatically close an object"},
    {2522, "Object Manager was unable to access the system name space"},
    {2523, "Storage Manager was unable to close the Database"},
    {2524, "Object Manager was unable to unlock the Database"},
    {2525, "Object Manager was unable to delete the default Container"},
    {2526, "Object Manager initialization error. Check the schema."},
    {2527, "Object Manager was unable to release the Federated Database lock"},
    {2528, "Object Manager was unable to initialize the Storage Manager."},
    {2529, "Object Manager was unable to open the system name space"},
    {2530, "Object Manager was unable to lock the Database"},
    {2531, "Object Manager was unable to update the system name space"},
    {2532, "Object Manager was unable to obtain additional workspace"},
    {2533, "Object Manager was unable to open a Database file"},
    {2534, "Object Manager was unable to create an association"},
    {2535, "Object Manager was unable to update the object's associations"},
    {2536, "Object Manager was unable to close the object being associated to"},
    {2537, "Object Manager was unable to close the object to be checked in"},
    {2538, "Object Manager was unable to close the object to be checked out"},
    {2539, "Object Manager was unable to obtain a persistent lock during checkout"},
    {2540, "Object Manager was unable to open the object to be checked out"},
    {2541, "Object Manager was unable to create a checkout status object"},
    {2542, "Object Manager was unable to disassociate the objects"},
    {2543, "Object Manager was unable to open one of the objects being disassociated"},
    {2544, "Object Manager was unable to delete the body of the object. The transaction is being aborted."},
    {2545, "Object Manager: Unknown object type (number %u) detected"},
    {2546, "Object Manager was unable to open the VArray"},
    {2547, "Object Manager was unable to delete the VArray"},
    {2548, "Object Manager was unable to resize the VArray"},
    {2549, "Object Manager was unable to open the VArray in update mode"},
    {2550, "Object Manager: The object containing the VArray is not open for update"},
    {2551, "Object Manager was unable to create the VArray"},
    {2552, "Object Manager: Cannot find current host name"},
    {2553, "Object Manager: Cannot find Database file"},
    {2554, "Object Manager was unable to load information from the schema."},
    {2555, "No Lock Server name in the Federated Database bootstrap file."},
    {2556, "Object Manager: The system internal state is inconsistent. The transaction is aborted"},
    {2557, "Object Manager was unable to create a catalog for this Federated Database."},
    {2558, "Object Manager: The Federated Database cannot be opened by this version of Ferravantis/DB. Please consult the Release Notes."},
    {2559, "Object Manager: Insufficient virtual memory.  Database cannot be opened."},
    {2560, "Object Manager was unable to create the Container Object for the default Container."},
    {2561, "Object Manager was unable to complete the checkin process."},
    {2562, "Object Manager: You did not have this object checked out."},
    {2563, "Object Manager was unable to delete a Container while deleting a Database"},
    {2564, "Object Manager was unable to create an entry in the OM catalog"},
    {2565, "Object Manager was unable to bind an index to the OM catalog"},
    {2566, "Object Manager was unable to find the index for the OM catalog"},
    {2567, "Object Manager was unable to delete an entry in the OM catalog"},
    {2568, "A Catalog index routine was called without opening the catalog"},
    {2569, "Object Manager: Unknown open mode"},
    {2570, "Object Manager found a open object on a closed page"},
    {2571, "Object Manager: Page %d was not unheld"},
    {2572, "Object Manager: Internal error: NO ERROR MESSAGE"},
    {2573, "Object Manager: Debug check: Handle operation on closed vcb"},
    {2574, "Index Manager: Unable to obtain virtual memory for internal data structures."},
    {2575, "Object Manager: Internal error: bad handle passed to do_upgrade"},
    {2576, "Object Manager: Internal error: Relocate entry not found for moved container"},
    {2577, "Object Manager: Internal error: No AP info for moved container"},
    {2578, "Object Manager: Internal error: moved OC not found where expected"},
    {2579, "Object Manager: Internal error: DB entry missing in DBRef list"},
    {2580, "Object Manager: Internal error: AP entry missing in LFDRef list"},
    {2581, "Object Manager: Internal error: DBEnt not found after open"},
    {2582, "Object Manager: Internal error: Moved container %d:%d moved again from %d:%d"},
    {2583, "Object Manager: Internal error: Cannot initialize the SDB cache"},
    {2584, "Object Manager: Internal error: No catalog entry found for key 0x%x"},
    {2585, "Object Manager: Internal error: Boot database is not open"},
    {2586, "Object Manager: Internal error: open DB is missing"},
    {2587, "Object Manager: Internal error: open AP is missing"},
    {2588, "Object Manager: illegal attempt to move catalog container %d:%d"},
    {2589, "Object Manager: Unrecoverable error in a internal operation. Aborting the transaction"},
    {2590, "Object Manager: internal error: can't find global FDDB"},
    {2591, "Object Manager: internal error: Unexpected null handle"},
    {2592, "Object Manager: internal error: Move DB log type of %d"},
    {2593, "Object Manager: internal error: Recovered OCLoc has physOc %d instead of %d"},
    {2594, "Object Manager: internal error: attempt to move a AP using the move DB function"},
    {2595, "Object Manager: internal error: Can't find FDRoot for AP %d"},
    {2596, "Object Manager: internal error: Can't find DBRoot for DB %d"},
    {2597, "Object Manager: internal error: Can't find DBLocation for DB %d in AP %d"},
    {2598, "Object Manager: internal error: Can't find OCLoc for OC %d:%d in AP %d"},
    {2599, "Object Manager: internal error: Nil SDB cache "},
    {2600, "Index Manager: Unable to process dirty object"},
    {2601, "Index Manager: Trying to insert a zero logical page value into index"},
    {2602, "Index Manager: Trying to update a non-leaf page"},
    {2603, "Index Manager: Trying to update a non-leaf page"},
    {2604, "Object Manager: Object %d-%d-%d-%d opened too many times (%d)"},
    {2605, "Index Manager: Internal Error : No entry in the User Btree page (%d)"},
    {2606, "Index Manager: Internal Error: Error in deleting entry from User Btree page (%d)"},
    {2607, "Index Manager: Internal Error: Error in deleting entry from System Btree page (%d)"},
    {2608, "Index Manager: Internal Error: Error in deleting entry from Index System Hash Table : page (%d)"},
    {2609, "Internal Error: Can't find type of FD Root object"},
    {2610, "Version mismatch.  The FD and this application use incompatible versions of Ferravantis DB (%d,%d)"},
    {2611, "Object Manager was unable to open associated objects "},
    {2612, "Object Manager: Unable to open object for update in order to change its type"},
    {2613, "Object Manager: Cannot change the type of a container object "},
    {2614, "Object Manager: The object is opened multiple times.  It cannot change type"},
    {2615, "Object Manager: Unable to resize an object.  It cannot change type"},
    {2616, "Object Manager was unable to delete the object's associations"},
    {2617, "Object Manager was unable to initialize the Lock Manager."},
    {2618, "Object Manager was unable to initialize the Index Manager."},
    {2619, "Object Manager was unable to initialize the Error Manager."},
    {2620, "Object Manager was unable to initialize the Network Manager."},
    {2621, "Index Manager: Error %d : unable to lock tree"},
    {2622, "Index Manage was unable to retrieve string from containing object."},
    {2623, "Object Manager: Internal Error: No local copy found for global container %d-%d"},
    {2624, "Object Manager: Error unable to update FD indexes"},
    {2625, "Object Manager: Internal Error: Copy out triggered by object of type %s when page is native (arch:%d)"},
    {2626, "Object Manager: Internal Error: Copy out triggered on varray %d of type %s when page is native (arch:%d)"},
    {2627, "Object Manager: Nuked partition %d is necessary for a quorum"},
    {2630, "Object Manager was unable to get new shape for type (%d)"},
    {2631, "Object Manager was unable to convert type (%d) to its new shape"},
    {2632, "Object Manager was unable to resize an object of type (%d) to change its shape"},
    {2633, "Object Manager was unable to change the shape of an object of type (%d)-no conversion program "},
    {2634, "Object Manager: object type (number %u) detected has been evolved. You need to rebuild your application with the new schema."},
    {2635, "Object Manager: object type (number %u) detected has been mark as deleted. You need to rebuild your application with the new schema."},
    {2636, "Object Manager: object type (number %u) is not instantiatable. You need to rebuild your application with the new schema."},
    {2637, "Failed in validating associations and object references in object with shape number (%d)- Failed in opening the object"},
    {2638, "Object Manager: Internal Error: No images found for DB %d."},
    {2639, "Object Manager: Internal Error: fimPgUnpin: expecting page %d but found page %d (oc %d-%d)"},
    {2650, "Object Manager: Trying to open an object of a shape (%u) which requires an upgrade. Run the upgrade application to evolve objects of these shapes."},
    {2651, "Object Manager: unable to find the DBRep object for database '%s', DBID '%d'. Database image does not exist."},
    {2652, "Object Manager: the number of database tie-breaker objects '%d' is incorrect for database '%s', DBID '%d'."},
    {2653, "Object Manager: unable to find the database tie-breaker object for database '%s', DBID '%d'."},
    {2654, "Object Manager: resync failed while trying to create the database image for database DBID '%d', AP '%d'."},
    {2655, "Object Manager: during recovery, unable to locate the db image file log entry for DBID '%d', AP '%d'."},
    {2656, "Object Manager: unable to allocate memory of '%d' bytes."},
    {2657, "Object Manager: internal error: Invalid DB tie-breaker log type of '%d'."},
    {2658, "Object Manager: during recovery, controller for AP '%d' should be reconnected but is not."},
    {2659, "Object Manager: unable to open the fileDesc for DBID '%d'."},
    {2660, "Object Manager: internal error. Log type '%d' on the recovery list is not valid."},
    {2661, "Object Manager: internal error: file image descriptor for database DBID '%d' AP '%d' is NULL."},
    {2662, "Object Manager: internal error: Attempt to open global DB %d."},
    {2663, "Object Manager: internal error: File desc not found for allegedly open DB %d."},
    {2664, "Object Manager: internal error: Unable to determine if bootfile '%s::%s' exists '%s'."},
    {2665, "Object Manager: internal error: fomGetREplNames can't get controller for boot LFD %d"},
    {2666, "Object Manager: internal error: fomActivateObj bad open mode %d"},
    {2667, "Object Manager: File %s::%s already exists"},
    {2668, "Object Manager: There is already a Database with that id."},
    {2700, "Object Manager was unable to obtain virtual memory for its cache"},
    {2701, "Object Manager does not support this machine architecture"},
    {2702, "Internal Error detected"},
    {2703, "Object Manager: Trying to open a protected object of shape %u. Run the upgrade application to validate references to objects of such shapes."},
    {0, nullptr}};
// clang-format on

int fomNErrs = 0;

}  // extern "C"

namespace {

// Both out-of-memory cases in fomErr signal this one record, which sits outside the table so that
// reporting them needs neither the row count nor a search. The text is row 2700's with a full stop
// and a newline added, so a change of wording there has to be made here as well.
const fvError fomeNoMemory = {
    fomNoMemoryNumber, "Object Manager was unable to obtain virtual memory for its cache.\n"};
/* Unlike the table's row 2572, this text has no colon after "error". */
const fvError fomeNoErrorMessage = {fomMsgNoErrorMessage,
                                    "Object Manager: Internal error NO ERROR MESSAGE"};

/* The search leaves hi on the match, or on the last element below the
 * value, so the element at hi decides. */
template <class Value, class At> fomResult sortedSearch(int count, Value value, At at, int *index) {
    *index = 0;
    // The order of these tests matters: an empty array returns before at(0) is called, so a null
    // pointer with a count of 0 is never read. The two range tests rely on ascending order, where
    // the first and last elements bound all the others. They also protect the read after the loop.
    // Once value is at least at(0), hi only moves below a mid whose element is greater than value,
    // and that mid cannot be 0, so hi never reaches -1.
    if (count <= 0 || value < at(0) || value > at(count - 1)) return fomFailure;
    // Both bounds are inclusive, so hi starts on the last element and not one past it. A count of
    // 1 gives lo and hi both 0, and the loop still runs once.
    int lo = 0, hi = count - 1;
    // On each pass the elements before lo are less than value and those after hi are greater. Take
    // the numbers 2000, 2010, 2011, 2100, 2101 and the value 2099. The first mid is 2, where 2011
    // is too small, so lo becomes 3. The next mid is 3, where 2100 is too large, so hi becomes 2.
    // Now hi is below lo and the loop ends with hi on 2011, the last element below 2099.
    while (hi >= lo) {
        // The division rounds down, so mid stays within lo and hi even when they are neighbours: 1
        // and 2 give 1. Both moves further down step past mid, so the range shrinks on each pass
        // and the loop must end.
        const int mid = (lo + hi) / 2;
        // Equality is tested first, so with repeated values the search stops at whichever copy it
        // probes first, not at the leftmost. In 5, 7, 7, 7, 9 a search for 7 yields index 2. A
        // caller that needs the first of several equal elements must step back from there.
        if (at(mid) == value) {
            // Moving hi onto the match is what lets the shared test after the loop succeed.
            // Searching 2000, 2010, 2011, 2100, 2101 for 2011 hits at mid 2 while hi is still 4;
            // without this assignment the final test would look at 2101 and report a failure.
            hi = mid;
            // Leaving at once also keeps hi where it was just put, since another pass would carry
            // on narrowing the range around a value already found.
            break;
        }
        // The element at mid is known to differ here, so either bound can skip it. Setting lo or
        // hi to mid itself could leave a range of one or two elements unchanged and loop forever.
        if (at(mid) < value) lo = mid + 1;
        else hi = mid - 1;
    }
    // A value that lies in the range but in a gap between two elements is caught here. The failure
    // leaves *index at the 0 stored on entry, which is also a valid position, so callers have to
    // judge by the result and not by the index.
    if (at(hi) != value) return fomFailure;
    *index = hi;
    // Success means that at(*index) equals value and that *index lies between 0 and count - 1, so
    // the caller can use it as a subscript without a further check.
    return fomSuccess;
}

}  // namespace

extern "C" {

// Counts the usable rows of fomErrs and publishes the number in fomNErrs, which bounds the binary
// search in fomErr. Only the leading rows whose numbers strictly rise are counted, because the
// search depends on that order. A row added out of place therefore hides itself and every row
// after it: with 2188 placed before 2186, the count would end at 2188. Calling this again is
// harmless, since the table is constant and the result is the same.
int fomInitErr() {
    // The count is built in a local and stored once at the end. Other threads then see either the
    // old value or the finished one, and not a partial count that would make their search miss
    // later rows.
    int count = 0;
    // Starting from 0 lets the first row pass the test for a rising number whatever its number is,
    // as long as it is not 0.
    uint32_t previous = 0;
    // The closing row with number 0 ends the walk, so it must stay last in the table. It is not
    // counted, which matters to the search: a final 0 would make the upper range test reject every
    // real number. Array elements without an initializer are zero as well and stop the walk in the
    // same way.
    for (const fvError *r = fomErrs; r->number != 0 && r->number > previous; ++r) {
        // The comparison with the previous number is strict, so a repeated number also ends the
        // count. Numbers 2000, 2010, 2010 would give a count of 2.
        previous = r->number;
        // The count runs one ahead of the row's index, so after the walk it equals the index of
        // the first row left out.
        ++count;
    }
    /* Threads that count at once store the same value. */
    __atomic_store_n(&fomNErrs, count, __ATOMIC_RELEASE);
    // The count goes back to the caller as well as into fomNErrs, so fomErr can search at once
    // without loading the variable a second time.
    return count;
}

// The severity is taken from the number alone, so choosing a number for a new message also chooses
// its level. The tests run upwards, and each one needs only an upper limit because the lower bands
// have already returned. A number need not be in the table to get a level: 2187 has no row and
// still yields fvErrorLevelError.
fvErrorLevel fomErrLevel(uint32_t number) {
    // Of the table's rows, 2000, 2010 and 2011 fall here. Anything smaller, 0 included, is a
    // warning too.
    if (number < 2100) return fvErrorLevelWarning;
    // The limit is exclusive: 2100 is the first number of this band and 2499 the last. In the
    // table it runs from 2100 to 2304.
    if (number < 2500) return fvErrorLevelError;
    // This band covers 2500 to 2699, so 2500 is already a system error while 2304 is an ordinary
    // one. The table's internal errors from 2570 to 2668 belong here, and a message moved past
    // 2699 would turn fatal.
    if (number < 2700) return fvErrorLevelSystemError;
    // There is no upper limit, so 2700 and everything above it is fatal, such as 2703 for a
    // protected object.
    return fvErrorLevelFatal;
}

// Looks up the row for number and signals it at the level of its band, together with the caller's
// further arguments. Those must match the conversions in the row's text in count, order and type,
// since the compiler cannot check them against a text chosen at run time: 2162 names two integers,
// 2176 four strings. Two cases skip the row and the arguments and signal a fixed record: the two
// out-of-memory numbers, and a number that the table lacks.
int fomErr(int number, ...) {
    // A count of 0 means that the table has not been counted yet. The acquire load pairs with the
    // release store in fomInitErr, so threads may signal errors at the same time without a lock.
    int count = __atomic_load_n(&fomNErrs, __ATOMIC_ACQUIRE);
    // Counting on first use lets an error be signalled before anyone has called fomInitErr.
    // Without it the count of 0 would make the search fail for every number, and each message
    // would come out as the fixed internal error.
    if (count == 0) count = fomInitErr();

    // Both numbers are caught before the lookup and share one record, so the signal does not show
    // which of the two was passed. The level is fixed as fatal here and does not come from
    // fomErrLevel, so changing the bands there has no effect on these two.
    if (number == fomMsgNoCacheMemory || number == fomMsgNoWorkspace)
        return fciSignal(fvErrorLevelFatal, &fomeNoMemory, nullptr);

    // No initial value is needed, because the search stores 0 through the pointer before it tests
    // anything.
    int index;
    // The cast sends a negative number out of range: -1 becomes 4294967295, above the last row,
    // and the search rejects it. A number in a gap, such as 2187 or 2207, fails too. The result
    // has to be tested before index is used, because a failed search leaves 0 there, and row 0 is
    // 2000, the message for success. The fixed record signalled instead carries neither the
    // unknown number nor the caller's arguments, so the place of the call has to be found by other
    // means.
    if (fomBSrchErr(fomErrs, count, static_cast<uint32_t>(number), &index) != fomSuccess)
        return fciSignal(fvErrorLevelSystemError, &fomeNoErrorMessage, nullptr);

    // The argument list is set up only after the early returns above, so they have no list to end
    // and every path that starts one also reaches va_end.
    va_list arguments;
    // The second operand has to be the last named parameter. If one is added after number, this
    // line must change with it.
    va_start(arguments, number);
    // The level is worked out from the row that was found, whose number equals the one passed in,
    // so 2010 goes out as a warning and 2572 as a system error. The row has static storage, so the
    // pointer to it stays valid after this call returns. The variant that takes a va_list is
    // needed because a variadic function cannot hand its own arguments on to another one directly.
    const int result = fciSignal_vl(fomErrLevel(fomErrs[index].number), &fomErrs[index], nullptr,
                                    arguments);
    // The list must be ended in the function that started it, before the return, which is why the
    // result waits in a local. After the call above the list may be partly consumed and must not
    // be read again.
    va_end(arguments);
    // The value from the signalling call goes back unchanged, as it does on the two early paths,
    // so callers see its result whichever record was signalled.
    return result;
}

// Finds the row with the given number in a table sorted by ascending number. The count must leave
// out a closing zero row, as the count from fomInitErr does; with it included, the last number
// would be 0 and every positive number would be rejected as too large. The function does not check
// the order itself. The index pointer is written in every case, even for an empty table, so it
// must not be null.
fomResult fomBSrchErr(const fvError *table, int count, uint32_t number, int *index) {
    // The lambda captures only the table pointer and reads the number field of one row at a time,
    // so no rows are copied and the message texts play no part. The search compares against a
    // uint32_t here, the type of the number argument.
    return sortedSearch(
        count, number, [table](int i) { return table[i].number; }, index);
}

// The same search over a plain array, which the caller must keep in ascending signed order.
// Negative values work: in -5, 0, 8 a search for -5 probes index 1, moves hi to 0 and matches
// there. Index 0 is then a true hit, while a search for -9 also stores 0 but returns fomFailure.
fomResult fomBSrchInt32(const int32_t *array, int count, int32_t value, int *index) {
    // The value argument makes the search compare as int32_t. Going through the unsigned search
    // for error numbers instead would place -5 above 8 and break the order that the range tests
    // rely on.
    return sortedSearch(
        count, value, [array](int i) { return array[i]; }, index);
}

}  // extern "C"
