// Makes the seeds of the schema fuzz target: the pages of the schema
// container of the federation of fuzz_fd.h, made by the kernel of this
// build, one after the other in the file given. Each seed is then booted as
// the target does, which must load the schema: the target's runs start from
// a schema that loads.
#include <stdio.h>

#include "fuzz_fd.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <seed file>\n", argv[0]);
        return 2;
    }
    fvfuzz::fdProcessStart(true);
    fvfuzz::ScratchDir dir("fvfdseed");
    const std::vector<uint32_t> pages = fvfuzz::makeFederation(dir.path());
    if (pages.empty()) return 1;
    const std::vector<uint8_t> bytes = fvfuzz::readPages(dir.file(fvfuzz::kSystemFile), pages);
    if (bytes.empty() || !fvfuzz::writeFile(argv[1], bytes)) {
        fprintf(stderr, "fuzz federation: the schema's pages could not be copied\n");
        return 1;
    }
    if (!fvfuzz::bootFederation(dir.file(fvfuzz::kBootFile))) {
        fprintf(stderr, "fuzz federation: it did not boot\n");
        remove(argv[1]);
        return 1;
    }
    return 0;
}
