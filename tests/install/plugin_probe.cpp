// Asks libfv to start the in-process lock server, which makes it open the
// plug-in by its file name; the start itself fails (the boot file named
// does not exist). Prints the file the plug-in was mapped from, if any.
//
//   plugin_probe MISSING-BOOT-FILE
#include <stdio.h>
#include <string.h>

#include "fv.h"

int main(int argc, char **argv) {
    if (argc != 2 || fvInit(64, 200, 2000, 0) != 1) return 2;
    fvStartInternalLS(argv[1], nullptr);
    int found = 0;
    if (FILE *maps = fopen("/proc/self/maps", "r")) {
        char line[4096];
        while (!found && fgets(line, sizeof line, maps) != nullptr) {
            const char *path = strchr(line, '/');
            if (path != nullptr && strstr(path, "/libfv_ipls.so") != nullptr) {
                printf("plug-in: %s", path);
                found = 1;
            }
        }
        fclose(maps);
    }
    fvStopInternalLS(0, 1);
    return found ? 0 : 1;
}
