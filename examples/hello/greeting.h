// The example's persistent class, written as the schema compiler generates
// it; greeting.cpp is its generated unit. hello_schema describes it in the
// stored schema "hello" (number 17), which gives it this type number.
#ifndef HELLO_GREETING_H
#define HELLO_GREETING_H

#include "fv.h"

namespace hello {

constexpr uint32_t kSchemaNumber = 17;
constexpr uint32_t kGreetingType = (kSchemaNumber << 16) | 1;
constexpr unsigned kTextSize = 32;

class Greeting : public fvObj {
    fpiGeneratedMembers(Greeting, fvObj, kGreetingType)

    Greeting() : times(0), text() {}
    explicit Greeting(fvInternalObj tag) : fvObj(tag) {}

    int32_t times;
    char text[kTextSize];
};

// The unit's registration result; calling it keeps the unit linked.
int unitInitializer();

}  // namespace hello

#endif
