// A database whose files live behind the data server program: one process
// stores 10,000 objects through fvams, a new process reads them back.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "demo/demo_classes.h"
#include "demo/demo_session.h"
#include "fileaccess/fnm_file.h"
#include "fv.h"
#include "fvams_fixture.h"
#include "demo_schema_step.h"

namespace {

using demo::DemoPart;

// Stores 10,000 objects in one child process and reads them back in another, with all file access
// directed at a server started for the test. The parent starts the server, has the schema step
// create the federation in the server's root, then forks the writer and, once that has exited, the
// reader. Both are forked from the parent, so the reader inherits nothing the writer held in
// memory and depends on what was committed.
const int kParts = 10000;

// The demo's schema step, run as its own program.
bool makeFederation(const std::string &dir) {
    return fvtest::runDemoSchemaStep(FVDEMOSCHEMA_PATH, dir);
}

// Runs body in a new process whose files on this host all go to the data
// server on port: its exit status (0 when body returned true).
template <typename Body> int inServedProcess(unsigned port, Body body) {
    // Output still buffered at the fork would be copied into the child and could be printed twice.
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        int status = 1;
        // An exception leaving this block would unwind into the child's copy of the test runner,
        // which would carry on running tests there.
        try {
            fnmProcessInit();
            // Set after the fork, the usage and port change only the child; the parent keeps its
            // own settings.
            fvSetDIZUsage(fnmDizLocalAndRemote);
            fnmSetDizPort(uint16_t(port));
            if (demo::unitInitializer() != 0 && body()) status = 0;
        } catch (...) {
            status = 2;
        }
        // Skips the exit handlers and static destructors inherited from the parent.
        _exit(status);
    }
    int status = 0;
    // A child killed by a signal gives -1, which no exit status (0 to 255) can equal.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(FvamsDatabase, ObjectsStoredThroughTheServerAreReadByANewProcess) {
    fvtest::TempDir dir;
    auto server = fvtest::makeServer(dir, "srv");
    ASSERT_TRUE(server->start()) << server->error();
    demo::Place place;
    place.dir = dir.file("srv/root");
    ASSERT_TRUE(makeFederation(place.dir));

    EXPECT_EQ(inServedProcess(server->port(), [&] {
                  demo::startKernel(place, false);
                  demo::Transaction t;
                  t.start();
                  const fpiHandle<fvFDObj> fd = demo::openFederation(place, fvcUpdate, false);
                  const fpiHandle<fvDBObj> db = demo::createDatabase(fd, "served");
                  fvContObj *raw = new ("parts", 0, 0, 0, db) fvContObj;
                  if (!fpiIsStorePers(raw)) return false;
                  const fpiHandle<fvContObj> container(raw);
                  for (int serial = 1; serial <= kParts; ++serial) {
                      DemoPart *p = new (container) DemoPart;
                      if (!fpiIsStorePers(p)) return false;
                      fpiHandle<DemoPart> h(p);
                      p->serial = serial;
                      // Derived from serial so that the reader can recompute it: serial 1000 gets
                      // weight 3.
                      p->weight = serial % 997;
                  }
                  t.commit();
                  demo::stopKernel(false);
                  return true;
              }),
              0);

    EXPECT_EQ(inServedProcess(server->port(), [&] {
                  demo::startKernel(place, false);
                  demo::Transaction t;
                  t.start(fvcRead);
                  const fpiHandle<fvFDObj> fd = demo::openFederation(place, fvcRead, false);
                  const fpiHandle<fvDBObj> db = demo::openDatabase(fd, "served", fvcRead);
                  fpiHandle<fvContObj> container;
                  if (container.open(db, "parts", fvcRead) != 1) return false;
                  fpiItr<DemoPart> itr;
                  if (itr.scan(container, fvcRead) != 1) return false;
                  long count = 0, serials = 0;
                  bool weights = true;
                  while (itr.next()) {
                      ++count;
                      serials += itr->serial;
                      weights = weights && itr->weight == itr->serial % 997;
                  }
                  t.commit();
                  demo::stopKernel(false);
                  // The sum, 50005000 for 10000 parts, does not depend on the scan's order; with
                  // the count it exposes a part missing while another is returned twice.
                  return count == kParts && serials == long(kParts) * (kParts + 1) / 2 && weights;
              }),
              0);

    // The files went through the server.
    const std::string log = server->logText();
    // The server runs on this host, so the reads alone would not show that it was used; its log
    // does.
    EXPECT_NE(log.find("open " + place.dir), std::string::npos) << log.substr(0, 2000);
}

}  // namespace
