/*
 * fasev_module_install: the kernel class handles of a module's proposals,
 * installing the shapes that an activation made into the module's tables
 * and linking them, and the guards that undo those steps.
 */
#include "fasev_module.h"

#include "fasev_class.h"
#include "fasev_proposal.h"
#include "fasev_session.h"
#include "schema/fti_search.h"

namespace fvas {

/* ---- Guards ----------------------------------------------------------------------------- */

asAutoCleanEvolState::~asAutoCleanEvolState() {
    if (cleanup_is_cancelled() || module_ == nullptr) return;
    module_->clear_proposalsRecursive(recursive_);
    asSession::root.set_fdbpsState(fdbps_state(0));
}

asAutoCleanClearFtiClasses::~asAutoCleanClearFtiClasses() {
    if (!cleanup_is_cancelled() && module_ != nullptr)
        module_->clearFtiClassesRecursive(recursive_);
}

asAutoCleanFtiMemberCache::~asAutoCleanFtiMemberCache() {
    if (!cleanup_is_cancelled()) ftiPurgeMemberCache();
}

/* ---- Kernel class handles of the proposals ---------------------------------------------- */

namespace {

/* The class whose kernel handle a proposal needs: the shape activation
 * made, else the stored shape it changes; null for a new class not yet
 * activated. */
d_Class *handleClassOf(const Proposed_Class &p) {
    const d_Class *c = p.currentShapeP() != nullptr ? p.currentShapeP() : p.previousShapeP();
    return const_cast<d_Class *>(c);
}

}  // namespace

int d_Module::reestablishFtiClasses(const asTmMutexBlock &lock) {
    for (auto &e : _proposals)
        if (d_Class *c = handleClassOf(*e.elementP())) c->reestablishFtiClass(lock);
    return 1;
}

int d_Module::reestablishFtiClassesRecursive(unsigned char recursive, const asTmMutexBlock &lock,
                                             const char *) {
    reestablishFtiClasses(lock);
    if (recursive == 1 && is_top_level()) {
        for (auto &m : static_cast<Top_Level_Module &>(*this).named_modules())
            m.elementP()->reestablishFtiClasses(lock);
    }
    return 1;
}

int d_Module::clearFtiClasses() {
    for (auto &e : _proposals)
        if (d_Class *c = handleClassOf(*e.elementP())) c->clearFtiClass();
    return 1;
}

int d_Module::clearFtiClassesRecursive(unsigned char recursive) {
    clearFtiClasses();
    if (recursive == 1 && is_top_level()) {
        for (auto &m : static_cast<Top_Level_Module &>(*this).named_modules())
            m.elementP()->clearFtiClasses();
    }
    return 1;
}

/* ---- Installing ------------------------------------------------------------------------- */

namespace {

/* Installs the shape the back end made for p and marks p activated. */
void installProposal(d_Module &module, Proposed_Class &p, unsigned int &count) {
    d_Class *cls = module.addShapeToTables(p.name(), 0, p.previousShapeP(), nullptr, count);
    p.set_currentShapeP(cls);
    p.set_isActivated(1);
}

}  // namespace

void d_Module::populateClassTables(unsigned int &count) {
    /* An entry installed early (embedded in or derived from by one before
     * it) is marked activated and skipped at its own turn. */
    for (auto it = _proposals.begin(); it != _proposals.end(); ++it) {
        Proposed_Class &p = *it->elementP();
        if (p.isActivated()) continue;
        addNewProposedEmbeddedShapes(p, count);
        installProposal(*this, p, count);
    }
}

void d_Module::populateClassTablesRecursive(unsigned int &count, unsigned char recursive) {
    populateClassTables(count);
    if (recursive == 1 && is_top_level()) {
        for (auto &m : static_cast<Top_Level_Module &>(*this).named_modules())
            m.elementP()->populateClassTables(count);
    }
}

void d_Module::addNewProposedEmbeddedShapes(Proposed_Class &p, unsigned int &count) {
    /* A class's shape is read from the stored schema with the shapes of the
     * classes it embeds or derives from: those are installed first. */
    auto installFirst = [&](const char *name) {
        Proposed_Class &needed = resolve_proposed_class(name);
        if (unsigned(needed) == 0 || needed.isActivated()) return;
        addNewProposedEmbeddedShapes(needed, count);
        installProposal(*this, needed, count);
    };
    for (const auto &e : p.attributes()) {
        const Proposed_Property &q = *e.elementP();
        if (q.is_embedded_class_type())
            installFirst(
                static_cast<const Proposed_Embedded_Class_Attribute &>(q).embedded_class_name());
    }
    for (const auto &e : p.base_class_list()) installFirst(e.elementP()->name());
}

void d_Module::relinkRuntimeTables() {
    for (auto &e : _proposals) {
        const Proposed_Class &p = *e.elementP();
        d_Class *previous = const_cast<d_Class *>(p.previousShapeP());
        d_Class *current = const_cast<d_Class *>(p.currentShapeP());
        if (current == nullptr) {
            /* No new shape: the stored class changed in place, and may have
             * gained relationships that other classes' evolution added. */
            if (previous != nullptr && previous->classRef() != nullptr)
                previous->adjustNoninlineRels();
            continue;
        }
        current->connectLatestVersion();
        current->attachMembers(previous, 1);
        if (previous != nullptr) current->updateExternalPointers(previous);
    }
}

void d_Module::relinkRuntimeTablesRecursive(unsigned char recursive) {
    relinkRuntimeTables();
    if (recursive == 1 && is_top_level()) {
        for (auto &m : static_cast<Top_Level_Module &>(*this).named_modules())
            m.elementP()->relinkRuntimeTables();
    }
}

}  // namespace fvas
