/*
 * fti_query: member paths for queries.
 *
 * A predicate names the value it tests by a path that may cross object
 * boundaries: members of embedded structs, elements of fixed arrays and of
 * VArrays, characters of fixed-size strings, object references and
 * associations. ftiQuery compiles such a path once, against the class
 * version whose objects will be tested, into a plan of access steps, and
 * resolves the plan against each candidate object, opening the objects
 * that references and associations lead to.
 *
 * Grammar. An expression is a sequence of fields, optionally enclosed in
 * "<" and ">" (nothing, not even a blank, may follow that ">"). A field is
 * a name (letters, digits, "_", at most ftiQueryNameMax characters)
 * followed either by "::" (a base-class qualifier: the next field follows
 * at once and is looked up in that base) or by up to two indexes "[n]";
 * any other field is followed by "." or "->" (the same) before the next
 * field, or by the end. Characters 1 to 32 separate tokens.
 *
 * Building signals the 1300-range record of the rule an expression breaks
 * (level 2, or 3 where the error is internal) and leaves the status 0;
 * the caller drops the query. Resolving a path that leads nowhere (a null
 * reference, an empty association, an absent VArray, an index past a
 * VArray's elements) is not an error: the result is null and resolve
 * answers 1. Resolution errors answer 0 with their record signalled.
 *
 * A query belongs to the predicate that built it and runs in its session;
 * the predicate-query tree builds and resolves queries under its own mutex,
 * so nothing here locks.
 */
#ifndef FV_SCHEMA_FTI_QUERY_H
#define FV_SCHEMA_FTI_QUERY_H

#include <stddef.h>
#include <stdint.h>

#include "api/fpi_handle.h"
#include "schema/fti_member.h"

struct ftiMemberInfo;

enum {
    /* The longest name of a path, in characters (the token buffer holds
     * one more). */
    ftiQueryNameMax = 128,
    /* Indexes a field may carry. */
    ftiQueryMaxIndexes = 2
};

/* One access step of a plan. */
struct ftiQueryPlanElem {
    enum ElemType {
        VARRAY_ELEMENT = 0, /* an element of a VArray member */
        ASSOCIATION = 1,    /* the objects linked by an association */
        FIELD = 2,          /* a field of the current object or struct */
        STRING_CHAR = 3     /* a character of a fixed-size string */
    };
    enum ResultKind {
        LONG_REF = 0,  /* follow an fvId */
        SHORT_REF = 1, /* follow a short identifier in the current container */
        VALUE = 2,     /* the value's address is the result */
        STRUCT = 3,    /* continue inside the VArray element */
        STRING = 4     /* the first character's address is the result */
    };

    ElemType kind;
    /* The member's byte offset from the current base (object or struct). */
    uint32_t offset;
    ftiQueryPlanElem *next;
    /* Kinds 0, 2, 3: the result kind. */
    int resultKind;
    /* Kinds 0, 2, 3: the base type (3: int8); 0 for a reference or
     * struct. */
    ftiBaseType baseType;
    /* Kind 0: the element class; kind 1: the other end's class; kind 2: the
     * referenced class of a reference. 0 when not known. */
    unsigned classNumber;
    /* Kind 0: the element index and its offset inside the VArray's storage
     * (after the count word), and the element size. Kind 3: the character
     * index. */
    uint32_t index;
    uint32_t elementOffset;
    uint32_t elementSize;
    /* Kind 1: the class holding the association, its encoded number, the
     * to-many flag and the inline mode. */
    unsigned holdingClass;
    uint32_t encodedNumber;
    uint8_t toMany;
    uint8_t inlineMode;
    /* Kind 3: the string's inline capacity N. Kind 2 with a string result:
     * the character array's size, the most bytes its text may take (a
     * full array has no terminating 0). */
    uint32_t capacity;
};

/* The steps of a path, in order. */
struct ftiQueryPlan {
    ftiQueryPlanElem *first = nullptr;
    /* The last step while building. */
    ftiQueryPlanElem *cursor = nullptr;
    ~ftiQueryPlan() { erase(); }
    /* Frees every step. */
    void erase();
};

/* The tokenizer's state: its own copy of the expression and its cursor. */
class ftiQueryParser {
public:
    enum Token {
        TOKEN_ERROR = 0,
        TOKEN_LBRACKET = 1,
        TOKEN_RBRACKET = 2,
        TOKEN_DOT = 3,
        TOKEN_ARROW = 4,
        TOKEN_SCOPE = 5,
        TOKEN_NAME = 6,
        TOKEN_END = 7
    };
    explicit ftiQueryParser(const char *expression);
    ~ftiQueryParser();
    ftiQueryParser(const ftiQueryParser &) = delete;
    ftiQueryParser &operator=(const ftiQueryParser &) = delete;

    /* The next token from cursor (moved past it); a name is copied into
     * buffer (size bytes, the terminating 0 included). A name longer than
     * size - 1 characters signals ftieEXPR_TOO_LONG and is an error token. */
    int getToken(char *&cursor, char *buffer, int size);

protected:
    char *expression_; /* the copy; null when it could not be made */
    char *cursor_;
    char *tokenStart_;
    uint8_t copied_;
    uint8_t bracketed_;  /* the expression began with "<" */
    uint8_t tokenError_; /* the last error token was already signalled */
};

class ftiQuery : public ftiQueryParser {
public:
    enum ResultType { VALUE = 0, OBJECT = 1 };

    /* Parse and build the plan for the class version typeNumber (a shape
     * number); status 1 on success, 0 on failure. The first two mark the
     * query valid when the build succeeds; the third only when its result
     * is a value, and also returns its base type and whether it is a
     * string and lies in a VArray. */
    ftiQuery(unsigned typeNumber, const char *expression, int &status);
    ftiQuery(unsigned typeNumber, const char *expression, ResultType &resultType, int &status);
    ftiQuery(unsigned typeNumber, const char *expression, ftiBaseType &baseType,
             unsigned char &isString, unsigned char &inVArray, int &status);
    ~ftiQuery();

    /* Resolves the plan for the object of start, opening the objects on the
     * way in mode: current ends holding the last object opened (result
     * points into it); result is the value's or string's address, the
     * object or struct reached, or null when the path leads nowhere. 1, or
     * 0 after a signalled error. */
    int resolve(fpiHandle<fvObj> &start, fvMode mode, fpiHandle<fvObj> &current, void *&result);
    /* After a resolve that gave a string's address: the bytes that may be
     * read there (the character array's size, or the VArray's characters
     * from the result on). The text ends at its first 0 byte or after
     * these bytes, whichever comes first. 0 otherwise. */
    size_t resultBytes() const { return resultBytes_; }

    int isValid() const { return valid_; }
    ResultType resultType() const { return resultType_; }
    /* The result's base type (value) or class number (object). */
    unsigned resultBaseOrClass() const { return resultBaseOrClass_; }
    unsigned char isString() const { return isString_; }
    unsigned char inVArray() const { return inVArray_; }
    const ftiQueryPlanElem *firstStep() const { return plan_.first; }

    /* Value sizes by base type: 1 char, int8, uint8; 2 int16, uint16; 8
     * float64, int64, uint64 and the pointer-sized types; 4 the others; 0
     * outside 1 to 16. */
    static unsigned sizeByType(ftiBaseType type);

    /* State while building. */
    struct BuildInfo {
        unsigned currentClass = 0;
        uint32_t offset = 0;
        uint32_t index[ftiQueryMaxIndexes] = {0, 0};
        int indexes = 0;
        ftiQueryPlanElem *step = nullptr;
        bool terminal = false;
        bool atEnd = false;
    };

private:
    int buildPlan(unsigned typeNumber);
    int getNextField(BuildInfo &build, char *name, int size);
    int getIndexValue(BuildInfo &build);
    ftiQueryPlanElem *createPlanElem(ftiQueryPlanElem::ElemType kind, ftiQueryPlan &plan);
    int accountForField(const ftiMemberInfo &member, BuildInfo &build);
    int accountForEmbedded(const ftiMemberInfo &member, BuildInfo &build, uint32_t &arraySize,
                           uint32_t &elementSize);
    int accountForVArray(const ftiMemberInfo &member, BuildInfo &build, bool allowWhole,
                         uint32_t &arraySize, uint32_t &elementSize);
    int accountForAssoc(const ftiMemberInfo &member, BuildInfo &build);
    int adjustOffsetToArrayIndex(BuildInfo &build, uint32_t arraySize, uint32_t elementSize);
    static int getStructSize(unsigned classNumber, uint32_t &size);
    static int isStringN(unsigned classNumber, uint32_t &n);
    /* 1 when the class's first member is a base class of the long or
     * short reference bases, 0 when not, -1 (signalled) when the class has
     * no entry. */
    static int getFirstBase(unsigned classNumber, unsigned &baseType);
    /* 1 unless the class is a reference class (0); -1 when signalled. */
    static int assertNonOid(unsigned classNumber);
    int follow(const ftiQueryPlanElem &step, fvMode mode, fpiHandle<fvObj> &current, char *&base,
               void *&result, bool &done);

    ftiQueryPlan plan_;
    int valid_ = 0;
    char token_[ftiQueryNameMax + 1];
    ResultType resultType_ = VALUE;
    unsigned resultBaseOrClass_ = 0;
    unsigned char isString_ = 0;
    unsigned char inVArray_ = 0;
    size_t resultBytes_ = 0;
    unsigned startClass_ = 0;
    unsigned startType_ = 0;
    fpiHandle<fvObj> scratch_;
};

#endif
