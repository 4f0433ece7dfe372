// Sizes and offsets of the mirror structs, as the compiler laid them out.
#include "ftm_mirrors.h"

namespace mirror {

// Both macros rely on a local object named o, which ROW declares. Only the argument is
// substituted, so M(o) in the Class row becomes at(o, o.o), the member o of the object o.
#define M(x) at(o, o.x)
#define B(Base) at(o, static_cast<const Base &>(o))
// The braces give each row its own o, so one name serves every type. The object is
// value-initialised and used just for its size and addresses. A vector named all must be in scope.
// The offsets keep the order of the arguments.
#define ROW(T, type, ...) \
    { \
        const T o{}; \
        all.push_back({type, static_cast<uint32_t>(sizeof o), {__VA_ARGS__}}); \
    }

// Each row yields a type number, the size and the offsets, with the direct base ahead of the
// members. Inherited members are not listed again; the base's offset stands for them. Sizes and
// offsets come from the compiler, so they follow any change to a mirror struct, but a member added
// there must also be added to its row.
std::vector<Layout> builtInLayouts() {
    std::vector<Layout> all;
    ROW(IdBase, 5001, M(db), M(oc), M(page), M(slot));
    ROW(ShortIdBase, 5002, M(page), M(slot));
    // No base or member is given, so the offset list is empty and only the size is recorded.
    ROW(AbstractObj, 1000);
    ROW(Obj, 1001, B(AbstractObj), M(header));
    ROW(ContObj, 1002, B(Obj));
    ROW(DefaultContObj, 1005, B(ContObj), M(name), M(db), M(oc), M(a), M(b));
    ROW(GCContObj, 8500, B(ContObj));
    ROW(GCRootsCont, 8501, B(GCContObj));
    ROW(CheckOutInfoObj, 1006, B(Obj), M(a), M(b), M(c));
    ROW(GeneObj, 1007, B(Obj), M(id));
    ROW(SysIndex, 1008, B(Obj));
    ROW(StringHolder, 4097, B(Obj), M(text));
    ROW(IndexBase, 4098, B(SysIndex), M(domain), M(treeContainer), M(schemaVersion), M(root),
        M(idRoot));
    ROW(KeyedIndex, 4099, B(IndexBase));
    ROW(KeyField, 4100, B(Obj), M(path), M(type), M(id), M(keyType), M(length), M(a), M(b));
    ROW(IndexDescBase, 4101, B(Obj), M(type));
    ROW(KeyDesc, 4102, B(IndexDescBase), M(unique), M(fields));
    ROW(MapElem, 4002, B(Obj), M(name), M(oid), M(map), M(next));
    ROW(Map, 4001, B(Obj), M(nBin), M(nElement), M(density), M(added), M(removed), M(reserved0),
        M(reserved1), M(rehashes), M(grow), M(bins), M(refEnable));
    ROW(SchemaCont, 3000, B(ContObj));
    ROW(Schema, 2001, B(Obj), M(name), M(a), M(b), M(c), M(d));
    ROW(Class, 2032, B(Obj), M(name), M(a), M(b), M(c), M(d), M(e), M(f), M(g), M(h), M(i), M(j),
        M(k), M(l), M(m), M(n), M(o), M(p), M(q), M(r));
    ROW(TmiSchema, 2034, B(ContObj), M(name), M(a), M(b), M(c), M(d), M(e), M(f), M(g));
    ROW(ClassChangeInfo, 2057, B(Obj));
    ROW(ChangeDetail, 2058, B(Obj), M(a), M(b));
    // ChangeDetail already lists a, and a2 keeps this member distinct from the inherited one.
    ROW(Default, 2059, B(ChangeDetail), M(a2));
    ROW(DefaultInt8, 2060, B(Default), M(v));
    ROW(DefaultInt16, 2061, B(Default), M(v));
    ROW(DefaultInt32, 2062, B(Default), M(v));
    ROW(DefaultInt64, 2067, B(Default), M(v));
    ROW(DefaultFloat32, 2063, B(Default), M(v));
    ROW(DefaultFloat64, 2064, B(Default), M(v));
    ROW(ChangeBaseClass, 2065, B(ChangeDetail), M(c), M(d), M(e));
    ROW(SchemaChange, 2066, B(Obj), M(a), M(b), M(c), M(d), M(e), M(f), M(g));
    ROW(MemberPersist, 2035, B(Obj), M(name));
    ROW(Member, 2104, M(name), M(a), M(b), M(c), M(d), M(e), M(f), M(g), M(h));
    ROW(BasicDesc, 2103, B(Member), M(x), M(y));
    ROW(BasicPersist, 2036, B(MemberPersist), M(desc));
    ROW(OidDesc, 2105, B(Member), M(x), M(y), M(z));
    ROW(OidPersist, 2039, B(MemberPersist), M(desc));
    ROW(EmbeddedDesc, 2106, B(Member), M(x), M(y), M(z));
    ROW(EmbeddedPersist, 2041, B(MemberPersist), M(desc));
    // The base Member also lists a to h. Name lookup takes the most derived declaration, so M(a)
    // gives AssocDesc's own member only while that struct declares one; without it the row would
    // still compile and record the offset inside Member.
    ROW(AssocDesc, 2108, B(Member), M(a), M(b), M(c), M(d), M(e), M(f), M(g), M(h), M(i), M(j));
    // Adds nothing but the base, so the row holds one offset, and the size shows whether the
    // derived struct grew.
    ROW(UniAssocDesc, 2107, B(AssocDesc));
    ROW(UniAssocPersist, 2043, B(MemberPersist), M(desc));
    ROW(BiAssocDesc, 2109, B(AssocDesc), M(k), M(l), M(m), M(n));
    ROW(BiAssocPersist, 2046, B(MemberPersist), M(desc));
    ROW(VArrayDesc, 2111, B(Member), M(x), M(y), M(z));
    ROW(VArrayBasicDesc, 2110, B(VArrayDesc), M(w));
    ROW(VArrayBasicPersist, 2048, B(MemberPersist), M(desc));
    ROW(VArrayStructDesc, 2112, B(VArrayDesc), M(w));
    ROW(VArrayStructPersist, 2051, B(MemberPersist), M(desc));
    ROW(VArrayOidDesc, 2113, B(VArrayDesc), M(w), M(v));
    ROW(VArrayOidPersist, 2070, B(MemberPersist), M(desc));
    ROW(MethodDesc, 2114, B(Member), M(x));
    ROW(MethodPersist, 2053, B(MemberPersist), M(desc));
    ROW(NumberScope, 2055, B(Obj));
    ROW(NameScope, 2056, B(Obj));
    ROW(SDBEnt, 7, M(a), M(b));
    ROW(DiskFileId, 20, M(a), M(b), M(c), M(d), M(e), M(f), M(g));
    ROW(FDInfo, 21, M(partition), M(db), M(journal), M(host));
    // An embedded struct such as fdInfo counts as one offset here, however many members it has.
    ROW(Root2, 10, B(Obj), M(a), M(b), M(c), M(d), M(e), M(fdNumber), M(g), M(fdInfo), M(i), M(j));
    ROW(DB2, 11, B(Obj), M(a), M(b), M(c));
    ROW(OC2, 12, B(Obj), M(a), M(b), M(c), M(d), M(e));
    ROW(OCLoc, 13, B(Obj), M(a), M(b), M(c));
    ROW(LFD, 14, B(Obj), M(a), M(b), M(c), M(d), M(e));
    ROW(DBLocation, 15, B(Obj), M(a), M(b), M(c), M(d), M(e), M(f));
    ROW(DBRoot2, 16, B(Obj), M(a), M(b), M(c), M(d), M(e));
    ROW(DBRep, 22, B(Obj), M(a), M(b), M(c));
    ROW(DBTieBreaker, 23, B(Obj), M(a), M(b));
    return all;
}

}  // namespace mirror
