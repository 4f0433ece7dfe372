/*
 * fasev_proposal_position: member positions in proposed classes (see
 * fasev_proposal.h). The searches mirror those of stored classes and hand
 * over to them at every stored base class, so a path may run through
 * proposed and stored classes alike.
 */
#include "fasev_proposal.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "fasev_module.h"
#include "fasev_session.h"

namespace fvas {

namespace {

[[noreturn]] void allocFailed(const char *where) {
    NewFail(where, static_cast<unsigned>(sizeof(ClassPosNoCopy))).ferravantis_error();
    abort();
}

/* A node with position in front of rest; rest is freed when no node can be
 * had. */
ClassPosNoCopy *prepend(unsigned position, ClassPosNoCopy *rest, const char *where) {
    ClassPosNoCopy *head = new (std::nothrow) ClassPosNoCopy(position);
    if (head == nullptr) {
        ClassPosNoCopy::freeChain(rest);
        allocFailed(where);
    }
    head->set_nextP(rest);
    return head;
}

/* What a base-class entry stands for in a search: a stored class, a
 * proposed class, or nothing to enter (a stored root class while root
 * descent is off). A name found nowhere raises FailedToFindClassByNameError
 * here, as soon as the search reaches it. */
struct BaseTarget {
    const d_Class *stored = nullptr;
    const Proposed_Class *proposed = nullptr;
};

BaseTarget resolveBase(const Proposed_Base_Class &base) {
    BaseTarget t;
    Top_Level_Module &top = d_Module::topLevel();
    const d_Class &stored = top.resolve_class(base.name(), 0);
    if (static_cast<unsigned>(stored) != 0) {
        if (!stored.isRootObj() || d_Class::root_descent_is_enabled()) t.stored = &stored;
        return t;
    }
    const Proposed_Class &proposed = top.resolve_proposed_class(base.name());
    if (static_cast<unsigned>(proposed) == 0)
        FailedToFindClassByNameError(base.name(), top).signal();
    t.proposed = &proposed;
    return t;
}

}  // namespace

Class_Position Proposed_Class::position_in_class(const char *name) const {
    if (name == nullptr) return Class_Position(Class_Position::null);
    const char *colon = strrchr(name, ':');
    if (colon != nullptr) {
        const char *attributeName = colon + 1;
        const char *cursor = attributeName;
        unsigned char complete = 0;
        return Class_Position::fromChain(
            positionInClassQualified(attributeName, name, cursor, complete));
    }
    return Class_Position::fromChain(posInClassRecursIntern(name));
}

ClassPosNoCopy *Proposed_Class::posInClassRecursIntern(const char *name) const {
    unsigned index = 0;
    for (const auto &e : _properties) {
        if (strcmp(e->name(), name) == 0) {
            ClassPosNoCopy *node = new (std::nothrow) ClassPosNoCopy(_baseCount + index);
            if (node == nullptr) allocFailed("d_Class::posInClassRecursIntern");
            return node;
        }
        ++index;
    }
    unsigned r = 0;
    for (const auto &e : _bases) {
        const BaseTarget t = resolveBase(*e.elementP());
        ClassPosNoCopy *found = nullptr;
        if (t.stored != nullptr) found = t.stored->posInClassRecursIntern(name);
        else if (t.proposed != nullptr) found = t.proposed->posInClassRecursIntern(name);
        if (found != nullptr) return prepend(r, found, "d_Class::posInClassRecursIntern()");
        ++r;
    }
    return nullptr;
}

ClassPosNoCopy *Proposed_Class::positionInClassQualified(const char *attributeName,
                                                         const char *qualifiedName,
                                                         const char *&cursor,
                                                         unsigned char &complete) const {
    unsigned index = 0;
    for (const auto &e : _properties) {
        if (strcmp(e->name(), attributeName) == 0) {
            // The first member of that name decides: when the qualifier does
            // not name this class the bases are not searched.
            if (!asSession::matchClassQualifier(qualifiedName, cursor, name(), complete))
                return nullptr;
            ClassPosNoCopy *node = new (std::nothrow) ClassPosNoCopy(_baseCount + index);
            if (node == nullptr) allocFailed("d_Class::positionInClassQualified()");
            return node;
        }
        ++index;
    }
    unsigned r = 0;
    for (const auto &e : _bases) {
        const BaseTarget t = resolveBase(*e.elementP());
        // A branch may match some qualifiers and still fail further up: the
        // next base class starts from the cursor as it was.
        const char *savedCursor = cursor;
        const unsigned char savedComplete = complete;
        ClassPosNoCopy *found = nullptr;
        if (t.stored != nullptr)
            found = t.stored->positionInClassQualified(attributeName, qualifiedName, cursor,
                                                       complete);
        else if (t.proposed != nullptr)
            found = t.proposed->positionInClassQualified(attributeName, qualifiedName, cursor,
                                                         complete);
        if (found == nullptr) {
            cursor = savedCursor;
            complete = savedComplete;
            ++r;
            continue;
        }
        if (complete || asSession::matchClassQualifier(qualifiedName, cursor, name(), complete))
            return prepend(r, found, "d_Class::positionInClassQualified()");
        ClassPosNoCopy::freeChain(found);
        return nullptr;
    }
    return nullptr;
}

}  // namespace fvas
