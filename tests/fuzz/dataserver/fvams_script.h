// The script form of the data server's network fuzz target (fuzz_fvams.cpp
// describes it), shared by the target and the program that writes its
// seeds: the message types a frame step names, by index.
#ifndef FV_TESTS_FUZZ_DATASERVER_FVAMS_SCRIPT_H
#define FV_TESTS_FUZZ_DATASERVER_FVAMS_SCRIPT_H

#include <stdint.h>

namespace fvamsfuzz {

// Every data-server request but the stop request (honoured, it would end
// the server), then types no data server serves: a reply, the lock
// server's hello, the answer to a challenge, numbers no message has.
const uint32_t kTypes[] = {0,  4,  6,  8,  10, 11, 13,  15,  17,  19, 21,          23,
                           25, 27, 29, 31, 33, 35, 37,  39,  41,  43, 45,          47,
                           49, 51, 53, 55, 57, 59, 61,  63,  65,  153, 154,        1,
                           67, 70, 158, 256, 0x01000000u, 0xFFFFFFFFu};
const unsigned kTypeCount = sizeof kTypes / sizeof kTypes[0];

// The index of a type in kTypes (kTypeCount when it has none).
inline unsigned indexOf(uint32_t type) {
    for (unsigned i = 0; i < kTypeCount; ++i)
        if (kTypes[i] == type) return i;
    return kTypeCount;
}

// What seeds name the served directory by: the target puts its temporary
// directory (a name as long) in its place.
const char kPlaceholder[] = "/tmp/fvamsfuzz-@@@@@@";

}  // namespace fvamsfuzz

#endif
