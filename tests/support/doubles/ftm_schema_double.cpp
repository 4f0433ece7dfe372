// Stand-ins of the stored schema's calls (schema/ftm.h) until the stored
// schema is built: loading and initialising succeed without touching the
// type tables, so the object manager runs on the hard-wired type entries,
// and the schema's version number is 0.
#include "schema/ftm.h"

extern "C" {

int ftmLoadSchema(const fomHandle *) { return 1; }
int ftmInitSchema(const fomHandle *) { return 1; }
uint32_t ftm_schema_version_number(void) { return 0; }

}  // extern "C"
