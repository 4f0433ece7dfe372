// Query objects: set-up and evaluation under the process-wide mutex, the
// parser's error path and the component's start and end.
#include "api/query/fqr_query.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "api/fpi_err.h"
#include "api/fpi_lookup.h"
#include "api/query/fqr_scan.h"
#include "platform/fcm.h"

/* ---- Process-wide parser state (guarded by fqrMutex) --------------------------------- */

fosMutex fqrMutex;
const char *fv_qr_expression = nullptr;
const char *fv_qr_expression_save = nullptr;
const char *fv_qr_expression_err_pos = nullptr;
uint32_t fv_qr_typeNumber = 0;
const fqrUserOperatorSet *fv_qr_user_ops = nullptr;
fqrUserFunction fv_qr_user_op_function = nullptr;
int fv_qr_parse_error = 0;
fqrValue *fv_qr_tree = nullptr;
fpiHandle<fvObj> *fv_qr_sourceH = nullptr;

namespace {

// The message of the latest error; the record's text points here.
char errorText[1200];

uint8_t processInitDone = 0;

// Holds fqrMutex for a scope.
class MutexHold {
public:
    MutexHold() { fosMutexLock(&fqrMutex); }
    ~MutexHold() { fosMutexUnlock(&fqrMutex); }
    MutexHold(const MutexHold &) = delete;
    MutexHold &operator=(const MutexHold &) = delete;
};

// Signals the record with the message now in errorText, once per parse.
void signalParseError() {
    fqrFQR_YYError.text = errorText;
    fpiSetOperation(nullptr);
    fvSignal(fvErrorLevelError, fqrFQR_YYError, static_cast<const fpiHandle<fvObj> *>(nullptr));
    fv_qr_parse_error = 1;
}

}  // namespace

fvError fqrFQR_YYError = {fqrMsgParse, errorText};

extern "C" {

void fqr_yyerror(const char *text) {
    if (fv_qr_parse_error) return;
    const long position = fv_qr_expression_err_pos != nullptr && fv_qr_expression_save != nullptr
                              ? long(fv_qr_expression_err_pos - fv_qr_expression_save)
                              : 0;
    snprintf(errorText, sizeof errorText, "Query Processor: %s (at character %d)",
             text != nullptr ? text : "", int(position));
    signalParseError();
}

void fqrError(const char *text) { fqr_yyerror(text); }

void showError(const char *text) {
    if (fv_qr_parse_error) return;
    snprintf(errorText, sizeof errorText, "%s", text != nullptr ? text : "");
    signalParseError();
}

void fqrProcessInit(void) {
    if (processInitDone) return;
    processInitDone = 1;
    fcmProcessInit();
    fosMutexConstruct(&fqrMutex);
    fcmComponentRegister(fcmComponentFqr, fqrProcessTerm, 0, nullptr, nullptr, nullptr);
}

void fqrProcessTerm(void) { fosMutexDestruct(&fqrMutex); }

}  // extern "C"

/* ---- Query objects ------------------------------------------------------------------- */

fqrQuery::~fqrQuery() { clear(); }

void fqrQuery::clear() {
    delete root_;
    root_ = nullptr;
    fvqrDeleteKeyValues(key_);
    delete key_;
    key_ = nullptr;
}

int fqrQuery::setup(const char *predicate, unsigned typeNumber,
                    const fqrUserOperatorSet *userOperators) {
    clear();
    const MutexHold hold;
    fv_qr_parse_error = 0;
    fv_qr_expression_save = fv_qr_expression = predicate != nullptr ? predicate : "";
    fv_qr_expression_err_pos = fv_qr_expression;
    fv_qr_typeNumber = typeNumber;
    fv_qr_user_ops = userOperators;
    fv_qr_tree = nullptr;
    const int result = fqr_yyparse();
    fqrValue *tree = fv_qr_tree;
    fv_qr_tree = nullptr;
    fv_qr_user_ops = nullptr;
    fv_qr_expression = fv_qr_expression_save = fv_qr_expression_err_pos = nullptr;
    if (result != 0 || fv_qr_parse_error || tree == nullptr) {
        // The parser freed every value it held; an accepted parse with an
        // error signalled still hands back its tree.
        delete tree;
        fputs("parse error\n", stdout);
        fflush(stdout);
        return 0;
    }
    root_ = tree;
    return 1;
}

unsigned char fqrQuery::evaluate(fpiHandle<fvObj> &object, int *status) {
    if (root_ == nullptr) {
        if (status != nullptr) *status = 0;
        return 0;
    }
    const MutexHold hold;
    // The object is held by a handle of this evaluation, made in the
    // evaluating session.
    fpiHandle<fvObj> source(object);
    fv_qr_sourceH = &source;
    const bool known = root_->evaluate();
    if (status != nullptr) *status = known ? 1 : 0;
    const unsigned char truth = known && root_->getTruth() ? 1 : 0;
    fv_qr_sourceH = nullptr;
    source.nullify();
    return truth;
}

fvQuery::fvQuery() : query_(new (std::nothrow) fqrQuery) {}
fvQuery::~fvQuery() { delete query_; }

int fvQuery::setup(const char *predicate, unsigned typeNumber, fqrUserOperatorSet *userOperators) {
    return query_ != nullptr ? query_->setup(predicate, typeNumber, userOperators) : 0;
}

unsigned char fvQuery::evaluate(fpiHandle<fvObj> &object) {
    return query_ != nullptr ? query_->evaluate(object, nullptr) : 0;
}
