/*
 * fasev_guard: the metaobject library's type-manager lock and clean-up
 * guards (namespace fvas).
 *
 * asTmMutexBlock holds the type manager's recursive critical section for
 * its lifetime. The section is one process mutex with a recursion count
 * per kernel session: a thread that holds it may make further blocks
 * without waiting, every block leaves it exactly once, and another thread
 * waits at its outermost block until the first thread's outermost block is
 * gone. Internal operations take a const reference to a block as a witness
 * that their caller holds the section.
 *
 * The asAutoClean guards undo or finish one thing when destroyed (at the
 * end of their scope or while an exception passes) unless cancelled first.
 * An operation uses a guard either as a rollback, cancelled once the step
 * it protects has succeeded, or as a final action that is never cancelled.
 * Cancelling is final. Guards are not shared between threads.
 */
#ifndef FV_SCHEMALIB_FASEV_GUARD_H
#define FV_SCHEMALIB_FASEV_GUARD_H

#include "fasev_list.h"

class fvTrans;

namespace fvas {

class d_Module;

class asTmMutexBlock {
public:
    asTmMutexBlock();
    ~asTmMutexBlock();
    asTmMutexBlock(const asTmMutexBlock &) = delete;
    asTmMutexBlock &operator=(const asTmMutexBlock &) = delete;
};

/* The base of the guards: the cancelled mark, 0 when made. No virtual
 * operations; each guard's destructor reads the mark itself. */
class asAutoClean {
public:
    asAutoClean() : cancelled_(0) {}
    void cancel() { cancelled_ = 1; }
    unsigned char cleanup_is_cancelled() const { return cancelled_; }

protected:
    asAutoClean(const asAutoClean &) = delete;
    asAutoClean &operator=(const asAutoClean &) = delete;

private:
    unsigned char cancelled_;
};

/* Commits the transaction when destroyed unless cancelled. The commit's
 * result is kept: committed() is true only after a commit that this guard
 * ran and that succeeded. A caller that needs the result ends the guard's
 * work early with commit_now(), which runs the action once (unless
 * cancelled) so that the destructor does nothing more. */
class asAutoCleanCommit : public asAutoClean {
public:
    explicit asAutoCleanCommit(fvTrans *transaction) : transaction_(transaction) {}
    ~asAutoCleanCommit();
    /* The destructor's action, now and at most once; committed(). */
    bool commit_now();
    bool committed() const { return committed_; }

private:
    fvTrans *transaction_;
    bool committed_ = false;
    bool done_ = false;
};

/* Destroys a linkedLong chain when destroyed unless cancelled.
 * - Made over the address of a list head: the head is read when the guard
 *   is destroyed, so a head that was null when the guard was made and
 *   received cells since is destroyed with all of them; a head null at the
 *   end means nothing to do.
 * - Made over a cell: the cell and the cells behind it. A null cell is a
 *   failed allocation: NewFail("linkedLong::linkedLong()", sizeof(linkedLong))
 *   is reported through ferravantis_error and the process ends. */
class asAutoCleanLinkedLong : public asAutoClean {
public:
    explicit asAutoCleanLinkedLong(linkedLong **head);
    explicit asAutoCleanLinkedLong(linkedLong *cell);
    ~asAutoCleanLinkedLong();
    /* The kept cell: for the head form, the head's value when the guard
     * was made. */
    linkedLong *linkedLong_of() const { return cell_; }

private:
    linkedLong **head_;
    linkedLong *cell_;
};

/* Empties the library session's cache of back-end class records when
 * destroyed unless cancelled (the whole cache, whatever the module). */
class asAutoCleanFdbpsClasses : public asAutoClean {
public:
    explicit asAutoCleanFdbpsClasses(d_Module *module) : module_(module) {}
    ~asAutoCleanFdbpsClasses();

private:
    d_Module *module_;
};

/* Clears a module's proposals (and its named modules' when recursive) and
 * sets the proposal set's state to 0 when destroyed unless cancelled. */
class asAutoCleanEvolState : public asAutoClean {
public:
    asAutoCleanEvolState(d_Module *module, unsigned char recursive)
        : module_(module), recursive_(recursive) {}
    ~asAutoCleanEvolState();

private:
    d_Module *module_;
    unsigned char recursive_;
};

/* Drops the kernel class handles of a module's proposals (and its named
 * modules' when recursive) when destroyed unless cancelled. */
class asAutoCleanClearFtiClasses : public asAutoClean {
public:
    asAutoCleanClearFtiClasses(d_Module *module, unsigned char recursive)
        : module_(module), recursive_(recursive) {}
    ~asAutoCleanClearFtiClasses();

private:
    d_Module *module_;
    unsigned char recursive_;
};

/* Empties the session's member-path cache when destroyed unless cancelled:
 * after shapes change, cached paths may name members of the old ones. */
class asAutoCleanFtiMemberCache : public asAutoClean {
public:
    asAutoCleanFtiMemberCache() {}
    ~asAutoCleanFtiMemberCache();
};

}  // namespace fvas

#endif
