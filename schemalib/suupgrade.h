/*
 * suupgrade: upgrading stored classes from dump records, and the dump
 * side's recording of what a class carries beside its members (default
 * values and base-class changes of its version, the shapes of its base and
 * embedded classes). The operations on the records themselves (suClass's
 * newFtiClass, recordChangeDetails, effect*, existsInSchema; the member
 * kinds' newFtiMem and effect* writers; suSchema's counter writers) are
 * declared with the records in suclass.h and defined in suupgrade.cpp;
 * this header holds the plain functions and the log-line numbers.
 *
 * Everything works inside the caller's transaction through the stored
 * schema's handles. The required order: newFtiClass, then the members
 * (suAddMember in suchange.h), then effectChangeDetails and
 * effectHighestID on the same class handle; the schema counters after the
 * classes.
 */
#ifndef FV_SCHEMALIB_SUUPGRADE_H
#define FV_SCHEMALIB_SUUPGRADE_H

#include "schema/fti_class.h"
#include "schema/fti_schema.h"

/* Catalog numbers of the upgrade's log lines (printed through fvfprintf,
 * which prefers a catalog's text to the default format given here). */
enum : int {
    suLogCreatingClass = 15000, /* "Creating class %s in schema %s\n" */
    suLogEvolvingClass = 15001  /* "Evolving class %s to shape number %d in schema %s\n" */
};

/* 1 when a class description of the schema (any shape of any class) has
 * that shape number, else 0. */
int suShapeNumberUsed(unsigned int shapeNumber, ftiSchemaRef &schema);

/* The question suClass::existsInSchema answers for a record, for a class
 * number: with memberID 0xFFFFFFFF, 1 when the class is in the schema
 * (classFound untouched); otherwise *classFound becomes 1 or 0 and the
 * answer is 1 when the class is there and has a member with that id. */
int suClassMemberExists(unsigned int classNumber, ftiSchemaRef &schema, unsigned int memberID,
                        unsigned char *classFound);

/* Deletes a descriptor made by a member record's newFtiMem (the kernel's
 * descriptors are deleted as their own kind). */
void suDeleteFtiMem(ftiMember *descriptor);

#endif
