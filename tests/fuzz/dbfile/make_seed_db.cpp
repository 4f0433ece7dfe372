// Makes the seed of the database-file fuzz target: the small database of
// fuzz_db.h, written by the storage code at the path given. A copy of it is
// then worked through as the fuzz target does, which must succeed whole:
// the target's runs start from a database that works.
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "fuzz_db.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <database file>\n", argv[0]);
        return 2;
    }
    unlink(argv[1]);
    fvfuzz::processStart(true);
    if (fvfuzz::makeDatabase(argv[1]) != 0) return 1;
    const std::string copy = std::string(argv[1]) + ".check";
    {
        std::ifstream in(argv[1], std::ios::binary);
        std::ofstream out(copy, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
    }
    const int reached = fvfuzz::exerciseDatabase(copy.c_str());
    unlink(copy.c_str());
    if (reached != fvfuzz::kFullRun) {
        fprintf(stderr, "seed database: a run over it reached step %d of %d\n", reached,
                fvfuzz::kFullRun);
        unlink(argv[1]);
        return 1;
    }
    return 0;
}
