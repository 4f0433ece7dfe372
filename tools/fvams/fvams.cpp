// fvams: the data server program. Serves database files under the given
// root directories to data-server clients through libfvams.
//
//   fvams --root DIR [--root DIR ...] [--port N] [--state DIR] [--log FILE]
//         [--max-resync-size BYTES] [--peer-timeout SECONDS]
//         [--max-connections N] [--idle-timeout SECONDS]
//         [--listen ADDRESS] [--key-file FILE] [--local-addresses LIST] [--user NAME]
#include <stdio.h>

#include "fvams_server.h"

int main(int argc, char **argv) {
    FvamsOptions options;
    std::string error;
    if (!fvamsParseOptions(argc, argv, options, error)) {
        fprintf(stderr, "fvams: %s\nusage: fvams --root DIR [--root DIR ...] [--port N] "
                        "[--state DIR] [--log FILE]\n"
                        "             [--max-resync-size BYTES] [--peer-timeout SECONDS]\n"
                        "             [--max-connections N] [--idle-timeout SECONDS]\n"
                        "             [--listen ADDRESS] [--key-file FILE] "
                        "[--local-addresses LIST] [--user NAME]\n",
                error.c_str());
        return 2;
    }
    return fvamsRun(options);
}
