/*
 * fti_lookup: member questions answered by class number and member name,
 * for the index keys and the object conversion of the C++ interface and
 * for the member paths of fti_number.
 *
 * Each look-up opens the class description whose shape number is the
 * number given (ftiClassRef::findShape; ftiGetMemberIDbyName by full name)
 * through a temporary class handle, which saves and closes it again before
 * the look-up returns. A class or member that is not there is a result
 * (0, 2002, null), never a signal; a schema or class missing on the way
 * leaves the pending warning.
 *
 * At library load the unit registers its member finder with fti_number
 * (ftiSetMemberFinder) and the key fields' look-ups with the C++ interface
 * (fpiSetSchemaLookups, fpi_index.h): a class shape is found by
 * ftiClassRef::findShape, a member path by ftiFindMemberPath (the stored
 * kind, the base type in the public numbering, the element count of a
 * basic array and 1 for anything else, the ids from the class down), a
 * member name by ftiGetMemberName.
 */
#ifndef FV_SCHEMA_FTI_LOOKUP_H
#define FV_SCHEMA_FTI_LOOKUP_H

#include <stdint.h>

enum : uint32_t {
    /* The variable-length string class: an embedded member of a class of
     * its kind is a variable-length string (fvBaseType 15). */
    ftiVStringClassN = 5006,
    /* The array size answered for a class or member that is not there, or
     * for a member that is not a basic attribute. */
    ftiNoArraySize = 2002
};

/* The member id of the named member; 0 when the class or the member is
 * not there. */
unsigned ftiGetMemberID(unsigned classNumber, const char *memberName);
/* The same with the class found by its full name ("schema/class%version",
 * as ftiClass::fullName makes it). */
unsigned ftiGetMemberIDbyName(const char *fullClassName, const char *memberName);
/* The member's kind (ftiMemberType); 0 when the class or the member is not
 * there. */
int ftiGetMemberType(unsigned classNumber, const char *memberName);
/* The array size of a basic attribute; ftiNoArraySize for anything else. */
unsigned ftiGetMemberArraySize(unsigned classNumber, const char *memberName);
/* The member's type in the C++ interface's numbering (fvBaseType): a basic
 * attribute's type mapped by map_to_fv_base_type; an embedded member of a
 * class of the kind of ftiVStringClassN 15, of a class whose name begins
 * with "fvString" 19; a VArray of basic values 15; anything else, or a
 * class or member that is not there, 0. */
int ftiGetMemberBaseType(unsigned classNumber, const char *memberName);
/* The name of the first member (by position) carrying the id: "<UNKNOWN>"
 * for a member of kind 0, null when no member carries it or the class is
 * not there. The text is a copy kept for the calling thread, valid until
 * its next call: the description it came from is closed on return. */
const char *ftiGetMemberName(unsigned classNumber, unsigned memberId);

#endif
