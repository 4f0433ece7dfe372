/*
 * ftm_load: loading the stored schema into the type tables.
 *
 * The schema load (ftmLoadSchema in types/ftm.h, through the record this
 * module installs at library load) reads the master schema object of a federated
 * database through the C interface and turns every class description of
 * every schema into a type entry: its placement, its member layout records
 * (one per stored member that takes room in an object, by member kind),
 * its association entries, the links between the versions of its class
 * with their change lists, and its subclasses. Every entry is then laid
 * out (ftmProcessEntry), so each loaded class has its type-26 layout, and
 * the queued virtual-table functions run.
 *
 * This header holds what only callers above the schema interface use:
 * the stored schema's load and initialisation the record installs, the
 * state the load keeps (upgrade mode, the schema-change summary's lists),
 * loading one class description through its class handle (the runtime
 * schema update, the language bindings) and the loader's layout type of a
 * base type.
 */
#ifndef FV_SCHEMA_FTM_LOAD_H
#define FV_SCHEMA_FTM_LOAD_H

#include <stdint.h>

#include "schema/fti_class.h"
#include "schema/fti_member.h"
#include "types/ftm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The calls of the type manager's schema-store record (ftmSchemaStore),
 * installed at library load: the load of ftmLoadSchema and the
 * initialisation of ftmInitSchema, as types/ftm.h describes them. */
int ftmLoadStoredSchema(const fomHandle *master);
int ftmInitStoredSchema(const fomHandle *master);

/* Set during the runtime schema update: a non-inline association loaded
 * again reuses the association entry already in the table. */
extern uint8_t ftmRuntimeModification;

/* The type-manager versions a stored schema may have been written by. */
enum { ftmEarliestCompatibleVersion = 2000, ftmLatestCompatibleVersion = 2000 };

/* 1 when the name stored in the master schema object is not
 * "ferv_schema"; opens the object for the test when it is closed and
 * closes it again. 0 also when it cannot be read. */
int ftmSchemaEncoded(const fomHandle *master);
/* The classes numbered above 999999 that the last loaded schema brought. */
uint32_t ftmGetNumberOfUserClasses(void);

/* ---- Upgrade state ------------------------------------------------------------- */

/* The mode and the lists live in the type manager (types/ftm.h), where the
 * object manager reads them; the load copies the lists there. */

/* Mode 2, then empties the protected and verification lists of the stored
 * schema-change summary (the lists held in memory stay): 1, or 0 when the
 * schema container or its master object cannot be reached. */
int ftm_set_post_upgrade_mode(void);

#ifdef __cplusplus
}
#endif

/* Loads the class description the handle denotes (opened for read first
 * when the handle holds only its identifier) into the entry of its shape
 * number, or into an entry in no table for shape 0, as a class of the
 * schema. A hard-wired entry keeps its built-in layout (1000). 1000, or 0
 * after a signalled failure; a failed class leaves its entry blank. The
 * entry is not laid out here: ftmProcessEntry does that. */
int ftmLoadClass(ftiClassRef &classRef, uint32_t schemaNumber);

/* The layout type word of a base type, the unsigned flag kept: uint8
 * 0x08000000, int16 1, uint16 0x08000001, int32 2, uint32 0x08000002,
 * float32 3, float64 4, char pointer 7, function pointer 6, pointer 5,
 * VArray VARRAY STRUCT (0x20000008), int64 11, uint64 0x0800000B; unknown,
 * char, int8 and anything above 16 INT8 (0). The virtual-table pointer has
 * no layout type: ftmeInitError (level 4) and INT8. */
unsigned ftiTypeToFtmType(ftiBaseType baseType);

#endif
