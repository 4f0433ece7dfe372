/*
 * fqr_query: query objects, the predicate parser and the component's start.
 *
 * A predicate text is turned once into a query (setup) and then asked,
 * object by object, whether the object satisfies it (evaluate). The
 * lexer, the parser and the member paths of the tree work on process-wide
 * state, so every parse and every evaluation in the process holds
 * fqrMutex; two threads with queries of their own take turns.
 *
 * Errors of a parse go through the error record fqrFQR_YYError (8010),
 * "Query Processor: <text> (at character <n>)", the position counted from
 * the first character of the predicate: only the first error of a parse
 * is signalled, later ones are dropped.
 */
#ifndef FV_API_QUERY_FQR_QUERY_H
#define FV_API_QUERY_FQR_QUERY_H

#include <stdint.h>

#include "fv_error.h"
#include "api/fpi_handle.h"
#include "api/query/fqr_tree.h"
#include "platform/fos.h"

class fvLookupKey;

/* Message number of the parser's record. */
enum fqrMessage : uint32_t { fqrMsgParse = 8010 };

/* The record every parse error is signalled with; its text is the
 * message of the latest error (written under fqrMutex). */
extern fvError fqrFQR_YYError;

/* ---- Query objects -------------------------------------------------------------------- */

/* The implementation the predicate scans use directly. */
class fqrQuery {
public:
    fqrQuery() : root_(nullptr), key_(nullptr) {}
    ~fqrQuery();
    fqrQuery(const fqrQuery &) = delete;
    fqrQuery &operator=(const fqrQuery &) = delete;

    /* Empties the query, then parses the predicate over the members of
     * the type; 1 when it was accepted and its tree kept, 0 otherwise
     * (8010 signalled, "parse error" printed, the query left empty). */
    int setup(const char *predicate, unsigned typeNumber, const fqrUserOperatorSet *userOperators);
    /* The predicate's truth on the object; status (when given) 1 when it
     * could be evaluated there, 0 when unknown (truth false). A query
     * without a tree answers false, status 0. */
    unsigned char evaluate(fpiHandle<fvObj> &object, int *status);

    fqrValue *root() const { return root_; }
    fvLookupKey *key() const { return key_; }
    void setKey(fvLookupKey *key) { key_ = key; }

private:
    void clear();

    fqrValue *root_;   /* owned; null until a set-up succeeds */
    fvLookupKey *key_; /* owned; the index key a predicate scan built */
};

/* The application's query object. */
class fvQuery {
public:
    fvQuery();
    ~fvQuery();
    fvQuery(const fvQuery &) = delete;
    fvQuery &operator=(const fvQuery &) = delete;
    /* fqrQuery::setup; 0 when there is no query. */
    int setup(const char *predicate, unsigned typeNumber, fqrUserOperatorSet *userOperators);
    /* fqrQuery::evaluate without status; 0 when there is no query. */
    unsigned char evaluate(fpiHandle<fvObj> &object);

private:
    fqrQuery *query_; /* null only when its allocation failed */
};

/* ---- The parser's process-wide state, guarded by fqrMutex ------------------------------ */

extern fosMutex fqrMutex;
extern const char *fv_qr_expression;             /* the lexer's read position */
extern const char *fv_qr_expression_save;        /* the predicate's first character */
extern const char *fv_qr_expression_err_pos;     /* where the latest token's read began */
extern uint32_t fv_qr_typeNumber;                /* the type member paths name */
extern const fqrUserOperatorSet *fv_qr_user_ops; /* this parse's user operators, or null */
extern fqrUserFunction fv_qr_user_op_function;   /* the user operator read last */
extern int fv_qr_parse_error;                    /* an error was signalled in this parse */
extern fqrValue *fv_qr_tree;                     /* the root of an accepted parse */
/* The object under evaluation: a handle made by the evaluation in the
 * evaluating session; null between evaluations. */
extern fpiHandle<fvObj> *fv_qr_sourceH;

/* ---- Lexer and parser ---------------------------------------------------------------- */

/* The parser's tokens (token numbers are the lexer's results). */
enum fqrToken {
    fqrTokPLUS = 257,
    fqrTokMINUS = 258,
    fqrTokTIMES = 259,
    fqrTokDIVIDE = 260,
    fqrTokMODULUS = 261,
    fqrTokLSHIFT = 262,
    fqrTokRSHIFT = 263,
    fqrTokNOT = 264,
    fqrTokOR = 265,
    fqrTokAND = 266,
    fqrTokLEXERROR = 267,
    fqrTokLPAREN = 268,
    fqrTokRPAREN = 269,
    fqrTokLT = 272,
    fqrTokGT = 273,
    fqrTokNE = 275,
    fqrTokEQ = 280,
    fqrTokGE = 281,
    fqrTokLE = 282,
    fqrTokINTEGER = 284,
    fqrTokFLOAT = 285,
    fqrTokIDENT = 286,
    fqrTokUSEROP = 287,
    fqrTokSTRING = 288,
    fqrTokMATCHNC = 289,
    fqrTokMATCH = 290,
    fqrTokNOMATCHNC = 291,
    fqrTokNOMATCH = 292
};

/* The semantic value of the latest token: the text of an identifier or
 * string literal (a buffer the next such token overwrites), an integer
 * or character literal, a floating literal. */
union fqrTokenValue {
    const char *text;
    uint64_t integer;
    double real;
};

extern "C" {
/* The next token of fv_qr_expression; 0 at the end of the text. */
int fqrLex(union fqrTokenValue *value);
/* The generated parser's entry points: 0 when the whole text was
 * accepted (fv_qr_tree then holds the root), 1 on a syntax error or a
 * stack overflow. */
int fqr_yylex(void);
int fqr_yyparse(void);
/* Signals the first error of a parse (see the record above). */
void fqr_yyerror(const char *text);
void fqrError(const char *text);
/* The same with the text as it stands; for applications. */
void showError(const char *text);

/* Start and end of the component (13). */
void fqrProcessInit(void);
void fqrProcessTerm(void);
}

#endif
