/*
 * fti_number: class and schema numbering, number names, the identifiers of
 * the system database and of the master schema object, the string store of
 * the stored schema objects, the iteration over all schemas and the member
 * look-ups by class number.
 *
 * A class number (and a type or shape number: one version of a class) holds
 * the schema number in bits 16 to 25 and the number in the schema in bits 0
 * to 15. A schema field below 16 is schema 0, the C++ schema "*", whose
 * classes are numbered 1000000 to 1048575 and so spill into bits 16 to 19:
 * for schema 0 the number in the schema is the whole number. Association
 * numbers are packed the same way.
 *
 * Number names are "%010d" texts in the session's 32-byte buffer, valid
 * until the next call in the session: a caller copies one before making
 * the next.
 *
 * The member look-ups answer from the type entries and their member layout
 * records (types/ftm.h): a missing class or member is a result (0, -1,
 * null), never a signal.
 */
#ifndef FV_SCHEMA_FTI_NUMBER_H
#define FV_SCHEMA_FTI_NUMBER_H

#include <stddef.h>
#include <stdint.h>

#include "api/fpi_itr.h"
#include "api/fpi_varray.h"
#include "types/ftm.h"

class ftiSchema;

enum : uint32_t {
    ftiSchemaZeroFirstNumber = 1000000, /* the first class number of schema "*" */
    ftiSchemaZeroMaxNumber = 0xFFFFF,   /* the last class number of schema "*" */
    ftiMaxNumberInSchema = 0xFFFF       /* the last number in any other schema */
};

/* ---- Numbers ----------------------------------------------------------------------- */

/* Bits 16 to 25, or 0 when they are below 16. */
unsigned ftiClassNumberToSchemaNumber(unsigned classNumber);
/* The low 16 bits for a schema other than 0, else the number unchanged. */
unsigned ftiClassNumberInSchema(unsigned classNumber);
/* numberInSchema | schemaNumber << 16. */
unsigned ftiBuildClassNumber(unsigned schemaNumber, unsigned numberInSchema);
unsigned ftiBuildAssocNumber(unsigned schemaNumber, unsigned numberInSchema);
/* The ten-digit number name ("%010d") in the session's buffer; null
 * without a session. */
const char *ftiNumberName(int number);

/* The session's system database identifier, reset to {1, 0, 0, 0} on every
 * call; null without a session. */
fsmOID *systemDBId(void);
/* The master schema object's identifier (ftmSchemaOID). */
fsmOID *systemSchemaId(void);

/* ---- Strings ------------------------------------------------------------------------- */

/* Stores the text with its terminator: the array's count is the length plus
 * one. An array of a stored object is opened for update first
 * (fpieUpdateVArray, level 2, when it cannot be). A null text stores "". */
void ftiStoreString(const char *text, fpiVArray<char> &array);
/* The stored text (element 0), or null when the array is empty. */
const char *ftiGetString(const fpiVArray<char> &array);
/* A copy of the text from fosMalloc (null for null); the caller frees it
 * with fosFree. */
char *strsave(const char *text);
/* A copy of the text cut at its first "." (fosMalloc; freed with fosFree);
 * null for null. */
char *first(const char *text);
/* The text after the first ".", or null when it has none. */
const char *rest(const char *text);

/* ---- Schemas ------------------------------------------------------------------------- */

/* Adds a class number to a zero-terminated list of count numbers (kept in
 * count): nothing when it is there already; otherwise the array grows by 10
 * when full and the number and a terminating 0 are stored. */
void ftiAddToClassNumList(fpiVArray<unsigned> &list, unsigned &count, unsigned number);

/* Starts the iterator over every schema (the master object's toAllTMIschemas,
 * reached from schema "*"): 1 when it denotes a schema, 0 when schema "*"
 * is not there (the iterator nulled) or there is none. */
int ftiSchemaItrInit(fpiItr<ftiSchema> &iterator);

/* ---- Member look-ups by class number ------------------------------------------------ */

/* What is known of a member found by name in a class description. */
struct ftiMemberFacts {
    unsigned id;        /* 0: no such member */
    int kind;           /* ftiMemberType */
    int baseType;       /* fvBaseType, as ftiGetMemberBaseType answers */
    unsigned arraySize; /* as ftiGetMemberArraySize answers */
};
/* Finds the member of that name in the description of the class version
 * (class number) into facts: 1, or 0 when the class or member is not
 * there. The member look-ups (fti_lookup.h) register it
 * (ftiSetMemberFinder); until one is registered every name is unknown. */
typedef int (*ftiMemberFinder)(unsigned classNumber, const char *name, ftiMemberFacts *facts);
/* Registers the finder (null: none); the previous one. */
ftiMemberFinder ftiSetMemberFinder(ftiMemberFinder finder);

/* fvBaseType of an ftiBaseType: 1 to 14 unchanged, 15 (64-bit signed) 23,
 * 16 (64-bit unsigned) 24, anything else 0. */
int map_to_fv_base_type(int baseType);

/* Offset (in memory) of the member with the id from its layout record;
 * -1 when the type has no entry or no record carries the id. */
int ftiGetOffset(unsigned classNumber, unsigned memberId);
/* The first base-class subobject record whose class is named baseName: 1
 * with its member id, offset and the base's entry; 0 and all outputs 0
 * otherwise. */
int ftiFindBase(unsigned classNumber, const char *baseName, unsigned *memberId, int *offset,
                ftmEntry **baseEntry);

/* A resolved member path: the ids of the members passed on the way,
 * base-class subobjects included. The caller owns ids (new[]); a path that
 * needs more than the capacity gets a larger array (the old one deleted). */
struct ftiMemberPath {
    unsigned length;
    unsigned capacity;
    unsigned *ids;
};

/* Resolves a dotted member path ("a.b", "Base::x"): 1 when it names a
 * member, with its kind, base type and array size; 0 for a malformed or
 * unknown path. The member-id output is always 0: the ids are in the path. */
int ftiFindMemberPath(unsigned classNumber, const char *path, unsigned *memberId, int *kind,
                      int *baseType, unsigned *arraySize, ftiMemberPath *resolved);

#endif
