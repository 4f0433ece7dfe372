// The small database that the database-file fuzz target works on, and the
// session around it: one file of 1024-byte pages with three containers
// (small objects, a large object, keyed objects on a hash page), made by
// the storage code itself. The seed generator makes and commits it; the
// fuzz target opens a damaged copy of it, opens each container, scans it,
// looks up the keys, creates objects and commits.
#ifndef FV_TESTS_FUZZ_DBFILE_FUZZ_DB_H
#define FV_TESTS_FUZZ_DBFILE_FUZZ_DB_H

namespace fvfuzz {

// Process-wide start of the subsystems the storage manager uses; the
// storage manager's messages are discarded unless `report` is set. Once.
void processStart(bool report);

// Makes the database file at path; 0 on success, else 1 (messages on
// standard error).
int makeDatabase(const char *path);

// Opens the database file at path and works through it (see above). Every
// failure the storage manager signals is allowed; the result tells how far
// the run got: 0 no session, 1 the file did not open, then one more for
// each container opened and one for the commit (kFullRun in all).
int exerciseDatabase(const char *path);
const int kFullRun = 6;

}  // namespace fvfuzz

#endif
