/*
 * fti_unitclasses: a kernel unit's classes entered into the stored schema.
 *
 * The kernel's own generated units (the index classes) describe their
 * classes as plain records (api/fpi_index.h: fpiUnitClass); this module
 * turns such a list into class descriptions of schema "*" through the
 * schema interface (ftiSchemaRef, ftiClassRef), as a schema step does for
 * an application's unit. A class the schema holds already is left as it
 * is, so entering a list twice changes nothing. A base class the schema
 * does not describe yet and that the type manager has as a built-in layout
 * (the persistent object base, the system index base) gets an empty
 * description first, as every class embeds its base's.
 *
 * The entry function is handed to the C++ interface at library load
 * (fpiSetSchemaEnter), which calls it when a federated database's schema
 * is initialised and when one made without these classes is opened for
 * update.
 */
#ifndef FV_SCHEMA_FTI_UNITCLASSES_H
#define FV_SCHEMA_FTI_UNITCLASSES_H

#include "api/fpi_index.h"

/* Enters every class of the list the stored schema lacks, in list order
 * (bases before derived classes); 1, or 0 after a signalled failure (the
 * classes entered before stay: the enclosing transaction decides). */
int ftiEnterUnitClasses(const fpiUnitClass *classes, unsigned count);

/* The index unit's classes (fpiIndexEnterSchema) into the stored schema of
 * the federated database open now, with the C interface told that the
 * storage is ready while they are made (its own setting is put back): 1, or
 * 0 after a signalled failure. 1 and nothing done in a session without the
 * C++ interface (the object manager run alone). */
int ftiEnterIndexClasses(void);

/* Whether the class number is one of the index unit's classes: 1 yes, 0 no.
 * The load of a schema that describes them replaces the type manager's
 * built-in rows of them by the descriptions. */
int ftiIsIndexUnitClass(unsigned typeN);

/* Whether schema "*" holds a description of the class number: 1 yes, 0 no. */
int ftiSystemSchemaHasClass(unsigned typeN);

#endif
