// Mirror structs of the built-in layouts as the compiler lays them out on
// this machine: a class that introduces a virtual-table pointer has a
// virtual destructor, a VArray control word is a pointer, a base class is a
// C++ base. The type manager's local layout must agree with them.
#ifndef FV_TESTS_TYPES_FTM_MIRRORS_H
#define FV_TESTS_TYPES_FTM_MIRRORS_H

#include <cstdint>
#include <vector>

namespace mirror {

using VArray = void *;

// One class a line where it fits, its type number aligned.
// clang-format off
struct IdBase { uint16_t db, oc, page, slot; };                      // 5001
// Both members are 16-bit, so the struct is 4 bytes aligned to 2 and can follow another struct
// without a gap, as it does inside MapElem.
struct ShortIdBase { uint16_t page, slot; };                         // 5002
// The virtual destructor gives the class an 8-byte virtual-table pointer at offset 0, and the
// classes derived from it share that one pointer instead of adding their own.
struct AbstractObj { virtual ~AbstractObj() = default; };            // 1000
// The pointer takes bytes 0 to 7 and the control word bytes 8 to 15, so the first member of a
// directly derived class starts at 16.
struct Obj : AbstractObj { VArray header; };                         // 1001
struct ContObj : Obj {};                                             // 1002
// The name fills bytes 16 to 47, the two 16-bit members follow at 48 and 50, and the last member
// ends at 60, which rounds up to a size of 64.
struct DefaultContObj : ContObj {                                    // 1005
    char name[32];
    uint16_t db, oc;
    uint32_t a, b;
};
struct GCContObj : ContObj {};                                       // 8500
struct GCRootsCont : GCContObj {};                                   // 8501
// The one-byte member at 16 is followed directly by the characters at 17 to 48, and the 32-bit
// member then skips to 52.
struct CheckOutInfoObj : Obj { uint8_t a; char b[32]; int32_t c; };  // 1006
struct GeneObj : Obj { IdBase id; };                                 // 1007
struct SysIndex : Obj {};                                            // 1008
struct StringHolder : Obj { VArray text; };                          // 4097
struct IndexBase : SysIndex {                                        // 4098
    uint8_t domain;
    uint16_t treeContainer;
    uint32_t schemaVersion, root, idRoot;
};
struct KeyedIndex : IndexBase {};                                    // 4099
struct KeyField : Obj { VArray path; uint32_t type, id, keyType, length, a, b; }; // 4100
struct IndexDescBase : Obj { uint32_t type; };                       // 4101
// The base ends its data at 20 but has size 24. The compiler may reuse that tail padding, so
// unique lies at 20 and fields at 24. Moving type into this struct, or embedding the base as a
// member, could change the offsets under test.
struct KeyDesc : IndexDescBase { uint8_t unique; VArray fields; };   // 4102
struct MapElem : Obj { VArray name; IdBase oid; ShortIdBase map; IdBase next; };  // 4002
// Nine 32-bit members run from 16 to 51, so the 8-byte word bins needs four bytes of padding and
// starts at 56.
struct Map : Obj {                                                   // 4001
    uint32_t nBin, nElement, density, added, removed, reserved0, reserved1, rehashes, grow;
    VArray bins;
    uint8_t refEnable;
};
struct SchemaCont : ContObj {};                                      // 3000
struct Schema : Obj { VArray name; uint32_t a, b, c, d; };           // 2001
struct Class : Obj {                                                 // 2032
    VArray name;
    uint32_t a;
    int32_t b, c;
    uint8_t d;
    uint32_t e, f;
    uint8_t g, h;
    int32_t i;
    IdBase j;
    uint8_t k;
    int32_t l;
    uint32_t m, n;
    // A real pointer is declared here because its 8-byte size and alignment matter: the members
    // before it end at 80, so it needs no padding and the next one starts at 88.
    void *o;
    uint32_t p, q;
    IdBase r;
};
struct TmiSchema : ContObj { VArray name; uint32_t a, b, c, d, e, f, g; }; // 2034
struct ClassChangeInfo : Obj {};                                     // 2057
struct ChangeDetail : Obj { uint32_t a, b; };                        // 2058
// The single member ends at 28 while the struct has size 32, which leaves four bytes that the
// derived value classes can use.
struct Default : ChangeDetail { int32_t a2; };                       // 2059
struct DefaultInt8 : Default { int8_t v; };                          // 2060
struct DefaultInt16 : Default { int16_t v; };                        // 2061
struct DefaultInt32 : Default { int32_t v; };                        // 2062
// An 8-byte value cannot start at 28, where the 1-, 2- and 4-byte variants put theirs, so it moves
// to 32 and the struct grows to 40.
struct DefaultInt64 : Default { int64_t v; };                        // 2067
struct DefaultFloat32 : Default { float v; };                        // 2063
struct DefaultFloat64 : Default { double v; };                       // 2064
struct ChangeBaseClass : ChangeDetail { uint32_t c; uint8_t d; VArray e; }; // 2065
struct SchemaChange : Obj { uint32_t a; VArray b, c; uint32_t d, e, f, g; }; // 2066
struct MemberPersist : Obj { VArray name; };                         // 2035
// This class does not derive from Obj and introduces its own virtual-table pointer, so name is at
// 8 here and the data ends at 44 in a struct of 48.
struct Member {                                                      // 2104
    virtual ~Member() = default;
    char *name;
    int32_t a, b;
    uint32_t c;
    int32_t d;
    uint8_t e, f;
    uint32_t g, h;
};
// The first member lands at 44, in the tail padding of Member, and not at 48.
struct BasicDesc : Member { int32_t x; uint32_t y; };                // 2103
// The descriptor is embedded as a member, not inherited, so it starts at 24 with a virtual-table
// pointer of its own.
struct BasicPersist : MemberPersist { BasicDesc desc; };             // 2036
struct OidDesc : Member { uint32_t x; uint8_t y; uint32_t z; };      // 2105
struct OidPersist : MemberPersist { OidDesc desc; };                 // 2039
struct EmbeddedDesc : Member { uint32_t x; uint8_t y; uint32_t z; }; // 2106
struct EmbeddedPersist : MemberPersist { EmbeddedDesc desc; };       // 2041
struct AssocDesc : Member {                                          // 2108
    uint8_t a;
    uint32_t b, c, d;
    uint8_t e, f, g, h, i, j;
};
struct UniAssocDesc : AssocDesc {};                                  // 2107
struct UniAssocPersist : MemberPersist { UniAssocDesc desc; };       // 2043
// AssocDesc ends its data at 66 within a size of 72, so the first member added here is placed at
// 68.
struct BiAssocDesc : AssocDesc { uint32_t k; int32_t l; uint8_t m, n; }; // 2109
struct BiAssocPersist : MemberPersist { BiAssocDesc desc; };         // 2046
struct VArrayDesc : Member { uint8_t x; uint32_t y, z; };            // 2111
struct VArrayBasicDesc : VArrayDesc { int32_t w; };                  // 2110
struct VArrayBasicPersist : MemberPersist { VArrayBasicDesc desc; }; // 2048
struct VArrayStructDesc : VArrayDesc { uint32_t w; };                // 2112
struct VArrayStructPersist : MemberPersist { VArrayStructDesc desc; }; // 2051
struct VArrayOidDesc : VArrayDesc { uint32_t w; uint8_t v; };        // 2113
struct VArrayOidPersist : MemberPersist { VArrayOidDesc desc; };     // 2070
struct MethodDesc : Member { int32_t x; };                           // 2114
struct MethodPersist : MemberPersist { MethodDesc desc; };           // 2053
struct NumberScope : Obj {};                                         // 2055
struct NameScope : Obj {};                                           // 2056
struct SDBEnt { uint16_t a; uint32_t b; };                           // 7
struct DiskFileId { int32_t a, b, c, d; VArray e, f, g; };           // 20
// Each DiskFileId is 40 bytes in memory, which puts db at 8, journal at 48 and host at 88. The 257
// characters end at 345 and the size rounds up to 352.
struct FDInfo { uint16_t partition; DiskFileId db, journal; char host[257]; }; // 21
struct Root2 : Obj {                                                 // 10
    uint32_t a;
    VArray b;
    char c[255];
    uint16_t d;
    VArray e;
    uint32_t fdNumber;
    char g[255];
    // The characters before it end at 563, and the 8-byte alignment of the embedded struct moves
    // it to 568.
    FDInfo fdInfo;
    uint32_t i, j;
};
struct DB2 : Obj { uint16_t a; char b[255]; DiskFileId c; };         // 11
struct OC2 : Obj { uint32_t a; uint16_t b, c, d; uint8_t e; };       // 12
struct OCLoc : Obj { uint16_t a, b; uint32_t c; };                   // 13
struct LFD : Obj { uint32_t a; char b[255]; DiskFileId c; FDInfo d; uint32_t e; }; // 14
struct DBLocation : Obj { uint16_t a; char b[255]; uint8_t c; uint32_t d, e, f; }; // 15
struct DBRoot2 : Obj { uint16_t a; uint32_t b; VArray c, d; uint32_t e; }; // 16
struct DBRep : Obj { uint16_t a; uint32_t b; int32_t c; };           // 22
struct DBTieBreaker : Obj { uint16_t a; int32_t b; };                // 23
// clang-format on

// The byte distance of a member or a base from the start of an object.
template <class T, class M> uint32_t at(const T &object, const M &member) {
    // The member must be passed as part of the same object, since the result is a difference of
    // two addresses. Passing the object cast to a base reference gives the offset of that base.
    return static_cast<uint32_t>(reinterpret_cast<const char *>(&member) -
                                 reinterpret_cast<const char *>(&object));
}

// One class: its type number, size, and the offset of each member layout
// record in order (the base first).
struct Layout {
    uint32_t type;
    uint32_t size;
    // The position in the vector is what ties an offset to its layout record, so members have to
    // be listed in record order.
    std::vector<uint32_t> offsets;
};

// Every built-in class with a mirror, in the order of the table.
std::vector<Layout> builtInLayouts();

}  // namespace mirror

#endif
