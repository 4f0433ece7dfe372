// Persistent objects as the index manager reaches them: the record of
// object calls the C interface installs, the stored index objects, key
// descriptions and key fields, and the shapes built from them.
#include "index/fim_obj.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "index/fim_cmp.h"
#include "index/fim_key.h"
#include "index/fim_session.h"
#include "objects/fom_err.h"
#include "storage/containers/fsm_filedesc.h"
#include "types/ftm.h"

namespace {

int noOpen(fomHandle *, int) { return 0; }
int noClose(fomHandle *) { return 0; }
void *noData(fomHandle *) { return nullptr; }
uint32_t noType(const fomHandle *) { return 0; }
// A closed handle carries its identifier itself, so this one question can be answered without an
// object manager; other handles give a zero identifier.
fsmOID noId(const fomHandle *h) {
    return h != nullptr && h->kind == fomHandleClosed ? h->oid : fsmOID{};
}
int noCreate(uint32_t, const fomHandle *, fomHandle *) { return 0; }
int noAssoc(fomHandle *, uint32_t, fomHandle *, int) { return 0; }
unsigned noSize(void *) { return 0; }
void *noVar(void *, unsigned, unsigned) { return nullptr; }

// Filled by position, so the order must follow the members of fimObjectCalls. A stub is used twice
// where two calls share a signature.
const fimObjectCalls none = {noOpen,  noClose, noData, noType, noId, noCreate,
                             noClose, noAssoc, noSize, noVar,  noVar};

// Installed at library load, read afterwards.
const fimObjectCalls *installed = nullptr;

}  // namespace

extern "C" {

// Keeps the pointer, not a copy: the table must stay alive as long as index calls are made. A null
// pointer brings the stubs back.
void fimSetObjectCalls(const fimObjectCalls *calls) { installed = calls; }

const fimObjectCalls *fimObj(void) { return installed != nullptr ? installed : &none; }

// The member holds a pointer to the array, not the array itself. It is copied out bytewise because
// the offset comes from the type's layout and the data is untyped; a null member comes back as
// null, which callers count as zero elements.
void *fimVArrayAt(const void *data, uint32_t offset) {
    void *array = nullptr;
    memcpy(&array, static_cast<const uint8_t *>(data) + offset, sizeof array);
    return array;
}

}  // extern "C"

/* ---- Members of the stored index classes --------------------------------------------- */

namespace {

// Records of the index classes' layouts (record 0 is the base class).
enum {
    // Record numbers start again for each class: 1 means the scope, the description's class, its
    // unique flag or a field's path, so a number is only meaningful together with the class passed
    // to fieldOffset.
    recIndexScope = 1,
    recIndexTreeContainer = 2,
    recIndexSchemaVersion = 3,
    recIndexRoot = 4,
    recIndexOidRoot = 5,
    recDescClass = 1,   // of 4101
    recDescUnique = 1,  // of 4102
    recDescFields = 2,  // of 4102
    recFieldPath = 1,
    recFieldClass = 2,
    recFieldMember = 3,
    recFieldCode = 4,
    recFieldWidth = 5
};
// oidElement is the element size handed to getVar for the identifier array. It has to agree with
// sizeof(fsmOID), by which keyFieldIds copies the elements.
enum : uint32_t { typeDescBase = 4101, oidElement = 8 };

// An object open for the time of one reading, closed again when it was
// opened here.
struct Opened {
    // Borrowed from the caller: the handle must outlive this object, since the destructor may
    // close it.
    fomHandle *h;
    bool openedHere = false;
    void *data = nullptr;
    uint32_t type = 0;
    // A closed handle is opened in the wanted mode and closed again by the destructor. A handle
    // that is already open is used as it is for reading, or opened once more for update, and stays
    // open afterwards. When an open fails, data stays null and ok() is false, so callers must test
    // ok() before reading.
    Opened(fomHandle *handle, int mode) : h(handle) {
        const fimObjectCalls *o = fimObj();
        if (h->kind == fomHandleClosed) {
            if (o->openObj(h, mode) != 1) return;
            openedHere = true;
        } else if (mode == fimModeUpdate && o->openObj(h, mode) != 1) {
            return;
        }
        data = h->kind == 0 ? h->data : nullptr;
        type = o->getObjTypeN(h);
    }
    ~Opened() {
        if (openedHere) fimObj()->closeObj(h);
    }
    bool ok() const { return data != nullptr && type != 0; }
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;
};

// Offset of record `record` of class `cls` in an object of class `type`
// (cls or derived from it).
bool fieldOffset(uint32_t type, uint32_t cls, int record, uint32_t *offset) {
    // A derived object holds the class's part at some base offset, and the record's offset counts
    // from the start of that part: a base of 16 and a record offset of 4 give 20. Fails for an
    // unknown class, a record number past the entry's table, or a type that does not contain the
    // class.
    const ftmEntry *e = ftmFindEntry(cls);
    uint32_t base = 0;
    if (e == nullptr || uint32_t(record) >= e->nAligns || !ftmFindOffset(type, cls, &base))
        return false;
    *offset = base + e->aligns[record].offset;
    return true;
}

// The type of *out decides how many bytes are copied, so the variable must have the stored
// member's width, such as uint8_t for the unique flag and uint32_t for a class number.
template <typename T> bool readField(const Opened &o, uint32_t cls, int record, T *out) {
    uint32_t off = 0;
    if (!fieldOffset(o.type, cls, record, &off)) return false;
    memcpy(out, static_cast<const uint8_t *>(o.data) + off, sizeof *out);
    return true;
}

// T is deduced from the argument, so the value must already have the member's width; a wider type
// would overwrite the neighbouring member. Needs an object opened for update.
template <typename T> bool writeField(const Opened &o, uint32_t cls, int record, T value) {
    uint32_t off = 0;
    if (!fieldOffset(o.type, cls, record, &off)) return false;
    memcpy(static_cast<uint8_t *>(o.data) + off, &value, sizeof value);
    return true;
}

// Null stands both for a record that cannot be located and for an array pointer that is null;
// callers treat the two alike.
void *arrayField(const Opened &o, uint32_t cls, int record) {
    uint32_t off = 0;
    if (!fieldOffset(o.type, cls, record, &off)) return nullptr;
    return fimVArrayAt(o.data, off);
}

// Signals the message and returns false, so bool functions can return it directly and int
// functions add ", 0".
bool badDefinition() {
    fomErr(fomMsgIdxBadDefinition);
    return false;
}

// The index object's key description, opened for read into desc.
bool keyDescOf(fomHandle *index, fomHandle *desc) {
    *desc = fomHandle{};
    // On success desc is left open and the caller has to close it; both callers do so with
    // closeObj at their end.
    if (fimObj()->getAssoc(index, fimKeyDescLink, desc, fimModeRead) != 1) return false;
    if (desc->kind != 0 || desc->ocb == nullptr) return badDefinition();
    return true;
}

// A key field object as read.
struct StoredField {
    uint32_t classType = 0, memberId = 0, code = 0, width = 0;
    std::vector<uint32_t> path;
};

// With keep, the object is opened through the caller's handle so that the caller can open it again
// for update. The handle is closed on return in either case, because Opened opened it here.
bool readKeyField(const fsmOID &id, StoredField *out, fomHandle *keep = nullptr) {
    fomHandle h{};
    h.kind = fomHandleClosed;
    h.oid = id;
    fomHandle *use = keep != nullptr ? keep : &h;
    if (keep != nullptr) *keep = h;
    Opened f(use, fimModeRead);
    if (!f.ok() || !ftmIsKindOf(f.type, fimTypeKeyField)) return badDefinition();
    if (!readField(f, fimTypeKeyField, recFieldClass, &out->classType) ||
        !readField(f, fimTypeKeyField, recFieldMember, &out->memberId) ||
        !readField(f, fimTypeKeyField, recFieldCode, &out->code) ||
        !readField(f, fimTypeKeyField, recFieldWidth, &out->width))
        return badDefinition();
    out->path.clear();
    // A non-zero member id is the whole path. The path array is consulted only when the id is 0,
    // and then it must hold at least one element, or the field names no member.
    if (out->memberId != 0) {
        out->path.push_back(out->memberId);
        return true;
    }
    void *array = arrayField(f, fimTypeKeyField, recFieldPath);
    const unsigned n = array != nullptr ? fimObj()->getVArraySize(array) : 0;
    if (n == 0) return badDefinition();
    const uint8_t *ids = static_cast<const uint8_t *>(fimObj()->getVar(array, 0, 4));
    if (ids == nullptr) return false;
    out->path.resize(n);
    memcpy(out->path.data(), ids, n * sizeof(uint32_t));
    return true;
}

// The identifiers of the description's key fields, in key order.
bool keyFieldIds(const Opened &desc, std::vector<fsmOID> *ids) {
    // An array that is absent or empty gives an empty list and success. Whether that is acceptable
    // is left to the caller: fimGetIndexKeyShape refuses it, while fimValidateIndexKeyDesc simply
    // has no fields to go through.
    void *array = arrayField(desc, fimTypeKeyDesc, recDescFields);
    const unsigned n = array != nullptr ? fimObj()->getVArraySize(array) : 0;
    ids->resize(n);
    if (n == 0) return true;
    const uint8_t *at = static_cast<const uint8_t *>(fimObj()->getVar(array, 0, oidElement));
    if (at == nullptr) return false;
    memcpy(ids->data(), at, n * sizeof(fsmOID));
    return true;
}

// Offset of a member path in an object of the class, with the session's
// cache of the last single-member look-up (entries never change once laid
// out, so the entry's address and the member id name the answer).
int32_t memberOffset(uint32_t classType, const std::vector<uint32_t> &path) {
    // Gives -1 for an unknown class; the caller takes 0 and below as not found. Without session
    // data the look-up works the same, only uncached.
    const ftmEntry *e = ftmFindEntry(classType);
    if (e == nullptr) return -1;
    fimSessionData *ws = fimGetWS();
    if (path.size() == 1 && ws != nullptr && ws->memberCacheEntry == e &&
        ws->memberCacheId == path[0])
        return ws->memberCacheOffset;
    int structType = 0;
    const int32_t off = ftmFindMemberOffset(classType, int(path.size()), path.data(), nullptr,
                                            &structType);
    // Only positive offsets are remembered, so a failed look-up is made again next time. Longer
    // paths bypass the cache because its key has room for a single member id.
    if (path.size() == 1 && ws != nullptr && off > 0) {
        ws->memberCacheEntry = e;
        ws->memberCacheId = path[0];
        ws->memberCacheOffset = off;
    }
    return off;
}

}  // namespace

extern "C" {

int fimReadIndexObj(fomHandle *index, fimIndexObj *out) {
    Opened o(index, fimModeRead);
    if (!o.ok()) return 0;
    // Any class derived from the base index class is accepted, as the fields are located through
    // the base part.
    if (!ftmIsKindOf(o.type, fimTypeIndexBase)) return badDefinition(), 0;
    *out = fimIndexObj{};
    if (!readField(o, fimTypeIndexBase, recIndexScope, &out->scope) ||
        !readField(o, fimTypeIndexBase, recIndexTreeContainer, &out->treeContainer) ||
        !readField(o, fimTypeIndexBase, recIndexSchemaVersion, &out->schemaVersion) ||
        !readField(o, fimTypeIndexBase, recIndexRoot, &out->root) ||
        !readField(o, fimTypeIndexBase, recIndexOidRoot, &out->oidRoot))
        return badDefinition(), 0;
    return fimSuccess;
}

int fimWriteIndexObj(fomHandle *index, const fimIndexObj *in) {
    // Opens for update even when the caller's handle is already open for read; such a handle stays
    // open afterwards.
    Opened o(index, fimModeUpdate);
    if (!o.ok()) return 0;
    if (!ftmIsKindOf(o.type, fimTypeIndexBase)) return badDefinition(), 0;
    if (!writeField(o, fimTypeIndexBase, recIndexScope, in->scope) ||
        !writeField(o, fimTypeIndexBase, recIndexTreeContainer, in->treeContainer) ||
        !writeField(o, fimTypeIndexBase, recIndexSchemaVersion, in->schemaVersion) ||
        !writeField(o, fimTypeIndexBase, recIndexRoot, in->root) ||
        !writeField(o, fimTypeIndexBase, recIndexOidRoot, in->oidRoot))
        return badDefinition(), 0;
    return fimSuccess;
}

// Reads all key fields first, builds a complete scratch shape from them, and only then moves the
// result into the caller's shape, so a failure leaves that shape unchanged. The caller must have
// set the shape's file, class, scope and root members, since they are passed on to the builder.
int fimGetIndexKeyShape(fomHandle *keyDesc, fimIShape *shape) {
    Opened d(keyDesc, fimModeRead);
    if (!d.ok() || !ftmIsKindOf(d.type, fimTypeKeyDesc)) return badDefinition(), 0;
    std::vector<fsmOID> ids;
    if (!keyFieldIds(d, &ids)) return 0;
    if (ids.empty()) return badDefinition(), 0;
    std::vector<StoredField> stored(ids.size());
    std::vector<fimKeyFieldDef> defs(ids.size());
    std::vector<int32_t> offsets(ids.size());
    for (size_t i = 0; i < ids.size(); i++) {
        if (!readKeyField(ids[i], &stored[i])) return 0;
        offsets[i] = memberOffset(stored[i].classType, stored[i].path);
        // Tested before the cast below, where -1 would turn into 4294967295. An offset of 0 is
        // refused too, as fimBuildIndexShape does not accept it.
        if (offsets[i] <= 0) return badDefinition(), 0;
        defs[i] = fimKeyFieldDef{stored[i].classType, stored[i].code, stored[i].width,
                                 uint32_t(offsets[i]), stored[i].memberId};
    }
    fimIndexDef def{};
    def.fileDesc = shape->fileDesc;
    def.database = shape->database;
    def.container = shape->container;
    def.unique = shape->unique;
    def.scope = shape->scope;
    def.classType = shape->classType;
    def.shapeType = shape->shapeType;
    def.root = shape->root;
    def.oidRoot = shape->oidRoot;
    def.nKeys = uint32_t(defs.size());
    def.keys = defs.data();
    fimICB scratch{};
    if (fimBuildIndexShape(&scratch, &def) != fimSuccess) return 0;
    fimIShape *built = scratch.shape;
    // Paths of more than one member are kept whole.
    for (size_t i = 0; i < stored.size(); i++) {
        // The builder receives one member id per field, which is 0 for a field with a longer path,
        // so the full path is put in here. stored and the built descriptors share the same index
        // i; the extra descriptors at the end are not touched.
        if (stored[i].path.size() <= 1) continue;
        fimKeyField *f = &built->fields[i];
        // Allocated with malloc because descriptor paths are released with free, as the old one is
        // just below.
        uint32_t *p = static_cast<uint32_t *>(malloc(stored[i].path.size() * sizeof(uint32_t)));
        if (p == nullptr) {
            fimFreeShape(built);
            return fomErr(fomMsgIdxNoMemory), 0;
        }
        memcpy(p, stored[i].path.data(), stored[i].path.size() * sizeof(uint32_t));
        free(f->path);
        f->path = p;
        f->pathLen = uint32_t(stored[i].path.size());
    }
    // The old descriptors are freed before the new ones take their place. The entry lengths must
    // move along with them: key widths of 4 and 20 give 36, where the placeholder field's shape
    // had 4 + 12 = 16.
    fimFreeKeyFields(shape->fields, shape->nFields);
    shape->fields = built->fields;
    shape->nFields = built->nFields;
    shape->leafLen = built->leafLen;
    shape->interiorLen = built->interiorLen;
    // The descriptors now belong to the caller's shape; clearing them here keeps fimFreeShape from
    // freeing them as well.
    built->fields = nullptr;
    built->nFields = 0;
    fimFreeShape(built);
    return fimSuccess;
}

int fimGetIndexShape(fomHandle *index, fimICB *icb, int oidTree) {
    fimIndexObj obj{};
    if (fimReadIndexObj(index, &obj) != fimSuccess) return 0;
    // The stored container number carries no database, so the database is taken from the index
    // object's own identifier.
    const fsmOID id = fimObj()->getObjId(index);
    fimIndexDef def{};
    def.database = id.db;
    def.container = obj.treeContainer;
    def.scope = obj.scope;
    def.root = obj.root;
    def.oidRoot = obj.oidRoot;
    def.fileDesc = fsmGetFileDescByDB(id.db);
    fomHandle desc{};
    if (!keyDescOf(index, &desc)) return 0;
    bool ok = false;
    {
        // desc is already open for read, so d does not close it; the block ends d's use before
        // closeObj below.
        Opened d(&desc, fimModeRead);
        uint32_t cls = 0;
        uint8_t unique = 0;
        // The class number is a member of the description's base class 4101 and the unique flag of
        // 4102 itself, hence the two class arguments.
        if (d.ok() && readField(d, typeDescBase, recDescClass, &cls) &&
            readField(d, fimTypeKeyDesc, recDescUnique, &unique)) {
            def.classType = cls;
            def.unique = unique != 0;
            ok = true;
        } else {
            badDefinition();
        }
    }
    // The identifier tree's shape does not depend on the key fields, so they are not read for it.
    if (ok && oidTree) {
        ok = fimDefSecondBTreeShape(icb, &def) == fimSuccess;
    } else if (ok) {
        def.shapeType = fimObj()->getObjTypeN(index);
        // The shape's fields come from the key description.
        static const fimKeyFieldDef placeholder{0, fimKeyUint32, 4, 1, 0};
        // fimBuildIndexShape refuses a zero width or offset, so the placeholder uses width 4 and
        // offset 1. Nothing is read through it: fimGetIndexKeyShape replaces it, or the shape is
        // freed.
        def.nKeys = 1;
        def.keys = &placeholder;
        ok = fimBuildIndexShape(icb, &def) == fimSuccess;
        // A shape that still has the placeholder must not be left in the control block, so it is
        // freed and the pointer cleared.
        if (ok && fimGetIndexKeyShape(&desc, icb->shape) != fimSuccess) {
            fimFreeShape(icb->shape);
            icb->shape = nullptr;
            ok = false;
        }
    }
    // Reached on success and failure alike once keyDescOf has succeeded, which keeps the
    // description from staying open.
    fimObj()->closeObj(&desc);
    return ok ? fimSuccess : 0;
}

int fimIndexShapeBuilder(fimICB *icb, const void *indexHandle) {
    // Opening changes the handle, and the source is const, so the work is done on a copy. The same
    // holds for fimOidShapeBuilder.
    fomHandle h = *static_cast<const fomHandle *>(indexHandle);
    return fimGetIndexShape(&h, icb, 0);
}

int fimOidShapeBuilder(fimICB *icb, const void *indexHandle) {
    fomHandle h = *static_cast<const fomHandle *>(indexHandle);
    return fimGetIndexShape(&h, icb, 1);
}

// Writes this one member in place, so roots, scope and container keep what is stored, unlike
// fimWriteIndexObj, which replaces all five.
int fimUpdateIndexSchemaVersion(fomHandle *index) {
    Opened o(index, fimModeUpdate);
    if (!o.ok()) return 0;
    if (!writeField(o, fimTypeIndexBase, recIndexSchemaVersion, ftm_schema_version_number()))
        return badDefinition(), 0;
    return fimSuccess;
}

// A return of 2000 only says that the check was carried out; the verdict is in *status, which the
// caller has to look at as well.
int fimValidateIndexKeyDesc(fomHandle *index, int *status, uint32_t *classType) {
    *status = 0;
    fomHandle desc{};
    if (!keyDescOf(index, &desc)) return 0;
    int result = fimSuccess;
    {
        Opened d(&desc, fimModeRead);
        uint32_t cls = 0;
        if (!d.ok() || !readField(d, typeDescBase, recDescClass, &cls)) {
            // This return skips the close at the end of the function, so the description is closed
            // here.
            fimObj()->closeObj(&desc);
            return badDefinition(), 0;
        }
        *classType = cls;
        // current receives the class's number in the present schema, or 0 when it has none. If it
        // equals the stored number, nothing is rewritten and *status stays 0.
        int current = 0;
        const int valid = ftmIsValidType(cls, &current);
        if (current == 0) {
            // Gone from the current schema: deleted unless its shape is
            // still known and not marked.
            *status = ftmFindEntry(cls) == nullptr || ftmIsDeletedShape(cls) ? fimKeyDescDelete
                                                                             : fimKeyDescUnknown;
        } else if (valid == 1 && uint32_t(current) != cls) {
            // A new type number: the description and its key fields take it.
            const uint32_t now = uint32_t(current);
            std::vector<fsmOID> ids;
            // The description was opened for read and must be opened for update before it is
            // written. d still holds the data pointer from the first opening, so it is taken again
            // from the handle.
            if (fimObj()->openObj(&desc, fimModeUpdate) != 1) result = 0;
            d.data = desc.data;
            if (result != 0 &&
                (!writeField(d, typeDescBase, recDescClass, now) || !keyFieldIds(d, &ids)))
                result = 0;
            for (size_t i = 0; result != 0 && i < ids.size(); i++) {
                fomHandle fh{};
                StoredField f;
                if (!readKeyField(ids[i], &f, &fh)) {
                    result = 0;
                    break;
                }
                // The member is looked up under the new type number. If it is gone, the loop ends
                // with the delete status but result stays 2000, since this is a finding and not a
                // failure.
                if (!ftmIsValidMember(now, int(f.code), int(f.path.size()), f.path.data())) {
                    *status = fimKeyDescDelete;
                    break;
                }
                // A key field's member may be declared in a base class with a number of its own,
                // so that class is looked up separately. If the indexed class goes from 5000 to
                // 5100 while the declaring class stays 4990, the description is rewritten and the
                // key field is left as it is.
                int fieldCurrent = 0;
                if (ftmIsValidType(f.classType, &fieldCurrent) == 1 && fieldCurrent != 0 &&
                    uint32_t(fieldCurrent) != f.classType) {
                    // Opened again for update through the handle readKeyField filled; u closes the
                    // field object before the loop goes on to the next one.
                    Opened u(&fh, fimModeUpdate);
                    if (!u.ok() ||
                        !writeField(u, fimTypeKeyField, recFieldClass, uint32_t(fieldCurrent)))
                        result = 0;
                }
            }
        }
    }
    fimObj()->closeObj(&desc);
    return result;
}

}  // extern "C"
