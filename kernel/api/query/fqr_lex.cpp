// The predicate lexer: reads one token of fv_qr_expression per call.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "api/query/fqr_query.h"

namespace {

// The longest identifier, string literal or numeric literal, in
// characters; each buffer holds one more.
constexpr int kTextMax = 1023;

// The text of the latest identifier or string literal; the grammar copies
// it before the next one is read.
char textBuffer[kTextMax + 1];
// The characters of the latest numeric literal.
char numberBuffer[kTextMax + 1];

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isOctal(char c) { return c >= '0' && c <= '7'; }
bool isDecimal(char c) { return c >= '0' && c <= '9'; }
// The cast keeps a byte above 127 from reaching isxdigit as a negative number, for which its
// result is undefined.
bool isHex(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }

// fqr_yyerror drops all but the first error of a parse and takes the position from
// fv_qr_expression_err_pos, so a reader passes only the text and returns this token at once.
int lexError(const char *text) {
    fqr_yyerror(text);
    return fqrTokLEXERROR;
}

// The operators, longest spelling first among those sharing a start.
int readOperator(const char *&p) {
    struct Spelling {
        const char *text;
        int token;
    };
    // Searched in order, so a spelling has to stand before its own beginnings: with "=" ahead of
    // "=~~", that text would be read as EQ followed by two stray characters.
    static const Spelling spellings[] = {
        {"+", fqrTokPLUS},      {"-", fqrTokMINUS},  {"*", fqrTokTIMES},   {"%", fqrTokMODULUS},
        {"/", fqrTokDIVIDE},    {"<=", fqrTokLE},    {"<>", fqrTokNE},     {"<<", fqrTokLSHIFT},
        {"<", fqrTokLT},        {">=", fqrTokGE},    {">>", fqrTokRSHIFT}, {">", fqrTokGT},
        {"=~~", fqrTokMATCHNC}, {"=~", fqrTokMATCH}, {"==", fqrTokEQ},     {"=", fqrTokEQ},
        {"||", fqrTokOR},       {"&&", fqrTokAND},   {"!=", fqrTokNE},     {"!~~", fqrTokNOMATCHNC},
        {"!~", fqrTokNOMATCH},  {"!", fqrTokNOT}};
    for (const Spelling &s : spellings) {
        const size_t n = strlen(s.text);
        if (strncmp(p, s.text, n) == 0) {
            p += n;
            return s.token;
        }
    }
    // Zero is no operator's number; fqrLex takes it as no match and tries the other kinds of token
    // at the unmoved p.
    return 0;
}

// Only \" is an escape here. Any other backslash stays in the text, so the pattern "a\.b" keeps
// its backslash for whoever interprets it later.
int readString(const char *&p, fqrTokenValue *value) {
    ++p;  // the opening quote
    int n = 0;
    for (;;) {
        char c = *p;
        if (c == '\0') return lexError("string literal incorrectly terminated");
        if (c == '"') {
            ++p;
            break;
        }
        if (c == '\\' && p[1] == '"') {
            c = '"';
            ++p;
        }
        // Tested before the store: a literal of 1023 characters passes and leaves the last byte of
        // the buffer for the terminator, one more character is an error.
        if (n == kTextMax) return lexError("string literal incorrectly terminated");
        textBuffer[n++] = c;
        ++p;
    }
    textBuffer[n] = '\0';
    value->text = textBuffer;
    return fqrTokSTRING;
}

// A backslash only makes the next character literal, so '\n' yields the code of the letter n, and
// '\'' yields the quote.
int readCharacter(const char *&p, fqrTokenValue *value) {
    ++p;  // the opening quote
    if (*p == '\\') ++p;
    if (*p == '\0') return lexError("");
    const char c = *p++;
    if (*p != '\'') return lexError("");
    ++p;
    // Sign-extended on every platform, whatever the signedness of plain char: the byte 0xE9
    // becomes -23 and is held as 0xFFFFFFFFFFFFFFE9.
    value->integer = uint64_t(int64_t(static_cast<signed char>(c)));
    return fqrTokINTEGER;
}

// The prefix selects the base and the digit test: "0x1F" gives 31, "017" gives 15, and "0.5" stays
// decimal because a point follows the zero.
int readNumber(const char *&p, fqrTokenValue *value) {
    int base = 10;
    bool (*digit)(char) = isDecimal;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        if (!isHex(p[2])) return lexError("\"0x\" not followed by valid digit");
        p += 2;
        base = 16;
        digit = isHex;
    } else if (p[0] == '0' && isOctal(p[1])) {
        p += 1;
        base = 8;
        digit = isOctal;
    } else if (p[0] == '0' && p[1] != '.') {
        // Only the zero is consumed; what follows starts the next token, so "08" is read as 0 and
        // then 8.
        ++p;
        value->integer = 0;
        return fqrTokINTEGER;
    }
    int n = 0;
    bool point = false;
    // Digits, then a point and a further run of digits.
    for (;;) {
        while (digit(*p)) {
            if (n == kTextMax) return lexError("numeric literal too long");
            numberBuffer[n++] = *p++;
        }
        // A second point ends the literal: "1.2.3" gives 1.2 and leaves ".3" to the next call.
        if (*p != '.' || point) break;
        if (base != 10) return lexError("decimal point usage improper");
        if (n == kTextMax) return lexError("numeric literal too long");
        point = true;
        numberBuffer[n++] = *p++;
    }
    numberBuffer[n] = '\0';
    if (point) {
        value->real = strtod(numberBuffer, nullptr);
        return fqrTokFLOAT;
    }
    value->integer = strtoull(numberBuffer, nullptr, base);
    return fqrTokINTEGER;
}

bool isPathStart(char c) { return isalpha(static_cast<unsigned char>(c)) || c == '_'; }
// strchr also finds the terminating zero of its set, so '\0' counts as a path character; readPath
// has to test for the end of the text first.
bool isPathChar(char c) {
    return isalnum(static_cast<unsigned char>(c)) || strchr("_-.:[]", c) != nullptr;
}

// A minus belongs to the path, so "a-b" is one identifier, while "a -b" is a, MINUS and b.
int readPath(const char *&p, fqrTokenValue *value) {
    int n = 0;
    // The limit leaves room for a two-character "->": entered with n at 1021 it ends at 1023,
    // which is the terminator's place.
    while (*p != '\0' && isPathChar(*p) && n < kTextMax - 1) {
        if (p[0] == '-' && p[1] == '>') {
            textBuffer[n++] = *p++;
            textBuffer[n++] = *p++;
            continue;
        }
        textBuffer[n++] = *p++;
    }
    textBuffer[n] = '\0';
    struct Keyword {
        const char *text;
        int token;
    };
    static const Keyword keywords[] = {{"AND", fqrTokAND}, {"and", fqrTokAND}, {"OR", fqrTokOR},
                                       {"or", fqrTokOR},   {"NOT", fqrTokNOT}, {"not", fqrTokNOT}};
    // Compared as a whole word in the two listed spellings: "And" and "order" remain identifiers.
    for (const Keyword &k : keywords)
        if (strcmp(textBuffer, k.text) == 0) return k.token;
    value->text = textBuffer;
    return fqrTokIDENT;
}

}  // namespace

extern "C" int fqrLex(fqrTokenValue *value) {
    const char *p = fv_qr_expression;
    // Set before blanks are skipped, so an error is placed where the previous token ended: in "a
    // == 'bc'" the bad literal is reported at character 4, not 5.
    fv_qr_expression_err_pos = p;
    while (isBlank(*p)) ++p;
    int token;
    if (*p == '\0') {
        // p stays on the terminator, so every further call answers 0 as well.
        token = 0;
    } else if (*p == '(') {
        ++p;
        token = fqrTokLPAREN;
    } else if (*p == ')') {
        ++p;
        token = fqrTokRPAREN;
    } else if (const fqrUserOperator *op = fv_qr_user_ops != nullptr
                                               ? fv_qr_user_ops->matchUserOperator(p)
                                               : nullptr) {
        // User operators come before every other token: their names may
        // shadow keywords, operators and member paths.
        fv_qr_user_op_function = op->function();
        p += strlen(op->name());
        token = fqrTokUSEROP;
    } else if ((token = readOperator(p)) != 0) {
    } else if (*p == '"') {
        token = readString(p, value);
    } else if (*p == '\'') {
        token = readCharacter(p, value);
    } else if (isDecimal(*p)) {
        token = readNumber(p, value);
    } else if (isPathStart(*p)) {
        token = readPath(p, value);
    } else {
        // The character's own code, at most 255, cannot collide with the named tokens, which start
        // at 257.
        token = static_cast<unsigned char>(*p++);
    }
    fv_qr_expression = p;
    return token;
}
