// The unit of the 27 stored schema classes: the registration of their
// association hooks and of the function that hands their virtual tables to
// the type manager. The unit registers once, at library load, through its
// static initializer: it only queues a function with the type manager,
// which runs it when a schema is loaded; nothing else of the kernel starts.
#include "schema/fti_class.h"
#include "types/ftm.h"

namespace {

/* A prototype of C in local storage hands its virtual tables (its own and
 * an embedded descriptor's) to the type manager. */
template <class C> void registerPrototype() {
    const C prototype(fvcInternalObj);
    ftmStealVtbls(C::fpiTypeN, &prototype);
}

}  // namespace

void ftiSchemaUnitInitVTables() {
    registerPrototype<ftmSchemaCont>();
    registerPrototype<ftmSchema>();
    registerPrototype<ftiClass>();
    registerPrototype<ftiSchema>();
    registerPrototype<ftiClassChangeInfo>();
    registerPrototype<ftiChangeDetail>();
    registerPrototype<ftiDefault>();
    registerPrototype<ftiDefault_int8>();
    registerPrototype<ftiDefault_int16>();
    registerPrototype<ftiDefault_int32>();
    registerPrototype<ftiDefault_int64>();
    registerPrototype<ftiDefault_float32>();
    registerPrototype<ftiDefault_float64>();
    registerPrototype<ftiChangeBaseClass>();
    registerPrototype<ftmSchemaChange>();
    registerPrototype<ftiMemberPersist>();
    registerPrototype<ftiBasicPersist>();
    registerPrototype<ftiOidPersist>();
    registerPrototype<ftiEmbeddedPersist>();
    registerPrototype<ftiUniAssocPersist>();
    registerPrototype<ftiBiAssocPersist>();
    registerPrototype<ftiVArrayBasicPersist>();
    registerPrototype<ftiVArrayStructPersist>();
    registerPrototype<ftiVArrayOidPersist>();
    registerPrototype<ftiMethodPersist>();
    registerPrototype<ftiNumberScope>();
    registerPrototype<ftiNameScope>();
}

int ftiSchemaUnitFileInit() {
    ftmSchemaCont::fvAssocRegister();
    ftmSchema::fvAssocRegister();
    ftiClass::fvAssocRegister();
    ftiSchema::fvAssocRegister();
    ftiClassChangeInfo::fvAssocRegister();
    ftiChangeDetail::fvAssocRegister();
    ftiDefault::fvAssocRegister();
    ftiDefault_int8::fvAssocRegister();
    ftiDefault_int16::fvAssocRegister();
    ftiDefault_int32::fvAssocRegister();
    ftiDefault_int64::fvAssocRegister();
    ftiDefault_float32::fvAssocRegister();
    ftiDefault_float64::fvAssocRegister();
    ftiChangeBaseClass::fvAssocRegister();
    ftmSchemaChange::fvAssocRegister();
    ftiMemberPersist::fvAssocRegister();
    ftiBasicPersist::fvAssocRegister();
    ftiOidPersist::fvAssocRegister();
    ftiEmbeddedPersist::fvAssocRegister();
    ftiUniAssocPersist::fvAssocRegister();
    ftiBiAssocPersist::fvAssocRegister();
    ftiVArrayBasicPersist::fvAssocRegister();
    ftiVArrayStructPersist::fvAssocRegister();
    ftiVArrayOidPersist::fvAssocRegister();
    ftiMethodPersist::fvAssocRegister();
    ftiNumberScope::fvAssocRegister();
    ftiNameScope::fvAssocRegister();
    return ftmAddToVTableInitList(ftiSchemaUnitInitVTables);
}

/* The unit's initializer (the generated fvInitializer). */
static const int fvInitializer = ftiSchemaUnitFileInit();
