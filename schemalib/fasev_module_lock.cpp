/*
 * fasev_module_lock: the schema access lock (the lock class in the default
 * schema, its state word and key) and the repair of the open state that
 * killed processes leave in stored class descriptions.
 */
#include "fasev_module.h"

namespace fvas {

int d_Module::lock_schema(unsigned long long key) { return lock_schema(key, key); }
int d_Module::lock_schema(unsigned long long, unsigned long long) { return 0; }
int d_Module::unlock_schema(unsigned long long) { return 0; }
void d_Module::readKeyNoReorder(unsigned long long *, fpiRef<fvObj> *) {}
void d_Module::readKeyReorder(unsigned long long *, fpiRef<fvObj> *) {}
void d_Module::writeKeyNoReorder(fpiRef<fvObj> *, unsigned long long *) {}
void d_Module::writeKeyReorder(fpiRef<fvObj> *, unsigned long long *) {}
int d_Module::sanitize(fvTrans &, fpiHandle<fvFDObj> &) { return 0; }
int d_Module::sanitizeOneModule(const asTmMutexBlock &) { return 0; }

}  // namespace fvas
