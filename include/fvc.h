/*
 * fvc.h: the C interface of the kernel, its one public header.
 *
 * Compiles as C99 and as C++. Everything a C program needs to start the
 * kernel, open federations, partitions and databases, run transactions
 * and work with handles is declared here; nothing else need be included.
 */
#ifndef FV_FVC_H
#define FV_FVC_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Types, handles and null values ------------------------------------------------------ */

/* ---- Start-up and options ----------------------------------------------------------------- */

/* ---- Federations and partitions ----------------------------------------------------------- */

/* ---- Databases ----------------------------------------------------------------------------- */

/* ---- Transactions, handles and printing --------------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif
