/*
 * fqr_tree: the expression tree of a predicate.
 *
 * The grammar's actions (fqr_query.h) build a tree of values: literals and
 * member paths at the leaves, arithmetic, comparisons and the logical
 * operators inside. Evaluating the root on the object under evaluation
 * (fv_qr_sourceH) gives a truth or "unknown": evaluate() answers false when
 * a value could not be computed (a member path that cannot be followed, an
 * integer division by zero), and the logical operators combine unknowns as
 * three-valued logic does.
 *
 * Operators are shared, immutable objects (one of each class, alive from
 * library load to process end); nodes point to them and never delete them.
 * A node owns its operands, so deleting the root deletes the tree.
 *
 * Trees are built and evaluated only under fqrMutex (fqr_query.h): member
 * paths read the process-wide source handle.
 */
#ifndef FV_API_QUERY_FQR_TREE_H
#define FV_API_QUERY_FQR_TREE_H

#include <regex.h>
#include <stdint.h>

#include <string>

#include "api/fpi_handle.h"
#include "schema/fti_member.h"

class ftiQuery;
class fvLookupKey;

/* A 64-bit integer of the predicate language: the two's-complement bits
 * and whether they are to be read as unsigned. */
struct int64_qr {
    int64_t value;
    uint8_t isUnsigned;
};

/* Value types, as user operators receive them. */
enum fqrDataType {
    fqrSignedInteger = 0,
    fqrUnsignedInteger = 1,
    fqrFloat = 2,
    fqrString = 3,
    fqrTruth = 4,
    fqrNoType = 5
};

/* The function of a user-defined relational operator: the operands'
 * values (a 64-bit integer, a double, a text or a truth byte, as the type
 * says) and their types; non-zero for true. */
typedef unsigned char (*fqrUserFunction)(const void *left, const void *right, fqrDataType leftType,
                                         fqrDataType rightType);

class fqrValue;

/* ---- Operators ------------------------------------------------------------------------ */

class fqrOperator {
public:
    virtual ~fqrOperator() {}
    virtual bool isAnd() const { return false; }
    /* An operator the index scans can turn into a key range. */
    virtual bool isIndexOp() const { return false; }
    /* The lookup relational operator (fvRelatOp) of an index operator. */
    virtual int fervOp() const { return 0; }
    /* The case-sensitive match, whose pattern prefix can give a range. */
    virtual bool isREEQ() const { return false; }
    virtual const char *name() const { return "some operator"; }
};

class fqrBooleanOperator : public fqrOperator {};

class fqrLogicalOperator : public fqrBooleanOperator {
public:
    /* The truth of the node; status 1 when known, 0 when unknown (truth
     * false). The right operand is evaluated only when needed. */
    virtual bool evaluate(fqrValue *left, fqrValue *right, int &status) const;
    const char *name() const override { return "logical operator"; }
};

class fqrLogicalAndOp : public fqrLogicalOperator {
public:
    bool isAnd() const override { return true; }
    bool evaluate(fqrValue *left, fqrValue *right, int &status) const override;
    const char *name() const override { return "fqrLogicalAndOp"; }
};

class fqrLogicalOrOp : public fqrLogicalOperator {
public:
    bool evaluate(fqrValue *left, fqrValue *right, int &status) const override;
    const char *name() const override { return "fqrLogicalOrOp"; }
};

class fqrLogicalNotOp : public fqrLogicalOperator {
public:
    bool evaluate(fqrValue *left, fqrValue *right, int &status) const override;
    const char *name() const override { return "fqrLogicalNotOp"; }
};

class fqrRelationalOperator : public fqrBooleanOperator {
public:
    /* The comparison of two evaluated operands. */
    virtual bool evaluate(fqrValue *left, fqrValue *right) const;
    const char *name() const override { return "relational operator"; }
    /* A regular-expression match (=~, =~~, !~, !~~). */
    virtual bool isMatch() const { return false; }
};

#define FQR_RELATIONAL_OP(cls, index, ferv, reeq, match) \
    class cls : public fqrRelationalOperator { \
    public: \
        bool isIndexOp() const override { return index; } \
        int fervOp() const override { return ferv; } \
        bool isREEQ() const override { return reeq; } \
        bool isMatch() const override { return match; } \
        bool evaluate(fqrValue *left, fqrValue *right) const override; \
        const char *name() const override { return #cls; } \
    };
FQR_RELATIONAL_OP(fqrEqualOp, true, 3, false, false)
FQR_RELATIONAL_OP(fqrNotEqualOp, false, 0, false, false)
FQR_RELATIONAL_OP(fqrLessThanOp, true, 1, false, false)
FQR_RELATIONAL_OP(fqrLessThanEqualOp, true, 2, false, false)
FQR_RELATIONAL_OP(fqrGreaterThanOp, true, 4, false, false)
FQR_RELATIONAL_OP(fqrGreaterThanEqualOp, true, 5, false, false)
FQR_RELATIONAL_OP(fqrRECompareOp, true, 0, true, true)
FQR_RELATIONAL_OP(fqrRECompareNoCaseOp, false, 0, false, true)
FQR_RELATIONAL_OP(fqrRENotCompareOp, false, 0, false, true)
FQR_RELATIONAL_OP(fqrRENotCompareNoCaseOp, false, 0, false, true)
#undef FQR_RELATIONAL_OP

/* A user-defined relational operator as one relation uses it: the
 * function and the operand types recorded when the relation was parsed. */
class fqrUserRelationalOp : public fqrRelationalOperator {
public:
    fqrUserRelationalOp(fqrUserFunction function, fqrDataType leftType, fqrDataType rightType)
        : function_(function), leftType_(leftType), rightType_(rightType) {}
    /* Calls the function with a 64-bit copy of each operand's value of its
     * recorded type (a text for a string): a member's own address would be
     * read past a narrower member. */
    bool evaluate(fqrValue *left, fqrValue *right) const override;
    const char *name() const override { return "user defined relational operator"; }

private:
    fqrUserFunction function_;
    fqrDataType leftType_;
    fqrDataType rightType_;
};

class fqrArithmeticOperator : public fqrOperator {
public:
    virtual int64_qr evaluate(const int64_qr &left, const int64_qr &right) const;
    virtual double evaluate(const double &left, const double &right) const;
    /* Division and modulus: an integer right operand of 0 has no result. */
    virtual bool dividesBy() const { return false; }
    const char *name() const override { return "arithmetic operator"; }
};

#define FQR_ARITHMETIC_OP(cls, divides, floating) \
    class cls : public fqrArithmeticOperator { \
    public: \
        int64_qr evaluate(const int64_qr &left, const int64_qr &right) const override; \
        bool dividesBy() const override { return divides; } \
        const char *name() const override { return #cls; } \
        floating \
    };
#define FQR_FLOATING double evaluate(const double &left, const double &right) const override;
FQR_ARITHMETIC_OP(fqrAddOp, false, FQR_FLOATING)
FQR_ARITHMETIC_OP(fqrSubtractOp, false, FQR_FLOATING)
FQR_ARITHMETIC_OP(fqrMultiplyOp, false, FQR_FLOATING)
FQR_ARITHMETIC_OP(fqrDivideOp, true, FQR_FLOATING)
FQR_ARITHMETIC_OP(fqrModulusOp, true, using fqrArithmeticOperator::evaluate;)
FQR_ARITHMETIC_OP(fqrLeftShiftOp, false, using fqrArithmeticOperator::evaluate;)
FQR_ARITHMETIC_OP(fqrRightShiftOp, false, using fqrArithmeticOperator::evaluate;)
#undef FQR_FLOATING
#undef FQR_ARITHMETIC_OP

/* The shared operator objects. */
extern const fqrLogicalAndOp fqrAnd;
extern const fqrLogicalOrOp fqrOr;
extern const fqrLogicalNotOp fqrNot;
extern const fqrEqualOp fqrEqual;
extern const fqrNotEqualOp fqrNotEqual;
extern const fqrLessThanOp fqrLessThan;
extern const fqrLessThanEqualOp fqrLessThanEqual;
extern const fqrGreaterThanOp fqrGreaterThan;
extern const fqrGreaterThanEqualOp fqrGreaterThanEqual;
extern const fqrRECompareOp fqrMatch;
extern const fqrRECompareNoCaseOp fqrMatchNoCase;
extern const fqrRENotCompareOp fqrNoMatch;
extern const fqrRENotCompareNoCaseOp fqrNoMatchNoCase;
extern const fqrAddOp fqrAdd;
extern const fqrSubtractOp fqrSubtract;
extern const fqrMultiplyOp fqrMultiply;
extern const fqrDivideOp fqrDivide;
extern const fqrModulusOp fqrModulus;
extern const fqrLeftShiftOp fqrLeftShift;
extern const fqrRightShiftOp fqrRightShift;

/* ---- Values --------------------------------------------------------------------------- */

class fqrValue {
public:
    fqrValue() {}
    virtual ~fqrValue() {}
    fqrValue(const fqrValue &) = delete;
    fqrValue &operator=(const fqrValue &) = delete;

    virtual bool isString() const { return false; }
    virtual bool isNumber() const { return false; }
    virtual bool isFloat() const { return false; }
    virtual bool isInteger() const { return false; }
    virtual bool isValidRE() const { return false; }
    virtual bool isConst() const { return false; }
    virtual bool isField() const { return false; }
    virtual fqrDataType getValueType() const { return fqrNoType; }
    /* The getters of a type the value does not have print
     * "internal: invalid get<Type>() call" and give 0, null or false. */
    virtual const char *getString();
    virtual int64_qr getInteger();
    virtual double getFloat();
    virtual bool getTruth();
    virtual const void *getValue();
    /* Comparisons with another evaluated value; a value that does not
     * compare prints "internal: invalid operator called" and gives false. */
    virtual bool operator==(fqrValue &other);
    virtual bool operator!=(fqrValue &other);
    virtual bool operator<(fqrValue &other);
    virtual bool operator>(fqrValue &other);
    virtual bool operator<=(fqrValue &other);
    virtual bool operator>=(fqrValue &other);
    /* The whole-string match of a text against a pattern literal. */
    virtual bool RECompareOp(fqrValue &other);
    /* Computes the value on the object under evaluation; false when it
     * cannot be computed there (unknown). */
    virtual bool evaluate() = 0;
    /* Adds the fields of this subtree that an index on the type can use
     * to the key; count receives the fields added. */
    virtual void buildKey(unsigned typeNumber, fvLookupKey *key, int &count);
    /* The base type of a member path (0 otherwise). */
    virtual int fervDataType() const { return 0; }
    /* Prints the subtree on standard output, indented. */
    virtual void dump(int indent);

    static bool bothAreStrings(const fqrValue *left, const fqrValue *right);
    static bool bothAreNumbers(const fqrValue *left, const fqrValue *right);
    static bool argumentsCompatible(const fqrValue *left, const fqrValue *right);
};

/* One operator application; owns its operands, never the operator. */
class fqrNode {
public:
    fqrNode(const fqrOperator &op, fqrValue *left, fqrValue *right)
        : left_(left), right_(right), op_(&op) {}
    virtual ~fqrNode();
    fqrNode(const fqrNode &) = delete;
    fqrNode &operator=(const fqrNode &) = delete;
    virtual void dump(int indent);

    fqrValue *left_;
    fqrValue *right_; /* null for NOT */
    const fqrOperator *op_;
};

class fqrIntegerValue : public fqrValue {
public:
    explicit fqrIntegerValue(int64_qr value) : value_(value) {}
    bool isNumber() const override { return true; }
    bool isInteger() const override { return true; }
    int64_qr getInteger() override { return value_; }
    double getFloat() override;
    const void *getValue() override { return &value_.value; }
    bool operator==(fqrValue &other) override;
    bool operator!=(fqrValue &other) override;
    bool operator<(fqrValue &other) override;
    bool operator>(fqrValue &other) override;
    bool operator<=(fqrValue &other) override;
    bool operator>=(fqrValue &other) override;
    void dump(int indent) override;

protected:
    int64_qr value_;
};

class fqrIntegerConstantValue : public fqrIntegerValue {
public:
    explicit fqrIntegerConstantValue(int64_qr value) : fqrIntegerValue(value) {}
    bool evaluate() override { return true; }
    bool isConst() const override { return true; }
    fqrDataType getValueType() const override {
        return value_.isUnsigned ? fqrUnsignedInteger : fqrSignedInteger;
    }
};

/* The node of an arithmetic expression. */
class fqrArithmeticExpr {
public:
    fqrArithmeticExpr(const fqrArithmeticOperator &op, fqrValue *left, fqrValue *right)
        : node_(op, left, right) {}
    virtual ~fqrArithmeticExpr() {}
    virtual void dump(int indent) { node_.dump(indent); }

    /* An integer expression when neither operand is a float, else a float
     * expression over the integer operands converted; status 0 and null
     * (the operands untouched) when an operand is not a number. */
    static fqrValue *_fqrArithmeticExpr(const fqrArithmeticOperator &op, fqrValue *left,
                                        fqrValue *right, int &status);

protected:
    fqrNode node_;
};

class fqrIntegerExprValue : public fqrIntegerValue, public fqrArithmeticExpr {
public:
    fqrIntegerExprValue(const fqrArithmeticOperator &op, fqrValue *left, fqrValue *right)
        : fqrIntegerValue(int64_qr{0, 0}), fqrArithmeticExpr(op, left, right) {}
    bool evaluate() override;
    fqrDataType getValueType() const override;
    void dump(int indent) override { node_.dump(indent); }
};

class fqrFloatValue : public fqrValue {
public:
    explicit fqrFloatValue(double value) : value_(value) {}
    bool isNumber() const override { return true; }
    bool isFloat() const override { return true; }
    double getFloat() override { return value_; }
    int64_qr getInteger() override;
    fqrDataType getValueType() const override { return fqrFloat; }
    const void *getValue() override { return &value_; }
    bool operator==(fqrValue &other) override { return value_ == other.getFloat(); }
    bool operator!=(fqrValue &other) override { return value_ != other.getFloat(); }
    bool operator<(fqrValue &other) override { return value_ < other.getFloat(); }
    bool operator>(fqrValue &other) override { return value_ > other.getFloat(); }
    bool operator<=(fqrValue &other) override { return value_ <= other.getFloat(); }
    bool operator>=(fqrValue &other) override { return value_ >= other.getFloat(); }
    void dump(int indent) override;

protected:
    double value_;
};

class fqrFloatConstantValue : public fqrFloatValue {
public:
    explicit fqrFloatConstantValue(double value) : fqrFloatValue(value) {}
    bool evaluate() override { return true; }
    bool isConst() const override { return true; }
};

class fqrFloatExprValue : public fqrFloatValue, public fqrArithmeticExpr {
public:
    fqrFloatExprValue(const fqrArithmeticOperator &op, fqrValue *left, fqrValue *right)
        : fqrFloatValue(0.0), fqrArithmeticExpr(op, left, right) {}
    bool evaluate() override;
    void dump(int indent) override { node_.dump(indent); }
};

/* An integer operand of a floating comparison or expression. */
class fqrCastIntToFloat : public fqrFloatValue {
public:
    explicit fqrCastIntToFloat(fqrValue *operand) : fqrFloatValue(0.0), operand_(operand) {}
    ~fqrCastIntToFloat() override { delete operand_; }
    bool evaluate() override;
    bool isConst() const override { return operand_->isConst(); }
    void dump(int indent) override;
    fqrValue *operand() const { return operand_; }

private:
    fqrValue *operand_;
};

class fqrStringLiteralValue : public fqrValue {
public:
    explicit fqrStringLiteralValue(const char *text);
    ~fqrStringLiteralValue() override;
    bool isString() const override { return true; }
    bool isConst() const override { return true; }
    fqrDataType getValueType() const override { return fqrString; }
    const char *getString() override { return text_; }
    const void *getValue() override { return text_; }
    bool evaluate() override { return true; }
    bool operator==(fqrValue &other) override;
    bool operator!=(fqrValue &other) override;
    bool operator<(fqrValue &other) override;
    bool operator>(fqrValue &other) override;
    bool operator<=(fqrValue &other) override;
    bool operator>=(fqrValue &other) override;
    void dump(int indent) override;
    /* Whether the copy of the text could be made. */
    bool hasText() const { return text_ != nullptr; }

protected:
    char *text_; /* fv_strdup copy, freed with fosFree */
};

/* Every string literal: also a pattern, compiled when the literal is
 * made (case-sensitive) and again without case for =~~ and !~~. */
class fqrRegularExpressionOrStringLiteral : public fqrStringLiteralValue {
public:
    explicit fqrRegularExpressionOrStringLiteral(const char *text);
    ~fqrRegularExpressionOrStringLiteral() override;
    bool isValidRE() const override { return valid_ != 0; }
    bool RECompareOp(fqrValue &other) override;
    /* Compiles the pattern again without case; false when it no longer
     * compiles (the literal is then no valid pattern). */
    bool recompileNoCase();

private:
    regex_t compiled_;
    uint8_t valid_;
};

/* A member path of the object under evaluation. */
class fqrFieldValue : public fqrValue {
public:
    /* status 1 when the path names a value of the type's objects. */
    fqrFieldValue(unsigned typeNumber, const char *path, int &status);
    ~fqrFieldValue() override;
    bool isString() const override;
    bool isNumber() const override { return isInteger() || isFloat(); }
    bool isFloat() const override;
    bool isInteger() const override;
    bool isField() const override { return true; }
    fqrDataType getValueType() const override;
    int fervDataType() const override { return int(baseType_); }
    const char *getString() override;
    int64_qr getInteger() override;
    double getFloat() override;
    const void *getValue() override { return address_; }
    bool operator==(fqrValue &other) override;
    bool operator!=(fqrValue &other) override;
    bool operator<(fqrValue &other) override;
    bool operator>(fqrValue &other) override;
    bool operator<=(fqrValue &other) override;
    bool operator>=(fqrValue &other) override;
    bool RECompareOp(fqrValue &other) override;
    bool evaluate() override;
    void dump(int indent) override;
    const char *path() const { return path_; }
    ftiBaseType baseType() const { return baseType_; }

private:
    /* -1, 0, 1 as this value orders against the other (same kind). */
    int compare(fqrValue &other, bool &valid);

    ftiQuery *query_; /* owned; null when the path did not resolve */
    ftiBaseType baseType_;
    uint8_t isPointer_; /* the path ends at a text */
    char *path_;        /* fv_strdup copy */
    fpiHandle<fvObj> scratch_;
    const void *address_;
    /* A text that fills its array to the end, copied with a terminating 0
     * (address_ then points here). */
    std::string bounded_;
};

class fqrTruthValue : public fqrValue {
public:
    fqrTruthValue(const fqrBooleanOperator &op, fqrValue *left, fqrValue *right)
        : truth_(0), node_(op, left, right) {}
    fqrTruthValue(const fqrBooleanOperator &op, fqrValue *operand)
        : truth_(0), node_(op, operand, nullptr) {}
    bool evaluate() override;
    bool getTruth() override { return truth_ != 0; }
    fqrDataType getValueType() const override { return fqrTruth; }
    const void *getValue() override { return &truth_; }
    /* AND: the fields of both operands; other operators give none. */
    void buildKey(unsigned typeNumber, fvLookupKey *key, int &count) override;
    void dump(int indent) override { node_.dump(indent); }
    const fqrNode &node() const { return node_; }

protected:
    uint8_t truth_;
    fqrNode node_;
};

class fqrRelationalValue : public fqrTruthValue {
public:
    /* With check set, the operands must both be strings or both numbers
     * (else "relational operator has incompatible arguments" and status
     * 0). An integer operand of a float one is converted. */
    fqrRelationalValue(const fqrRelationalOperator &op, fqrValue *left, fqrValue *right,
                       int &status, unsigned char check);
    bool evaluate() override;
    /* At most one field: an index operator between a member path on the
     * left and a constant on the right. */
    void buildKey(unsigned typeNumber, fvLookupKey *key, int &count) override;
    static bool checkArguments(const fqrValue *left, const fqrValue *right);

protected:
    uint8_t check_;
};

/* A relation over a user operator; owns the operator. */
class fqrUserRelation : public fqrRelationalValue {
public:
    fqrUserRelation(fqrUserRelationalOp *op, fqrValue *left, fqrValue *right, int &status)
        : fqrRelationalValue(*op, left, right, status, 0), userOp_(op) {}
    ~fqrUserRelation() override;

private:
    fqrUserRelationalOp *userOp_;
};

/* ---- User-defined operators ---------------------------------------------------------- */

class fqrUserOperator {
public:
    fqrUserOperator() : name_(nullptr), function_(nullptr) {}
    ~fqrUserOperator();
    /* Stores the function and a copy of the name; false when the copy
     * could not be made. */
    bool set(const char *name, fqrUserFunction function);
    const char *name() const { return name_; }
    fqrUserFunction function() const { return function_; }

private:
    char *name_;
    fqrUserFunction function_;
};

/* The operators a parse recognises, in their order of registration. */
class fqrUserOperatorSet {
public:
    fqrUserOperatorSet() {}
    ~fqrUserOperatorSet();
    fqrUserOperatorSet(const fqrUserOperatorSet &) = delete;
    fqrUserOperatorSet &operator=(const fqrUserOperatorSet &) = delete;
    /* Adds an operator (names are not checked for duplicates); 0 for a
     * null or empty name or when the set is full. */
    int registerOperator(const char *name, fqrUserFunction function);
    /* The first operator whose name begins the text and is followed there
     * by a blank, a tab or a newline; null when none. */
    const fqrUserOperator *matchUserOperator(const char *text) const;
    unsigned count() const { return count_; }

    /* The most operators a set holds. */
    static const unsigned maxOperators = 65535;

private:
    fqrUserOperator **operators_ = nullptr;
    unsigned count_ = 0;
};

/* The process-wide set every predicate scan gives its parse. */
extern fqrUserOperatorSet fvUserDefinedOperators;

/* ---- Regular expressions ------------------------------------------------------------- */

extern "C" {
/* Compiles the pattern (POSIX extended, without case when noCase);
 * 1 on success, 0 on failure (nothing to free then). */
int fqrCompileRE(const char *pattern, regex_t *compiled, int noCase);
/* Whether the pattern matches the whole text. */
int fqrExecRE(const char *text, const regex_t *compiled);
void fqrFreeRE(regex_t *compiled);
}

#endif
