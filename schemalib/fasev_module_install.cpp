/*
 * fasev_module_install: the kernel class handles of a module's proposals,
 * installing the shapes that an activation made into the module's tables
 * and linking them, and the guards that undo those steps.
 */
#include "fasev_module.h"

#include "fasev_class.h"
#include "fasev_session.h"
#include "schema/fti_search.h"

namespace fvas {

/* ---- Guards ----------------------------------------------------------------------------- */

asAutoCleanEvolState::~asAutoCleanEvolState() {}

asAutoCleanClearFtiClasses::~asAutoCleanClearFtiClasses() {
    if (!cleanup_is_cancelled() && module_ != nullptr) module_->clearFtiClassesRecursive(recursive_);
}

asAutoCleanFtiMemberCache::~asAutoCleanFtiMemberCache() {
    if (!cleanup_is_cancelled()) ftiPurgeMemberCache();
}

/* ---- Kernel class handles of the proposals ---------------------------------------------- */

int d_Module::reestablishFtiClasses(const asTmMutexBlock &) { return 1; }

int d_Module::reestablishFtiClassesRecursive(unsigned char recursive, const asTmMutexBlock &lock,
                                             const char *) {
    reestablishFtiClasses(lock);
    if (recursive == 1 && is_top_level()) {
        for (auto &m : static_cast<Top_Level_Module &>(*this).named_modules())
            m.elementP()->reestablishFtiClasses(lock);
    }
    return 1;
}

int d_Module::clearFtiClasses() { return 1; }

int d_Module::clearFtiClassesRecursive(unsigned char recursive) {
    clearFtiClasses();
    if (recursive == 1 && is_top_level()) {
        for (auto &m : static_cast<Top_Level_Module &>(*this).named_modules())
            m.elementP()->clearFtiClasses();
    }
    return 1;
}

/* ---- Installing ------------------------------------------------------------------------- */

void d_Module::populateClassTables(unsigned int &) {}

void d_Module::populateClassTablesRecursive(unsigned int &count, unsigned char recursive) {
    populateClassTables(count);
    if (recursive == 1 && is_top_level()) {
        for (auto &m : static_cast<Top_Level_Module &>(*this).named_modules())
            m.elementP()->populateClassTables(count);
    }
}

void d_Module::addNewProposedEmbeddedShapes(Proposed_Class &, unsigned int &) {}

void d_Module::relinkRuntimeTables() {}

void d_Module::relinkRuntimeTablesRecursive(unsigned char recursive) {
    relinkRuntimeTables();
    if (recursive == 1 && is_top_level()) {
        for (auto &m : static_cast<Top_Level_Module &>(*this).named_modules())
            m.elementP()->relinkRuntimeTables();
    }
}

}  // namespace fvas
