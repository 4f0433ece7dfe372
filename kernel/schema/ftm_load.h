/*
 * ftm_load: loading the stored schema into the type tables.
 *
 * ftmLoadSchema (ftm.h) reads the master schema object of a federated
 * database through the C interface and turns every class description of
 * every schema into a type entry: its placement, its member layout records
 * (one per stored member that takes room in an object, by member kind),
 * its association entries, the links between the versions of its class
 * with their change lists, and its subclasses. Every entry is then laid
 * out (ftmProcessEntry), so each loaded class has its type-26 layout, and
 * the queued virtual-table functions run.
 *
 * This header holds what only C++ callers above the schema interface use:
 * loading one class description through its class handle (the runtime
 * schema update, the language bindings) and the loader's layout type of a
 * base type.
 */
#ifndef FV_SCHEMA_FTM_LOAD_H
#define FV_SCHEMA_FTM_LOAD_H

#include <stdint.h>

#include "schema/fti_class.h"
#include "schema/fti_member.h"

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
