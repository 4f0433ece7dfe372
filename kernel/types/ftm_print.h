/*
 * ftm_print: the type manager's diagnostics.
 *
 * Prints the type tables for a developer: statistics of the shape and
 * association tables, entries with their shapes, flags, member layout
 * records, VArrays, references and inline associations, association entries,
 * the names of all types, the conversion programs (built when missing), and a
 * console loop of one-letter commands. Nothing in the kernel calls these; the
 * texts are fixed, and pointers print as "0x%08lx".
 *
 * The show functions of the schema interface answer that their display is
 * not available in this library.
 */
#ifndef FV_TYPES_FTM_PRINT_H
#define FV_TYPES_FTM_PRINT_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every stored machine type in a program dump's architecture mask. */
enum { ftmAllArchs = -1 };

/* Shape and association table statistics, on standard output. */
void ftmStats(void);

/* ftmPrintShapes(file, 0, 0) then ftmPrintAssocs(file, 0); Dump on standard
 * error. */
void ftmPrintTables(FILE *file);
void ftmDumpTables(void);

/* The association entry of word n, or every entry when n is 0. Dump on
 * standard error. */
void ftmPrintAssocs(FILE *file, uint32_t n);
void ftmDumpAssocs(uint32_t n);

/* "%8d: schema/class%version" for type n, or for every entry when n is 0.
 * Dump on standard output. */
void ftmPrintNames(FILE *file, uint32_t n);
void ftmDumpNames(uint32_t n);

/* The entry of type n: with detail when level is not 0, with full detail
 * (sizes on every stored machine type) when it is above 1; every entry, plain,
 * when n is 0. Dump on standard output, level 0. */
void ftmPrintShapes(FILE *file, uint32_t n, int level);
void ftmDumpShapes(uint32_t n);

/* The conversion programs of type n for the stored machine types whose bit is
 * set in archMask (ftmAllArchs: all 26), building them where missing; every
 * entry with member records when n is 0. Dump on standard error. */
void ftmPrintProgs(FILE *file, uint32_t n, int archMask);
void ftmDumpProgs(uint32_t n, int archMask);

/* The names of the layout types set in a mask ("INT16|UNION"). */
void ftmPrintAlignMask(FILE *file, uint32_t mask);

/* The console loop on standard input and output, and the same on any two
 * streams. It ends at "q" (printing "Bye") or at the end of its input. */
void ftmPrintLoop(void);
void ftmPrintLoopOn(FILE *in, FILE *out);

/* The schema interface's show functions: each prints that it is not
 * available here, on standard output. */
void ftiShowName(const char *name);
void ftiShowNumber(int n);
void ftiShowMember(const char *className, const char *memberName);
void ftiShowOffset(int a, int b);
void ftiShowSchemas(void);

#ifdef __cplusplus
}
#endif

#endif
