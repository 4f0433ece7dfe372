/*
 * fom_text: bounded copies of names into the object manager's fixed
 * buffers (host, path and name fields of catalog records and answers).
 */
#ifndef FV_OBJECTS_FOM_TEXT_H
#define FV_OBJECTS_FOM_TEXT_H

#include <stddef.h>
#include <string.h>

/* Copies text (null counts as empty) into out of size bytes, cut to
 * size - 1 characters and always terminated; nothing for size 0. */
static inline void fomCopyText(char *out, size_t size, const char *text) {
    if (size == 0) return;
    const size_t length = text != NULL ? strnlen(text, size - 1) : 0;
    if (length > 0) memcpy(out, text, length);
    out[length] = '\0';
}

#endif
