/*
 * fasev_class_position: position chains, the position searches of class
 * metaobjects and the metaobject iterators (see fasev_class.h).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "fasev_class.h"
#include "fasev_error.h"
#include "fasev_session.h"

namespace fvas {

namespace {

// Allocation failures of chain elements and iterator levels end the process.
[[noreturn]] void allocFailed(const char *where, size_t bytes) {
    // The report ends in fv_exit(); abort() behind it keeps the noreturn promise should that call
    // ever come back.
    NewFail(where, static_cast<unsigned>(bytes)).ferravantis_error();
    abort();
}

// The nothrow form of new turns a failed allocation into a null pointer, which goes to
// allocFailed() instead of raising std::bad_alloc. Callers can therefore use the result without a
// null test. The searches that must free a partial chain first call new themselves.
template <class T, class... A> T *make(const char *where, A &&...args) {
    T *p = new (std::nothrow) T(static_cast<A &&>(args)...);
    if (p == nullptr) allocFailed(where, sizeof(T));
    return p;
}

// Each element is unlinked before it is deleted, because ~Class_Position() calls this function on
// its own nextP_. Without the unlinking, the first delete would take the whole rest with it and
// the loop would go on with a freed pointer.
void destroyChain(Class_Position *p) {
    while (p != nullptr) {
        Class_Position *after = p->nextP();
        p->set_nextP(nullptr);
        delete p;
        p = after;
    }
}

// A copy of the chain behind an element: new elements in the same order.
Class_Position *copyChain(const Class_Position *from, const char *where) {
    // Elements are created with a null successor and linked through last, so the order is kept and
    // the copy constructor, which would copy the rest of the chain again for every element, is not
    // involved. A null from gives a null chain.
    Class_Position *head = nullptr, *last = nullptr;
    for (; from != nullptr; from = from->nextP()) {
        Class_Position *n = make<Class_Position>(where, from->position(),
                                                 static_cast<Class_Position *>(nullptr));
        if (last != nullptr) last->set_nextP(n);
        else head = n;
        last = n;
    }
    return head;
}

}  // namespace

/* ---- Class_Position ------------------------------------------------------------------------ */

const Class_Position Class_Position::null(~0u, nullptr);

// The copy is deep: every Class_Position owns the elements behind it and frees them in its
// destructor, so two of them must not share a tail.
Class_Position::Class_Position(const Class_Position &other)
    : position_(other.position_),
      nextP_(copyChain(other.nextP_, "Class_Position::Class_Position()")) {}

// As tails are not shared, equal nextP_ pointers here mean that both are null and there is nothing
// to copy or free.
Class_Position &Class_Position::operator=(const Class_Position &other) {
    if (this == &other) return *this;
    position_ = other.position_;
    if (other.nextP_ == nextP_) return *this;
    // The copy is made before the old chain goes, since other may itself be an element of that
    // chain.
    Class_Position *copy = copyChain(other.nextP_, "Class_Position::operator=()");
    destroyChain(nextP_);
    nextP_ = copy;
    return *this;
}

Class_Position::~Class_Position() { destroyChain(nextP_); }

// Only a position of a single element has an integer value. A chain such as 0, 2 names an
// attribute inside a base class, and for it the conversion signals ConvertDeepPositionToInt with
// the first number, 0.
Class_Position::operator unsigned int() const {
    if (nextP_ != nullptr) ConvertDeepPositionToInt(position_).signal();
    return position_;
}

// Both chains are walked in step, and they are equal only if they also end together: 0, 2 differs
// from 0 although the first elements agree.
bool Class_Position::operator==(const Class_Position &other) const {
    const Class_Position *a = this, *b = &other;
    while (a != nullptr && b != nullptr) {
        if (a->position_ != b->position_) return false;
        a = a->nextP_;
        b = b->nextP_;
    }
    return a == nullptr && b == nullptr;
}

// Lets a position be compared with a null pointer: true only for the value ~0u that
// Class_Position::null carries. A non-null p never compares equal.
bool Class_Position::operator==(const void *p) const { return p == nullptr && position_ == ~0u; }

// Takes ownership of chain, which the caller must not touch afterwards. A null chain, the
// searches' answer for "not found", becomes a copy of Class_Position::null.
Class_Position Class_Position::fromChain(ClassPosNoCopy *chain) {
    if (chain == nullptr) return Class_Position(null);
    // Take the nodes over into Class_Position elements; the search's nodes
    // are freed as they are converted.
    Class_Position result(chain->position(), nullptr);
    // tail points at the link to be filled next, first the one in result and then the one in the
    // newest element, so appending needs no special case for the first node.
    Class_Position **tail = &result.nextP_;
    ClassPosNoCopy *node = chain->nextP();
    delete chain;
    while (node != nullptr) {
        ClassPosNoCopy *after = node->nextP();
        *tail = new (std::nothrow) Class_Position(node->position(), nullptr);
        // The part already converted belongs to result; what is left to free is the current node
        // and the nodes after it.
        if (*tail == nullptr) {
            ClassPosNoCopy::freeChain(after);
            delete node;
            allocFailed("Class_Position::Class_Position()", sizeof(Class_Position));
        }
        tail = &(*tail)->nextP_;
        delete node;
        node = after;
    }
    return result;
}

// Reads the successor before deleting a node. The searches call it to drop a partial path when
// they cannot extend it.
void ClassPosNoCopy::freeChain(ClassPosNoCopy *chain) {
    while (chain != nullptr) {
        ClassPosNoCopy *after = chain->nextP();
        delete chain;
        chain = after;
    }
}

// The guard holds the addresses of its user's pointers, not the pointers themselves. It thus sees
// what they hold at the end of the scope, and can set them to null after the delete so that no
// dangling value stays behind. Once the cleanup is cancelled, ownership remains with the user.
asAutoCleanClassPosition::~asAutoCleanClassPosition() {
    if (cleanup_is_cancelled()) return;
    if (position_ != nullptr && *position_ != nullptr) {
        delete *position_;
        *position_ = nullptr;
    }
    if (node_ != nullptr && *node_ != nullptr) {
        delete *node_;
        *node_ = nullptr;
    }
}

/* ---- Searches ------------------------------------------------------------------------------ */

bool d_Class::enters(const d_Class &base) const {
    // False only for the root object class while root descent is switched off. The three recursive
    // searches ask this before they go into a base class, so attributes of the root are not found
    // through them in that state.
    return !(base.isRootObj() && !root_descent_is_enabled());
}

// A null name and a name that is not found both give the null position. A name with a colon goes
// to the qualified search, any other to the plain one.
Class_Position d_Class::position_in_class(const char *name) const {
    if (name == nullptr) return Class_Position(Class_Position::null);
    const char *colon = strrchr(name, ':');
    // The last colon separates the attribute from its qualifier: "A::B::x" gives the attribute
    // name "x". The whole name is passed along as well, and cursor starts at the "x" with no part
    // of the qualifier matched yet.
    if (colon != nullptr) {
        const char *attributeName = colon + 1;
        const char *cursor = attributeName;
        unsigned char complete = 0;
        return Class_Position::fromChain(
            positionInClassQualified(attributeName, name, cursor, complete));
    }
    return Class_Position::fromChain(posInClassRecursIntern(name));
}

// Depth first: the class's own attributes come before those of its bases, and the bases are tried
// in list order, so the first hit hides later attributes of the same name. The path is built on
// the way back, each level putting the position of its base class in front. An attribute at 2 in a
// base at 0 gives the chain 0, 2.
ClassPosNoCopy *d_Class::posInClassRecursIntern(const char *name) const {
    for (const auto &e : attributes_) {
        if (strcmp(e->name(), name) == 0)
            return make<ClassPosNoCopy>("d_Class::posInClassRecursIntern", e->position());
    }
    for (const auto &e : baseClasses_) {
        const d_Class &base = e->derives_from();
        if (!enters(base)) continue;
        ClassPosNoCopy *r = base.posInClassRecursIntern(name);
        if (r == nullptr) continue;
        // The path found so far belongs to this level now and has to be released before the
        // failure is reported.
        ClassPosNoCopy *head = new (std::nothrow) ClassPosNoCopy(e->position());
        if (head == nullptr) {
            ClassPosNoCopy::freeChain(r);
            allocFailed("d_Class::posInClassRecursIntern()", sizeof(ClassPosNoCopy));
        }
        head->set_nextP(r);
        return head;
    }
    return nullptr;
}

// Finds the attribute first and checks the qualifier on the way back, from the class that has the
// attribute towards the derived class where the search began. cursor and complete are shared by
// all levels and carry how far the qualifier has been matched; once complete is set, the levels
// further out add their position without matching their names.
ClassPosNoCopy *d_Class::positionInClassQualified(const char *attributeName,
                                                  const char *qualifiedName, const char *&cursor,
                                                  unsigned char &complete) const {
    for (const auto &e : attributes_) {
        if (strcmp(e->name(), attributeName) != 0) continue;
        // The first attribute of that name decides; the base classes are not
        // searched when the qualifier does not name this class.
        if (!asSession::matchClassQualifier(qualifiedName, cursor, name(), complete))
            return nullptr;
        return make<ClassPosNoCopy>("d_Class::positionInClassQualified()", e->position());
    }
    for (const auto &e : baseClasses_) {
        const d_Class &base = e->derives_from();
        if (!enters(base)) continue;
        // A branch can match class names and still fail further up: the
        // next base class then starts from the cursor as it was.
        const char *savedCursor = cursor;
        unsigned char savedComplete = complete;
        ClassPosNoCopy *r = base.positionInClassQualified(attributeName, qualifiedName, cursor,
                                                          complete);
        if (r == nullptr) {
            cursor = savedCursor;
            complete = savedComplete;
            continue;
        }
        // While the qualifier is not used up, this class has to match its next part, otherwise the
        // path does not fit the name.
        if (complete || asSession::matchClassQualifier(qualifiedName, cursor, name(), complete)) {
            ClassPosNoCopy *head = new (std::nothrow) ClassPosNoCopy(e->position());
            if (head == nullptr) {
                ClassPosNoCopy::freeChain(r);
                allocFailed("d_Class::positionInClassQualified()", sizeof(ClassPosNoCopy));
            }
            head->set_nextP(r);
            return head;
        }
        // A path that exists but does not fit ends the search at this level; the remaining bases
        // are not tried. The caller one level out restores its cursor and goes on with its own
        // next base.
        ClassPosNoCopy::freeChain(r);
        return nullptr;
    }
    return nullptr;
}

Class_Position d_Class::position_in_class(const d_Attribute &attribute) const {
    return Class_Position::fromChain(posInClassRecursIntern(attribute));
}

// Same walk and same chain as the search by name, but the hit is the class whose number equals
// that of the attribute's defining class. The attribute's own position is then the last element,
// and no names are compared.
ClassPosNoCopy *d_Class::posInClassRecursIntern(const d_Attribute &attribute) const {
    const d_Class *owner = attribute.defined_in_class();
    if (owner != nullptr && owner->classNumber() == classNumber_)
        return make<ClassPosNoCopy>("d_Class::posInClassRecursIntern()", attribute.position());
    for (const auto &e : baseClasses_) {
        const d_Class &base = e->derives_from();
        if (!enters(base)) continue;
        ClassPosNoCopy *r = base.posInClassRecursIntern(attribute);
        if (r == nullptr) continue;
        ClassPosNoCopy *head = new (std::nothrow) ClassPosNoCopy(e->position());
        if (head == nullptr) {
            ClassPosNoCopy::freeChain(r);
            allocFailed("d_Class::posInClassRecursIntern()", sizeof(ClassPosNoCopy));
        }
        head->set_nextP(r);
        return head;
    }
    return nullptr;
}

// The reverse of the searches. Each element but the last must select an attribute whose type is a
// class, and the next element counts within that class. For 0, 2 it takes attribute 0 here, goes
// to its class and answers attribute 2 there.
const d_Attribute &d_Class::attribute_at_position(const Class_Position &position) const {
    const d_Class *cls = this;
    const Class_Position *p = &position;
    for (;;) {
        const d_Attribute &a = cls->attribute_at_position(p->position());
        if (p->nextP() == nullptr) return a;
        d_Type *t = a.type_of();
        // The cast in the next step relies on signal() not returning: it throws, or it reports the
        // error and exits.
        if (t == nullptr || !t->is_class()) AttributeTypeError(d_Class_t, a, *cls).signal();
        cls = static_cast<const d_Class *>(t);
        p = p->nextP();
    }
}

/* ---- meta_object_iterator ------------------------------------------------------------------ */

meta_object_iterator::meta_object_iterator(const position &current, const position &end)
    : object_(attrMode()), current_(current), end_(end) {}

// An iterator works in one of two modes, told apart by is_attr_iterator(). For attributes it moves
// current_ towards end_ in a list and object_ holds the attrMode() mark; otherwise object_ is the
// current object of a chain linked by nextP(), and null is the end.
meta_object_iterator::meta_object_iterator(const meta_object_iterator &other)
    : asIterator(other), object_(other.object_), current_(other.current_), end_(other.end_) {}

meta_object_iterator &meta_object_iterator::operator=(const meta_object_iterator &other) {
    object_ = other.object_;
    if (is_attr_iterator()) current_ = other.current_;
    return *this;
}

bool meta_object_iterator::operator==(const meta_object_iterator &other) const {
    // Attribute iterators are compared by list position alone, and one of them never equals an
    // iterator over a chain.
    if (is_attr_iterator()) return other.is_attr_iterator() && current_ == other.current_;
    return object_ == other.object_;
}

meta_object_iterator &meta_object_iterator::operator++() {
    // There is no end test in the attribute mode, so callers must check isAtEnd() first. In the
    // chain mode a step at the end does nothing.
    if (is_attr_iterator()) ++current_;
    else if (object_ != nullptr) object_ = object_->nextP();
    return *this;
}

meta_object_iterator meta_object_iterator::operator++(int) {
    meta_object_iterator before(*this);
    ++*this;
    return before;
}

const d_Meta_Object &meta_object_iterator::operator*() const {
    // The same precondition holds here: at the end of an attribute list there is no element to
    // read. The chain mode answers d_Meta_Object::null instead.
    if (is_attr_iterator()) return *current_->elementP();
    if (object_ == nullptr) return d_Meta_Object::null;
    return *object_;
}

bool meta_object_iterator::isAtEnd() const {
    if (is_attr_iterator()) return current_ == end_;
    return object_ == nullptr;
}

/* ---- type_iterator ------------------------------------------------------------------------- */

type_iterator &type_iterator::operator++() {
    // The chain mixes types with other meta objects; everything that is not a type is passed over,
    // which is what makes the cast to d_Type valid.
    if (type_ == nullptr) return *this;
    d_Meta_Object *m = type_->nextP();
    while (m != nullptr && !m->is_type()) m = m->nextP();
    type_ = static_cast<d_Type *>(m);
    return *this;
}

type_iterator type_iterator::operator++(int) {
    type_iterator before(*this);
    ++*this;
    return before;
}

const d_Type &type_iterator::operator*() const {
    if (type_ == nullptr) return d_Class::nullClass();
    return *type_;
}

bool type_iterator::isAtEnd() const { return type_ == nullptr || type_->nextP() == nullptr; }

/* ---- attribute_plus_inherited_iterator ----------------------------------------------------- */

namespace {

const char *attributeIteratorPlace() {
    // The text is put together on first use and kept, an empty first character meaning that it is
    // not there yet. It takes 70 characters, so 96 bytes hold it.
    static char text[96];
    if (text[0] == 0)
        snprintf(text, sizeof text, "%s::%s()", "attribute_plus_inherited_iterator",
                 "attribute_plus_inherited_iterator");
    return text;
}

const char *baseIteratorPlace() {
    static char text[96];
    if (text[0] == 0)
        snprintf(text, sizeof text, "%s::%s()", "base_class_plus_inherited_iterator",
                 "base_class_plus_inherited_iterator");
    return text;
}

// Removes the top level of a walk and answers the level below.
template <class S> S *popLevel(S *top) {
    // The level is detached before the delete so that deleting it cannot reach the levels below,
    // which remain in use.
    S *below = top->nextP();
    top->set_nextP(nullptr);
    delete top;
    return below;
}

// Only the top is created here; the levels below are left to the copy constructor of S. A null
// stack, meaning a finished walk, stays null.
template <class S> S *copyLevels(const S *from, const char *where) {
    if (from == nullptr) return nullptr;
    S *copy = new (std::nothrow) S(*from);
    if (copy == nullptr) allocFailed(where, sizeof(S));
    return copy;
}

}  // namespace

attribute_plus_inherited_iterator::attribute_plus_inherited_iterator(
    std::list<listElementP<d_Attribute>> *attributes)
    : stack_(nullptr) {
    // A missing or empty list leaves the stack null, which isAtEnd() takes as the end, so no level
    // is ever started on an empty list.
    if (attributes == nullptr || attributes->empty()) return;
    stack_ = new (std::nothrow) attributeStack(attributes);
    if (stack_ == nullptr) allocFailed(attributeIteratorPlace(), sizeof(attributeStack));
}

attribute_plus_inherited_iterator::attribute_plus_inherited_iterator(
    const attribute_plus_inherited_iterator &other)
    : asIterator(other), stack_(copyLevels(other.stack_, attributeIteratorPlace())) {}

attribute_plus_inherited_iterator &attribute_plus_inherited_iterator::operator=(
    const attribute_plus_inherited_iterator &other) {
    if (this == &other) return *this;
    // Copying first keeps the old levels intact until the new ones exist.
    attributeStack *copy = copyLevels(other.stack_, attributeIteratorPlace());
    delete stack_;
    stack_ = copy;
    return *this;
}

attribute_plus_inherited_iterator::~attribute_plus_inherited_iterator() { delete stack_; }

bool attribute_plus_inherited_iterator::isAtEnd() const {
    return stack_ == nullptr || stack_->iterator().isAtEnd();
}

bool attribute_plus_inherited_iterator::operator==(
    const attribute_plus_inherited_iterator &other) const {
    // The same stack, or null on both sides, is equal at once. Finished walks are equal whatever
    // stack they still have, and only two running walks are compared level against level.
    if (stack_ == other.stack_) return true;
    if (isAtEnd() || other.isAtEnd()) return isAtEnd() && other.isAtEnd();
    return *stack_ == *other.stack_;
}

// Reading is what descends: while the current entry stands for a base class, a level for that
// class's attributes is pushed, although the method is const. With entries Base, c and Base
// holding a, b, the walk yields a, b, c. A base that may not be entered or has no attributes is
// answered as an entry itself. Reading again without a step gives the same attribute.
const d_Attribute &attribute_plus_inherited_iterator::operator*() const {
    if (isAtEnd()) return d_Class::nullAttribute();
    d_Attribute *e = stack_->iterator().elementP();
    while (e->is_base_class()) {
        d_Type *t = e->type_of();
        if (t == nullptr || !t->is_class()) break;
        d_Class *base = static_cast<d_Class *>(t);
        if (base->isRootObj() && !d_Class::root_descent_is_enabled()) break;
        if (base->attributes().empty()) break;
        attributeStack *level = new (std::nothrow) attributeStack(&base->attributes());
        if (level == nullptr)
            allocFailed("attribute_plus_inherited_iterator::operator*()", sizeof(attributeStack));
        level->set_nextP(stack_);
        stack_ = level;
        e = stack_->iterator().elementP();
    }
    return *e;
}

// A level that runs out is popped, and the loop then steps the level below past the base class
// entry that led into it. Stepping without having read the entry skips that base's attributes.
attribute_plus_inherited_iterator &attribute_plus_inherited_iterator::operator++() {
    while (stack_ != nullptr) {
        ++stack_->iterator();
        if (!stack_->iterator().isAtEnd()) break;
        stack_ = popLevel(stack_);
    }
    return *this;
}

attribute_plus_inherited_iterator attribute_plus_inherited_iterator::operator++(int) {
    attribute_plus_inherited_iterator before(*this);
    ++*this;
    return before;
}

/* ---- base_class_plus_inherited_iterator ---------------------------------------------------- */

base_class_plus_inherited_iterator::base_class_plus_inherited_iterator(
    std::list<listElementP<d_Inheritance>> *bases)
    : stack_(nullptr) {
    // The first level is marked as visited because its first base is already the current one; the
    // next ++ must move on from it.
    if (bases == nullptr || bases->empty()) return;
    stack_ = new (std::nothrow) inheritanceStack(bases);
    if (stack_ == nullptr) allocFailed(baseIteratorPlace(), sizeof(inheritanceStack));
    stack_->set_visited(1);
}

base_class_plus_inherited_iterator::base_class_plus_inherited_iterator(
    const base_class_plus_inherited_iterator &other)
    : asIterator(other), stack_(copyLevels(other.stack_, baseIteratorPlace())) {}

base_class_plus_inherited_iterator &base_class_plus_inherited_iterator::operator=(
    const base_class_plus_inherited_iterator &other) {
    if (this == &other) return *this;
    inheritanceStack *copy = copyLevels(other.stack_, baseIteratorPlace());
    delete stack_;
    stack_ = copy;
    return *this;
}

base_class_plus_inherited_iterator::~base_class_plus_inherited_iterator() { delete stack_; }

bool base_class_plus_inherited_iterator::isAtEnd() const {
    return stack_ == nullptr || stack_->iterator().isAtEnd();
}

bool base_class_plus_inherited_iterator::operator==(
    const base_class_plus_inherited_iterator &other) const {
    if (stack_ == other.stack_) return true;
    if (isAtEnd() || other.isAtEnd()) return isAtEnd() && other.isAtEnd();
    return *stack_ == *other.stack_;
}

// Answers the current base and pushes a level for that base's own bases, so a class comes before
// its ancestors. Because of the push, a second read before ++ would answer the first of those
// bases; read once per step. A root that may not be entered, or a class without bases, pushes
// nothing.
const d_Class &base_class_plus_inherited_iterator::operator*() const {
    if (isAtEnd()) return d_Class::nullClass();
    const d_Class &b = stack_->iterator().elementP()->derives_from();
    if ((b.isRootObj() && !d_Class::root_descent_is_enabled()) || b.base_class_list().empty())
        return b;
    inheritanceStack *level = new (std::nothrow)
        inheritanceStack(&const_cast<d_Class &>(b).base_class_list());
    if (level == nullptr)
        allocFailed("base_class_plus_inherited_iterator::operator*()", sizeof(inheritanceStack));
    level->set_nextP(stack_);
    stack_ = level;
    return b;
}

base_class_plus_inherited_iterator &base_class_plus_inherited_iterator::operator++() {
    while (stack_ != nullptr) {
        // A level not yet marked was just pushed by operator*() and its first base has not been
        // answered, so it is marked and not moved. Marked levels move on, including the one
        // uncovered by a pop, whose current base has been answered already.
        if (stack_->visited()) ++stack_->iterator();
        else stack_->set_visited(1);
        if (!stack_->iterator().isAtEnd()) break;
        stack_ = popLevel(stack_);
    }
    return *this;
}

base_class_plus_inherited_iterator base_class_plus_inherited_iterator::operator++(int) {
    base_class_plus_inherited_iterator before(*this);
    ++*this;
    return before;
}

/* ---- Iterators of a class ------------------------------------------------------------------ */

meta_object_iterator d_Class::defines_begin() const {
    // The end travels with the iterator, so isAtEnd() works without a comparison against
    // defines_end().
    return meta_object_iterator(attributes_.begin(), attributes_.end());
}

meta_object_iterator d_Class::defines_end() const {
    return meta_object_iterator(attributes_.end(), attributes_.end());
}

attribute_plus_inherited_iterator d_Class::attributes_plus_inherited_begin() const {
    // The cast is needed because the walk's levels take a pointer to a non-const list.
    return attribute_plus_inherited_iterator(const_cast<attribute_list *>(&attributes_));
}

base_class_plus_inherited_iterator d_Class::base_classes_plus_inherited_begin() const {
    return base_class_plus_inherited_iterator(const_cast<inheritance_list *>(&baseClasses_));
}

}  // namespace fvas
