// What the end-to-end programs agree on: the shape of the data the
// Smalltalk side writes and both sides read back.
//
// Database "st", container "objects" (1002, not hashed). kObjects StRec
// objects; object i has key i, an array "values" of i % 5 + 1 elements
// i * 10 + k, and links to object (i + 1) % kObjects; its group member
// holds the pageSlot word of a persistent string (8508, in the same
// container) whose text is textOf(i). Object 0 is named "first" in the
// federation's scope.
#ifndef FV_TESTS_SMALLTALK_FVST_E2E_H
#define FV_TESTS_SMALLTALK_FVST_E2E_H

#include <stdint.h>

#include <string>

namespace fvste2e {

constexpr int kObjects = 1000;
constexpr unsigned kStringClass = 8508;
constexpr unsigned kContainerClass = 1002;

// An open StRec as the Smalltalk side sees its data: the base object (its
// virtual-table pointer and header word), two 32-bit members and the
// array member's value; the association takes no room in the object.
struct StRec {
    void *vptr;
    uint64_t header;
    int32_t key;
    int32_t group;
    void *values;
};

inline unsigned valueCount(int i) { return unsigned(i % 5 + 1); }
inline int32_t valueAt(int i, unsigned k) { return int32_t(i * 10 + int(k)); }
inline std::string textOf(int i) { return "object " + std::to_string(i) + " of the image"; }

}  // namespace fvste2e

#endif
