// The class handle: finding and opening class descriptions, counting their
// users, writing their members back on the last save, creating classes and
// their versions; and the look-ups the lower modules reach through their
// registered records (classes by number and shape, members by name).
#include <string.h>

#include <string>
#include <vector>

#include "api/fpi_err.h"
#include "api/fpi_obj.h"
#include "platform/feh.h"
#include "schema/fti_class.h"
#include "schema/fti_internal.h"
#include "schema/fti_number.h"
#include "types/ftm.h"
#include "types/ftm_err.h"

namespace {

// The longest class name the object manager's scopes take; a longer name
// whose naming fails is reported with this limit.
constexpr size_t kLongNameThreshold = 500;
constexpr int kClassNameLimit = 487;

// The class numbers of the predefined persistent roots (fvObj and its
// base): a shape of either that is no container, database, federation or
// partition is a basic persistent class.
constexpr uint32_t kPersistentRoot = 1000;
// ftmIsKindOf is tried against both roots, so a shape counts as persistent whichever of the two it
// descends from.
constexpr uint32_t kObjectRoot = 1001;

using fti::isNull;
using fti::signal;

// Only ftiAccessREAD looks up for reading. Every other mode, ftiAccessNONE and the creation modes
// included, opens for update.
fvMode lookUpMode(ftiClassOpenMode mode) { return mode == ftiAccessREAD ? fvcRead : fvcUpdate; }

// The class type a new description takes from the type tables' shape of its
// class number; 0 when the tables have none.
int classTypeOf(unsigned classNumber) {
    // change passes 0 here through evolve, so the shape it makes starts as ftiClassUNKNOWN without
    // the tables being asked.
    if (classNumber == 0 || ftmFindShape(classNumber) == nullptr) return ftiClassUNKNOWN;
    const struct {
        uint32_t root;
        int type;
    } kinds[] = {{fpiTypeDBObj, ftiClassDATABASE},
                 {fpiTypeFDObj, ftiClassFEDERATED_DATABASE},
                 {fpiTypeAPObj, ftiClassAUTONOMOUS_PARTITION},
                 {fpiTypeContObj, ftiClassCONTAINER}};
    // The four specific roots are tried before the general persistent ones. With the order
    // reversed, a container that also descends from a persistent root would be classed as
    // ftiClassBASIC.
    for (const auto &k : kinds) {
        if (ftmIsKindOf(classNumber, k.root)) return k.type;
    }
    if (ftmIsKindOf(classNumber, kPersistentRoot) || ftmIsKindOf(classNumber, kObjectRoot))
        return ftiClassBASIC;
    return ftiClassUNKNOWN;
}

}  // namespace

/* ---- Using a description ------------------------------------------------------------------ */

ftiClassRef::~ftiClassRef() {
    // A handle that goes out of scope gives its use back, and the last one writes changed members.
    // A destructor has no result to return, so a failed save can only be signalled.
    if (save() != 1) signal(fvErrorLevelSystemError, ftieCLASSREF_DESTRUCTOR_FAILED);
}

// Counts this handle as a user of the description. The open count and access mode live in the
// description and are shared by the handles on it, while mode_ belongs to this handle alone. A use
// counted here is given back by save.
int ftiClassRef::access(ftiClassOpenMode mode) {
    mode_ = mode == ftiAccessNONE ? ftiAccessREAD : mode;
    ftiClass *c = *class_;
    if (c == nullptr) return 0;
    // A negative count means that more uses were given back than taken, so the count can no longer
    // tell who is the last user.
    if (c->openCount() < 0) {
        signal(fvErrorLevelFatal, ftieFTICLASS_TOO_MANY_CLOSES);
        return 0;
    }
    if (c->openCount() == 0) {
        // No user yet: what the description holds of an earlier use is stale.
        c->dropMemberList();
        // With the mode back at ftiAccessNONE, the branches below open the object again instead of
        // relying on how an earlier user had it.
        c->setAccessMode(ftiAccessNONE);
    }
    // An update request raises a description that is unopened or open for reading. One already in
    // update or a creation mode is left as it is, and a later reader simply shares it.
    if (mode_ == ftiAccessUPDATE) {
        if (c->accessMode() == ftiAccessNONE || c->accessMode() == ftiAccessREAD) {
            if (class_.open(fvcUpdate) != 1) return 0;
            c = *class_;
            c->setAccessMode(ftiAccessUPDATE);
        }
    } else if (mode_ == ftiAccessREAD) {
        if (c->accessMode() == ftiAccessNONE) {
            if (class_.open(fvcRead) != 1) return 0;
            c = *class_;
            c->setAccessMode(ftiAccessREAD);
        }
    }
    // The creation modes match neither branch above, so they would be counted without anything
    // being opened. That is why create and evolve call this with update or read and set their own
    // mode afterwards.
    c->setOpenCount(c->openCount() + 1);
    return 1;
}

// Gives back one use. With two handles on a description the first save takes the count from 2 to 1
// and leaves the members alone; the second takes it to 0, writes the changes, drops the list and
// closes the object.
int ftiClassRef::save() {
    // A finished save leaves mode_ at ftiAccessNONE, so a second call, such as the destructor's
    // after an explicit save, ends here and does not lower the count twice.
    if (isNull(class_) || mode_ == ftiAccessNONE) {
        mode_ = ftiAccessNONE;
        return 1;
    }
    // A reader has nothing to write and may let go of an object that is no longer open. For the
    // other modes changes could be lost, so that is an error.
    if (!class_.isOpen()) {
        if (mode_ == ftiAccessREAD) {
            mode_ = ftiAccessNONE;
            return 1;
        }
        signal(fvErrorLevelSystemError, ftieCLASSREF_DESTRUCTOR_FAILED);
        return 0;
    }
    ftiClass *c = *class_;
    // A counted use always leaves an access mode on the description, so none here means handle and
    // description disagree. The error tells a description with no users and no members from one
    // that still holds something.
    if (c->accessMode() == ftiAccessNONE) {
        const bool unused = c->openCount() == 0 && c->memberList() == nullptr;
        signal(fvErrorLevelFatal,
               unused ? ftieFTICLASS_REF_MISMATCH : ftieFTICLASS_INTERNAL_MISMATCH);
        return 0;
    }
    if (c->openCount() < 0) {
        signal(fvErrorLevelFatal, ftieFTICLASS_TOO_MANY_CLOSES);
        return 0;
    }
    c->setOpenCount(c->openCount() - 1);
    // Others still use the description, so its member list and access mode must stay for them.
    if (c->openCount() > 0) {
        mode_ = ftiAccessNONE;
        return 1;
    }
    // The write-back reads the member list, so it has to come before the list is dropped. Without
    // changed or reordered members, the stored links are left untouched.
    if ((c->membersChanged() || c->membersReordered()) && !writeBack(c)) return 0;
    c->dropMemberList();
    c->setAccessMode(ftiAccessNONE);
    c->setOpenCount(0);
    mode_ = ftiAccessNONE;
    return class_.close();
}

// The last user's write-back: toMembers in position order, then the
// persistence rules.
int ftiClassRef::writeBack(ftiClass *c) {
    // Changes without a member list, or on a description open only for reading, contradict each
    // other. Stopping here keeps the stored links from being deleted with nothing to replace them.
    ftiMemberList *list = c->memberList();
    if (list == nullptr || c->accessMode() == ftiAccessREAD) {
        signal(fvErrorLevelFatal, ftieFTICLASS_INTERNAL_MISMATCH);
        return 0;
    }
    // The old links are removed as a whole and added again from the list. That way the stored
    // order follows the list and members no longer in it lose their link.
    if (c->exist_toMembers() && c->del_toMembers() != 1) {
        signal(fvErrorLevelFatal, ftieNO_DELETE_MEMBER_ASSOC);
        return 0;
    }
    for (unsigned i = 0; i < c->memberCount(); ++i) {
        // A position without a member object is passed over and gets no link.
        if ((*list)[i].isNullHandle()) continue;
        if (c->add_toMembers((*list)[i]) != 1) return 0;
    }
    // The mark is cleared only after the links are written; a failed add returns above with it
    // still set.
    c->clearMembersChanged();
    if (!c->isUndefined() && c->mustBePersistent() && !c->isPersistent()) {
        signal(fvErrorLevelError, ftieMUST_BE_PERSISTENT, c->fullName());
        return 0;
    }
    // Once the class is persistent, its pending entries in undefinedUniAssocs are marked defined
    // and the collection is emptied. An entry that is null or already defined does not belong
    // there, and it stops the pass with an error.
    if (c->isPersistent() && c->exist_undefinedUniAssocs()) {
        fpiItr<ftiUniAssocPersist> it;
        bool fixed = c->undefinedUniAssocs(it, fvcUpdate) == 1;
        while (fixed && it.next()) {
            ftiUniAssocPersist *a = *static_cast<fpiHandle<ftiUniAssocPersist> &>(it);
            if (a == nullptr || a->description().isDefined()) {
                fixed = false;
                // The loop is left early, so the iterator is ended by hand.
                it.end();
                break;
            }
            a->description().setDefined(1);
        }
        if (!fixed || c->del_undefinedUniAssocs() != 1) {
            signal(fvErrorLevelFatal, ftieCANNOT_FIX_UNIASSOC, c->fullName());
            return 0;
        }
    }
    return 1;
}

/* ---- Finding ------------------------------------------------------------------------------- */

int ftiClassRef::lookUp(const char *name, ftiSchemaRef &schema, fvMode mode) {
    // Clearing the handle first means that a failed look-up leaves it null and not on the class it
    // held before. A miss is silent here because create treats it as the normal case; find gives
    // the warning itself.
    class_.nullify();
    if (name == nullptr || isNull(schema.nameScope()) ||
        !class_.lookupObj(schema.nameScope(), name, mode)) {
        class_.nullify();
        return 0;
    }
    return 1;
}

int ftiClassRef::find(const char *name, ftiSchemaRef &schema, int version, ftiClassOpenMode mode) {
    // The finds that are given a schema clear flag_; those that work out the schema themselves set
    // it to 1.
    flag_ = 0;
    if (!lookUp(name, schema, lookUpMode(mode))) {
        ftiWarn(&ftieCLASS_NOT_FOUND, name != nullptr ? name : "");
        return 0;
    }
    mode_ = mode;
    // The creation modes belong to create and evolve, which set up the description to match. A
    // find can only return one that exists.
    if (mode == ftiAccessNEW_VERSION || mode == ftiAccessNEW_CLASS || mode == ftiAccessNEW_SHAPE) {
        signal(fvErrorLevelError, ftieINVALID_CREATE_MODE);
        // mode_ was set above before any use was counted. Each failure puts it back to
        // ftiAccessNONE, so that save does not try to give back a use that was never taken.
        mode_ = ftiAccessNONE;
        class_.nullify();
        return 0;
    }
    const int latest = class_->versionNumber();
    // Zero or a negative version counts back from the latest. With latest 5, version 0 gives 5 and
    // -2 gives 3, while -5 gives 0 and is refused below; a positive version is taken as it stands.
    const int wanted = version <= 0 ? latest + version : version;
    if (wanted <= 0) {
        signal(fvErrorLevelError, ftieBAD_VERSION_NUMBER);
        mode_ = ftiAccessNONE;
        class_.nullify();
        return 0;
    }
    if (wanted > latest) {
        signal(fvErrorLevelError, ftieVERSION_AFTER_LATEST, latest);
        mode_ = ftiAccessNONE;
        class_.nullify();
        return 0;
    }
    const fvMode openMode = lookUpMode(mode);
    // Back to the wanted version: a description's previous object version,
    // or, for a later shape, the previous version of its first shape.
    while (class_->versionNumber() != wanted) {
        fpiHandle<ftiClass> earlier;
        fpiHandle<ftiClass> at = class_;
        bool found = false;
        // Only the first shape of a version has a previous object version. If a version has shapes
        // A, B and C and the handle is on C, the loop steps through the change records to B and
        // then A, and takes the previous version from there.
        while (!found) {
            if (at.getPrevVers(earlier) == 1 && !isNull(earlier)) {
                found = true;
                break;
            }
            fpiHandle<ftiClassChangeInfo> info;
            at->toPreviousState(info, fvcRead);
            if (isNull(info)) break;
            fpiHandle<ftiClass> old;
            info->toOldDescription(old, openMode);
            if (isNull(old)) break;
            at = old;
        }
        // Either the chain ended before the wanted version was reached or the earlier description
        // cannot be opened. Both leave the handle null.
        if (!found || earlier.open(openMode) != 1) {
            signal(fvErrorLevelFatal, ftieVERSION_NOT_FOUND);
            mode_ = ftiAccessNONE;
            class_.nullify();
            return 0;
        }
        class_ = earlier;
    }
    // Forward to the newest shape of that version.
    for (;;) {
        fpiHandle<ftiClassChangeInfo> info;
        class_->toNextState(info, fvcRead);
        if (isNull(info)) break;
        fpiHandle<ftiClass> next;
        info->toNewDescription(next, openMode);
        // markForChange gives an embedding class its record before a new description exists for
        // it. Until then the class is still its own newest shape, so the walk stops here.
        if (isNull(next)) break;
        class_ = next;
    }
    // The use is counted only on the description finally chosen; those passed on the way were
    // never counted.
    return access(mode);
}

int ftiClassRef::find(unsigned classNumber, ftiSchemaRef &schema, ftiClassOpenMode mode) {
    flag_ = 0;
    class_.nullify();
    // The number scope is keyed by the text of the class number within its schema. evolve moves
    // that name to each new description, so this look-up reaches the newest shape without walking
    // the records.
    const std::string number = ftiNumberName(int(ftiClassNumberInSchema(classNumber)));
    if (isNull(schema.numberScope()) ||
        !class_.lookupObj(schema.numberScope(), number.c_str(), lookUpMode(mode))) {
        class_.nullify();
        ftiWarn(ftieCLASS_NOT_FOUND_BY_NUM, int(ftiClassNumberInSchema(classNumber)));
        return 0;
    }
    return access(mode);
}

int ftiClassRef::find(const char *fullName) {
    char schemaName[ftmClassPartMax + 1];
    char className[ftmClassPartMax + 1];
    // Version 0 stands for the latest in the find by name.
    int version = 0;
    if (fullName == nullptr || !ftmClassParse(fullName, schemaName, className, &version)) {
        ftiWarn(&ftieCLASS_NOT_FOUND, fullName != nullptr ? fullName : "");
        return 0;
    }
    ftiSchemaRef schema;
    if (!schema.find(schemaName, fvcRead)) return 0;
    const int r = find(className, schema, version, ftiAccessREAD);
    // This must follow the call, because the find it uses clears flag_.
    flag_ = 1;
    return r;
}

int ftiClassRef::find(unsigned classNumber) {
    ftiSchemaRef schema;
    // The class number alone is enough to find its schema, and the class is then looked up in that
    // schema's number scope.
    if (!schema.find(classNumber, fvcRead)) return 0;
    const int r = find(classNumber, schema, ftiAccessREAD);
    flag_ = 1;
    return r;
}

int ftiClassRef::findShape(unsigned shapeNumber) {
    // The type tables keep no handle of a description with their shapes: the
    // schema's descriptions are searched.
    return findMRPersistentShape(shapeNumber);
}

int ftiClassRef::findMRPersistentShape(unsigned shapeNumber) {
    flag_ = 0;
    class_.nullify();
    ftiSchemaRef schema;
    if (!schema.find(shapeNumber, fvcRead)) return 0;
    fpiItr<ftiClass> it;
    // A linear search through the schema's descriptions, so its cost grows with the number of
    // classes. Older shapes, which the number scope no longer names, can only be found this way.
    if (schema->toClasses(it, fvcRead) != 1) return 0;
    while (it.next()) {
        const ftiClass *c = *static_cast<fpiHandle<ftiClass> &>(it);
        if (c != nullptr && c->shapeNumber() == shapeNumber) {
            // The handle takes the description over from the iterator before the iterator is
            // ended.
            class_ = static_cast<fpiHandle<ftiClass> &>(it);
            it.end();
            return access(ftiAccessREAD);
        }
    }
    // Not found gives 0 without a warning, and the handle stays null.
    return 0;
}

int ftiClassRef::nextShape(ftiSchemaRef &) {
    ftiClass *c = description();
    if (c == nullptr) return 0;
    fpiHandle<ftiClassChangeInfo> info;
    c->toNextState(info, fvcRead);
    if (isNull(info)) return 0;
    // The mode is read before save, which may close the handle, so that the next shape is opened
    // as this one was.
    const bool update = class_.openMode() == fvcUpdate;
    fpiHandle<ftiClass> next;
    info->toNewDescription(next, update ? fvcUpdate : fvcRead);
    if (isNull(next)) return 0;
    // The use of the old shape is given back only once the next one is in hand. If there is no
    // newer shape, the handle keeps its description and its use.
    if (!save()) return 0;
    class_ = next;
    return access(update ? ftiAccessUPDATE : ftiAccessREAD);
}

ftiMemberDesc ftiClassRef::memberDesc(unsigned memberId) const {
    const ftiClass *c = description();
    ftmAlignData *align = c != nullptr ? ftmMemberAlign(c->shapeNumber(), memberId) : nullptr;
    // Offset 0 is also what an unknown member gets, so a caller has to test the alignment pointer
    // to tell the two apart.
    return ftiMemberDesc{align, align != nullptr ? align->offset : 0};
}

/* ---- Creating ------------------------------------------------------------------------------ */

int ftiClassRef::create(const char *name, ftiSchemaRef &schema, unsigned classNumber,
                        unsigned char versioning) {
    flag_ = 0;
    // A null name is handled as an empty one, so the look-ups and messages below always have a
    // string.
    if (name == nullptr) name = "";
    int version = 1;
    // A name already in the scope means a new version of that class, which the caller must have
    // allowed through versioning. Otherwise a first version is made.
    if (lookUp(name, schema, fvcRead)) {
        if (!versioning) {
            signal(fvErrorLevelError, ftieVERSIONING_REQUIRED, name);
            class_.nullify();
            return 0;
        }
        // The scope names the newest version, so latest 3 gives 4. In the steps below the name is
        // released first, then versioning is switched on, and closing and reopening for update
        // produces the new object. Versioning is switched off again so that later opens do not
        // make further versions.
        version = class_->versionNumber() + 1;
        // A new object version of the description, opened for update, now
        // denoted by the handle.
        const bool versioned = class_.unnameObj(schema.nameScope(), name) == 1 &&
                               class_.setVersStatus(fvcLinearVers) == 1 && class_.close() == 1 &&
                               class_.open(fvcUpdate) == 1 && class_.setVersStatus(fvcNoVers) == 1;
        if (!versioned) {
            signal(fvErrorLevelFatal, ftieCOULD_NOT_VERSION, name);
            return 0;
        }
        // No access call is needed on this path: constructVovClass sets the open count and copies
        // mode_ into the description.
        mode_ = ftiAccessNEW_VERSION;
    } else {
        class_.nullify();
        ftiClass *made = new (schema.schema()) ftiClass();
        // An object that did not end up in the store is deleted here, as no handle will take it
        // over.
        if (made != nullptr && !fpiIsStorePers(made)) {
            delete made;
            made = nullptr;
        }
        if (made != nullptr) class_ = made;
        if (isNull(class_) ||
            !access(class_.openMode() == fvcUpdate ? ftiAccessUPDATE : ftiAccessREAD)) {
            signal(fvErrorLevelFatal, ftieCOULD_NOT_OPEN_CLASS, name);
            return 0;
        }
        class_->setClassName(name);
        class_->setVersionNumber(1);
        // access has just set mode_ to update or read. It is replaced before constructVovClass
        // copies it into the description.
        mode_ = ftiAccessNEW_CLASS;
    }
    // The number obtained here, not the classNumber argument, becomes the shape number and the key
    // in the number scope. A result of 0 means there was none to give.
    const unsigned shape = schema->nextClassNumber(classNumber);
    const bool named = shape != 0 && class_->set_toSchema(schema.schema()) == 1 &&
                       class_.nameObj(schema.nameScope(), name) == 1 &&
                       class_.nameObj(schema.numberScope(),
                                      ftiNumberName(int(ftiClassNumberInSchema(shape)))) == 1;
    // The original classNumber goes along only to choose the class type from the type tables.
    if (named) return constructVovClass(*class_, shape, classNumber, version);
    if (strlen(name) > kLongNameThreshold)
        signal(fvErrorLevelFatal, ftieCLASS_NAME_TOO_LONG, name, kClassNameLimit);
    else signal(fvErrorLevelFatal, ftieCOULD_NOT_OPEN_CLASS, name);
    return 0;
}

/* ---- New shapes ---------------------------------------------------------------------------- */

int ftiClassRef::change(unsigned classNumber, ftiSchemaRef &schema,
                        fpiVArray<unsigned> &changedClasses) {
    return evolve(classNumber, schema, false, 0, changedClasses);
}

int ftiClassRef::upgrade(unsigned classNumber, ftiSchemaRef &schema, unsigned newShape,
                         fpiVArray<unsigned> &changedClasses) {
    return evolve(classNumber, schema, true, newShape, changedClasses);
}

// A class-change record for the description unless it has one, its number
// in the list unless it is the changed class, then the same for every class
// that embeds it.
int ftiClassRef::markForChange(fpiHandle<ftiClass> &d, bool top, fpiVArray<unsigned> &changed,
                               unsigned &count) {
    // An existing record ends the recursion. If A is embedded in B and C, and both in D, then D is
    // marked through B and skipped through C, so it is listed once. As the record is set before
    // the recursion, a cycle ends here too.
    if (d->exist_toNextState()) return 1;
    ftiClassChangeInfo *info = new (class_) ftiClassChangeInfo;
    if (info == nullptr || !fpiIsStorePers(info)) {
        delete info;
        return 0;
    }
    if (d->set_toNextState(fpiHandle<ftiClassChangeInfo>(info)) != 1) return 0;
    // The changed class is known to the caller, so only the classes affected by it are listed.
    if (!top) ftiAddToClassNumList(changed, count, d->classNumber());
    fpiItr<ftiClass> it;
    // The handles are collected first, so the iteration is over before the recursion starts
    // writing to those descriptions.
    std::vector<fpiHandle<ftiClass> > embedding;
    if (d->exist_toEmbeddingClasses() && d->toEmbeddingClasses(it, fvcUpdate) == 1) {
        while (it.next()) embedding.push_back(it);
    }
    for (auto &e : embedding) {
        if (!markForChange(e, false, changed, count)) return 0;
    }
    return 1;
}

// change (newShape 0: a number from the schema) and upgrade (the shape given;
// the old highest id is not carried).
int ftiClassRef::evolve(unsigned classNumber, ftiSchemaRef &schema, bool upgrading,
                        unsigned newShape, fpiVArray<unsigned> &changed) {
    flag_ = 0;
    class_.nullify();
    const std::string numberName = ftiNumberName(int(ftiClassNumberInSchema(classNumber)));
    fpiHandle<ftiClass> old;
    // Opened for update because the old description loses its names and receives a change record.
    if (isNull(schema.numberScope()) ||
        !old.lookupObj(schema.numberScope(), numberName.c_str(), fvcUpdate)) {
        ftiWarn(ftieCLASS_NOT_FOUND_BY_NUM, int(ftiClassNumberInSchema(classNumber)));
        return 0;
    }
    // These values are read from the old description now, because constructVovClass resets the
    // copy made from it.
    const std::string name = old->className();
    const int version = old->versionNumber();
    const unsigned highest = old->highestID();
    const fpiRef<fvObj> staticData = old->getStaticData();
    fpiHandle<ftiClass> named;
    // The name scope may denote a newer version of the class. The name is moved only if it belongs
    // to this very object, so a new shape of an older version does not take it away.
    const bool namedByName = named.lookupObj(schema.nameScope(), name.c_str(), fvMode(0)) &&
                             fpiSameId(named.id(), old.id());
    if (namedByName) old.unnameObj(schema.nameScope(), name.c_str());
    // The old description must release its names before the copy can be given the same ones.
    old.unnameObj(schema.numberScope(), numberName.c_str());

    fpiHandle<ftiClass> made;
    old.copy(old, made);
    if (isNull(made)) {
        signal(fvErrorLevelFatal, ftieCOULD_NOT_CHANGE, name.c_str());
        return 0;
    }
    class_ = made;
    if (!access(class_.openMode() == fvcUpdate ? ftiAccessUPDATE : ftiAccessREAD)) return 0;
    // access left update or read in mode_; constructVovClass later copies this value into the new
    // description.
    mode_ = ftiAccessNEW_SHAPE;
    // The new description takes over the same number name, so the class keeps its number in the
    // schema although its shape number changes.
    const bool linked = class_->set_toSchema(schema.schema()) == 1 &&
                        class_.nameObj(schema.numberScope(), numberName.c_str()) == 1 &&
                        (!namedByName || class_.nameObj(schema.nameScope(), name.c_str()) == 1);
    if (!linked) {
        signal(fvErrorLevelFatal, ftieCOULD_NOT_CHANGE, name.c_str());
        return 0;
    }
    unsigned count = 0;
    // The list starts as a single 0 with a count of 0, which is what the caller gets when no other
    // class embeds this one.
    changed.resize(1);
    changed[0] = 0;
    if (!markForChange(old, true, changed, count)) {
        signal(fvErrorLevelFatal, ftieCOULD_NOT_CHANGE, name.c_str());
        return 0;
    }
    fpiHandle<ftiClassChangeInfo> info;
    // The record that markForChange left on the old description, or found there, is now tied to
    // the new one. It has to exist before this link can be made.
    old->toNextState(info, fvcUpdate);
    if (isNull(info) || class_->set_toPreviousState(info) != 1) return 0;
    // An upgrade needs a shape number from its caller, and 0 is refused. The version number is
    // passed on unchanged: a new shape is not a new version.
    const unsigned shape = upgrading ? newShape : schema->nextClassNumber(0);
    if (shape == 0 || !constructVovClass(*class_, shape, upgrading ? shape : 0, version)) return 0;
    // Both values are set after constructVovClass, so its reset cannot undo them.
    if (!upgrading) class_->setHighestID(highest);
    class_->setStaticData(staticData);
    return 1;
}

/* ---- Change details ------------------------------------------------------------------------- */

int ftiClassRef::setDefault(const char *memberName, ftiBaseType type, void *value) {
    ftiClass *c = description();
    if (c == nullptr) return 0;
    // Without a previous shape the id stays 0. addDefault then finds no record and reports the
    // member by name.
    const unsigned id = c->exist_toPreviousState() ? c->member(memberName).memberID() : 0;
    return addDefault(id, memberName != nullptr ? memberName : "", type, value);
}

int ftiClassRef::setDefault(unsigned memberId, ftiBaseType type, void *value) {
    const std::string text = "member id " + std::to_string(memberId);
    return addDefault(memberId, text.c_str(), type, value);
}

int ftiClassRef::addDefault(unsigned id, const char *memberText, ftiBaseType type, void *value) {
    ftiClass *c = description();
    if (c == nullptr) return 0;
    fpiHandle<ftiClassChangeInfo> info;
    // Defaults hang on the record between the previous shape and this one, so only a description
    // that came from an earlier shape can take them.
    if (c->exist_toPreviousState()) c->toPreviousState(info, fvcUpdate);
    if (isNull(info)) {
        signal(fvErrorLevelFatal, ftieCOULD_NOT_ADD_DEFAULT_NO, c->className(), memberText);
        return 0;
    }
    fvObj *made = nullptr;
    // The value is copied out byte by byte, so the caller's pointer needs no particular alignment
    // but must cover the width of the type. Signed and unsigned types share a class: an INT16 of
    // -1 is passed as 65535 with the signed flag true.
    switch (unsigned(type)) {
    case ftiTypeCHAR:
    case ftiTypeUINT8:
    case ftiTypeINT8: {
        unsigned char v;
        memcpy(&v, value, sizeof v);
        made = new (class_) ftiDefault_int8(info, id, type == ftiTypeINT8, v);
        break;
    }
    case ftiTypeINT16:
    case ftiTypeUINT16: {
        unsigned short v;
        memcpy(&v, value, sizeof v);
        made = new (class_) ftiDefault_int16(info, id, type == ftiTypeINT16, v);
        break;
    }
    case ftiTypeINT32:
    case ftiTypeUINT32: {
        unsigned v;
        memcpy(&v, value, sizeof v);
        made = new (class_) ftiDefault_int32(info, id, type == ftiTypeINT32, v);
        break;
    }
    case ftiTypeINT64:
    case ftiTypeUINT64: {
        unsigned long long v;
        memcpy(&v, value, sizeof v);
        made = new (class_) ftiDefault_int64(info, id, type == ftiTypeINT64, v);
        break;
    }
    case ftiTypeFLOAT32: {
        float v;
        memcpy(&v, value, sizeof v);
        made = new (class_) ftiDefault_float32(info, id, v);
        break;
    }
    case ftiTypeFLOAT64: {
        double v;
        memcpy(&v, value, sizeof v);
        made = new (class_) ftiDefault_float64(info, id, v);
        break;
    }
    // For other types nothing is made, and the null pointer leads to the error below.
    default: break;
    }
    if (made == nullptr || !fpiIsStorePers(made)) {
        delete made;
        signal(fvErrorLevelFatal, ftieCOULD_NOT_ADD_DEFAULT, c->className(), memberText);
        return 0;
    }
    // The new object's open reference is given back when the handle goes.
    fpiHandle<fvObj> held(made);
    return 1;
}

int ftiClassRef::setChangeBase(unsigned memberId, unsigned referencedMember, unsigned char flag,
                               unsigned pathLength, unsigned *path) {
    ftiClass *c = description();
    if (c == nullptr) return 0;
    fpiHandle<ftiClassChangeInfo> info;
    // As with defaults, the entry belongs to the record from the previous shape, so a class
    // without one is refused.
    if (c->exist_toPreviousState()) c->toPreviousState(info, fvcUpdate);
    if (isNull(info)) {
        const std::string text = "member id " + std::to_string(memberId);
        signal(fvErrorLevelFatal, ftieCOULD_NOT_ADD_CHANGE_BASE, c->className(), text.c_str());
        return 0;
    }
    ftiChangeBaseClass *made = new (class_)
        ftiChangeBaseClass(info, memberId, referencedMember, flag, pathLength, path);
    if (made == nullptr || !fpiIsStorePers(made)) {
        delete made;
        return 0;
    }
    // The new object's open reference is given back when the handle goes.
    fpiHandle<fvObj> held(made);
    return 1;
}

/* ---- Names and deletion -------------------------------------------------------------------- */

int ftiClassRef::rename(const char *newName, ftiSchemaRef &schema) {
    // A null description gives a null old name, which the full rename refuses. Version 0 there
    // means that any holder of the new name blocks it.
    return rename(description() != nullptr ? description()->className() : nullptr, newName, schema,
                  0);
}

int ftiClassRef::rename(unsigned classNumber, const char *newName, ftiSchemaRef &schema) {
    if (newName == nullptr || isNull(schema.nameScope())) return 0;
    fpiHandle<ftiClass> holder;
    // Testing this before find means that a name already taken leaves the handle on its present
    // class.
    if (holder.lookupObj(schema.nameScope(), newName, fvcRead)) return 0;
    // Opened for update: the rename writes (a creation mode would open nothing).
    if (!find(classNumber, schema, ftiAccessUPDATE)) return 0;
    return rename(newName, schema);
}

int ftiClassRef::rename(const char *oldName, const char *newName, ftiSchemaRef &schema,
                        int version) {
    ftiClass *c = description();
    if (c == nullptr || oldName == nullptr || newName == nullptr || isNull(schema.nameScope()) ||
        !c->isCurrentShape())
        return 0;
    fpiHandle<ftiClass> holder;
    // Without a version, any class holding the new name refuses the rename. With version 2, a
    // holder at version 3 does not block it but one at version 2 does.
    if (holder.lookupObj(schema.nameScope(), newName, fvcRead) &&
        (version <= 0 || holder->versionNumber() == version))
        return 0;
    // The scope names the newest version only; an older one keeps no name.
    const bool named = class_.getObjName(schema.nameScope()) != nullptr;
    if (named && (class_.unnameObj(schema.nameScope(), oldName) != 1 ||
                  class_.nameObj(schema.nameScope(), newName) != 1))
        return 0;
    // The description takes the new name only after the scope, where it is involved, has accepted
    // it.
    c->setClassName(newName);
    return 1;
}

int ftiClassRef::mark_deleted(ftiSchemaRef &schema) {
    ftiClass *c = description();
    if (c == nullptr) return 0;
    // The scope names go before the description is marked, so later look-ups by name or number no
    // longer reach it through them.
    const unsigned number = c->classNumber();
    if (!isNull(schema.nameScope())) class_.unnameObj(schema.nameScope(), c->className());
    if (!isNull(schema.numberScope()))
        class_.unnameObj(schema.numberScope(), ftiNumberName(int(ftiClassNumberInSchema(number))));
    return c->mark_deleted();
}

int ftiClassRef::replace() {
    ftiClass *c = *class_;
    if (c == nullptr || !c->_replace()) return 0;
    mode_ = ftiAccessNEW_CLASS;
    // Handle and description are given the same mode.
    c->setAccessMode(ftiAccessNEW_CLASS);
    return 1;
}

// The common last step of create and evolve. The caller must have set mode_ to its creation mode
// and opened the description for update.
int ftiClassRef::constructVovClass(ftiClass *c, unsigned shape, unsigned classNumber, int version) {
    if (c == nullptr) return 0;
    c->dropMemberList();
    // A new version or shape starts without members, whatever links the
    // object it was made from carried.
    if (c->exist_toMembers() && c->del_toMembers() != 1) return 0;
    // The reset has to precede the setters below, or it could wipe what they store.
    c->reset();
    c->setShapeNumber(shape);
    c->setVersionNumber(version);
    c->setAccessMode(mode_);
    // The count is set to 1, not raised: a new version never went through access, while a new
    // class or shape already did. In each case this handle is the one user.
    c->setOpenCount(1);
    c->_setUpMemberList();
    c->setClassType(classTypeOf(classNumber));
    return 1;
}

/* ---- The look-ups of the lower modules ----------------------------------------------------- */

namespace {

// The look-ups answer "not there" without a stored schema to search (a
// process that has neither initialised nor loaded one).
bool haveSchema() { return ftmSchemaOID.db != 0; }

unsigned shapeOfClass(unsigned classNumber) {
    if (!haveSchema()) return 0;
    // The temporary handle gives its use back on return, after the number has been read from the
    // description.
    ftiClassRef ref;
    return ref.find(classNumber) ? ref->shapeNumber() : 0;
}

unsigned classOfShape(unsigned shapeNumber) {
    if (!haveSchema()) return 0;
    ftiClassRef ref;
    return ref.findShape(shapeNumber) ? ref->classNumber() : 0;
}

int sizeOfShape(unsigned shapeNumber, unsigned *size, unsigned *alignment) {
    if (!haveSchema()) return 0;
    ftiClassRef ref;
    // The caller's size and alignment are left untouched when the shape is not found.
    if (!ref.findShape(shapeNumber)) return 0;
    unsigned mask = 0;
    ref->sizeAndAlignment(*size, *alignment, mask);
    return 1;
}

// Only the address of this record is handed over, so it has to live as long as the library.
const ftiClassLookup classLookup = {shapeOfClass, classOfShape, sizeOfShape};

// Registered at library load: the records only name functions of this
// module; nothing runs until a lower module asks.
int registerLookups() {
    ftiSetClassLookup(&classLookup);
    return 1;
}

// The variable exists for the call that initialises it. classLookup holds only function addresses
// and is therefore ready before this initialiser runs.
const int registered = registerLookups();

}  // namespace
