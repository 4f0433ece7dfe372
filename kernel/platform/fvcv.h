/*
 * fvcv: data conversion between machine types.
 *
 * Pages, objects, index pages and catalog records keep the byte order and
 * number encodings of the machine that wrote them. This module converts
 * single values and arrays of records between any two machine types: a
 * static matrix of conversion functions indexed by source type, target type
 * and value kind (byte reversal, VAX F/D/G floating point, or nothing), the
 * driver that runs a conversion program over an array of records, the
 * machine-type names and data-format classes, and a hex dump.
 *
 * Machine types 0 to 25 are the stored ones. Type 26 is this build's
 * in-memory layout (x86-64): never written to storage or the wire, same data
 * format as type 23. The matrix and the array drivers accept 26 as either
 * side; fvcvDataConv refuses it (2), as it refuses every type above 25, and
 * it has no name.
 *
 * Nothing here signals: every function returns a result code (0 done,
 * fvcvErr* otherwise), and the caller reports.
 */
#ifndef FV_PLATFORM_FVCV_H
#define FV_PLATFORM_FVCV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Machine types ------------------------------------------------------- */

/* A machine type: 0 to 25 stored, 26 the in-memory layout only. */
typedef int fcvMachType;

enum {
    fvcvNumStoredMachTypes = 26, /* 0 .. 25: may appear in storage or on the wire */
    fvcvNumMachTypes = 27        /* 0 .. 26: also the in-memory layout */
};

/* The layout of objects in memory (26) is the type manager's
 * ftmLocalMachType; the type written and sent (23), the local side of
 * byte-order-only conversions, is the storage manager's fsmLocalMachType. */

/* ---- Architecture records ------------------------------------------------ */

/* Number of layout type codes: an architecture gives an alignment and a size
 * for each (the type manager names the codes). */
enum { fcvNumLayoutTypes = 12 };

typedef struct fcvAlignPair {
    int32_t align;
    int32_t size;
} fcvAlignPair;

/* How one machine type lays objects out. Machines of one layout class lay
 * every class out alike; the virtual-table pointer rule says where a class
 * that introduces one puts it (1 after its own members, 2 after its base
 * classes, 3 first). */
typedef struct fcvArch {
    int32_t machType;
    int32_t layoutClass;
    int32_t vptrRule;
    const char *name;
    fcvAlignPair aligns[fcvNumLayoutTypes];
} fcvArch;

/* The architecture records indexed by machine type 0 .. 26: storage only,
 * filled by the type manager at process start (all zero before), read by the
 * type manager and the object manager. */
extern fcvArch fcvArchs[fvcvNumMachTypes];

/* Data-format classes held in fvcvDataFormatArray. */
enum {
    fvcvFormatClassBigEndian = 0,
    fvcvFormatClassLittleEndian = 1, /* like the local machine */
    fvcvFormatClassVax = 2
};

/* The data-format class of each machine type 0 .. 26 (26 equals 23). Alpha VMS
 * (17) is class 1: little-endian integers, although its floats are VAX. */
extern const int fvcvDataFormatArray[fvcvNumMachTypes];

/* The name of a machine type 0 .. 25, or null (also for 26). */
const char *fvcvGetArchStr(int type);

/* ---- Conversion programs ---------------------------------------------------- */

/* The commands of a conversion program. */
typedef enum fcvConvCmd {
    fcvEndCmdList = 0,
    fcvConvUInt16 = 1,
    fcvConvUInt32 = 2,
    fcvConvUInt64 = 3,
    fcvConvSInt16 = 4,
    fcvConvSInt32 = 5,
    fcvConvSInt64 = 6,
    fcvConvSFloat = 7, /* 32-bit float */
    fcvConvDFloat = 8, /* 64-bit float */
    fcvConvChar = 9,
    fcvConvOpq = 10 /* opaque bytes: copied, never converted */
} fcvConvCmd;

/* One entry of a conversion program: six signed 32-bit words. A program is
 * an array of entries ended by one whose command is fcvEndCmdList. The type
 * manager builds and owns programs, one per class and pair of machine types.
 * Each command converts `repeat` values starting at the record's addresses
 * plus the offsets, advancing by the strides after each value. */
typedef struct fcvConvCmdEntry {
    int32_t command;      /* fcvConvCmd */
    int32_t sourceOffset; /* within the source record */
    int32_t targetOffset; /* within the target record */
    int32_t repeat;       /* number of values */
    int32_t sourceStride; /* bytes between source values */
    int32_t targetStride; /* bytes between target values */
} fcvConvCmdEntry;

/* ---- Results ------------------------------------------------------------------ */

enum {
    fvcvOk = 0,
    fvcvErrKind = 1,     /* kind or command not listed */
    fvcvErrMachType = 2, /* machine type out of range */
    fvcvErrOverlap = 4,  /* source and target overlap in a way that cannot be converted */
    fvcvErrNoMemory = 5  /* a temporary could not be allocated (or a temporary
                             was asked for with a record size below 1) */
};

/* ---- Conversions ------------------------------------------------------------- */

/* Kinds of fvcvDataConv besides the commands 1 .. 8. */
enum {
    fvcvDataConvArray = 0,  /* run fvcvConvArray without a temporary */
    fvcvDataConvString = 11 /* a NUL-terminated string (the NUL is not copied) */
};

/* Converts by kind from sourceType to targetType. Either type above 25 (or
 * negative) gives 2. Kind 0 runs fvcvConvArray(0, ...) with the program,
 * count and sizes; kinds 1 .. 8 convert one value as the command of that
 * number would (the program, count and sizes are ignored); kind 11 copies a
 * string's characters without its NUL; any other kind gives 1. */
int fvcvDataConv(int kind, int sourceType, int targetType, const fcvConvCmdEntry *program,
                 int count, int sourceSize, int targetSize, const void *source, void *target);

/* Converts count records of sourceSize bytes at source into records of
 * targetSize bytes at target, running program on each.
 *
 * When the two areas overlap: growing records (sourceSize < targetSize) are
 * processed from the last, and the first target record must not end before
 * the first source record ends; other records are processed from the first,
 * and the first target record must not end after the first source record
 * ends. Otherwise 4, with nothing written. With useTemporary set, overlapping
 * records are read from a private copy of each source record; without it, a
 * record is converted where it lies (read in place, or first copied to the
 * start of its target record when the sizes differ).
 *
 * Results: 0; 1 for a command outside 1 .. 10 (records before it are
 * converted); 2 for a machine type outside 0 .. 26; 4 as above; 5 when a
 * temporary cannot be allocated, or useTemporary is set and a size is
 * below 1; or the first error of a value conversion. */
int fvcvConvArray(int useTemporary, int sourceType, int targetType, const fcvConvCmdEntry *program,
                  int count, int sourceSize, int targetSize, const void *source, void *target);

/* Convert count integers of 16, 32 or 64 bits, element by element (source and
 * target may be the same). The first error ends the loop and is returned;
 * 2 for a machine type outside 0 .. 26. */
int fvcvConvInt16Array(int sourceType, int targetType, int count, const void *source, void *target);
int fvcvConvInt32Array(int sourceType, int targetType, int count, const void *source, void *target);
int fvcvConvInt64Array(int sourceType, int targetType, int count, const void *source, void *target);

/* True when values of the command kind (1 .. 9) need no conversion between
 * the two types; kind 10 (opaque) is always true; other kinds, and types
 * outside 0 .. 26, false. */
int fvcvSameFormat(int kind, int sourceType, int targetType);

/* Prints length bytes at data to standard output as a hex dump, sixteen
 * bytes a line, each line led by the address of its first byte; returns 0. */
int fvcvHexDmp(const void *data, int length);

#ifdef __cplusplus
}
#endif

#endif
