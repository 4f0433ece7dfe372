/* The C structs of the demo's classes (fci_demo_layout.h) as a C compiler
 * lays them out. */
#include "fci_demo_layout.h"

size_t fciDemoLayout(int which) {
    switch (which) {
    case 0: return sizeof(fciDemoSupplier);
    case 1: return offsetof(fciDemoSupplier, code);
    case 2: return offsetof(fciDemoSupplier, rating);
    case 3: return offsetof(fciDemoSupplier, name);
    case 4: return sizeof(fciDemoPart);
    case 5: return offsetof(fciDemoPart, serial);
    case 6: return offsetof(fciDemoPart, weight);
    case 7: return offsetof(fciDemoPart, stamp);
    case 8: return offsetof(fciDemoPart, supplier);
    case 9: return offsetof(fciDemoPart, values);
    case 10: return offsetof(fciDemoPart, label);
    default: return 0;
    }
}
