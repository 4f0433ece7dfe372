/* Member annotations: a short text attached to a member of a stored class
 * description and kept as the name of the member's stored member object
 * in the scope of the class description. The name is the member's
 * position printed "%5ld:" followed by the text ("    3:key" for the
 * text key at position 3); a member without a name there has the empty
 * text. One stored name per member: a tag written by another binding in
 * the same form replaces the annotation, and the reverse.
 *
 * The member is named by the address of a member descriptor (its position
 * is read, nothing else) and the class by the address of a class handle
 * (ftiClassRef), both as the jlong values Java holds. */
#ifndef FVJ_ANNOTATION_H
#define FVJ_ANNOTATION_H

class AnnotationManager {
public:
    AnnotationManager() = delete;

    /* The text into out, "" without one; out must hold
     * annotationLength(member, classRef) + 1 bytes. */
    static void getAnnotation(long long member, long long classRef, char *out);
    /* The length of the text, 0 without one. */
    static unsigned long annotationLength(long long member, long long classRef);
    /* The text in memory the caller frees (free), "" without one; null
     * only when memory runs out. */
    static char *annotation(long long member, long long classRef);
    /* Replaces the member's name by the prefix and text. A name the kernel
     * refuses (longer than its names may be) is posted with its error and
     * the old name stays. A member that is not in the class (position
     * outside its members) gets nothing, and the naming call's
     * invalid-handle error is posted. */
    static void setAnnotation(long long member, long long classRef, const char *text);
    /* 1 when the member's text equals text (case-sensitive), else 0. */
    static int isAnnotatedWith(long long member, long long classRef, const char *text);

    /* The text of a stored name: what follows the colon after the leading
     * blanks and digits, so positions of six digits and more read right;
     * null when the name is not of that form. */
    static const char *textOf(const char *storedName);
};

#endif
