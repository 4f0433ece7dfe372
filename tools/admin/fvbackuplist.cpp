// fvbackuplist: prints what a backup of a federated database must save:
// every container ("container DB OC PHYSDB PHYSOC": the logical database
// and container, then the physical pair where it is stored), each
// database's catalog container first, and every journal file of its
// partitions ("journal AP FDNAME HOST PATH SIZE"). With -since only the
// containers changed since the federation's change stamp TIME (and the
// catalogs) are listed, for an incremental backup.
//
// The back end writes its lists into the current directory, so the tool
// runs in a private directory (made under $TMPDIR, else /tmp, and removed
// at the end), or in -keep DIR, where the lists stay.
#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "admin/fdc.h"
#include "admin/fdc_backup.h"
#include "fvtool.h"

namespace {

const fvtool::Description kTool = {
    "fvbackuplist",
    {{"-since", "TIME", false}, {"-keep", "DIR", false}},
    {},
    false,
    true,
    "Lists every container and journal file a backup must save (with -since only the containers\n"
    "  changed since the change stamp TIME, and the catalogs); the lists are written in a private\n"
    "  directory, removed at the end unless -keep names a directory where they stay."};

void removeDirectory(const std::string &path) {
    if (DIR *d = opendir(path.c_str())) {
        while (const dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                unlink((path + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(path.c_str());
}

void closeLists(fdcBRIterRec &record) {
    for (FILE **f : {&record.list1, &record.list2, &record.list3})
        if (*f != nullptr) {
            fclose(*f);
            *f = nullptr;
        }
}

int list(fvtool::Run &run, const fvtool::CommandLine &line, const std::string &boot) {
    if (int status = run.start(line.noLock(), boot, 1, false)) return status;
    fdcBRIterRec record;
    memset(&record, 0, sizeof record);
    const bool incremental = line.has("-since");
    const uint32_t since = uint32_t(line.number("-since", 0));
    short db = 0, oc = 0, physDb = 0, physOc = 0;
    if (fdcBRIterLFD(since, incremental ? 1 : 0, 0, &record) != fdcSuccess ||
        fdcBRIterDB(&record, &db, &oc, &physDb, &physOc) != fdcSuccess) {
        closeLists(record);
        return run.fail();
    }
    int result = fdcSuccess;
    do {
        printf("container %d %d %d %d\n", db, oc, physDb, physOc);
    } while ((result = fdcBRNextOC(&record, &db, &oc, &physDb, &physOc)) == fdcSuccess);
    if (result == fdcEnd) {
        short partition = 0;
        char fdName[fdcBRFDNameSize], host[fdcBRHostSize], path[fdcBRPathSize];
        uint32_t size = 0;
        while ((result = fdcBRNextJnl(&record, &partition, fdName, host, path, &size)) ==
               fdcSuccess)
            printf("journal %d %s %s %s %u\n", partition, fdName, host, path, size);
    }
    closeLists(record);
    return result == fdcEnd ? run.end() : run.fail();
}

}  // namespace

int main(int argc, char **argv) {
    const fvtool::CommandLine line(kTool, argc, argv);
    const std::string boot = fvtool::absolutePath(line.bootFile());
    std::string place;
    if (const char *keep = line.value("-keep")) {
        place = keep;
        if (mkdir(keep, 0755) != 0 && errno != EEXIST) {
            fprintf(stderr, "%s : the directory %s could not be made: %s\n", kTool.name, keep,
                    strerror(errno));
            return fvtool::kFailed;
        }
    } else {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                              "/fvbackuplist-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) {
            fprintf(stderr, "%s : no private directory could be made: %s\n", kTool.name,
                    strerror(errno));
            return fvtool::kFailed;
        }
        place = pattern;
    }
    if (chdir(place.c_str()) != 0) {
        fprintf(stderr, "%s : cannot work in %s: %s\n", kTool.name, place.c_str(), strerror(errno));
        if (!line.has("-keep")) rmdir(place.c_str());
        return fvtool::kFailed;
    }
    fvtool::Run run(kTool.name);
    const int status = list(run, line, boot);
    if (!line.has("-keep")) removeDirectory(place);
    return status;
}
