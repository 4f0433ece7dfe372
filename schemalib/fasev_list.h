/*
 * fasev_list: the metaobject library's lists and their iterators
 * (namespace fvas).
 *
 * The metaobjects link to one another through lists of non-owning element
 * pointers: std::list<listElementP<T>> keeps insertion order, push_back
 * appends, and destroying or clearing a list never destroys an element; the
 * metaobject that owns the elements deletes them itself, walking the list
 * with elementP() before it clears it. hashElementP<T> is the same pointer
 * as the mapped value of a module's ordered multimaps.
 *
 * list_iterator<T> holds two positions of one list: the current one and
 * the list's end. Equality compares the current positions only, so an
 * iterator from a _begin operation advanced to the end equals the one from
 * the matching _end operation; two iterators over different lists never
 * compare equal, not even at their ends, because each list has its own
 * past-the-end position. Dereferencing or advancing at the end and using a
 * default-made iterator before it is assigned are outside the contract.
 *
 * iteratorStack<T, I> is one level of the depth-first walk over a class and
 * its base classes: the iterator over the level's list, the level's end, the
 * level it was entered from (owned: destroying a node destroys the chain
 * below it) and whether the element at the current position has already
 * been delivered. A walker that pops its top node reads nextP(), clears it
 * with set_nextP(nullptr), makes the node below the new top and only then
 * frees the old top.
 *
 * No locks: a list and its iterators belong to one thread at a time; the
 * operations that change metaobject lists run under the type manager's
 * critical section (asTmMutexBlock, fasev_guard.h) held by their callers.
 *
 * linkedLong is a cell of a singly linked list of numbers whose new cells
 * go in front; a cell owns the cells behind it, so destroying the head
 * destroys the whole chain.
 */
#ifndef FV_SCHEMALIB_FASEV_LIST_H
#define FV_SCHEMALIB_FASEV_LIST_H

#include <list>

namespace fvas {

/* A list element: a non-owning pointer to a T, made implicitly from one. */
template <class T> class listElementP {
public:
    listElementP(T *p) : p_(p) {}
    T *operator->() const { return p_; }
    operator const T *() const { return p_; }
    /* The element pointer (what list_iterator::elementP() hands out). */
    T *elementP() const { return p_; }

private:
    T *p_;
};

/* The mapped value of the module's multimaps: the same non-owning pointer. */
template <class T> class hashElementP {
public:
    hashElementP(T *p) : p_(p) {}
    ~hashElementP() {}
    operator T *() const { return p_; }

private:
    T *p_;
};

/* The abstract base of the library's iterators; asType() tells the kind
 * (1 list_iterator, 2 meta_object_iterator, 3 type_iterator,
 * 4 attribute_plus_inherited_iterator, 5 base_class_plus_inherited_iterator). */
class asIterator {
public:
    asIterator() {}
    virtual ~asIterator() {}
    virtual int asType() const = 0;

protected:
    asIterator(const asIterator &) = default;
    asIterator &operator=(const asIterator &) = default;
};

template <class T> class list_iterator : public asIterator {
public:
    typedef std::list<listElementP<T>> list_type;
    typedef typename list_type::const_iterator position;

    /* Holds value-initialised (singular) positions; only assignment is
     * valid before it is given a list. */
    list_iterator() : current_(), end_() {}
    list_iterator(const list_type &l) : current_(l.begin()), end_(l.end()) {}
    list_iterator(const position &current, const position &end) : current_(current), end_(end) {}
    list_iterator(const list_iterator &other)
        : asIterator(other), current_(other.current_), end_(other.end_) {}
    list_iterator &operator=(const list_iterator &other) {
        current_ = other.current_;
        end_ = other.end_;
        return *this;
    }

    bool operator==(const list_iterator &other) const { return current_ == other.current_; }
    bool operator!=(const list_iterator &other) const { return current_ != other.current_; }

    T &operator*() const { return *current_->elementP(); }
    T *elementP() const { return current_->elementP(); }

    list_iterator &operator++() {
        ++current_;
        return *this;
    }
    list_iterator operator++(int) {
        list_iterator before(*this);
        ++current_;
        return before;
    }

    bool isAtEnd() const { return current_ == end_; }
    int asType() const override { return 1; }

    /* The address of the current position; the second form for callers
     * that erase from or insert into the list there. */
    const position *listI() const { return &current_; }
    position *nonConstListI() { return &current_; }
    const position *endListI() const { return &end_; }

private:
    position current_;
    position end_;
};

template <class T, class I> class iteratorStack {
public:
    typedef std::list<listElementP<T>> list_type;

    explicit iteratorStack(list_type *l)
        : iterator_(*l), end_(l->end(), l->end()), nextP_(nullptr), visited_(0) {}
    /* Deep copy: a new node for every level below. If copying a lower level
     * throws, the storage of the node being made is released by new's own
     * clean-up and the exception passes on. */
    iteratorStack(const iteratorStack &other)
        : iterator_(other.iterator_), end_(other.end_), nextP_(nullptr), visited_(other.visited_) {
        if (other.nextP_ != nullptr) nextP_ = new iteratorStack(*other.nextP_);
    }
    iteratorStack &operator=(const iteratorStack &) = delete;
    ~iteratorStack() { delete nextP_; }

    I &iterator() { return iterator_; }
    I &end() { return end_; }
    iteratorStack *nextP() const { return nextP_; }
    void set_nextP(iteratorStack *next) { nextP_ = next; }
    unsigned char visited() const { return visited_; }
    void set_visited(unsigned char v) { visited_ = v; }

    /* Same current position at every level and the same depth; the end
     * iterators and the visited flags take no part. */
    bool operator==(const iteratorStack &other) const {
        const iteratorStack *a = this, *b = &other;
        for (;;) {
            if (a->iterator_ != b->iterator_) return false;
            if (a->nextP_ == nullptr || b->nextP_ == nullptr) return a->nextP_ == b->nextP_;
            a = a->nextP_;
            b = b->nextP_;
        }
    }

private:
    I iterator_;
    I end_;
    iteratorStack *nextP_;
    unsigned char visited_;
};

/* A list cell: a number (0 when made) and the cell behind it, given to the
 * constructor so that new cells go in front. The number stays unsigned
 * long, the slot type of the back end that fills it through
 * number_address(). */
class linkedLong {
public:
    explicit linkedLong(linkedLong *next) : number_(0), nextP_(next) {}
    ~linkedLong() {
        // Iterative so that a long chain does not deepen the stack: each
        // cell is unhooked before it is deleted.
        linkedLong *p = nextP_;
        while (p != nullptr) {
            linkedLong *after = p->nextP_;
            p->nextP_ = nullptr;
            delete p;
            p = after;
        }
    }
    linkedLong(const linkedLong &) = delete;
    linkedLong &operator=(const linkedLong &) = delete;

    linkedLong *nextP() const { return nextP_; }
    unsigned long *number_address() { return &number_; }
    void set_number(unsigned long n) { number_ = n; }

private:
    unsigned long number_;
    linkedLong *nextP_;
};

}  // namespace fvas

#endif
