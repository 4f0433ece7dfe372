/*
 * suchange: change records of the schema dump and upgrade. When the
 * upgrade finds a difference between a dumped class and the stored class
 * it works on, it describes the step as one of these records: rename or
 * delete a class; add, delete, rename, retype, reorder a member or change
 * its visibility. Every record prints itself as one line and can carry
 * itself out on the stored schema (its effect), logging its line first.
 *
 * The records point at the class and member records of suclass.h; they
 * own only their texts (a copy of the class name, and the names each kind
 * adds). Member and "after" pointers are not owned and must outlive the
 * change record.
 *
 * Retyping, reordering and deleting a member have no effect of their own:
 * their effect signals suNoChangeEffectMethod (level 2) with the record's
 * line and answers 0, leaving the stored schema as it was.
 */
#ifndef FV_SCHEMALIB_SUCHANGE_H
#define FV_SCHEMALIB_SUCHANGE_H

#include <stdio.h>

#include <iosfwd>

#include "schema/fti_class.h"
#include "schema/fti_member.h"
#include "schema/fti_schema.h"

class suClass;
class suMember;

/* The size of the text buffer a record's line is printed into before it
 * goes to a file or into an error; a longer line is cut to one less. */
enum : unsigned { suChangeLineBuffer = 4096 };

class suChange {
public:
    /* No class name. */
    suChange();
    /* A copy of the class record's name (none when the record or its name
     * is null). */
    explicit suChange(suClass *cls);
    virtual ~suChange();
    suChange(const suChange &) = delete;
    suChange &operator=(const suChange &) = delete;

    /* The class name the record was made with; null when none. */
    const char *changedClassName() const { return className_; }

    /* Writes the record's line, ending with a line end. */
    virtual void print(std::ostream &out) const = 0;
    /* Prints the line into a buffer of suChangeLineBuffer bytes (cut to
     * fit with its terminator) and writes it to file. */
    void printToFileP(FILE *file) const;
    /* Carries the change out on the stored class cls of schema, logging
     * the line to log first when log is not null: 1 done, 0 not. Here:
     * suNoChangeEffectMethod with the line, nothing logged, 0. */
    virtual int effect(ftiClassRef &cls, ftiSchemaRef &schema, FILE *log);
    /* Change records never compare equal: 0. */
    virtual int operator==(suChange &other);

protected:
    /* The line as printed, cut to suChangeLineBuffer - 1 characters, into
     * buffer (suChangeLineBuffer bytes). */
    void lineInto(char *buffer) const;
    /* The class name for printing ("" when none). */
    const char *classText() const { return className_ != nullptr ? className_ : ""; }

private:
    char *className_;
};

/* A change to one member of the class. */
class suMemberChange : public suChange {
public:
    suMemberChange(suClass *cls, suMember *member);
    suMember *changedMember() const { return member_; }

protected:
    /* The member record's name for printing ("" when none). */
    const char *memberText() const;

private:
    suMember *member_;
};

class suRenameClass : public suChange {
public:
    suRenameClass(suClass *cls, const char *newName);
    ~suRenameClass() override;
    const char *newName() const { return newName_; }
    void print(std::ostream &out) const override;
    /* ftiClassRef::rename of cls to the new name: 1 exactly when it
     * succeeds. */
    int effect(ftiClassRef &cls, ftiSchemaRef &schema, FILE *log) override;

private:
    char *newName_;
};

class suDeleteClass : public suChange {
public:
    explicit suDeleteClass(suClass *cls);
    void print(std::ostream &out) const override;
    /* ftiClassRef::mark_deleted of cls: 1 exactly when it succeeds. */
    int effect(ftiClassRef &cls, ftiSchemaRef &schema, FILE *log) override;
};

class suAddMember : public suMemberChange {
public:
    /* after: the member record the new member follows; null for the
     * front. */
    suAddMember(suClass *cls, suMember *member, suMember *after);
    suMember *after() const { return after_; }
    /* "... after NAME", or "... at the start" when after is null. */
    void print(std::ostream &out) const override;
    /* A bidirectional association first loses what the schema does not
     * hold of its inverse (other class 0 when the class is missing, else
     * inverse id 0 when the member is missing). Then the member's kernel
     * descriptor is inserted: at the front when after is null, at the end
     * when after's id is 0, otherwise just past the stored member with
     * after's id. 1 exactly when the insertion succeeds. */
    int effect(ftiClassRef &cls, ftiSchemaRef &schema, FILE *log) override;

private:
    suMember *after_;
};

class suDeleteMember : public suChange {
public:
    /* The deleted member's name is empty. */
    explicit suDeleteMember(suClass *cls);
    /* The deleted member's name is a copy of the record's name. */
    suDeleteMember(suClass *cls, suMember *deleted);
    ~suDeleteMember() override;
    const char *deletedMemName() const { return deletedName_; }
    void print(std::ostream &out) const override;

private:
    char *deletedName_;
};

class suRenameMember : public suMemberChange {
public:
    suRenameMember(suClass *cls, suMember *member, const char *oldName, const char *newName);
    ~suRenameMember() override;
    const char *oldName() const { return oldName_; }
    const char *newName() const { return newName_; }
    void print(std::ostream &out) const override;
    /* The stored member with the record's id (the class's own members)
     * gets the new name: 1; 0 when there is none. */
    int effect(ftiClassRef &cls, ftiSchemaRef &schema, FILE *log) override;

private:
    char *oldName_;
    char *newName_;
};

class suRetypeMember : public suMemberChange {
public:
    suRetypeMember(suClass *cls, suMember *member, ftiBaseType newType);
    ftiBaseType newType() const { return newType_; }
    void print(std::ostream &out) const override;

private:
    ftiBaseType newType_;
};

class suReorderMember : public suMemberChange {
public:
    suReorderMember(suClass *cls, suMember *member, suMember *after);
    suMember *after() const { return after_; }
    /* "... to be after NAME", or "... to be first" when after is null. */
    void print(std::ostream &out) const override;

private:
    suMember *after_;
};

class suChangeVisibility : public suMemberChange {
public:
    suChangeVisibility(suClass *cls, suMember *member, ftiVisibility newVisibility);
    ftiVisibility newVisibility() const { return newVisibility_; }
    void print(std::ostream &out) const override;
    /* The stored member with the record's id gets the new visibility: 1;
     * 0 when there is none. */
    int effect(ftiClassRef &cls, ftiSchemaRef &schema, FILE *log) override;

private:
    ftiVisibility newVisibility_;
};

#endif
