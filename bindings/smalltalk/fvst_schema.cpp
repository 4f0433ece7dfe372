// Schemas, class references, class descriptions and the run-time schema
// for the Smalltalk side. Every entry hands its words to the kernel's
// schema interface (ftiSchemaRef, ftiClassRef, ftiClass, ftiExt); what the
// binding adds is the null checks, reaching a stored description through a
// handle that may hold only an identifier, and neutral answers where a
// description cannot be reached, so that nothing is read through null.
#include <new>
#include <stdio.h>
#include <string.h>

#include "api/c/fci_conv.h"
#include "api/fpi_err.h"
#include "api/fpi_varray.h"
#include "fvst.h"
#include "fvst_check.h"
#include "fvst_schema.h"
#include "schema/fti_class.h"
#include "schema/fti_ext.h"
#include "schema/fti_number.h"
#include "schema/fti_schema.h"
#include "schema/fti_search.h"
#include "schema/ftm_load.h"
#include "types/ftm.h"
#include "types/ftm_err.h"

namespace {

// These casts check nothing. The pointer must have come from an object of exactly that type, and
// the entries test for null before they use the result.
ftiSchemaRef *schemaRefOf(void *p) { return static_cast<ftiSchemaRef *>(p); }
ftiClassRef *classRefOf(void *p) { return static_cast<ftiClassRef *>(p); }
UpdateList *updateListOf(void *p) { return static_cast<UpdateList *>(p); }
fpiVArray<unsigned> *intVArrayOf(void *p) { return static_cast<fpiVArray<unsigned> *>(p); }

// A null handle gives null without a signal, so callers that must report it run checkNull first.
// The downcast trusts the caller that the handle really names a schema.
ftiSchema *reachSchema(void *schemaHandle) {
    return static_cast<ftiSchema *>(fvstReach(static_cast<fpiHandle<fvObj> *>(schemaHandle)));
}

// The schema of a required schema handle, or null (16000 for a null
// handle; the open reported its own failure).
ftiSchema *schemaOf(void *schemaHandle) {
    // The null check is made here because fvstReach stays silent about null; a required handle
    // that is missing has to be signalled.
    if (!checkNull(schemaHandle)) return nullptr;
    return reachSchema(schemaHandle);
}

// Binds ref to what found denotes (the handles opened again in their
// modes); found then closes its own. A failed find never reaches here, so
// it leaves the caller's reference as it was.
int rebind(ftiSchemaRef &ref, ftiSchemaRef &found) {
    ref.schema() = found.schema();
    ref.numberScope() = found.numberScope();
    ref.nameScope() = found.nameScope();
    return 1;
}

// Writes a look-up result into the caller's pair: the layout record, then
// the offset, the rest of the pair zero.
void writePair(void *pair, const ftiMemberDesc &found) {
    // The whole record is cleared first, so bytes that are not set below, padding included, reach
    // the caller as zero. memcpy makes no demand on the alignment of pair, but the caller must
    // provide sizeof(ftiMemberDesc) bytes.
    ftiMemberDesc out;
    memset(&out, 0, sizeof out);
    out.align = found.align;
    out.offset = found.offset;
    memcpy(pair, &out, sizeof out);
}

// Shape 0 is answered 0 without asking the kernel. Any answer of findShape other than 1 also
// counts as not found.
int findOrDefault(ftiClassRef &cref, unsigned shape) {
    return shape != 0 && cref.findShape(shape) == 1 ? 1 : 0;
}

}  // namespace

// A handle that holds only an identifier is opened for reading and stays open afterwards, so the
// caller's handle changes. If the open fails, isOpen catches it and null is returned. In the last
// line the first star follows the pointer and the second is the handle's own operator, which
// yields the object.
fvObj *fvstReach(fpiHandle<fvObj> *handle) {
    if (handle == nullptr) return nullptr;
    if (handle->kind() == fpiKindId) handle->open(fvcRead);
    if (!handle->isOpen()) return nullptr;
    return **handle;
}

// Null is signalled for a null handle, whereas an unreachable description just gives null. Callers
// have to test the result in both cases before using it.
ftiClass *fvstClassOf(void *classHandle) {
    if (!checkNull(classHandle)) return nullptr;
    return static_cast<ftiClass *>(fvstReach(static_cast<fpiHandle<fvObj> *>(classHandle)));
}

// The answer is 0 for shape 0, for a shape that is not found and for a description that cannot be
// reached. The number is read while cref still exists, since the description is reached through
// its handle.
unsigned fvstClassNumberOfShape(unsigned shape) {
    ftiClassRef cref;
    if (!findOrDefault(cref, shape)) return 0;
    ftiClass *description = static_cast<ftiClass *>(
        fvstReach(&static_cast<fpiHandle<fvObj> &>(cref.handle())));
    return description != nullptr ? description->classNumber() : 0;
}

// The reference is built in storage that the caller provides, and no memory is allocated. The
// storage must be large enough and suitably aligned for an ftiClassRef, and ftiClassRef_close ends
// the object later.
ftiClassRef *ftiClassRef_make(ftiClassRef *cref) {
    if (!checkNull(cref)) return nullptr;
    return new (cref) ftiClassRef();
}

extern "C" {

/* ---- Schema references ------------------------------------------------------------------ */

void *stglueSchemaRef(void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    auto *ref = new ftiSchemaRef();
    // The reference is handed out only if the find answered 1; otherwise it is freed here, so the
    // caller never has to delete after a null. A non-null result goes back through
    // stglueSchemaRefDelete.
    if (ref->find("*", fvcRead) == 1) return ref;
    delete ref;
    return nullptr;
}

// Use this only for references allocated by stglueSchemaRef. One built in the caller's own storage
// has to go to ftiSchemaRef_close, because delete would try to free memory that did not come from
// new.
void stglueSchemaRefDelete(void *schemaRef, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(schemaRef)) return;
    delete schemaRefOf(schemaRef);
}

// Whatever the storage held is overwritten without its destructor being run, so a live reference
// must be closed before it is made again.
void ftiSchemaRef_make(void *schemaRef) {
    if (!checkNull(schemaRef)) return;
    new (schemaRef) ftiSchemaRef();
}

void stglueSchemaRef_make(void *schemaRef, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    ftiSchemaRef_make(schemaRef);
}

void *ftiSchemaRef_fromHandle(void *schemaHandle, void *schemaRef) {
    if (!checkNull(schemaRef) || !checkNull(schemaHandle)) return nullptr;
    // The source is copied first: the caller may pass the reference's own
    // handle, which the construction overwrites.
    fpiHandle<ftiSchema> source(*static_cast<fpiHandle<ftiSchema> *>(schemaHandle));
    return new (schemaRef) ftiSchemaRef(source);
}

void *stglueSchemaRef_fromHandle(void *schemaHandle, void *schemaRef, void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return ftiSchemaRef_fromHandle(schemaHandle, schemaRef);
}

// Only the destructor runs; the storage remains the caller's and can be built in again. Closing
// the same reference twice without a new construction would destroy it twice.
void ftiSchemaRef_close(void *schemaRef) {
    if (!checkNull(schemaRef)) return;
    schemaRefOf(schemaRef)->~ftiSchemaRef();
}

void stglueSchemaRef_close(void *schemaRef, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    ftiSchemaRef_close(schemaRef);
}

// The search runs in a local reference, and only a find that answers 1 is carried over by rebind.
// A caller can therefore try a name and keep its present schema if that name does not exist.
int ftiSchemaRef_findName(void *schemaRef, const char *schemaName, int openMode) {
    if (!checkNull(schemaRef) || !checkNull(schemaName)) return 0;
    ftiSchemaRef found;
    if (found.find(schemaName, fvMode(openMode)) != 1) return 0;
    return rebind(*schemaRefOf(schemaRef), found);
}

int stglueSchemaRef_findName(void *schemaRef, const char *schemaName, int openMode, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return ftiSchemaRef_findName(schemaRef, schemaName, openMode);
}

int ftiSchemaRef_findNumber(void *schemaRef, unsigned schemaNumber, int openMode) {
    if (!checkNull(schemaRef)) return 0;
    // The kernel finds a schema by a class number of it: the schema number
    // sits in bits 16 to 25.
    ftiSchemaRef found;
    // With schema number 3, for example, the schema bits contribute 3 * 65536 = 196608 to the
    // class number. Ten bits leave room for schema numbers from 0 to 1023.
    if (found.find(ftiBuildClassNumber(schemaNumber, 1), fvMode(openMode)) != 1) return 0;
    return rebind(*schemaRefOf(schemaRef), found);
}

int stglueSchemaRef_findNumber(void *schemaRef, unsigned schemaNumber, int openMode, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return ftiSchemaRef_findNumber(schemaRef, schemaNumber, openMode);
}

int ftiSchemaRef_create(void *schemaRef, const char *schemaName, unsigned schemaNumber,
                        unsigned firstClassNumber, unsigned firstAssocNumber) {
    // Unlike the finds, create works directly on the caller's reference, so the caller should not
    // count on its earlier binding after a failure.
    if (!checkNull(schemaRef) || !checkNull(schemaName)) return 0;
    return schemaRefOf(schemaRef)->create(schemaName, schemaNumber, firstClassNumber,
                                          firstAssocNumber);
}

int stglueSchemaRef_create(void *schemaRef, const char *schemaName, unsigned schemaNumber,
                           unsigned firstClassNumber, unsigned firstAssocNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return ftiSchemaRef_create(schemaRef, schemaName, schemaNumber, firstClassNumber,
                               firstAssocNumber);
}

/* ---- Schemas ---------------------------------------------------------------------------- */

const char *ftiSchema_schemaName(void *schemaHandle) {
    // An unreachable schema gives an empty string, not null, so a caller may read the result as
    // text without testing the pointer.
    ftiSchema *schema = schemaOf(schemaHandle);
    return schema != nullptr ? schema->schemaName() : "";
}

const char *stglueSchema_schemaName(void *schemaHandle, void *ctx) {
    // The refused context follows the same rule as an unreachable schema. Returning null here
    // would break callers that rely on getting text.
    if (!fvstEnterChecked(ctx)) return "";
    return ftiSchema_schemaName(schemaHandle);
}

// A 0 means that the schema could not be reached. The other number queries on schemas use the same
// neutral answer.
unsigned ftiSchema_schemaNumber(void *schemaHandle) {
    ftiSchema *schema = schemaOf(schemaHandle);
    return schema != nullptr ? schema->schemaNumber() : 0;
}

unsigned stglueSchema_schemaNumber(void *schemaHandle, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return ftiSchema_schemaNumber(schemaHandle);
}

unsigned ftiSchema_currentClassNumber(void *schemaHandle) {
    ftiSchema *schema = schemaOf(schemaHandle);
    return schema != nullptr ? schema->currentClassNumber() : 0;
}

unsigned stglueSchema_currentClassNumber(void *schemaHandle, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return ftiSchema_currentClassNumber(schemaHandle);
}

unsigned ftiSchema_currentAssocNumber(void *schemaHandle) {
    ftiSchema *schema = schemaOf(schemaHandle);
    return schema != nullptr ? schema->currentAssocNumber() : 0;
}

unsigned ftiSchema_nextAssocNumber(void *schemaHandle, unsigned assocNumber) {
    ftiSchema *schema = schemaOf(schemaHandle);
    return schema != nullptr ? schema->nextAssocNumber(assocNumber) : 0;
}

unsigned stglueSchema_nextAssocNumber(void *schemaHandle, unsigned assocNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return ftiSchema_nextAssocNumber(schemaHandle, assocNumber);
}

/* ---- Class references ------------------------------------------------------------------- */

void *stglueClassRefCreate(void *ctx) {
    // The new reference is not bound to a class yet; a find or a create has to succeed on it
    // before it denotes one. The caller owns it and frees it with stglueClassRefDelete.
    if (!fvstEnterChecked(ctx)) return nullptr;
    return new ftiClassRef();
}

void stglueClassRefDelete(void *cref, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(cref)) return;
    delete classRefOf(cref);
}

// As with schema references, this ends a reference built in place and frees no storage. It must
// not be followed by stglueClassRefDelete on the same pointer.
void ftiClassRef_close(void *cref) {
    if (!checkNull(cref)) return;
    classRefOf(cref)->~ftiClassRef();
}

void ftiClassRef_fromHandle(void *classHandle, void *cref) {
    if (!checkNull(cref) || !checkNull(classHandle)) return;
    // The handle is copied before the construction, because classHandle may lie inside the storage
    // of cref and would be overwritten by the next line.
    fpiHandle<ftiClass> source(*static_cast<fpiHandle<ftiClass> *>(classHandle));
    ftiClassRef *ref = new (cref) ftiClassRef();
    ref->handle() = source;
    // The access follows the mode of the source handle: fvcUpdate gives update access, and every
    // other mode gives read access.
    ref->access(source.get_openMode() == fvcUpdate ? ftiAccessUPDATE : ftiAccessREAD);
}

void stglueClassRef_fromHandle(void *classHandle, void *cref, void *ctx) {
    if (!fvstEnterChecked(ctx)) return;
    ftiClassRef_fromHandle(classHandle, cref);
}

int ftiClassRef_create(void *cref, const char *className, void *schemaRef, unsigned classNumber,
                       int versioning) {
    // All three pointers are checked before schemaRef is dereferenced. The versioning value is cut
    // to one byte, so 256 would count as 0.
    if (!checkNull(cref) || !checkNull(className) || !checkNull(schemaRef)) return 0;
    return classRefOf(cref)->create(className, *schemaRefOf(schemaRef), classNumber,
                                    (unsigned char)versioning);
}

int stglueClassRef_create(void *cref, const char *className, void *schemaRef, unsigned classNumber,
                          int versioning, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return ftiClassRef_create(cref, className, schemaRef, classNumber, versioning);
}

int stglueClassRef_findName(void *cref, const char *className, void *schemaRef, int version,
                            int openMode, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(cref) || !checkNull(className) ||
        !checkNull(schemaRef))
        return 0;
    // The find runs on the caller's own reference, with no local in between as in
    // ftiSchemaRef_findName. After a failure the reference should not be assumed to keep its old
    // class.
    return classRefOf(cref)->find(className, *schemaRefOf(schemaRef), version, openMode);
}

int stglueClassRef_findNumber(void *cref, unsigned classNumber, void *schemaRef, int openMode,
                              void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(cref) || !checkNull(schemaRef)) return 0;
    return classRefOf(cref)->find(classNumber, *schemaRefOf(schemaRef), openMode);
}

// Use this when the class number alone identifies the class; stglueClassRef_findNumber takes a
// schema reference and an open mode as well.
int stglueClassRef_findNumberNoSchema(void *cref, unsigned classNumber, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(cref)) return 0;
    return classRefOf(cref)->find(classNumber);
}

int ftiClassRef_findNameNoSchema(void *cref, const char *fullName) {
    if (!checkNull(cref) || !checkNull(fullName)) return 0;
    return classRefOf(cref)->find(fullName);
}

// The shape number goes to the kernel as it is, 0 included, unlike in findOrDefault, which filters
// 0 out.
int ftiClassRef_findShape(void *cref, unsigned shapeNumber) {
    if (!checkNull(cref)) return 0;
    return classRefOf(cref)->findShape(shapeNumber);
}

int stglueClassRef_findShape(void *cref, unsigned shapeNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return ftiClassRef_findShape(cref, shapeNumber);
}

// The answer passes through checkStatus, so a failed change of access is reported by the binding
// as well as returned.
int ftiClassRef_access(void *cref, int openMode) {
    if (!checkNull(cref)) return 0;
    return checkStatus(classRefOf(cref)->access(openMode));
}

// memberIds must point to an fpiVArray<unsigned>, not to a plain C array, because the cast takes
// its type on trust.
int ftiClassRef_change(void *cref, unsigned classNumber, void *schemaRef, void *memberIds) {
    if (!checkNull(cref) || !checkNull(schemaRef) || !checkNull(memberIds)) return 0;
    return classRefOf(cref)->change(classNumber, *schemaRefOf(schemaRef), *intVArrayOf(memberIds));
}

int stglueClassRef_change(void *cref, unsigned classNumber, void *schemaRef, void *memberIds,
                          void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return ftiClassRef_change(cref, classNumber, schemaRef, memberIds);
}

void *ftiClassRef_memberDescName(void *cref, const char *memberPath, void *pair) {
    if (!checkNull(cref) || !checkNull(memberPath) || !checkNull(pair)) return nullptr;
    // The result is held by value, so pair is written after the look-up has ended. The layout
    // record is both returned and stored in pair; the offset is found only in pair. If an argument
    // is null, pair is left untouched.
    const ftiMemberDesc found = classRefOf(cref)->memberDesc(memberPath);
    writePair(pair, found);
    return found.align;
}

void *ftiClassRef_memberDescID(void *cref, unsigned memberId, void *pair) {
    if (!checkNull(cref) || !checkNull(pair)) return nullptr;
    const ftiMemberDesc found = classRefOf(cref)->memberDesc(memberId);
    writePair(pair, found);
    return found.align;
}

}  // extern "C"

namespace {

// Loads the description of cref into the type tables as a class of the
// schema of schemaHandle and lays its entry out: the class number, or 0
// after 1328 and 16001.
unsigned loadClass(ftiClassRef &cref, void *schemaHandle) {
    // reachSchema does not signal null, which is why the two entries below check the handle before
    // calling. A schema that cannot be reached ends the load with 0 and without the 1328 of a
    // failed load.
    ftiSchema *schema = reachSchema(schemaHandle);
    if (schema == nullptr) return 0;
    // Here 1000 is the success answer, not 1 as in the finds. On failure the context is set to
    // null, then 1328 is signalled, and checkStatus(0) adds 16001.
    if (ftmLoadClass(cref, schema->schemaNumber()) != 1000) {
        fciSetContext(nullptr);
        fvSignal(fvErrorLevelSystemError, ftieLOAD_CLASS_FAILED, nullptr);
        checkStatus(0);
        return 0;
    }
    // The class number is read from the description only after the load has succeeded. An
    // unreachable description gives 0, the same value a failed load returns.
    ftiClass *description = static_cast<ftiClass *>(
        fvstReach(&static_cast<fpiHandle<fvObj> &>(cref.handle())));
    const unsigned classNumber = description != nullptr ? description->classNumber() : 0;
    ftmEntry *entry = ftmFindEntry(classNumber);
    // Layout is done only if the tables have an entry for the number. The class number is returned
    // either way, so a nonzero answer does not prove that an entry was laid out.
    if (entry != nullptr) ftmProcessEntry(entry);
    return classNumber;
}

}  // namespace

extern "C" {

unsigned ftiClassRef_loadClass(void *cref, void *schemaHandle) {
    if (!checkNull(cref) || !checkNull(schemaHandle)) return 0;
    return loadClass(*classRefOf(cref), schemaHandle);
}

unsigned ftiClassRef_closeAndReload(void *cref, void *schemaHandle) {
    if (!checkNull(cref) || !checkNull(schemaHandle)) return 0;
    // A failed save has been signalled by the kernel; the load goes on.
    classRefOf(cref)->save();
    // The save comes before the load, so that the class is loaded after its changes have been
    // written. The answer is that of the load alone.
    return loadClass(*classRefOf(cref), schemaHandle);
}

/* ---- Update lists and the run-time schema ------------------------------------------------ */

void *stglueClassUpdateListCreate(void *ctx) {
    if (!fvstEnterChecked(ctx)) return nullptr;
    return new UpdateList();
}

void ftiClassRef_initUpdateList(void *updateList) {
    // This builds a list in the caller's storage and is meant for storage that holds no live list.
    // To empty an existing one, call ftiClassRef_clearUpdateList, which keeps the object.
    if (!checkNull(updateList)) return;
    new (updateList) UpdateList();
}

void ftiClassRef_clearUpdateList(void *updateList) {
    if (!checkNull(updateList)) return;
    UpdateList *list = updateListOf(updateList);
    // The array is cut to a single element set to 0, not to none, and the resize comes first so
    // that element 0 exists. A list with shapes 12 and 15 and count 2 ends with shapes holding
    // just 0 and count 0.
    list->shapes.resize(1);
    list->shapes[0] = 0;
    list->count = 0;
}

// The class is given by reference here and by number in ftiClassRef_updateRuntimeType2; the two
// reach different overloads of updateRuntimeSchema. Both need a list that has already been
// constructed.
int ftiClassRef_updateRuntimeSchema2(void *cref, void *updateList) {
    if (!checkNull(cref) || !checkNull(updateList)) return 0;
    return ftiExt::updateRuntimeSchema(*classRefOf(cref), *updateListOf(updateList));
}

int ftiClassRef_updateRuntimeType2(unsigned classNumber, void *updateList) {
    if (!checkNull(updateList)) return 0;
    return ftiExt::updateRuntimeSchema(classNumber, *updateListOf(updateList));
}

int stglueClassRef_updateRuntimeType2(unsigned classNumber, void *updateList, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return ftiClassRef_updateRuntimeType2(classNumber, updateList);
}

int ftiClassRef_removeFromRuntimeSchema2(void *updateList, unsigned fdNumber) {
    (void)fdNumber;
    // The list alone says what is removed, so it should be the one that was passed to the earlier
    // updates.
    if (!checkNull(updateList)) return 0;
    return ftiExt::removeFromRuntimeSchema(*updateListOf(updateList));
}

int stglueClassRef_removeFromRuntimeSchema2(void *updateList, unsigned fdNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return 0;
    return ftiClassRef_removeFromRuntimeSchema2(updateList, fdNumber);
}

/* ---- Shapes and member offsets ----------------------------------------------------------- */

int stglueClassToShape(const char *className, void *ctx) {
    // Failure is -1 in this group of entries, not 0 as elsewhere, which keeps it apart from the
    // shape numbers, sizes and offsets that are returned on success.
    if (!fvstEnterChecked(ctx) || !checkNull(className)) return -1;
    ftiClassRef cref;
    ftiSchemaRef schema;
    schema.find("*", fvcRead);
    // The class is looked up for reading with version 0, through a schema reference bound to "*".
    // Both references are locals, so nothing remains for the caller to close.
    if (cref.find(className, schema, 0, ftiAccessREAD) != 1) return -1;
    ftiClass *description = static_cast<ftiClass *>(
        fvstReach(&static_cast<fpiHandle<fvObj> &>(cref.handle())));
    return description != nullptr ? int(description->shapeNumber()) : -1;
}

int stglueShapeSize(unsigned shapeNumber, void *ctx) {
    if (!fvstEnterChecked(ctx)) return -1;
    ftiClassRef cref;
    // The shape is looked up with findMRPersistentShape, not with the findShape used by
    // ftiClassRef_findShape, so the two entries need not accept the same numbers.
    if (cref.findMRPersistentShape(shapeNumber) != 1) return -1;
    ftiClass *description = static_cast<ftiClass *>(
        fvstReach(&static_cast<fpiHandle<fvObj> &>(cref.handle())));
    return description != nullptr ? int(description->size()) : -1;
}

int stglueClassMemberOffsetByShapeN(unsigned shapeNumber, const char *memberPath, void *ctx) {
    if (!fvstEnterChecked(ctx) || !checkNull(memberPath)) return -1;
    const ftiMemberInfo *info = ftiFindMember(shapeNumber, memberPath, 1);
    // An offset of 0 is a valid answer, for instance for a member at the very start, so callers
    // have to compare with -1 and not test for zero.
    return info != nullptr ? int(info->offset) : -1;
}

int stglueClassMemberOffset(void *classHandle, const char *memberPath, void *ctx) {
    if (!fvstEnterChecked(ctx)) return -1;
    // fvstClassOf signals a null handle itself, and the path is checked only once the class has
    // been reached. From there the search uses the description's shape number, just as
    // stglueClassMemberOffsetByShapeN does with the number it is given.
    ftiClass *description = fvstClassOf(classHandle);
    if (description == nullptr || !checkNull(memberPath)) return -1;
    const ftiMemberInfo *info = ftiFindMember(description->shapeNumber(), memberPath, 1);
    return info != nullptr ? int(info->offset) : -1;
}

}  // extern "C"
