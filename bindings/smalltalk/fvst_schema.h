/*
 * fvst_schema: what the schema sources of the Smalltalk binding share and
 * do not export: reaching a stored object through a handle that may hold
 * only its identifier, and the class-number rule of descriptors that keep
 * a shape number.
 */
#ifndef FV_BINDINGS_SMALLTALK_FVST_SCHEMA_H
#define FV_BINDINGS_SMALLTALK_FVST_SCHEMA_H

#include "api/fpi_handle.h"

class ftiClass;

/* The object of the handle, opened for read first when the handle holds
 * only an identifier; null when there is none or it cannot be opened (the
 * open has reported why). */
fvObj *fvstReach(fpiHandle<fvObj> *handle);
/* The class description of a class handle or class-reference record:
 * 16000 and null for a null handle; null when it cannot be reached. */
ftiClass *fvstClassOf(void *classHandle);
/* The class number of the description of that shape (the shape itself
 * for a class of one version); 0 when the shape is not found. */
unsigned fvstClassNumberOfShape(unsigned shape);

/* The word of a member tag or annotation "%5ld:word": the text after the
 * colon that follows the number (blanks, then digits), so a position of
 * any width reads right; null when the name has no such number and colon.
 * Never reads past the name's end. */
const char *fvstTagWord(const char *name);

#endif
