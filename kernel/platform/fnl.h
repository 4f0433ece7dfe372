/*
 * fnl: message catalogs and message printing.
 *
 * Every user-visible text has a number and a default text compiled into the
 * program. A registry of 23 built-in catalogs decides which catalog a number
 * belongs to; applications may register catalogs of their own for numbers
 * from 1000001 in a range that overlaps no other. No catalog file is ever
 * opened, so every lookup yields its default text, or "NO MESSAGE FOUND\n"
 * for a null default.
 */
#ifndef FV_PLATFORM_FNL_H
#define FV_PLATFORM_FNL_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { fnlRegistrySize = 32, fnlBuiltinCatalogs = 23, fnlFirstUserNumber = 1000001 };

/* Locale and version states of a registry entry. */
enum { fnlStateUnchecked = 0, fnlStateFailed = 1, fnlStatePassed = 2 };

typedef struct fnlCatalogEntry {
    const char *name;
    int32_t first;
    int32_t last;
    int localeState;
    int versionState;
} fnlCatalogEntry;

typedef struct fnlCatDesc {
    int32_t open;
    int32_t fileIndex; /* 0: no file */
} fnlCatDesc;

extern const char fnlNoMessageFound[]; /* "NO MESSAGE FOUND\n" */

void fnlProcessInit(void);
void fnlProcessTerm(void);

/* 1 when registered, 0 when refused (bad range, duplicate name, overlap,
 * or a full registry). */
int fvRegCat(const char *name, int32_t first, int32_t last);

/* The name of the catalog number belongs to (the first registry entry, in
 * registry order, whose range covers it), or null when none does. */
const char *fnlCatalogName(int32_t number);

const char *fvGetMsg(int32_t number, const char *defaultText);
const char *fvGetSigMsg(int32_t number, const char *defaultText);

fnlCatDesc fvCatOpen(const char *name);
fnlCatDesc fv_catopen(const char *name, int flag);
void fv_catclose(fnlCatDesc *descriptor);
const char *fv_catgets(fnlCatDesc descriptor, int set, int number, const char *defaultText);

int fvprintf(int32_t number, const char *format, ...);
int fvfprintf(int32_t number, FILE *stream, const char *format, ...);
int fosprintf(int32_t number, char *buffer, const char *format, ...);

/* Product description: 0 version, 1 year, 2 maker, 3 family, 4 product. */
const char *fvGetPD(int index);

#ifdef __cplusplus
}
#endif

#endif
