// The stored descriptions of the demo's classes (demo_classes.h), made
// through the schema interface as the schema compiler's back end makes
// them: schema "fvdemo" with number 16, then each class with its number,
// its base class and its members in the stored order of the generated
// class. Run once, in an update transaction on a federation whose schema
// has been initialised in this process; the caller commits.
#ifndef FV_TOOLS_DEMO_DEMO_SCHEMA_H
#define FV_TOOLS_DEMO_DEMO_SCHEMA_H

namespace demo {

// 1 when both classes were made with their numbers; 0 after a signalled
// failure, which leaves the transaction for the caller to abort.
int demoDefineSchema();

}  // namespace demo

#endif
