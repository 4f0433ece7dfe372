/*
 * suchange: the change records' lines and effects (see suchange.h).
 */
#include "suchange.h"

#include <string.h>

#include <ostream>
#include <sstream>
#include <string>

#include "schema/fti_search.h"
#include "suclass.h"
#include "suupgrade.h"
#include "sutil.h"

namespace {

/* An owned copy of text; null stays null. */
char *copyText(const char *text) {
    // suNewStr is not reached for a null text, so a record can tell a missing name from an empty
    // one: newName() then answers null, while the printing code turns it into "" through orEmpty.
    if (text == nullptr) return nullptr;
    return suNewStr(text);
}

const char *orEmpty(const char *text) { return text != nullptr ? text : ""; }

const char *memberNameOf(const suMember *member) {
    // A null record and a record without a name give the same result, so the print methods can
    // stream it without a check of their own.
    return member != nullptr ? orEmpty(member->memberName()) : "";
}

/* A value outside a word table prints as that table's word for 0. */
const char *wordOr0(const char *word, const char *zeroWord) {
    return word != nullptr ? word : orEmpty(zeroWord);
}

/* Writes the record's line to log (when given) before an effect acts. */
void logLine(const suChange &change, FILE *log) {
    // The effects call this before they test anything, so a step that then answers 0 has still
    // left its line in the log.
    if (log != nullptr) change.printToFileP(log);
}

} // namespace

/* ---- suChange ---------------------------------------------------------------------------- */

suChange::suChange() : className_(nullptr) {}

// The name is copied because it must stay as it was at this moment: a later set_className on the
// class record frees the text it came from.
suChange::suChange(suClass *cls)
    : className_(cls != nullptr ? copyText(cls->className) : nullptr) {}

suChange::~suChange() { delete[] className_; }

// Prints through the virtual print into a string first, since the length is unknown until the
// record has written its line, and then copies what fits.
void suChange::lineInto(char *buffer) const {
    std::ostringstream text;
    print(text);
    const std::string line = text.str();
    // One byte is kept for the terminator. With the 4096-byte buffer a line of 5000 characters is
    // cut to 4095 and loses its line end; a line of 80 is copied whole.
    const size_t n = line.size() < suChangeLineBuffer - 1 ? line.size() : suChangeLineBuffer - 1;
    memcpy(buffer, line.data(), n);
    buffer[n] = '\0';
}

void suChange::printToFileP(FILE *file) const {
    char buffer[suChangeLineBuffer];
    lineInto(buffer);
    // The line goes through "%s" because names in it may hold a percent sign, which as the format
    // itself would be taken as a directive.
    fprintf(file, "%s", buffer);
}

// Reached by the records that do not override effect. The line goes into the error instead of the
// log, which is why the log parameter is unused.
int suChange::effect(ftiClassRef &, ftiSchemaRef &, FILE *) {
    char buffer[suChangeLineBuffer];
    lineInto(buffer);
    suError(suErrNoEffect, buffer);
    return 0;
}

// The answer is 0 even when a record is compared with itself, so a search by equality finds
// nothing.
int suChange::operator==(suChange &) { return 0; }

// Only the pointer is kept. The member's name and id are read when the record is printed or
// carried out, so changes made to the member record before then show up.
suMemberChange::suMemberChange(suClass *cls, suMember *member) : suChange(cls), member_(member) {}

const char *suMemberChange::memberText() const { return memberNameOf(member_); }

/* ---- Classes ----------------------------------------------------------------------------- */

suRenameClass::suRenameClass(suClass *cls, const char *newName)
    : suChange(cls), newName_(copyText(newName)) {}

suRenameClass::~suRenameClass() { delete[] newName_; }

// The class text is the copy taken at construction, so the line names the old class even when
// printed after the rename, as in: Renaming schema class Part "Item".
void suRenameClass::print(std::ostream &out) const {
    out << "Renaming schema class " << classText() << " \"" << orEmpty(newName_) << "\""
        << std::endl;
}

int suRenameClass::effect(ftiClassRef &cls, ftiSchemaRef &schema, FILE *log) {
    logLine(*this, log);
    // An answer other than 1 from the kernel call is folded into 0, which keeps the result to the
    // two values callers of effect expect.
    return cls.rename(orEmpty(newName_), schema) == 1 ? 1 : 0;
}

suDeleteClass::suDeleteClass(suClass *cls) : suChange(cls) {}

void suDeleteClass::print(std::ostream &out) const {
    out << "Deleting schema class " << classText() << std::endl;
}

int suDeleteClass::effect(ftiClassRef &cls, ftiSchemaRef &schema, FILE *log) {
    logLine(*this, log);
    return cls.mark_deleted(schema) == 1 ? 1 : 0;
}

/* ---- Members ----------------------------------------------------------------------------- */

suAddMember::suAddMember(suClass *cls, suMember *member, suMember *after)
    : suMemberChange(cls, member), after_(after) {}

void suAddMember::print(std::ostream &out) const {
    out << "Adding schema class member " << classText() << "::" << memberText();
    if (after_ != nullptr)
        out << " after " << memberNameOf(after_);
    else
        out << " at the start";
    out << std::endl;
}

// Works in a fixed order: log, adjust the inverse in the member record, build the descriptor from
// that record, find the position, insert. The descriptor must come after the adjustment, or it
// would carry the inverse that was just dropped.
int suAddMember::effect(ftiClassRef &cls, ftiSchemaRef &schema, FILE *log) {
    logLine(*this, log);
    suMember *member = changedMember();
    if (member == nullptr || cls.description() == nullptr) return 0;

    // An inverse the target schema does not hold would leave the new end
    // pointing at nothing: the association is stored without it, and the
    // kernel gives it a provisional word until the inverse is added.
    if (member->memberType() == ftiMemberBI_ASSOC) {
        unsigned char classFound = 0;
        // Two answers come back because they need different repairs: classFound tells whether the
        // other class exists at all, the result whether it has the inverse member.
        const int inverseFound =
            suClassMemberExists(member->otherClass(), schema, member->otherMember(), &classFound);
        // This changes the member record itself and not a copy, so whoever uses that record
        // afterwards sees the 0 too.
        if (!classFound)
            member->set_otherClass(0);
        else if (!inverseFound)
            member->set_otherMember(0);
    }

    ftiMember *descriptor = member->newFtiMem();
    if (descriptor == nullptr) return 0;

    // Insertion is before a position. If the stored member with after's id is at 2, the new one
    // goes in at 3; in a class of 5 members an after id of 0 gives 5, behind the last one.
    int position;
    if (after_ == nullptr)
        position = 0;
    else if (after_->memberID() == 0)
        position = int(cls->memberCount());
    else
        position = cls->_findMemberByID(after_->memberID()) + 1;

    // The result is held in a local because the descriptor, made by newFtiMem above, has to be
    // given back whether or not the insertion succeeded.
    const int inserted = cls->_insertBefore(position, *descriptor, 1);
    suDeleteFtiMem(descriptor);
    return inserted == 1 ? 1 : 0;
}

suDeleteMember::suDeleteMember(suClass *cls) : suChange(cls), deletedName_(suNewStr("")) {}

// The name is copied here and no pointer to the deleted member is kept, so the line can still be
// printed once that record is gone.
suDeleteMember::suDeleteMember(suClass *cls, suMember *deleted)
    : suChange(cls), deletedName_(suNewStr(memberNameOf(deleted))) {}

suDeleteMember::~suDeleteMember() { delete[] deletedName_; }

void suDeleteMember::print(std::ostream &out) const {
    out << "Deleting schema class member " << classText() << "::" << orEmpty(deletedName_)
        << std::endl;
}

suRenameMember::suRenameMember(suClass *cls, suMember *member, const char *oldName,
                               const char *newName)
    : suMemberChange(cls, member), oldName_(copyText(oldName)), newName_(copyText(newName)) {}

suRenameMember::~suRenameMember() {
    delete[] oldName_;
    delete[] newName_;
}

// The old name comes from the text handed to the constructor and not from the member record, which
// may already carry the new name.
void suRenameMember::print(std::ostream &out) const {
    out << "Renaming schema class member " << classText() << "::" << orEmpty(oldName_) << " \""
        << orEmpty(newName_) << "\"" << std::endl;
}

int suRenameMember::effect(ftiClassRef &cls, ftiSchemaRef &, FILE *log) {
    logLine(*this, log);
    if (changedMember() == nullptr) return 0;
    fpiHandle<ftiMemberPersist> stored;
    // The search goes by member id, so it does not matter whether the names of the record and the
    // stored member agree.
    if (!ftiMemberSearch(cls, stored, changedMember()->memberID())) return 0;
    stored->rename(orEmpty(newName_));
    return 1;
}

suRetypeMember::suRetypeMember(suClass *cls, suMember *member, ftiBaseType newType)
    : suMemberChange(cls, member), newType_(newType) {}

void suRetypeMember::print(std::ostream &out) const {
    out << "Changing type of schema class member " << classText() << "::" << memberText()
        << " to " << wordOr0(suBaseTypeString(newType_), suBaseTypeString(ftiBaseType(0))) << std::endl;
}

suReorderMember::suReorderMember(suClass *cls, suMember *member, suMember *after)
    : suMemberChange(cls, member), after_(after) {}

void suReorderMember::print(std::ostream &out) const {
    out << "Reordering schema class member " << classText() << "::" << memberText();
    if (after_ != nullptr)
        out << " to be after " << memberNameOf(after_);
    else
        out << " to be first";
    out << std::endl;
}

suChangeVisibility::suChangeVisibility(suClass *cls, suMember *member, ftiVisibility newVisibility)
    : suMemberChange(cls, member), newVisibility_(newVisibility) {}

void suChangeVisibility::print(std::ostream &out) const {
    out << "Changing visibility of schema class member " << classText() << "::" << memberText()
        << " to "
        << wordOr0(suVisibilityString(newVisibility_), suVisibilityString(ftiVisibility(0))) << std::endl;
}

int suChangeVisibility::effect(ftiClassRef &cls, ftiSchemaRef &, FILE *log) {
    logLine(*this, log);
    if (changedMember() == nullptr) return 0;
    fpiHandle<ftiMemberPersist> stored;
    // On success stored refers to the persistent member, and the change below is made there; the
    // member record that this change points at keeps its own visibility.
    if (!ftiMemberSearch(cls, stored, changedMember()->memberID())) return 0;
    stored->set_visibility(newVisibility_);
    return 1;
}
