/* The error family of the schema metaobject library: texts, kept values,
 * raising and reporting (fasev_error.h). */
#include "fasev_error.h"
