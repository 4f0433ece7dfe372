// The evolution path's session-wide phases: every class evolved, then the
// consequences followed across classes (references to and bases of deleted
// classes, classes that embed or derive from a changed one); the
// preparation; and the storing, with the schema version and, under the
// upgrade flag, the change summary that an upgrade application works from.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "fdbps_model.h"
#include "schema/fti_class.h"
#include "schema/fti_number.h"
#include "schema/fti_schema.h"

namespace {

// The records a dependent-class walk makes are the back end's own: kept
// for the process, since the validated table may hold them until storing.
void keepAll(std::vector<internal_class *> &list, size_t from) {
    for (size_t i = from; i < list.size(); i++) fdbpsKept(list[i]);
}

bool inValidated(internal_class *r) {
    for (internal_class *v : pclass::validatedClasses())
        if (strcmp(v->name, r->name) == 0 && strcmp(v->schemaName, r->schemaName) == 0) return true;
    return false;
}

// The classes reached by a changed or deleted class, by key, in the order
// they were entered.
struct Affected {
    std::unordered_map<std::string, pclass *> byKey;
    std::vector<pclass *> order;
    bool enter(pclass *c) {
        if (!byKey.emplace(c->cls->key(), c).second) return false;
        order.push_back(c);
        return true;
    }
};

// A class described with a previous name that the stored schema no longer
// has, while it has a class of the new name, was renamed by an earlier run
// (a description keeps the previous name). The class is then evolved as the
// class it now is: the previous name is dropped before any class is
// evolved, so that the entries of every class look for it under its stored
// name too.
void dropAppliedRenames(std::vector<pclass *> &classes) {
    for (pclass *c : classes) {
        internal_class *r = c->cls;
        if (c->fromStore || r->deleted || !r->previousName) continue;
        ftiSchemaRef schema;
        ftiClassRef stored;
        const fpiQuietScope quiet;  // missing names are the answers looked for
        if (schema.find(r->schemaName, fvcRead) != 1 ||
            stored.find(r->previousName, schema, 0, ftiAccessREAD) == 1 ||
            stored.find(r->name, schema, 0, ftiAccessREAD) != 1)
            continue;
        free(r->previousName);
        r->previousName = nullptr;
    }
}

}  // namespace

int session::evolve() {
    bool failed = false;
    std::vector<pclass *> work;
    dropAppliedRenames(classes);
    // By index: a lookup in an entry's evolution may append rebuilt classes.
    for (size_t i = 0; i < classes.size(); i++) {
        pclass *c = classes[i];
        if (!c->evolve(evolutionKind)) {
            failed = true;
            continue;
        }
        if (c->evolution == fdbpsEvolutionNewShape || c->evolution == fdbpsEvolutionDeleted)
            work.push_back(c);
    }

    Affected affected;
    if (!failed)
        for (pclass *c : work)
            if (!affected.enter(c)) {
                fdbpsFatal("Internal Error: Class already in the affected table - %s",
                           c->cls->key().c_str());
                failed = true;
                break;
            }

    for (size_t w = 0; !failed && w < work.size(); w++) {
        pclass *a = work[w];
        internal_class *ar = a->cls;
        if (ar->deleted) {
            // No stored class may keep referring to a deleted one, unless
            // it changes in this run too.
            std::vector<internal_class *> refs;
            const int listed = a->referencing_classes(refs);
            keepAll(refs, 0);
            if (!listed) {
                failed = true;
                break;
            }
            for (internal_class *r : refs)
                if (!lookup(r->key()) || fdbps_fatal_errors) {
                    fdbpsFatal(
                        "Deleting class %s/%s unsuccessful because of the existence of "
                        "reference/association in %s/%s class",
                        ar->schemaName, ar->name, r->schemaName, r->name);
                    failed = true;
                    break;
                }
            if (failed) break;

            // Objects of the deleted class may be reached through a
            // reference to one of its bases: the upgrade must check them.
            std::vector<internal_class *> bases;
            const int based = a->bases(bases);
            keepAll(bases, 1);
            if (!based) {
                failed = true;
                break;
            }
            for (internal_class *b : bases) {
                pclass *bc = lookup(b->key());
                if (bc && bc->cls->deleted) continue;
                if (fdbps_fatal_errors) {
                    failed = true;
                    break;
                }
                std::vector<internal_class *> users;
                const int usersListed = bc ? bc->referencing_classes(users)
                                           : referencing_classes(b, users);
                keepAll(users, 0);
                if (!usersListed) {
                    failed = true;
                    break;
                }
                for (internal_class *r : users) {
                    bool live;
                    if (pclass *rc = lookup(r->key())) {
                        live = !rc->cls->deleted;
                        r = rc->cls;
                    } else {
                        ftiClassRef stored;
                        ftiSchemaRef schema;
                        if (!r->getClass(stored, schema, 1)) {
                            failed = true;
                            break;
                        }
                        live = !stored->is_deleted();
                    }
                    if (!live) continue;
                    if (evolutionKind == fdbps_EVOLVE_UPGRADE) {
                        fdbpsWarning(
                            "Deleting %s/%s class requires validating the references and "
                            "associations in class %s/%s. An upgrade application is required "
                            "before accessing objects in this class.",
                            ar->schemaName, ar->name, r->schemaName, r->name);
                        if (!inValidated(r) && !pclass::add_to_validated(r)) {
                            fdbpsFatal(
                                "Internal error: Attempt to insert class %s/%s in the "
                                "pclass::validated table failed.",
                                r->schemaName, r->name);
                            failed = true;
                            break;
                        }
                    } else {
                        fdbpsFatal(
                            "Attempt to delete class %s/%s failed because it is indirectly "
                            "referenced in class %s/%s. The -upgrade flag is required for this "
                            "operation. ",
                            ar->schemaName, ar->name, r->schemaName, r->name);
                        failed = true;
                        break;
                    }
                }
                if (failed) break;
            }
            if (failed) break;
        }

        // Classes that embed or derive from a changed class change shape
        // with it; a deleted class may have neither.
        std::vector<internal_class *> users;
        const int listed = a->derived(users);
        keepAll(users, 0);
        if (!listed) {
            failed = true;
            break;
        }
        for (internal_class *d : users) {
            if (wasPreviouslyDeleted(d)) continue;
            pclass *dc = lookup(d->key());
            if (!dc || fdbps_fatal_errors || (ar->deleted && !dc->cls->deleted)) {
                if (ar->deleted)
                    fdbpsFatal(
                        "Deleting class %s/%s unsuccessful because of the existence of "
                        "embedding/derived class %s/%s ",
                        ar->schemaName, ar->name, d->schemaName, d->name);
                else
                    fdbpsFatal("Changes to Class %s/%s affect %s/%s ", ar->schemaName, ar->name,
                               d->schemaName, d->name);
                failed = true;
                break;
            }
            if (affected.enter(dc)) work.push_back(dc);
        }
    }

    // A class drawn in only by a class it embeds or derives from gets a new
    // shape of its own.
    if (!failed)
        for (pclass *c : affected.order)
            if (c->evolution != fdbpsEvolutionNewShape && c->evolution != fdbpsEvolutionAdded &&
                c->evolution != fdbpsEvolutionDeleted && !c->cls->deleted) {
                c->state = fdbpsStateDrawnIn;
                c->evolution = fdbpsEvolutionNewShape;
            }
    if (failed) fdbps_fatal_errors = 1;
    return failed ? 0 : 1;
}

int session::prepare_changes() {
    int result = 0;
    if (fdbps_fatal_errors || !update) return 0;
    for (size_t i = 0; i < classes.size(); i++)
        if (classes[i]->prepare_to_change() == 1) result = 1;
    return result;
}

int session::store_changes() {
    if (fdbps_fatal_errors || !update) return 0;
    int result = 0;
    // Only a run that changed the stored schema counts its version up; an
    // unchanged class answers 1 too, without changing anything.
    bool changed = false;
    for (size_t i = 0; i < classes.size() && !fdbps_fatal_errors; i++) {
        pclass *c = classes[i];
        if (c->store_changes() != 1) continue;
        result = 1;
        if (c->evolution != fdbpsEvolutionNone && c->evolution != fdbpsEvolutionUnchanged)
            changed = true;
    }
    if (!result || !changed || fdbps_fatal_errors) return result;

    ftiSchemaRef star;
    {
        const fpiQuietScope quiet;
        if (star.find("*", fvcUpdate) != 1) {
            fdbpsFatal("Can not open the default schema (*)");
            return 0;
        }
    }
    fpiHandle<ftmSchema> master = star->toSystemSchema(fvcUpdate);
    if (master.isNullHandle()) {
        fdbpsFatal("Can not open the default schema (*)");
        return 0;
    }
    const unsigned version = master->schemaVersion() + 1;
    master->setSchemaVersion(version);

    if (master->exist_toChangeSummary()) {
        if (evolutionKind == fdbps_EVOLVE_UPGRADE) {
            fdbpsFatal(
                "Cannot use -upgrade flag while there exist pending changes. Run the upgrade "
                "application before attempting to evolve your schema.");
            return 0;
        }
        return result;
    }
    if (evolutionKind != fdbps_EVOLVE_UPGRADE) return result;

    delete protectedClasses;
    delete verificationClasses;
    protectedClasses = new std::vector<unsigned>;
    verificationClasses = new std::vector<unsigned>;
    for (internal_class *v : pclass::validatedClasses()) {
        ftiClassRef stored;
        ftiSchemaRef schema;
        if (!v->getClass(stored, schema, 1)) {
            fdbpsFatal(
                "Failed to read a class %s/%s from the schema to insert in the class "
                "verification list",
                v->schemaName, v->name);
            return 0;
        }
        verificationClasses->push_back(stored->shapeNumber());
    }
    for (internal_class *d : pclass::deletedClasses())
        if (d->classNumber != 0) protectedClasses->push_back(d->classNumber);
    if (protectedClasses->empty() && verificationClasses->empty()) return result;

    fpiTVArray<unsigned> protectedList, verificationList;
    protectedList.resize(unsigned(protectedClasses->size()), 0);
    for (size_t i = 0; i < protectedClasses->size(); i++)
        protectedList[unsigned(i)] = (*protectedClasses)[i];
    verificationList.resize(unsigned(verificationClasses->size()), 0);
    for (size_t i = 0; i < verificationClasses->size(); i++)
        verificationList[unsigned(i)] = (*verificationClasses)[i];
    fpiHandle<ftmSchemaChange> summary(
        new (master) ftmSchemaChange(version, protectedList, verificationList));
    if (!summary.isValid() || master->set_toChangeSummary(summary) != 1) {
        fdbpsFatal("Internal Error: Could not record the change summary");
        return 0;
    }
    return result;
}

bool wasPreviouslyDeleted(internal_class *cls) {
    if (!cls || !cls->schemaName || !cls->name) return false;
    ftiSchemaRef schema;
    {
        const fpiQuietScope quiet;
        if (schema.find(cls->schemaName, fvcRead) != 1) return false;
    }
    const bool defaultSchema = schema->schemaNumber() == 0;
    fpiItr<ftiClass> it;
    if (!schema->exist_toClasses() || schema->toClasses(it, fvcRead) != 1) return false;
    while (it.next()) {
        ftiClass *c = *static_cast<fpiHandle<ftiClass> &>(it);
        // The kernel's own classes of "*" are never user classes.
        if (defaultSchema && c->shapeNumber() < ftiSchemaZeroFirstNumber) continue;
        if (strcmp(c->className(), cls->name) == 0) return c->is_deleted() != 0;
    }
    return false;
}
