// Stand-in of the schema load (schema/ftm.h) until it is built: loading
// succeeds without touching the type tables, so the object manager runs on
// the hard-wired type entries.
#include "schema/ftm.h"

extern "C" {

int ftmLoadSchema(const fomHandle *) { return 1; }

}  // extern "C"
