/*
 * The predicate grammar. The actions build the expression tree; a node
 * owns the operands it is given, and when an action fails it deletes what
 * it was given and aborts, while the parser's destructor frees the values
 * still on its stack, so that a rejected predicate leaves nothing behind.
 */
%code top {
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>
}

%code requires {
#include "api/query/fqr_query.h"
}

%code {
/* Stacks of 500 entries, never grown: deeper nesting is an overflow. */
#define YYINITDEPTH 500
#define YYMAXDEPTH 500
/* The parser's own texts, as the error record reports them. */
#define YY_(text) fqrParserText(text)
static const char *fqrParserText(const char *text);
static fqrValue *fqrMakeRelation(const fqrRelationalOperator &op, fqrValue *left, fqrValue *right);
static fqrValue *fqrMakeArithmetic(const fqrArithmeticOperator &op, fqrValue *left,
                                   fqrValue *right, const char *integerText);
}

%define api.prefix {fqr_yy}
%define api.token.prefix {FQR_}

%union {
    const char *text;
    uint64_t integer;
    double real;
    fqrValue *value;
}

%token PLUS 257 MINUS 258 TIMES 259 DIVIDE 260 MODULUS 261 LSHIFT 262 RSHIFT 263
%token NOT 264 OR 265 AND 266 LEXERROR 267 LPAREN 268 RPAREN 269
%token LT 272 GT 273 NE 275 EQ 280 GE 281 LE 282
%token <integer> INTEGER 284
%token <real> FLOAT 285
%token <text> IDENT 286
%token USEROP 287
%token <text> STRING 288
%token MATCHNC 289 MATCH 290 NOMATCHNC 291 NOMATCH 292

%type <value> condition relation expression

%destructor { delete $$; } <value>

/* NOT takes the whole condition after it; AND binds tighter than OR. A
 * comparison needs no precedence: a relation is no expression, so a < b < c
 * does not parse. */
%precedence NOT
%left OR
%left AND
%left PLUS MINUS
%left TIMES DIVIDE MODULUS
%left LSHIFT RSHIFT

%start predicate

%%

predicate
    : condition { fv_qr_tree = $1; }
    ;

condition
    : relation { $$ = $1; }
    | LPAREN condition RPAREN { $$ = $2; }
    | condition AND condition { $$ = new fqrTruthValue(fqrAnd, $1, $3); }
    | condition OR condition { $$ = new fqrTruthValue(fqrOr, $1, $3); }
    | NOT condition { $$ = new fqrTruthValue(fqrNot, $2); }
    ;

relation
    : expression USEROP expression {
          fqrUserRelationalOp *op = new fqrUserRelationalOp(fv_qr_user_op_function,
                                                            $1->getValueType(),
                                                            $3->getValueType());
          int status = 1;
          $$ = new fqrUserRelation(op, $1, $3, status);
      }
    | expression EQ expression { $$ = fqrMakeRelation(fqrEqual, $1, $3); if (!$$) YYABORT; }
    | expression LT expression { $$ = fqrMakeRelation(fqrLessThan, $1, $3); if (!$$) YYABORT; }
    | expression LE expression { $$ = fqrMakeRelation(fqrLessThanEqual, $1, $3); if (!$$) YYABORT; }
    | expression GT expression { $$ = fqrMakeRelation(fqrGreaterThan, $1, $3); if (!$$) YYABORT; }
    | expression GE expression { $$ = fqrMakeRelation(fqrGreaterThanEqual, $1, $3); if (!$$) YYABORT; }
    | expression NE expression { $$ = fqrMakeRelation(fqrNotEqual, $1, $3); if (!$$) YYABORT; }
    | expression MATCH expression { $$ = fqrMakeRelation(fqrMatch, $1, $3); if (!$$) YYABORT; }
    | expression MATCHNC expression { $$ = fqrMakeRelation(fqrMatchNoCase, $1, $3); if (!$$) YYABORT; }
    | expression NOMATCH expression { $$ = fqrMakeRelation(fqrNoMatch, $1, $3); if (!$$) YYABORT; }
    | expression NOMATCHNC expression { $$ = fqrMakeRelation(fqrNoMatchNoCase, $1, $3); if (!$$) YYABORT; }
    ;

expression
    : LPAREN expression RPAREN { $$ = $2; }
    | STRING { $$ = new fqrRegularExpressionOrStringLiteral($1); }
    | MINUS INTEGER {
          if ($2 > uint64_t(INT64_MAX)) {
              fqrError("value is below limit");
              YYABORT;
          }
          $$ = new fqrIntegerConstantValue(int64_qr{-int64_t($2), 0});
      }
    | INTEGER { $$ = new fqrIntegerConstantValue(int64_qr{int64_t($1), uint8_t($1 > uint64_t(INT64_MAX))}); }
    | MINUS FLOAT { $$ = new fqrFloatConstantValue($2 * -1.0); }
    | FLOAT { $$ = new fqrFloatConstantValue($1); }
    | IDENT {
          int status = 0;
          fqrFieldValue *field = new fqrFieldValue(fv_qr_typeNumber, $1, status);
          if (!status) {
              delete field;
              fqrError("error in expression");
              YYABORT;
          }
          $$ = field;
      }
    | expression PLUS expression { $$ = fqrMakeArithmetic(fqrAdd, $1, $3, nullptr); if (!$$) YYABORT; }
    | expression MINUS expression { $$ = fqrMakeArithmetic(fqrSubtract, $1, $3, nullptr); if (!$$) YYABORT; }
    | expression DIVIDE expression { $$ = fqrMakeArithmetic(fqrDivide, $1, $3, nullptr); if (!$$) YYABORT; }
    | expression TIMES expression { $$ = fqrMakeArithmetic(fqrMultiply, $1, $3, nullptr); if (!$$) YYABORT; }
    | expression MODULUS expression {
          $$ = fqrMakeArithmetic(fqrModulus, $1, $3, "arguments to '%%' must be integer values.");
          if (!$$) YYABORT;
      }
    | expression LSHIFT expression {
          $$ = fqrMakeArithmetic(fqrLeftShift, $1, $3, "arguments to '<<' must be integer values.");
          if (!$$) YYABORT;
      }
    | expression RSHIFT expression {
          $$ = fqrMakeArithmetic(fqrRightShift, $1, $3, "arguments to '>>' must be integer values.");
          if (!$$) YYABORT;
      }
    ;

%%

static const char *fqrParserText(const char *text) {
    /* The only exhaustion a parser of fixed stacks meets is their depth. */
    return strcmp(text, "memory exhausted") == 0 ? "yacc stack overflow" : text;
}

/* A string literal whose pattern compiled. */
static bool fqrIsPattern(const fqrValue *value) {
    return value->isString() && value->isConst() && value->isValidRE();
}

/* A comparison; null (its operands deleted, the error signalled) when the
 * operands do not fit it. A match needs a pattern: the literal on the left,
 * else the one on the right, must have compiled; two member paths have none
 * (each would ask the other for its pattern). A match without case needs
 * exactly one literal, compiled again without case. */
static fqrValue *fqrMakeRelation(const fqrRelationalOperator &op, fqrValue *left, fqrValue *right) {
    int status = 1;
    bool patternFits = true;
    if (op.isMatch()) {
        if (&op == &fqrMatchNoCase || &op == &fqrNoMatchNoCase) {
            int patterns = 0;
            for (fqrValue *v : {left, right}) {
                if (!fqrIsPattern(v)) continue;
                if (static_cast<fqrRegularExpressionOrStringLiteral *>(v)->recompileNoCase())
                    ++patterns;
            }
            patternFits = patterns == 1;
        } else {
            const fqrValue *pattern = left->isString() && left->isConst() ? left : right;
            patternFits = fqrIsPattern(pattern);
        }
    }
    fqrRelationalValue *relation = new fqrRelationalValue(op, left, right, status, 1);
    if (!status || !patternFits) {
        delete relation;
        fqrError("error in expression");
        return nullptr;
    }
    return relation;
}

/* An arithmetic expression; null (its operands deleted, the error
 * signalled) when an operand is no number, or no integer where
 * integerText names the integer operator's complaint. */
static fqrValue *fqrMakeArithmetic(const fqrArithmeticOperator &op, fqrValue *left,
                                   fqrValue *right, const char *integerText) {
    if (integerText != nullptr && !(left->isInteger() && right->isInteger())) {
        fqrError(integerText);
        delete left;
        delete right;
        return nullptr;
    }
    int status = 0;
    fqrValue *value = fqrArithmeticExpr::_fqrArithmeticExpr(op, left, right, status);
    if (value == nullptr || !status) {
        delete value;
        if (value == nullptr) {
            delete left;
            delete right;
        }
        fqrError("error in expression");
        return nullptr;
    }
    return value;
}

int fqr_yylex(void) {
    fqrTokenValue value;
    value.integer = 0;
    const int token = fqrLex(&value);
    switch (token) {
    case fqrTokINTEGER: fqr_yylval.integer = value.integer; break;
    case fqrTokFLOAT: fqr_yylval.real = value.real; break;
    case fqrTokIDENT:
    case fqrTokSTRING: fqr_yylval.text = value.text; break;
    default: fqr_yylval.value = nullptr; break;
    }
    return token;
}
