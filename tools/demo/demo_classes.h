// The demo's persistent classes, written as the schema compiler generates
// them (kernel/api/README.md, "How a generated class looks"); their unit,
// with its registration, is demo_classes.cpp. Their stored descriptions are
// made by demoDefineSchema (demo_schema.h) in schema "fvdemo" (number 16),
// which gives them these class numbers.
//
//   DemoSupplier  a code, a rating and a fixed-size name
//   DemoPart      a serial, a weight, a stamp, a reference to its supplier,
//                 a variable-size array of values and a fixed-size label
//                 (about 100 bytes stored, the array apart)
#ifndef FV_TOOLS_DEMO_DEMO_CLASSES_H
#define FV_TOOLS_DEMO_DEMO_CLASSES_H

#include "fv.h"

namespace demo {

class DemoSupplier;
class DemoPart;

// The schema number the demo's classes live in and their numbers in it.
constexpr uint32_t kSchemaNumber = 16;
constexpr uint32_t kSupplierType = (kSchemaNumber << 16) | 1;
constexpr uint32_t kPartType = (kSchemaNumber << 16) | 2;

constexpr unsigned kSupplierNameSize = 24;
constexpr unsigned kPartLabelSize = 52;

class DemoSupplier : public fvObj {
    fpiGeneratedMembers(DemoSupplier, fvObj, kSupplierType)

    DemoSupplier() : code(0), rating(0), name() {}
    explicit DemoSupplier(fvInternalObj tag) : fvObj(tag) {}

    int32_t code;
    int32_t rating;
    char name[kSupplierNameSize];
};

class DemoPart : public fvObj {
    fpiGeneratedMembers(DemoPart, fvObj, kPartType)

    DemoPart() : serial(0), weight(0), stamp(0), supplier(), label() {}
    explicit DemoPart(fvInternalObj tag) : fvObj(tag) {}

    int32_t serial;
    int32_t weight;
    int64_t stamp;
    fpiRef<DemoSupplier> supplier;
    fpiVArray<int32_t> values;
    char label[kPartLabelSize];
};

// The unit's fvInitializer: the type manager's answer when the unit was
// loaded. Calling it also keeps the unit in a program linked from a static
// library.
int unitInitializer();

}  // namespace demo

#endif
