// A lock-server plug-in with a start entry point and no stop entry point:
// the loader must refuse it without ever starting it.
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int flmStartInternalLS(const char *,
                                                                         void (*)(void)) {
    abort();
}
