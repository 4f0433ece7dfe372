/*
 * fasev_module_propose: the module's proposals: proposing new classes and
 * new shapes or versions of stored classes, looking proposals up, taking
 * them out and clearing them, and the steps that prepare a module's set of
 * proposals for activation.
 */
#include "fasev_module.h"

#include <string.h>

#include <new>

#include "fasev_class.h"
#include "fasev_proposal.h"
#include "fasev_session.h"
#include "types/ftm.h"

namespace fvas {

namespace {

// A null name equals nothing, not even another null. Callers lean on this: a proposal that was
// never renamed has a null previous name, and it must not match another missing name.
bool sameName(const char *a, const char *b) {
    return a != nullptr && b != nullptr && strcmp(a, b) == 0;
}

// Raises the allocation error and does not return, so callers may use the pointer they have just
// tested. The size is narrowed to unsigned for the error.
[[noreturn]] void newFail(const char *where, size_t bytes) {
    NewFail(where, unsigned(bytes)).ferravantis_error();
}

// Look-ups here return references, so a miss comes back as a null object that converts to 0. Every
// reference from a resolve call must pass this test before it is used as a real class, proposal or
// property.
bool isValid(const d_Meta_Object &m) { return static_cast<unsigned>(m) != 0; }

/* The stored class a name resolves to in a module, or null. */
const d_Class *storedClass(const d_Module &module, const char *name) {
    const d_Class &c = module.resolve_class(name, 0);
    return isValid(c) ? &c : nullptr;
}

}  // namespace

/* ---- Look-ups --------------------------------------------------------------------------- */

Proposed_Class &d_Module::resolve_proposed_class(const char *name) const {
    // The module's own proposals are tried first, in list order. A top-level module then asks its
    // named modules, and the first valid answer wins. Names are compared with the present name
    // only, so a class proposed under a new name is not found here by its old one.
    if (name == nullptr) return Proposed_Class::nullProposal();
    for (const auto &e : _proposals) {
        Proposed_Class *p = e.elementP();
        /* A proposal without a name ends the search. */
        if (p->name() == nullptr) return Proposed_Class::nullProposal();
        if (strcmp(p->name(), name) == 0) return *p;
    }
    if (is_top_level()) {
        for (auto m = named_modules_begin(); m != named_modules_end(); ++m) {
            Proposed_Class &p = (*m).resolve_proposed_class(name);
            if (isValid(p)) return p;
        }
    }
    return Proposed_Class::nullProposal();
}

// Starts from the top-level module whichever module is asked, so the answer does not depend on the
// caller's place in the tree. A miss gives the null proposal, to be tested with isValid.
Proposed_Class &d_Module::findProposal(const char *name) {
    Top_Level_Module &top = topLevel();
    Proposed_Class &p = top.resolve_proposed_class(name);
    if (isValid(p)) return p;
    for (auto m = top.named_modules_begin(); m != top.named_modules_end(); ++m) {
        Proposed_Class &q = (*m).resolve_proposed_class(name);
        if (isValid(q)) return q;
    }
    return Proposed_Class::nullProposal();
}

const char *d_Module::moduleNameFromClassName(const char *name) {
    // The stored schema is asked before the proposals. A stored class that reports no module ends
    // the search with null; the proposals are consulted only when no stored class has the name.
    if (const d_Class *c = storedClass(topLevel(), name)) {
        const d_Module *m = c->defined_in_module();
        return m != nullptr ? m->name() : nullptr;
    }
    Proposed_Class &p = findProposal(name);
    if (isValid(p) && p.proposed_in_module() != nullptr) return p.proposed_in_module()->name();
    return nullptr;
}

/* ---- Proposing new classes -------------------------------------------------------------- */

namespace {

/* The checks a new class's name passes before anything is made: not a
 * stored class of the module (after dropping purged shapes), not proposed. */
void checkNewClassName(d_Module &module, const char *name) {
    if (name == nullptr) UnnamedObjectError("d_Module::propose_new_class").signal();
    if (storedClass(module, name) != nullptr) {
        /* Another process may have purged the shape that answered: drop
         * purged shapes and ask again before refusing. */
        if (ftm_schema_was_purged() == 1) d_Module::purgeActiveSchema();
        if (storedClass(module, name) != nullptr) NameAlreadyInModule(name, module.name()).signal();
    }
    // Only this module's own list is compared here, and only by present name; the named modules
    // below it are not searched.
    for (const auto &e : module.proposedClasses()) {
        if (sameName(e->name(), name)) NameAlreadyProposedInModule(name, module.name()).signal();
    }
}

}  // namespace

// The name is checked before the allocation, so a refused name leaves neither a proposal to free
// nor a changed list.
Proposed_Class *d_Module::propose_new_class(const char *name, unsigned int shape) {
    checkNewClassName(*this, name);
    Proposed_Class *p = new (std::nothrow) Proposed_Class(name, *this, shape);
    if (p == nullptr) newFail("d_Module::propose_new_class()", sizeof(Proposed_Class));
    _proposals.push_back(p);
    return p;
}

// Takes a proposal the caller has made and lists that same object. clear_proposals deletes it only
// if it reports itself internally heap allocated; otherwise the caller owns it and must keep it
// alive while it is listed. A null proposal is treated like a missing name.
Proposed_Class *d_Module::propose_new_class(Proposed_Class *proposal) {
    checkNewClassName(*this, proposal != nullptr ? proposal->name() : nullptr);
    _proposals.push_back(proposal);
    return proposal;
}

/* ---- Proposing evolved and versioned classes -------------------------------------------- */

Proposed_Class *d_Module::propose_evolved_class(const char *name, unsigned int shape,
                                                unsigned char quiet) {
    return proposeChangedClass(name, shape, quiet, 0);
}

Proposed_Class *d_Module::propose_versioned_class(const char *name, unsigned int shape,
                                                  unsigned char quiet) {
    return proposeChangedClass(name, shape, quiet, 1);
}

// Common path of evolving and versioning. With quiet equal to 1, an existing proposal is returned
// as it is and an unknown class yields the null proposal, which is an object and not a null
// pointer. Without quiet both cases raise. Internal classes and a mix of evolution with versioning
// raise whatever quiet says.
Proposed_Class *d_Module::proposeChangedClass(const char *name, unsigned int shape,
                                              unsigned char quiet, unsigned char versioning) {
    const char *where = versioning == 1 ? "d_Module::propose_versioned_class"
                                        : "d_Module::propose_evolved_class";
    if (name == nullptr) UnnamedObjectError(where).signal();
    /* A class proposed already, also under a name it had before a rename. */
    for (const auto &e : _proposals) {
        if (sameName(e->name(), name) || sameName(e->previous_name(), name)) {
            if (quiet == 1) return e.elementP();
            NameAlreadyProposedInModule(name, this->name()).signal();
        }
    }
    const d_Class *stored = storedClass(*this, name);
    if (stored == nullptr) {
        if (quiet != 0) return &Proposed_Class::nullProposal();
        NameNotInModule(name, this->name()).signal();
    }
    if (stored->is_internal()) ProposeEvolutionOfInternal(name).signal();
    // The state belongs to the session root, not to this module, so a class proposed for evolution
    // in one module also bars versioning in another. For example, after one propose_evolved_class
    // the state is fdbps_evolution, and a versioning request raises until the state is set to
    // something else.
    const fdbps_state state = asSession::root.fdbpsState();
    if ((versioning == 1 && state == fdbps_evolution) ||
        (versioning == 0 && state == fdbps_versioning))
        ProposeEvolAndVers(this->name()).signal();

    Proposed_Class *p = new (std::nothrow) Proposed_Class(*stored, shape);
    if (p == nullptr)
        newFail(versioning == 1 ? "d_Module::propose_versioned_class()"
                                : "d_Module::propose_evolved_class()",
                sizeof(Proposed_Class));
    /* Copying may raise (a base type no proposal holds): the list stays as
     * it was, and the half-made proposal, which the error names, is kept
     * with the retired ones until the proposals are cleared. */
    try {
        // The new proposal starts from the stored class's attributes, each turned into the
        // matching add call, so later edits apply to a full copy of the present shape. The virtual
        // table is carried over separately because it is not among the attributes.
        for (auto a = stored->defines_attribute_begin(); a != stored->defines_attribute_end(); ++a)
            addProposedEvolvedAttribute(*a, p);
        if (stored->has_virtual_table()) p->add_virtual_table();
    } catch (...) {
        _retiredProposals.push_back(p);
        throw;
    }
    // The proposal is listed and the session state set only after the copy has succeeded, so a
    // failed copy changes neither.
    _proposals.push_back(p);
    asSession::root.set_fdbpsState(versioning == 1 ? fdbps_versioning : fdbps_evolution);
    return p;
}

// Translates one stored attribute into the add call for its kind of type. An attribute without a
// type, or with a type that no branch knows, adds nothing, so a new kind of type needs its own
// branch here.
void d_Module::addProposedEvolvedAttribute(const d_Attribute &a, Proposed_Class *p) {
    const d_Type *type = a.type_of();
    if (type == nullptr) return;
    const d_Access_Kind access = a.access_kind();
    const char *name = a.name();
    const unsigned size = a.array_size();
    if (type->is_basic_type()) {
        addProposedEvolvedBasicAttribute(a, p);
    } else if (type->is_class()) {
        /* A base class is stored as a member of the class's type named like
         * the base. */
        if (const d_Class *defining = a.defined_in_class()) {
            for (auto b = defining->base_class_list_begin(); b != defining->base_class_list_end();
                 ++b) {
                // This test has to come before the embedded-class call below: a base taken for an
                // embedded member would turn inheritance into an ordinary attribute. The name
                // decides, so a member of class type whose name is not that of a base falls
                // through and is added as embedded.
                if (sameName((*b).derives_from().name(), name)) {
                    p->add_base_class(-1, (*b).access_kind(), name);
                    return;
                }
            }
        }
        p->add_embedded_class_attribute(-1, access, name, size, type->name());
    } else if (type->is_relationship_type()) {
        const d_Relationship &r = static_cast<const d_Relationship &>(a);
        const d_Class *other = r.other_class();
        const char *otherName = other != nullptr ? other->name() : nullptr;
        // A one-way relationship has no other end to describe. The two-way call also passes the
        // inverse's name, whether the inverse is to-many, and the association number already
        // encoded in the stored relationship.
        if (type->is_unidirectional_relationship_type()) {
            p->add_unidirectional_relationship(-1, access, name, otherName, r.is_inline(),
                                               r.is_short(), r.is_to_many(), r.copy_mode(),
                                               r.versioning(), r.propagation());
        } else {
            d_Relationship *inverse = const_cast<d_Relationship &>(r).inverse();
            p->add_bidirectional_relationship(-1, access, name, otherName, r.is_inline(),
                                              r.is_short(), r.is_to_many(), r.copy_mode(),
                                              r.versioning(), r.propagation(), inverse->name(),
                                              inverse->is_to_many(), r.encoded_assoc_number());
        }
    } else if (type->is_ref_type()) {
        const d_Ref_Type *ref = static_cast<const d_Ref_Type *>(type);
        const d_Type *target = ref->referenced_type();
        p->add_ref_attribute(-1, access, name, size, target != nullptr ? target->name() : nullptr,
                             ref->is_short());
    } else if (type->is_varray_basic_type()) {
        // The three varray kinds call overloads of the same method, told apart by their last
        // arguments: a number type, a class name, or a short flag followed by a class name. The
        // flag is cast because the conditional expression would otherwise be an int.
        const VArray_Basic_Type *v = static_cast<const VArray_Basic_Type *>(type);
        p->add_varray_attribute(-1, access, name, size, fvNumberType(v->element_base_type()));
    } else if (type->is_varray_embedded_class_type()) {
        const d_Class *element = static_cast<const VArray_Embedded_Class_Type *>(type)
                                     ->element_class_type();
        p->add_varray_attribute(-1, access, name, size,
                                element != nullptr ? element->name() : nullptr);
    } else if (type->is_varray_ref_type()) {
        const d_Ref_Type *ref = static_cast<const VArray_Ref_Type *>(type)->element_ref_type();
        const d_Type *target = ref != nullptr ? ref->referenced_type() : nullptr;
        p->add_varray_attribute(-1, access, name, size,
                                static_cast<unsigned char>(ref != nullptr && ref->is_short() ? 1
                                                                                             : 0),
                                target != nullptr ? target->name() : nullptr);
    }
}

void d_Module::addProposedEvolvedBasicAttribute(const d_Attribute &a, Proposed_Class *p) {
    const fvBaseType type = static_cast<const Basic_Type *>(a.type_of())->base_type();
    const d_Access_Kind access = a.access_kind();
    const char *name = a.name();
    const unsigned size = a.array_size();
    // An attribute without a default goes through the overload that takes no value, so the
    // proposal does not gain a default that the stored class lacks.
    const bool withDefault = a.has_default_value();
    const Numeric_Value &value = a.default_value();
    // The eight integer types listed first all fit in a long long, so one call serves them.
    // fvbUInt64 has its own case because its upper half does not fit: 9223372036854775808 is one
    // more than the largest long long.
    switch (static_cast<int>(type)) {
    case fvbChar:
    case fvbInt8:
    case fvbUInt8:
    case fvbInt16:
    case fvbUInt16:
    case fvbInt32:
    case fvbUInt32:
    case fvbInt64:
        if (withDefault)
            p->add_basic_attribute(-1, access, name, size, fvIntegerType(type),
                                   static_cast<long long>(value));
        else p->add_basic_attribute(-1, access, name, size, fvIntegerType(type));
        return;
    case fvbFloat32:
    case fvbFloat64:
        if (withDefault)
            p->add_basic_attribute(-1, access, name, size, fvFloatType(type),
                                   static_cast<double>(value));
        else p->add_basic_attribute(-1, access, name, size, fvFloatType(type));
        return;
    case fvbPointer:
        if (withDefault)
            p->add_basic_attribute(-1, access, name, size, fvPTR_t(fvPTR),
                                   static_cast<void *>(value));
        else p->add_basic_attribute(-1, access, name, size, fvPTR_t(fvPTR));
        return;
    case fvbUInt64:
        if (withDefault)
            p->add_basic_attribute(-1, access, name, size, fvUINT64_t(fvUINT64),
                                   static_cast<unsigned long long>(value));
        else p->add_basic_attribute(-1, access, name, size, fvUINT64_t(fvUINT64));
        return;
    default:
        // An unknown basic type is an error, not a skipped attribute. The error holds p, which
        // proposeChangedClass moves to the retired list as the exception passes, so p still exists
        // when a handler looks at it.
        ProposedBasicAttributeTypeError(asBaseTypeWord(type), type, p, unsigned(-1), access, name,
                                        size)
            .signal();
    }
}

/* ---- Taking proposals out ---------------------------------------------------------------- */

int d_Module::delete_proposal(const char *name) {
    if (name == nullptr) return 0;
    for (auto it = _proposals.begin(); it != _proposals.end(); ++it) {
        // The pointer is taken before erase, since the iterator must not be used afterwards. The
        // name is compared with the present name only, so a renamed proposal is taken out by its
        // new name. Returns 1 when one was removed, 0 for a null or unknown name.
        Proposed_Class *p = it->elementP();
        if (!sameName(p->name(), name)) continue;
        _proposals.erase(it);
        /* Kept until the proposals are cleared, so a pointer the caller
         * holds stays valid; an application's proposal is its own. */
        if (p->isInternallyHeapAllocated()) _retiredProposals.push_back(p);
        return 1;
    }
    return 0;
}

// Ends the life of every proposal this module owns, so pointers to them must not be used
// afterwards. Listed proposals that belong to the application are only dropped from the list. The
// retired list needs no ownership test, because only internally allocated proposals are put there.
// delete_proposal unlists a proposal before retiring it, so none is deleted twice.
void d_Module::clear_proposals() {
    for (const auto &e : _proposals)
        if (e->isInternallyHeapAllocated()) delete e.elementP();
    _proposals.clear();
    for (const auto &e : _retiredProposals) delete e.elementP();
    _retiredProposals.clear();
}

void d_Module::clear_proposalsRecursive(unsigned char recursive) {
    clear_proposals();
    // Only the value 1 reaches the named modules; any other value clears this module alone.
    if (recursive != 1) return;
    for (auto m = named_modules_begin(); m != named_modules_end(); ++m)
        m.elementP()->clear_proposals();
}

/* ---- Preparing a set for activation ------------------------------------------------------ */

void d_Module::proposeDependentClasses(const Proposed_Class &p) {
    // Adds the stored classes that the change in p affects, one step away from p. The calls pass
    // quiet as 1, so a class already proposed is left alone and a name that is not stored here is
    // passed over; repeating the call adds nothing new. Since it appends to this module's list, a
    // caller walking that list must expect it to grow.
    if (const d_Class *c = p.previousShapeP()) {
        for (auto s = c->sub_class_list_begin(); s != c->sub_class_list_end(); ++s) {
            d_Class &sub = (*s).inherits_to();
            // p may bear a new name. If B derives from A and A is renamed to B, the stored
            // subclass B has the same name as p, and the class would inherit from itself.
            if (sameName(sub.name(), p.name())) InheritsFromSelfError(&sub).signal();
            propose_evolved_class(sub.name(), 0, 1);
        }
        for (auto u = c->used_in_property_begin(); u != c->used_in_property_end(); ++u) {
            const d_Property &prop = *u;
            // Only properties whose type is the class itself matter here, because their owner
            // contains its layout. References, relationships and varrays have other types and are
            // skipped.
            if (prop.type_of() == nullptr || !prop.type_of()->is_class()) continue;
            if (const d_Class *owner = prop.defined_in_class())
                propose_evolved_class(owner->name(), 0, 1);
        }
    }
    for (auto a = p.defines_property_begin(); a != p.defines_property_end(); ++a) {
        if (!(*a).is_relationship_type()) continue;
        const Proposed_Relationship &r = static_cast<const Proposed_Relationship &>(*a);
        // The class at the other end holds the inverse, so it has to be proposed too. A
        // relationship from p to itself needs nothing, as p is already a proposal.
        if (r.is_bidirectional() && !sameName(r.related_class_name(), p.name()))
            propose_evolved_class(r.related_class_name(), 0, 1);
    }
    for (auto b = p.base_class_list_begin(); b != p.base_class_list_end(); ++b) {
        const Proposed_Base_Class &base = *b;
        // A previous name marks a base that was changed. Both the class now named and the one
        // named before are proposed; a base without a previous name adds nothing.
        if (base.previous_name() == nullptr) continue;
        propose_evolved_class(base.name(), 0, 1);
        propose_evolved_class(base.previous_name(), 0, 1);
    }
}

// Raises for a two-way relationship whose other end is found in no module, and for a short
// relationship that is not inline. Nothing is changed, so this is purely a check on the proposed
// set.
void d_Module::checkAssocIntegrity(const Proposed_Class &p) {
    for (auto a = p.defines_property_begin(); a != p.defines_property_end(); ++a) {
        if (!(*a).is_relationship_type()) continue;
        Proposed_Relationship &r = static_cast<Proposed_Relationship &>(*a);
        if (r.is_bidirectional() && otherEndExistsOrIsProposedInAnyModule(r, p) == 0)
            ProposeBadRel(r).signal();
        if (r.is_short() && !r.is_inline()) ProposeDynShortRel(r).signal();
    }
}

int d_Module::otherEndExistsOrIsProposedInAnyModule(Proposed_Relationship &r,
                                                    const Proposed_Class &p) {
    Top_Level_Module &top = topLevel();
    // The other end may live in a different module from p, so the top-level module is asked first
    // and then each named one. One match is enough.
    if (top.otherEndExistsOrIsProposed(r, p) == 1) return 1;
    for (auto m = top.named_modules_begin(); m != top.named_modules_end(); ++m)
        if ((*m).otherEndExistsOrIsProposed(r, p) == 1) return 1;
    return 0;
}

int d_Module::otherEndExistsOrIsProposed(Proposed_Relationship &r, const Proposed_Class &p) const {
    Proposed_Class &q = resolve_proposed_class(r.related_class_name());
    // A proposal for the other class decides alone, even if the stored class would have matched,
    // because the proposal describes the shape to come. The stored class is consulted only when
    // there is no proposal.
    if (isValid(q)) return matchNewOrOldInverseProposal(r, p, q);
    const d_Class *c = storedClass(*this, r.related_class_name());
    if (c == nullptr) return 0;
    // Say p is Order with a relationship customer whose inverse is orders, and Customer is stored
    // but not proposed. Customer must have a relationship orders that leads to Order, and the
    // inverse of orders must be named customer, or whatever customer was called before a rename.
    const d_Attribute &a = c->resolve_attribute(r.inverse_name());
    if (!isValid(a) || !a.is_relationship()) return 0;
    d_Relationship &inverse = const_cast<d_Relationship &>(static_cast<const d_Relationship &>(a));
    const d_Class *back = inverse.other_class();
    if (back == nullptr || !sameName(back->name(), p.name())) return 0;
    /* The stored end must point back at this relationship: its inverse
     * bears this relationship's name, or the name it had before a rename
     * (the rule a proposed other end follows). */
    const d_Relationship *stored = inverse.is_bidirectional() ? inverse.inverse() : nullptr;
    if (stored == nullptr) return 0;
    return sameName(stored->name(), r.name()) || sameName(stored->name(), r.previous_name()) ? 1
                                                                                             : 0;
}

int d_Module::matchNewOrOldInverseProposal(Proposed_Relationship &r, const Proposed_Class &p,
                                           Proposed_Class &q) const {
    // The present inverse name is tried first. The previous one is a fallback for an inverse
    // renamed in the same set, where the two ends may not yet agree on the name.
    if (matchInverseProposal(r, r.inverse_name(), p, q) == 1) return 1;
    return matchInverseProposal(r, r.previousInverseName(), p, q);
}

int d_Module::matchInverseProposal(Proposed_Relationship &r, const char *inverseName,
                                   const Proposed_Class &p, Proposed_Class &q) const {
    // Looks for the inverse in q by present name, then by the name it had before a rename. A
    // property that bears the present name but is no relationship does not end the search; the
    // previous names are still tried.
    const Proposed_Property *found = &q.resolve_property(inverseName);
    if (!isValid(*found) || !found->is_relationship_type()) {
        found = &q.resolvePropertyByPreviousName(inverseName);
        if (!isValid(*found) || !found->is_relationship_type()) return 0;
    }
    const Proposed_Relationship &i = static_cast<const Proposed_Relationship &>(*found);
    const char *back = i.related_class_name();
    // The other end must lead back to p under its present or previous name. With A renamed to B,
    // an end that still names A matches p's previous name.
    if (!sameName(back, p.name()) && !sameName(back, p.previous_name())) {
        /* The other end may still name a class that the set renames. */
        const Proposed_Class &renamed = topLevel().resolve_proposed_class(back);
        if (!isValid(renamed)) return 0;
        if (!sameName(renamed.previous_name(), p.name()) &&
            !sameName(renamed.previous_name(), p.previous_name()))
            return 0;
    }
    // The classes agree by now; last, the inverse named by the other end must be this
    // relationship, under its present or previous name.
    if (sameName(i.inverse_name(), r.name())) return 1;
    return r.previous_name() != nullptr && sameName(i.inverse_name(), r.previous_name()) ? 1 : 0;
}

// Rewrites the old name of a renamed class in the properties of this module's proposals:
// relationships, references, embedded classes and varrays. Without it they would go on naming a
// class that no longer bears that name. A proposal without a previous name changes nothing.
void d_Module::integrateRenamedClasses(Proposed_Class &renamed) {
    const char *oldName = renamed.previous_name();
    if (oldName == nullptr) return;
    /* The setters copy the new name; the old one is read from the renamed
     * proposal, which none of them changes. */
    const char *newName = renamed.name();
    for (const auto &e : _proposals) {
        Proposed_Class *q = e.elementP();
        for (auto a = q->defines_property_begin(); a != q->defines_property_end(); ++a) {
            Proposed_Property &prop = *a;
            if (prop.is_relationship_type()) {
                Proposed_Relationship &r = static_cast<Proposed_Relationship &>(prop);
                if (sameName(r.related_class_name(), oldName)) r.set_otherClassName(newName);
            } else if (prop.is_ref_type()) {
                Proposed_Ref_Attribute &r = static_cast<Proposed_Ref_Attribute &>(prop);
                if (sameName(r.referenced_class_name(), oldName))
                    r.set_referencedClassName(newName);
            } else if (prop.is_embedded_class_type()) {
                Proposed_Embedded_Class_Attribute
                    &m = static_cast<Proposed_Embedded_Class_Attribute &>(prop);
                if (sameName(m.embedded_class_name(), oldName)) m.set_embClassName(newName);
            } else if (prop.is_varray_embedded_class_type() || prop.is_varray_ref_type()) {
                Proposed_VArray_Attribute &v = static_cast<Proposed_VArray_Attribute &>(prop);
                if (sameName(v.otherClassName(), oldName)) v.set_otherClassName(newName);
            }
        }
    }
}

}  // namespace fvas
