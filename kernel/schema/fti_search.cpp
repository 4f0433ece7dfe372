// The member search by path and its per-session cache, the search by member
// id, the shape number of a class by name, and the class handle's layout
// record of a path (see fti_search.h).
#include "schema/fti_search.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "schema/fti_schema.h"

namespace {

// The working fields of the search; null without a session block, in
// which case nothing can be searched.
ftmSessionData *working() { return ftmSessionDataGet(); }

ftiMemberInfo *cacheHead(ftmSessionData *s) {
    return static_cast<ftiMemberInfo *>(s->memberCacheHead);
}

// The descriptors have virtual functions but no virtual destructor, so a
// copy is made and destroyed as an object of its own kind, in storage of its
// own size.
template <class D> ftiMember *copyAs(ftiMember &d) {
    return new (::operator new(sizeof(D))) D(static_cast<D &>(d));
}
template <class D> void destroyAs(ftiMember *d) {
    D *object = static_cast<D *>(d);
    object->~D();
    ::operator delete(static_cast<void *>(object));
}

ftiMember *copyDescriptor(ftiMember &d) {
    switch (d.memberType()) {
    case ftiMemberBASIC: return copyAs<ftiBasicDesc>(d);
    case ftiMemberEMBEDDED: return copyAs<ftiEmbeddedDesc>(d);
    case ftiMemberVARRAY_BASIC: return copyAs<ftiVArrayBasicDesc>(d);
    case ftiMemberVARRAY_STRUCT: return copyAs<ftiVArrayStructDesc>(d);
    case ftiMemberVARRAY_OID: return copyAs<ftiVArrayOidDesc>(d);
    case ftiMemberUNI_ASSOC: return copyAs<ftiUniAssocDesc>(d);
    case ftiMemberBI_ASSOC: return copyAs<ftiBiAssocDesc>(d);
    case ftiMemberOID: return copyAs<ftiOidDesc>(d);
    case ftiMemberMETHOD: return copyAs<ftiMethodDesc>(d);
    default: return nullptr;
    }
}

void freeDescriptor(ftiMember *d) {
    if (d == nullptr) return;
    switch (d->memberType()) {
    case ftiMemberBASIC: destroyAs<ftiBasicDesc>(d); break;
    case ftiMemberEMBEDDED: destroyAs<ftiEmbeddedDesc>(d); break;
    case ftiMemberVARRAY_BASIC: destroyAs<ftiVArrayBasicDesc>(d); break;
    case ftiMemberVARRAY_STRUCT: destroyAs<ftiVArrayStructDesc>(d); break;
    case ftiMemberVARRAY_OID: destroyAs<ftiVArrayOidDesc>(d); break;
    case ftiMemberUNI_ASSOC: destroyAs<ftiUniAssocDesc>(d); break;
    case ftiMemberBI_ASSOC: destroyAs<ftiBiAssocDesc>(d); break;
    case ftiMemberOID: destroyAs<ftiOidDesc>(d); break;
    case ftiMemberMETHOD: destroyAs<ftiMethodDesc>(d); break;
    default: break;
    }
}

void freeEntry(ftiMemberInfo *e) {
    freeDescriptor(e->descriptor);
    delete[] e->path;
    delete[] e->name;
    delete e;
}

char *copyText(const char *text) {
    const size_t n = strlen(text);
    char *copy = new char[n + 1];
    memcpy(copy, text, n + 1);
    return copy;
}

// The index text of a component as a decimal number: leading blanks and a
// sign accepted, text that is not a number reads as 0. Values past the
// 32-bit range saturate, so they fail the bounds check like any index
// at or past the array size.
long indexValue(const std::string &text) {
    errno = 0;
    long v = strtol(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return v;
}

// The size of one element of an array member in memory: an embedded
// struct's local size (a VArray member's record refers to the VArray
// header's entry), or the local size of its layout code.
uint32_t elementSize(const ftmAlignData &a) {
    const uint32_t code = a.type & ftmAtTypeMask;
    if (code == ftmAtStruct) {
        ftmEntry *e = a.struct_ref;
        if (e == nullptr) return 0;
        if (e->flags & ftmFlagProcessed) return e->local_size;
        ftmComputeSizeAndAlign(e, ftmLocalMachType);
        return e->sizes[ftmLocalMachType].size;
    }
    if (code >= fcvNumLayoutTypes || ftmLocalAligns == nullptr) return 0;
    return uint32_t(ftmLocalAligns[code].size);
}

// The position of the first separator ("." or "::") before the path's last
// character, or npos.
size_t separatorAt(const char *path) {
    const size_t n = strlen(path);
    for (size_t i = 0; i + 1 < n; i++) {
        if (path[i] == '.' || (path[i] == ':' && path[i + 1] == ':')) return i;
    }
    return std::string::npos;
}

// The base-class members of a class, in position order: the search
// through them for a name the class itself does not have.
int searchBases(ftiClassRef &cls, fpiHandle<ftiMemberPersist> &member, const char *rest,
                const char *name, const std::string &bare, ftmSessionData *s) {
    ftiClass *c = cls.description();
    const unsigned count = c->memberCount();
    for (unsigned pos = 0; pos < count; pos++) {
        ftiMember &m = c->member(int(pos));
        if (m.memberType() != ftiMemberEMBEDDED) continue;
        ftiEmbeddedDesc &embedded = static_cast<ftiEmbeddedDesc &>(m);
        if (embedded.isSuperClass() != 1) continue;
        ftiClassRef base;
        uint32_t baseOffset = 0;
        if (base.findShape(embedded.embeddedShape()) != 1 || base.description() == nullptr)
            return 0;
        if (!ftmFindOffset(c->shapeNumber(), embedded.embeddedShape(), &baseOffset)) return 0;
        if (rest != nullptr && rest[0] == ':' && bare == base->className()) {
            s->memberCacheOffset += int32_t(baseOffset);
            if (strlen(rest) > 2) return ftiMemberSearch(base, member, rest + 2);
            // "Base::" names the base-class member itself.
            s->memberCacheAlign = ftmMemberAlign(c->shapeNumber(), m.memberID());
            return c->getMemberPersistByPosition(int(pos), member);
        }
        const int32_t saved = s->memberCacheOffset;
        s->memberCacheOffset += int32_t(baseOffset);
        if (ftiLevelSearch(base, member, rest, name)) return 1;
        s->memberCacheOffset = saved;
    }
    return 0;
}

}  // namespace

ftiMemberInfo *ftiFindMember(unsigned number, const char *path, unsigned char byShape) {
    ftmSessionData *s = working();
    if (s == nullptr || path == nullptr) return nullptr;
    unsigned count = 0;
    ftiMemberInfo *previous = nullptr, *last = nullptr, *beforeLast = nullptr;
    for (ftiMemberInfo *e = cacheHead(s); e != nullptr; previous = e, e = e->next) {
        count++;
        beforeLast = previous;
        last = e;
        if (e->number != number || strcmp(e->path, path) != 0) continue;
        if (previous != nullptr) {
            previous->next = e->next;
            e->next = cacheHead(s);
            s->memberCacheHead = e;
        }
        return e;
    }

    ftiClassRef cls;
    const int found = byShape ? cls.findMRPersistentShape(number) : cls.find(number);
    if (found != 1 || cls.description() == nullptr) return nullptr;
    s->memberCacheOffset = 0;
    s->memberCacheMultiplier = 0;
    s->memberCacheAlign = nullptr;
    fpiHandle<ftiMemberPersist> member;
    if (ftiMemberSearch(cls, member, path) != 1 || !member.isGoodPTR()) return nullptr;
    ftiMember &stored = member->common();
    ftiMember *descriptor = copyDescriptor(stored);
    if (descriptor == nullptr) return nullptr;

    ftiMemberInfo *entry = new ftiMemberInfo();
    entry->offset = uint32_t(s->memberCacheOffset);
    entry->layout = s->memberCacheAlign;
    entry->number = number;
    entry->path = copyText(path);
    entry->kind = stored.memberType();
    // The stored name lives in the member object, which may be released
    // with its class: the entry keeps a copy for the descriptor to name.
    entry->name = copyText(stored.memberName());
    descriptor->setName(entry->name);
    entry->descriptor = descriptor;
    entry->multiplier = uint32_t(s->memberCacheMultiplier);

    if (count >= ftiMemberCacheSize && last != nullptr) {
        if (beforeLast != nullptr) beforeLast->next = nullptr;
        else s->memberCacheHead = nullptr;
        freeEntry(last);
    }
    entry->next = cacheHead(s);
    s->memberCacheHead = entry;
    return entry;
}

int ftiMemberSearch(ftiClassRef &cls, fpiHandle<ftiMemberPersist> &member, const char *path) {
    if (path == nullptr || cls.description() == nullptr) return 0;
    const size_t at = separatorAt(path);
    if (at == 0) return 0;
    if (at == std::string::npos) return ftiLevelSearch(cls, member, nullptr, path);
    const std::string component(path, at);
    return ftiLevelSearch(cls, member, path + at, component.c_str());
}

int ftiLevelSearch(ftiClassRef &cls, fpiHandle<ftiMemberPersist> &member, const char *rest,
                   const char *name) {
    ftmSessionData *s = working();
    ftiClass *c = cls.description();
    if (s == nullptr || c == nullptr || name == nullptr) return 0;
    if (strlen(name) > ftiMaxPathComponent) return 0;
    std::string bare(name);
    bool hasIndex = false;
    long index = 0;
    const size_t open = bare.find('[');
    if (open != std::string::npos) {
        const size_t close = bare.find(']', open + 1);
        if (close == std::string::npos) return 0;
        index = indexValue(bare.substr(open + 1, close - open - 1));
        hasIndex = true;
        bare.resize(open);
        // A negative index would address memory before the member.
        if (index < 0) return 0;
    }

    if (rest == nullptr || rest[0] == '.') {
        const int position = c->_findMemberByName(bare.c_str());
        if (position != ftiNoPosition) {
            ftiMember &m = c->member(position);
            const ftiMemberType kind = m.memberType();
            ftmAlignData *a = ftmMemberAlign(c->shapeNumber(), m.memberID());
            s->memberCacheAlign = a;
            if (a == nullptr) {
                // Only a non-inline association takes no room.
                if (kind != ftiMemberUNI_ASSOC && kind != ftiMemberBI_ASSOC) return 0;
                if (hasIndex) return 0;
            } else {
                if (hasIndex && (!(a->type & ftmAtArray) || uint32_t(index) >= a->array_size))
                    return 0;
                s->memberCacheOffset += int32_t(a->offset);
                if (index != 0) s->memberCacheOffset += int32_t(uint32_t(index) * elementSize(*a));
            }
            if (rest == nullptr) {
                if (kind == ftiMemberEMBEDDED && a != nullptr && (a->type & ftmAtPromotedVArray))
                    return ftiPromoteVArray(cls, member, position);
                return c->getMemberPersistByPosition(position, member);
            }
            if (kind != ftiMemberEMBEDDED) return 0;
            ftiClassRef embedded;
            if (embedded.findShape(static_cast<ftiEmbeddedDesc &>(m).embeddedShape()) != 1)
                return 0;
            return ftiMemberSearch(embedded, member, rest + 1);
        }
    }
    return searchBases(cls, member, rest, name, bare, s);
}

int ftiPromoteVArray(ftiClassRef &cls, fpiHandle<ftiMemberPersist> &member, int position) {
    ftmSessionData *s = working();
    ftiClass *c = cls.description();
    if (s == nullptr || c == nullptr) return 0;
    ftiMember &m = c->member(position);
    if (m.memberType() != ftiMemberEMBEDDED) return 0;
    ftiEmbeddedDesc &embedded = static_cast<ftiEmbeddedDesc &>(m);
    ftiClassRef inner;
    if (inner.findShape(embedded.embeddedShape()) != 1 || inner.description() == nullptr) return 0;
    if (inner->memberCount() != 1) return 0;
    const uint32_t arraySize = embedded.arraySize();
    const uint32_t running = uint32_t(s->memberCacheMultiplier);
    if (arraySize != 0 || running != 0) {
        const uint32_t base = running != 0 ? running : 1;
        s->memberCacheMultiplier = int32_t(arraySize != 0 ? arraySize * base : base);
    }
    switch (inner->member(0).memberType()) {
    case ftiMemberEMBEDDED: return ftiPromoteVArray(inner, member, 0);
    case ftiMemberVARRAY_BASIC:
    case ftiMemberVARRAY_STRUCT: return inner->getMemberPersistByPosition(0, member);
    default: return 0;
    }
}

int ftiMemberSearch(ftiClassRef &cls, fpiHandle<ftiMemberPersist> &member, unsigned memberId) {
    ftiClass *c = cls.description();
    if (c == nullptr) return 0;
    const int position = c->_findMemberByID(memberId);
    if (position == ftiNoPosition) return 0;
    return c->getMemberPersistByPosition(position, member);
}

const ftiMemberInfo *ftiMemberCacheHead() {
    ftmSessionData *s = working();
    return s != nullptr ? cacheHead(s) : nullptr;
}

ftiMemberDesc ftiClassRef::memberDesc(const char *path) const {
    const ftiClass *c = description();
    const ftiMemberInfo *info = c != nullptr ? ftiFindMember(c->shapeNumber(), path, 1) : nullptr;
    if (info == nullptr || info->layout == nullptr) return ftiMemberDesc{nullptr, 0};
    return ftiMemberDesc{info->layout, info->offset};
}

extern "C" {

unsigned ftiGetShapeNumber(const char *schemaName, const char *className) {
    if (schemaName == nullptr || className == nullptr) return 0;
    ftiSchemaRef schema;
    if (schema.find(schemaName, fvcRead) != 1) return 0;
    ftiClassRef cls;
    if (cls.find(className, schema, 0, ftiAccessREAD) != 1 || cls.description() == nullptr)
        return 0;
    return cls->shapeNumber();
}

void ftiPurgeMemberCache(void) {
    ftmSessionData *s = working();
    if (s == nullptr) return;
    ftiMemberInfo *e = cacheHead(s);
    s->memberCacheHead = nullptr;
    while (e != nullptr) {
        ftiMemberInfo *next = e->next;
        freeEntry(e);
        e = next;
    }
}

}  // extern "C"

namespace {

// The type manager's session end purges the cache (installed at library
// load, before any session ends).
struct InstallSessionEnd {
    InstallSessionEnd() { ftmSetSessionEnd(ftiPurgeMemberCache); }
} installSessionEnd;

}  // namespace
