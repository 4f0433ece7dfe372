// Round trips of the hard-wired classes between their stored images and the
// memory layout. Each stored image is written here from the stored offsets of
// the built-in layout table (type 23: little-endian, 8-byte values aligned to
// 4, pointers and VArray words 4 bytes, the virtual-table pointer after a
// class's own members), a distinct value in every member and 0 in padding and
// pointer slots. Converted into memory, every value must lie at the offset
// the compiler gives the mirror struct's member, with nothing else written;
// converted back into a zeroed buffer, the bytes must equal the image.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "ftm_fixture.h"
#include "ftm_mirrors.h"

namespace {

using namespace mirror;

// The kinds say how wide a value is and how its test bytes are made. Conversion keeps the bits of
// an integer, so signed members use the unsigned kinds.
enum Kind { U8, U16, U32, U64, F32, F64, Bytes };

// One member value: its stored offset, its offset in memory (the mirror's),
// its kind, and for Bytes its length.
struct Field {
    // Both offsets count from the start of the part that lists the field. They become offsets in
    // the whole class when add shifts them.
    uint32_t stored;
    uint32_t mem;
    Kind kind;
    uint32_t length = 0;
};
using Fields = std::vector<Field>;

// The position of a field in the list matters: valueOf derives the value from it, and the
// read-back test names fields by it. Inserting a field changes the values and indexes of all those
// after it.
struct Fixture {
    uint32_t type;
    uint32_t storedSize;
    Fields fields;
};

// Both macros expect a local mirror object named o in the calling function. It is used to measure
// addresses, so the contents of o do not matter.
#define M(x) at(o, o.x)
#define B(Base) at(o, static_cast<const Base &>(o))

// Appends the fields of an embedded part at its stored and memory offsets.
Fields &add(Fields &to, const Fields &part, uint32_t stored, uint32_t mem) {
    // Each field is copied before it is shifted, so one part can be placed several times, as
    // fdInfo does with diskFileId. The builders return the result by value, so the reference to
    // their local list does not outlive them.
    for (Field f : part) {
        f.stored += stored;
        f.mem += mem;
        to.push_back(f);
    }
    return to;
}

// A VArray control word: {page, slot} as two 16-bit values, 4 bytes stored,
// in the first 4 bytes of the 8-byte word in memory.
Fields varray(uint32_t stored, uint32_t mem) {
    // For the header of fvObj this gives 4 and 6 stored and 8 and 10 in memory. The upper four
    // bytes of the memory word have no field, so expectInMemory requires them to stay 0. Two
    // 16-bit fields are used because each half is byte-swapped by itself on a big-endian machine.
    return {{stored, mem, U16}, {stored + 2, mem + 2, U16}};
}
Fields &addVArray(Fields &to, uint32_t stored, uint32_t mem) {
    return add(to, varray(0, 0), stored, mem);
}

Fields idBase() {
    // The four values keep the same offsets in both layouts. They are listed one by one since a
    // big-endian image swaps each one separately.
    const IdBase o{};
    return {{0, M(db), U16}, {2, M(oc), U16}, {4, M(page), U16}, {6, M(slot), U16}};
}

Fields shortIdBase() {
    const ShortIdBase o{};
    return {{0, M(page), U16}, {2, M(slot), U16}};
}

// fvObj: its base fvAbstractObj is the virtual-table pointer (stored at 0,
// as the class has no members of its own), the header word at 4.
Fields obj() {
    const Obj o{};
    // The virtual-table pointer is left out on purpose. Its bytes are then checked as 0 in memory
    // and in the image converted back.
    return varray(4, M(header));
}

// A class whose only member record is the base fvObj or fvContObj.
template <class T> Fields objOnly() {
    // Such a class adds no bytes, so its stored size stays 8 and the base is at offset 0 in both
    // layouts.
    const T o{};
    Fields f;
    return add(f, obj(), 0, B(Obj));
}

Fields defaultContObj() {
    // The stored base takes 8 bytes and the one in memory 16, so each member here moves by 8, for
    // instance the name from 8 to 16 and the last member from 48 to 56.
    const DefaultContObj o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    f.push_back({8, M(name), Bytes, 32});
    f.push_back({40, M(db), U16});
    f.push_back({42, M(oc), U16});
    f.push_back({44, M(a), U32});
    f.push_back({48, M(b), U32});
    return f;
}

Fields checkOutInfoObj() {
    // The characters start at the odd offset 9 because they need no alignment. They end at 41, and
    // the next 32-bit value is rounded up to 44; in memory it goes from 49 to 52.
    const CheckOutInfoObj o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    f.push_back({8, M(a), U8});
    f.push_back({9, M(b), Bytes, 32});
    f.push_back({44, M(c), U32});
    return f;
}

Fields geneObj() {
    const GeneObj o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    return add(f, idBase(), 8, M(id));
}

Fields schema() {
    const Schema o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    addVArray(f, 8, M(name));
    f.push_back({12, M(a), U32});
    f.push_back({16, M(b), U32});
    f.push_back({20, M(c), U32});
    f.push_back({24, M(d), U32});
    return f;
}

Fields ftiClass() {
    // In M(f) the name belongs to the mirror's member, because the macro expands to o.f, so the
    // local list f does not clash with it.
    const Class o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    addVArray(f, 8, M(name));
    f.push_back({12, M(a), U32});
    f.push_back({16, M(b), U32});
    f.push_back({20, M(c), U32});
    f.push_back({24, M(d), U8});
    f.push_back({28, M(e), U32});
    f.push_back({32, M(f), U32});
    f.push_back({36, M(g), U8});
    f.push_back({37, M(h), U8});
    f.push_back({40, M(i), U32});
    // The embedded identifier adds four fields, at indexes 13 to 16. The pointer below thus has
    // index 21 and the second identifier starts at 24, the numbers used by the read-back test.
    add(f, idBase(), 44, M(j));
    f.push_back({52, M(k), U8});
    f.push_back({56, M(l), U32});
    f.push_back({60, M(m), U32});
    f.push_back({64, M(n), U32});
    // In memory the pointer is 8 bytes at 80. The value fills 80 to 83, and the bytes 84 to 87
    // must remain 0.
    f.push_back({68, M(o), U32});  // STRUCT_PTR: its low 4 bytes
    f.push_back({72, M(p), U32});
    f.push_back({76, M(q), U32});
    add(f, idBase(), 80, M(r));
    return f;
}

Fields tmiSchema() {
    const TmiSchema o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    addVArray(f, 8, M(name));
    // The memory offsets are collected first because members cannot be indexed by number. They run
    // from 24 to 48, against 12 to 36 stored.
    const uint32_t mems[] = {M(a), M(b), M(c), M(d), M(e), M(f), M(g)};
    for (uint32_t i = 0; i < 7; ++i) f.push_back({12 + 4 * i, mems[i], U32});
    return f;
}

Fields changeDetail() {
    const ChangeDetail o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    f.push_back({8, M(a), U32});
    f.push_back({12, M(b), U32});
    return f;
}

Fields defaultPart() {
    const Default o{};
    Fields f;
    add(f, changeDetail(), 0, B(ChangeDetail));
    // In memory this member is at 24 and the struct has four unused bytes after it, where the
    // smaller values of the derived classes are placed.
    f.push_back({16, M(a2), U32});
    return f;
}

// ftiDefault_<type>: the value at 20, stored and (after the base) in memory
// at the mirror's offset.
template <class T> Fields defaultValue(Kind kind, uint32_t storedOffset = 20) {
    // The stored offset is a parameter because type 3 aligns 8-byte values to 8 and so moves 20 to
    // 24. The memory offset comes from the mirror in both cases: 28 for values up to four bytes,
    // 32 for the 8-byte ones.
    const T o{};
    Fields f;
    add(f, defaultPart(), 0, B(Default));
    f.push_back({storedOffset, M(v), kind});
    return f;
}

Fields changeBaseClass() {
    const ChangeBaseClass o{};
    Fields f;
    add(f, changeDetail(), 0, B(ChangeDetail));
    f.push_back({16, M(c), U32});
    f.push_back({20, M(d), U8});
    // The one-byte member at 20 is followed by three bytes of padding, as a stored VArray word is
    // aligned to 4.
    return addVArray(f, 24, M(e));
}

Fields schemaChange() {
    const SchemaChange o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    f.push_back({8, M(a), U32});
    // Two control words in a row show the change in width: they are stored at 12 and 16 but lie at
    // 24 and 32 in memory.
    addVArray(f, 12, M(b));
    addVArray(f, 16, M(c));
    f.push_back({20, M(d), U32});
    f.push_back({24, M(e), U32});
    f.push_back({28, M(f), U32});
    f.push_back({32, M(g), U32});
    return f;
}

Fields memberPersist() {
    const MemberPersist o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    return addVArray(f, 8, M(name));
}

// ftiMember: the name pointer at 0, the virtual-table pointer at 32 (after
// the class's own members); in memory the pointer comes first.
Fields member() {
    // No field covers the stored bytes 32 to 35, which hold the virtual-table pointer. That
    // pointer comes first in memory, so name moves from 0 to 8 and the last member from 28 to 40.
    const Member o{};
    return {{0, M(name), U32}, {4, M(a), U32}, {8, M(b), U32},  {12, M(c), U32}, {16, M(d), U32},
            {20, M(e), U8},    {21, M(f), U8}, {24, M(g), U32}, {28, M(h), U32}};
}

Fields basicDesc() {
    // The stored base ends at 36 after its virtual-table pointer, and the first member follows
    // there. In memory it is at 44, inside the tail padding of Member.
    const BasicDesc o{};
    Fields f;
    add(f, member(), 0, B(Member));
    f.push_back({36, M(x), U32});
    f.push_back({40, M(y), U32});
    return f;
}

// OidDesc and EmbeddedDesc share their layout.
template <class T> Fields xyzDesc() {
    const T o{};
    Fields f;
    add(f, member(), 0, B(Member));
    f.push_back({36, M(x), U32});
    f.push_back({40, M(y), U8});
    f.push_back({44, M(z), U32});
    return f;
}

Fields assocDesc() {
    const AssocDesc o{};
    Fields f;
    add(f, member(), 0, B(Member));
    f.push_back({36, M(a), U8});
    f.push_back({40, M(b), U32});
    f.push_back({44, M(c), U32});
    f.push_back({48, M(d), U32});
    // Six single bytes lie side by side, stored at 52 to 57 and in memory at 60 to 65. The stored
    // size then rounds up to 60.
    const uint32_t bytes[] = {M(e), M(f), M(g), M(h), M(i), M(j)};
    for (uint32_t i = 0; i < 6; ++i) f.push_back({52 + i, bytes[i], U8});
    return f;
}

Fields uniAssocDesc() {
    const UniAssocDesc o{};
    Fields f;
    return add(f, assocDesc(), 0, B(AssocDesc));
}

Fields biAssocDesc() {
    const BiAssocDesc o{};
    Fields f;
    add(f, assocDesc(), 0, B(AssocDesc));
    // The stored base is already padded to 60, so the member starts after it. In memory the
    // compiler uses the padding of the base and puts it at 68, before the 72 where the base would
    // end as a complete object.
    f.push_back({60, M(k), U32});
    f.push_back({64, M(l), U32});
    f.push_back({68, M(m), U8});
    f.push_back({69, M(n), U8});
    return f;
}

Fields varrayDesc() {
    const VArrayDesc o{};
    Fields f;
    add(f, member(), 0, B(Member));
    f.push_back({36, M(x), U8});
    f.push_back({40, M(y), U32});
    f.push_back({44, M(z), U32});
    return f;
}

template <class T> Fields varrayDescW() {
    // The base fills its 56 bytes in memory with no padding left at the end, so the added member
    // comes after it at 56. The stored offset is 48.
    const T o{};
    Fields f;
    add(f, varrayDesc(), 0, B(VArrayDesc));
    f.push_back({48, M(w), U32});
    return f;
}

Fields varrayOidDesc() {
    // This class has one more member than varrayDescW handles, a single byte at 52 stored and at
    // 60 in memory, and so it has its own function.
    const VArrayOidDesc o{};
    Fields f;
    add(f, varrayDesc(), 0, B(VArrayDesc));
    f.push_back({48, M(w), U32});
    f.push_back({52, M(v), U8});
    return f;
}

Fields methodDesc() {
    const MethodDesc o{};
    Fields f;
    add(f, member(), 0, B(Member));
    f.push_back({36, M(x), U32});
    return f;
}

// ftiXxxPersist: ftiMemberPersist, then the descriptor embedded at 12.
template <class T> Fields persist(const Fields &desc) {
    // The caller passes the descriptor with offsets counted from 0, and both sets are shifted
    // here. For BasicPersist the member at 36 stored and 44 in memory moves to 48 and 68.
    const T o{};
    Fields f;
    add(f, memberPersist(), 0, B(MemberPersist));
    return add(f, desc, 12, M(desc));
}

Fields sdbEnt() {
    // There is no base and no virtual table, and the widths are the same in both layouts, so the
    // offsets agree.
    const SDBEnt o{};
    return {{0, M(a), U16}, {4, M(b), U32}};
}

Fields diskFileId() {
    const DiskFileId o{};
    // The four integers have the same offsets in both layouts. The control words after them then
    // drift apart: 16, 20 and 24 stored against 16, 24 and 32 in memory.
    Fields f = {{0, M(a), U32}, {4, M(b), U32}, {8, M(c), U32}, {12, M(d), U32}};
    addVArray(f, 16, M(e));
    addVArray(f, 20, M(f));
    return addVArray(f, 24, M(g));
}

Fields fdInfo() {
    const FDInfo o{};
    Fields f = {{0, M(partition), U16}};
    add(f, diskFileId(), 4, M(db));
    // The first identifier takes 28 stored bytes from 4, so the second starts at 32 and the
    // characters at 60. These end at 317, and the size rounds up to 320. In memory the same parts
    // are at 8, 48 and 88.
    add(f, diskFileId(), 32, M(journal));
    f.push_back({60, M(host), Bytes, 257});
    return f;
}

Fields root2() {
    const Root2 o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    f.push_back({8, M(a), U32});
    addVArray(f, 12, M(b));
    // The 255 characters end at 271, and the 16-bit member after them rounds up to 272.
    f.push_back({16, M(c), Bytes, 255});
    f.push_back({272, M(d), U16});
    addVArray(f, 276, M(e));
    f.push_back({280, M(fdNumber), U32});
    f.push_back({284, M(g), Bytes, 255});
    // The characters before it end at 539, so the embedded struct starts at 540 and its 320 bytes
    // lead to 860 for the next member. It adds 22 fields, at indexes 11 to 32, which leaves 33 and
    // 34 for the last two.
    add(f, fdInfo(), 540, M(fdInfo));
    f.push_back({860, M(i), U32});
    f.push_back({864, M(j), U32});
    return f;
}

Fields db2() {
    const DB2 o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    f.push_back({8, M(a), U16});
    f.push_back({10, M(b), Bytes, 255});
    // The characters end at 265 stored and at 273 in memory. The identifier is aligned to 4 in the
    // image and to 8 in memory, giving 268 and 280.
    return add(f, diskFileId(), 268, M(c));
}

Fields oc2() {
    const OC2 o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    f.push_back({8, M(a), U32});
    f.push_back({12, M(b), U16});
    f.push_back({14, M(c), U16});
    f.push_back({16, M(d), U16});
    // The last byte at 18 leaves one byte of padding in the stored size of 20.
    f.push_back({18, M(e), U8});
    return f;
}

Fields ocLoc() {
    const OCLoc o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    f.push_back({8, M(a), U16});
    f.push_back({10, M(b), U16});
    f.push_back({12, M(c), U32});
    return f;
}

Fields lfd() {
    const LFD o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    f.push_back({8, M(a), U32});
    f.push_back({12, M(b), Bytes, 255});
    // The two embedded parts follow each other without a gap: 268 plus 28 is 296, and 296 plus 320
    // is 616.
    add(f, diskFileId(), 268, M(c));
    add(f, fdInfo(), 296, M(d));
    f.push_back({616, M(e), U32});
    return f;
}

Fields dbLocation() {
    const DBLocation o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    f.push_back({8, M(a), U16});
    f.push_back({10, M(b), Bytes, 255});
    // A single byte needs no alignment, so it follows the 255 characters directly at 265, or at
    // 273 in memory. The next 32-bit value starts at 268 and 276.
    f.push_back({265, M(c), U8});
    f.push_back({268, M(d), U32});
    f.push_back({272, M(e), U32});
    f.push_back({276, M(f), U32});
    return f;
}

Fields dbRoot2() {
    const DBRoot2 o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    f.push_back({8, M(a), U16});
    f.push_back({12, M(b), U32});
    // Stored, the two control words need four bytes each and the next member is at 24. In memory
    // they lie at 24 and 32 and push it to 40.
    addVArray(f, 16, M(c));
    addVArray(f, 20, M(d));
    f.push_back({24, M(e), U32});
    return f;
}

Fields dbRep() {
    const DBRep o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    f.push_back({8, M(a), U16});
    f.push_back({12, M(b), U32});
    f.push_back({16, M(c), U32});
    return f;
}

Fields dbTieBreaker() {
    const DBTieBreaker o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    f.push_back({8, M(a), U16});
    f.push_back({12, M(b), U32});
    return f;
}

// The index classes: after fvObj (and fvSysIndex, no members of its own).
Fields stringHolder() {
    const StringHolder o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    return addVArray(f, 8, M(text));
}

Fields indexBasePart() {
    const IndexBase o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    f.push_back({8, M(domain), U8});
    // One byte of padding after the first member brings the 16-bit value to 10, or to 18 in
    // memory. The rest then follow without gaps.
    f.push_back({10, M(treeContainer), U16});
    f.push_back({12, M(schemaVersion), U32});
    f.push_back({16, M(root), U32});
    f.push_back({20, M(idRoot), U32});
    return f;
}

Fields keyedIndex() {
    const KeyedIndex o{};
    Fields f;
    return add(f, indexBasePart(), 0, B(IndexBase));
}

Fields keyField() {
    const KeyField o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    addVArray(f, 8, M(path));
    f.push_back({12, M(type), U32});
    f.push_back({16, M(id), U32});
    f.push_back({20, M(keyType), U32});
    f.push_back({24, M(length), U32});
    f.push_back({28, M(a), U32});
    f.push_back({32, M(b), U32});
    return f;
}

Fields indexDescBase() {
    const IndexDescBase o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    f.push_back({8, M(type), U32});
    return f;
}

Fields keyDesc() {
    const KeyDesc o{};
    Fields f;
    // The base ends at 12 stored. In memory its data ends at 20, and the compiler puts unique
    // there, within the base's size of 24.
    add(f, indexDescBase(), 0, B(IndexDescBase));
    f.push_back({12, M(unique), U8});
    return addVArray(f, 16, M(fields));
}

// The persistent hash map's element and map, at the stored places of
// their members.
Fields mapElem() {
    const MapElem o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    addVArray(f, 8, M(name));
    add(f, idBase(), 12, M(oid));
    // The short identifier is 4 bytes and the full one 8, each aligned to 2, so next follows
    // directly at 24, or at 36 in memory.
    add(f, shortIdBase(), 20, M(map));
    return add(f, idBase(), 24, M(next));
}

Fields map() {
    const Map o{};
    Fields f;
    add(f, obj(), 0, B(Obj));
    f.push_back({8, M(nBin), U32});
    f.push_back({12, M(nElement), U32});
    f.push_back({16, M(density), U32});
    f.push_back({20, M(added), U32});
    f.push_back({24, M(removed), U32});
    f.push_back({28, M(reserved0), U32});
    f.push_back({32, M(reserved1), U32});
    f.push_back({36, M(rehashes), U32});
    f.push_back({40, M(grow), U32});
    // The nine 32-bit members end at 44, where the stored word can start. In memory they end at
    // 52, and the 8-byte word is rounded up to 56.
    addVArray(f, 44, M(bins));
    f.push_back({48, M(refEnable), U8});
    return f;
}

// Every hard-wired class with member records, with its type-23 size.
std::vector<Fixture> type23Fixtures() {
    // The sizes are written out by hand so that the tests have something independent to hold
    // against the type manager. A persist class is 12 plus its descriptor, for example 12 plus 44
    // is 56 for type 2036. A newly hard-wired class with member records needs a row here, or the
    // count in the first test fails.
    return {
        {5001, 8, idBase()},
        {5002, 4, shortIdBase()},
        {1001, 8, obj()},
        {1002, 8, objOnly<ContObj>()},
        {1005, 52, defaultContObj()},
        {8500, 8, objOnly<GCContObj>()},
        {8501, 8, objOnly<GCRootsCont>()},
        {1006, 48, checkOutInfoObj()},
        {1007, 16, geneObj()},
        {1008, 8, objOnly<SysIndex>()},
        {4097, 12, stringHolder()},
        {4098, 24, indexBasePart()},
        {4099, 24, keyedIndex()},
        {4100, 36, keyField()},
        {4101, 12, indexDescBase()},
        {4102, 20, keyDesc()},
        {4002, 32, mapElem()},
        {4001, 52, map()},
        {3000, 8, objOnly<SchemaCont>()},
        {2001, 28, schema()},
        {2032, 88, ftiClass()},
        {2034, 40, tmiSchema()},
        {2057, 8, objOnly<ClassChangeInfo>()},
        {2058, 16, changeDetail()},
        {2059, 20, defaultPart()},
        {2060, 24, defaultValue<DefaultInt8>(U8)},
        {2061, 24, defaultValue<DefaultInt16>(U16)},
        {2062, 24, defaultValue<DefaultInt32>(U32)},
        {2067, 28, defaultValue<DefaultInt64>(U64)},
        {2063, 24, defaultValue<DefaultFloat32>(F32)},
        {2064, 28, defaultValue<DefaultFloat64>(F64)},
        {2065, 28, changeBaseClass()},
        {2066, 36, schemaChange()},
        {2035, 12, memberPersist()},
        {2104, 36, member()},
        {2103, 44, basicDesc()},
        {2036, 56, persist<BasicPersist>(basicDesc())},
        {2105, 48, xyzDesc<OidDesc>()},
        {2039, 60, persist<OidPersist>(xyzDesc<OidDesc>())},
        {2106, 48, xyzDesc<EmbeddedDesc>()},
        {2041, 60, persist<EmbeddedPersist>(xyzDesc<EmbeddedDesc>())},
        {2108, 60, assocDesc()},
        {2107, 60, uniAssocDesc()},
        {2043, 72, persist<UniAssocPersist>(uniAssocDesc())},
        {2109, 72, biAssocDesc()},
        {2046, 84, persist<BiAssocPersist>(biAssocDesc())},
        {2111, 48, varrayDesc()},
        {2110, 52, varrayDescW<VArrayBasicDesc>()},
        {2048, 64, persist<VArrayBasicPersist>(varrayDescW<VArrayBasicDesc>())},
        {2112, 52, varrayDescW<VArrayStructDesc>()},
        {2051, 64, persist<VArrayStructPersist>(varrayDescW<VArrayStructDesc>())},
        {2113, 56, varrayOidDesc()},
        {2070, 68, persist<VArrayOidPersist>(varrayOidDesc())},
        {2114, 40, methodDesc()},
        {2053, 52, persist<MethodPersist>(methodDesc())},
        {2055, 8, objOnly<NumberScope>()},
        {2056, 8, objOnly<NameScope>()},
        {7, 8, sdbEnt()},
        {20, 28, diskFileId()},
        {21, 320, fdInfo()},
        {10, 868, root2()},
        {11, 296, db2()},
        {12, 20, oc2()},
        {13, 16, ocLoc()},
        {14, 620, lfd()},
        {15, 280, dbLocation()},
        {16, 28, dbRoot2()},
        {22, 20, dbRep()},
        {23, 16, dbTieBreaker()},
    };
}

// Type 3 (big-endian; FLOAT64 and INT64 aligned to 8, the rest as on 23).
std::vector<Fixture> type3Fixtures() {
    // The 8-byte value would start at 20, which is not a multiple of 8. It moves to 24, and the
    // size becomes 32 instead of 28. Type 2032 has no 8-byte value, so its offsets serve both
    // machines.
    return {
        {2032, 88, ftiClass()},
        {2064, 32, defaultValue<DefaultFloat64>(F64, 24)},
        {2067, 32, defaultValue<DefaultInt64>(U64, 24)},
    };
}

uint32_t sizeOf(const Field &f) {
    switch (f.kind) {
    case U8: return 1;
    case U16: return 2;
    case U32:
    case F32: return 4;
    case U64:
    case F64: return 8;
    case Bytes: return f.length;
    }
    // Reached for none of the listed kinds, but it gives every path a return value.
    return 0;
}

// The native bytes of field k's value: distinct for every field of a class,
// never 0 in any byte.
std::vector<unsigned char> valueOf(const Field &f, uint32_t k) {
    std::vector<unsigned char> bytes(sizeOf(f));
    // The copy is as long as the type of the argument, so that type must match the field's size.
    // This is why each integer below is cast: an uncast int would write four bytes into a one-byte
    // buffer.
    auto put = [&](auto v) { std::memcpy(bytes.data(), &v, sizeof v); };
    switch (f.kind) {
    // The results run from 0x10 to 0xEF, so no byte is 0.
    case U8: put(static_cast<uint8_t>(0x10 + k % 0xE0)); break;
    // Index 0 gives 0x1101 and index 63 gives 0x5040. After that the values repeat, far beyond the
    // 35 fields of the longest class.
    case U16: put(static_cast<uint16_t>(0x1101 + 0x0101 * (k % 0x40))); break;
    case U32: put(static_cast<uint32_t>(0x21436587u + 0x01010101u * k)); break;
    // Each byte grows by the index, so swapped or shifted bytes stand out: index 5 gives
    // 0x06284A6C8EB0D2F4.
    case U64: put(static_cast<uint64_t>(0x0123456789ABCDEFull + 0x0101010101010101ull * k)); break;
    case F32: put(1.5f + static_cast<float>(k)); break;
    case F64: put(-2.25 - 1000.125 * k); break;
    case Bytes:
        // The bytes count upwards from a start that depends on the index and wrap after 251 to 1,
        // never to 0. For index 2 they begin at 15 and wrap at position 237.
        for (uint32_t i = 0; i < f.length; ++i)
            bytes[i] = static_cast<unsigned char>(1 + (k * 7 + i) % 251);
        break;
    }
    return bytes;
}

// The stored image of a fixture: every value at its stored offset, in the
// byte order of the machine type (characters are never swapped).
std::vector<unsigned char> imageOf(const Fixture &fx, bool bigEndian) {
    std::vector<unsigned char> image(fx.storedSize, 0);
    for (uint32_t k = 0; k < fx.fields.size(); ++k) {
        const Field &f = fx.fields[k];
        std::vector<unsigned char> v = valueOf(f, k);
        // The native bytes are little-endian here, so reversing them gives the big-endian form:
        // 0x1101 becomes the bytes 11 01.
        if (bigEndian && f.kind != Bytes && f.kind != U8) std::reverse(v.begin(), v.end());
        EXPECT_LE(f.stored + v.size(), image.size()) << fx.type;
        std::copy(v.begin(), v.end(), image.begin() + f.stored);
    }
    return image;
}

// Every value at its mirror offset, and 0 in every other byte.
void expectInMemory(const Fixture &fx, const std::vector<unsigned char> &mem) {
    // One flag for each byte records what the fields account for. The bytes left over are the
    // virtual-table pointers, the upper halves of widened words and the padding.
    std::vector<bool> covered(mem.size(), false);
    for (uint32_t k = 0; k < fx.fields.size(); ++k) {
        const Field &f = fx.fields[k];
        const std::vector<unsigned char> v = valueOf(f, k);
        // Stops before the comparison would read past the end of the buffer.
        ASSERT_LE(f.mem + v.size(), mem.size()) << fx.type;
        EXPECT_TRUE(std::equal(v.begin(), v.end(), mem.begin() + f.mem))
            << "type " << fx.type << " field " << k << " (stored " << f.stored << ", memory "
            << f.mem << ")";
        for (uint32_t i = 0; i < v.size(); ++i) covered[f.mem + i] = true;
    }
    for (uint32_t i = 0; i < mem.size(); ++i)
        if (!covered[i]) {
            // The buffer started out as zeros, so any other value here was written by the
            // conversion where it had no member to put.
            EXPECT_EQ(mem[i], 0) << "type " << fx.type << " byte " << i;
        }
}

std::vector<unsigned char> toMemory(const Fixture &fx, const std::vector<unsigned char> &image,
                                    int from) {
    const ftmEntry *e = ftmFindEntry(fx.type);
    // The size comes from the entry's own local layout, so it can differ from the mirror's, and
    // viewAs compares the two. An unknown type gives an empty buffer and then shows up as a failed
    // conversion.
    std::vector<unsigned char> mem(e ? e->local_size : 0, 0);
    EXPECT_EQ(ftmConvert(fx.type, image.data(), mem.data(), from, ftmLocalMachType), ftmOK)
        << fx.type;
    return mem;
}

std::vector<unsigned char> toStored(const Fixture &fx, const std::vector<unsigned char> &mem,
                                    int to, uint32_t size) {
    // Starting from zeros makes the padding and pointer slots comparable with the image, in which
    // they are 0 as well.
    std::vector<unsigned char> back(size, 0);
    EXPECT_EQ(ftmConvert(fx.type, mem.data(), back.data(), ftmLocalMachType, to), ftmOK) << fx.type;
    return back;
}

using RoundTrip = TypeManager;

TEST_F(RoundTrip, EveryHardWiredClassThroughMemoryAndBack) {
    const std::vector<Fixture> all = type23Fixtures();
    // Counts the table entries that have member records. If a class is added to the table without
    // a fixture, the totals differ and the test says so instead of passing over it.
    uint32_t withMembers = 0;
    fst_generator *gen = fst_init_gen(ftmGetShapeTable());
    fst_key key;
    void *value;
    while (fst_gen(gen, &key, &value))
        if (static_cast<ftmEntry *>(value)->nAligns > 0) ++withMembers;
    // The generator belongs to this loop and is released once the walk is done.
    fst_free_gen(gen);
    EXPECT_EQ(all.size(), withMembers);

    for (const Fixture &fx : all) {
        SCOPED_TRACE(fx.type);
        uint32_t size = 0;
        ASSERT_EQ(ftmStructSizeAndAlign(fx.type, 23, &size, nullptr), 1);
        // The size the manager computes must match the fixture before any bytes are converted,
        // because the buffers and offsets below rely on it.
        ASSERT_EQ(size, fx.storedSize);
        const std::vector<unsigned char> image = imageOf(fx, false);
        const std::vector<unsigned char> mem = toMemory(fx, image, 23);
        expectInMemory(fx, mem);
        // The whole buffer is compared, not just the members, so a stray write into stored padding
        // would be found too.
        EXPECT_EQ(toStored(fx, mem, 23, fx.storedSize), image);
    }
    EXPECT_TRUE(signalled().empty());
}

TEST_F(RoundTrip, EveryHardWiredClassConvertsInPlace) {
    // The object manager converts in place where it can: the members must
    // come out as between two buffers (padding keeps what lay there).
    for (const Fixture &fx : type23Fixtures()) {
        SCOPED_TRACE(fx.type);
        const ftmEntry *e = ftmFindEntry(fx.type);
        ASSERT_NE(e, nullptr);
        const std::vector<unsigned char> image = imageOf(fx, false);
        // The same buffer holds both forms in turn, so it takes the larger size. For fvObj that is
        // 16 bytes in memory against 8 stored.
        std::vector<unsigned char> buffer(std::max<size_t>(e->local_size, fx.storedSize), 0);
        std::copy(image.begin(), image.end(), buffer.begin());
        // Source and target are the same address. Since members mostly move to higher offsets, a
        // value written too early could overwrite one that has not been read yet.
        ASSERT_EQ(ftmConvert(fx.type, buffer.data(), buffer.data(), 23, ftmLocalMachType), ftmOK);
        for (uint32_t k = 0; k < fx.fields.size(); ++k) {
            const std::vector<unsigned char> v = valueOf(fx.fields[k], k);
            // Only member bytes are compared. Old image bytes may remain in the gaps, so
            // expectInMemory would be too strict here.
            EXPECT_TRUE(std::equal(v.begin(), v.end(), buffer.begin() + fx.fields[k].mem)) << k;
        }
        ASSERT_EQ(ftmConvert(fx.type, buffer.data(), buffer.data(), ftmLocalMachType, 23), ftmOK);
        for (uint32_t k = 0; k < fx.fields.size(); ++k) {
            const Field &f = fx.fields[k];
            // The way back shrinks the object in the same buffer, and again each member is
            // compared at its stored offset while the gaps are left out.
            EXPECT_TRUE(std::equal(image.begin() + f.stored, image.begin() + f.stored + sizeOf(f),
                                   buffer.begin() + f.stored))
                << k;
        }
    }
}

TEST_F(RoundTrip, BigEndianType3ImagesThroughMemory) {
    // Keeps the type-23 description of each class by number, so that the same memory can also be
    // written in the little-endian layout.
    std::map<uint32_t, Fixture> on23;
    for (const Fixture &fx : type23Fixtures()) on23[fx.type] = fx;
    for (const Fixture &fx : type3Fixtures()) {
        SCOPED_TRACE(fx.type);
        uint32_t size = 0;
        ASSERT_EQ(ftmStructSizeAndAlign(fx.type, 3, &size, nullptr), 1);
        ASSERT_EQ(size, fx.storedSize);
        // The image differs from the type-23 one in byte order and, for the 8-byte values, in
        // offset and total size.
        const std::vector<unsigned char> image = imageOf(fx, true);
        const std::vector<unsigned char> mem = toMemory(fx, image, 3);
        expectInMemory(fx, mem);
        EXPECT_EQ(toStored(fx, mem, 3, fx.storedSize), image);
        // A big-endian object rewritten by this build is a type-23 object.
        const Fixture &little = on23.at(fx.type);
        // This works because a value depends on the field's kind and index alone, and both lists
        // hold the same kinds in the same order. Reordering one of them would break the
        // comparison.
        EXPECT_EQ(toStored(little, mem, 23, little.storedSize), imageOf(little, false));
    }
}

// The cases that most easily go wrong, read through the mirror classes' own
// members. A polymorphic mirror keeps its own virtual-table pointer: the
// converted bytes are laid over everything else.
template <class T> T viewAs(uint32_t type, const std::vector<unsigned char> &mem) {
    // The object is built by its constructor, so it has a valid virtual-table pointer for as long
    // as it lives, including its destruction.
    T o{};
    EXPECT_EQ(mem.size(), sizeof o);
    const ftmEntry *e = ftmFindEntry(type);
    // The swizzle program lists where the virtual-table pointers lie. The eight bytes at each such
    // offset are marked and keep the value the constructor gave them; the converted bytes there
    // are 0.
    std::vector<bool> keep(sizeof o, false);
    for (uint32_t i = 0; i < e->shape.swizzle_prog_length; ++i)
        for (uint32_t b = 0; b < sizeof(uintptr_t); ++b)
            keep[e->shape.swizzle_prog[i].offset + b] = true;
    unsigned char *raw = reinterpret_cast<unsigned char *>(static_cast<void *>(&o));
    // Both sizes bound the copy, so a mismatch reported above does not lead to reading or writing
    // past either end.
    for (size_t i = 0; i < sizeof o && i < mem.size(); ++i)
        if (!keep[i]) raw[i] = mem[i];
    return o;
}

const Fixture &fixture(uint32_t type) {
    // Built once on first use and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<Fixture> all = type23Fixtures();
    for (const Fixture &fx : all)
        if (fx.type == type) return fx;
    // An unknown type gets this empty fixture. It has no fields, so asking for one through at
    // throws instead of reading past the list.
    static const Fixture none{};
    return none;
}

// The value of field k of a type's fixture, read as T.
template <class T> T valueAt(uint32_t type, uint32_t k) {
    // The bytes are copied into the requested type without converting the number, so a signed
    // member can be compared with its unsigned test value. At most the smaller of the two sizes is
    // copied.
    T v{};
    const std::vector<unsigned char> bytes = valueOf(fixture(type).fields.at(k), k);
    std::memcpy(&v, bytes.data(), std::min(sizeof v, bytes.size()));
    return v;
}

std::vector<unsigned char> bytesAt(uint32_t type, uint32_t k) {
    return valueOf(fixture(type).fields.at(k), k);
}

std::vector<unsigned char> memoryOf(uint32_t type) {
    // Runs the same path as the first test, from the little-endian image into a zeroed buffer, so
    // both tests look at the same bytes.
    const Fixture &fx = fixture(type);
    return toMemory(fx, imageOf(fx, false), 23);
}

TEST_F(RoundTrip, MembersReadBackThroughTheMirrorClasses) {
    {
        // ftiMember: the pointer slot (at 32 stored, at 0 in memory) stays 0;
        // the name pointer carries its stored low 4 bytes.
        const std::vector<unsigned char> mem = memoryOf(2104);
        EXPECT_TRUE(
            std::all_of(mem.begin(), mem.begin() + 8, [](unsigned char b) { return b == 0; }));
        const Member m = viewAs<Member>(2104, mem);
        // Index 0 is the name, with the value 0x21436587. The comparison covers the full pointer
        // width, so it also requires the upper four bytes to be 0. The pointer is only compared,
        // not followed.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m.name), valueAt<uint32_t>(2104, 0));
        EXPECT_EQ(m.h, valueAt<uint32_t>(2104, 8));
        const Fixture &fx = fixture(2104);
        const std::vector<unsigned char> back = toStored(fx, mem, 23, 36);
        EXPECT_TRUE(
            std::all_of(back.begin() + 32, back.end(), [](unsigned char b) { return b == 0; }));
    }
    {
        // The INT8 sits in the tail padding of its bases in memory (28).
        const DefaultInt8 d = viewAs<DefaultInt8>(2060, memoryOf(2060));
        // Indexes 0 to 4 are the header halves and the three inherited integers, so the value
        // itself has index 5. It is 0x15 here.
        EXPECT_EQ(d.v, valueAt<int8_t>(2060, 5));
        EXPECT_EQ(d.a2, valueAt<int32_t>(2060, 4));
    }
    {
        // 8-byte values stored at a 4-aligned offset (20).
        const DefaultInt64 i = viewAs<DefaultInt64>(2067, memoryOf(2067));
        // The stored value begins at 20 and the one in memory at 32, so this reads a value that
        // had to move by more than the 8 bytes of its base.
        EXPECT_EQ(i.v, valueAt<int64_t>(2067, 5));
        const DefaultFloat64 f = viewAs<DefaultFloat64>(2064, memoryOf(2064));
        EXPECT_EQ(f.v, valueAt<double>(2064, 5));
    }
    {
        // ftiClass: the embedded fvIdBase and the STRUCT_PTR stored at 68.
        const Class c = viewAs<Class>(2032, memoryOf(2032));
        // Index 16 is the fourth part of the first embedded identifier, and index 24 below is the
        // first part of the second one.
        EXPECT_EQ(c.j.slot, valueAt<uint16_t>(2032, 16));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(c.o), valueAt<uint32_t>(2032, 21));
        EXPECT_EQ(c.r.db, valueAt<uint16_t>(2032, 24));
    }
    {
        const DefaultContObj d = viewAs<DefaultContObj>(1005, memoryOf(1005));
        // The last character shows that all 32 were copied: for index 2 it is 1 + (14 + 31), which
        // is 46.
        EXPECT_EQ(static_cast<unsigned char>(d.name[31]), bytesAt(1005, 2)[31]);
        EXPECT_EQ(d.b, valueAt<uint32_t>(1005, 6));
    }
    {
        // fomRoot2: the federated-database number and the partition that
        // opens fomFDInfo.
        const Root2 r = viewAs<Root2>(10, memoryOf(10));
        EXPECT_EQ(r.fdNumber, valueAt<uint32_t>(10, 9));
        EXPECT_EQ(r.fdInfo.partition, valueAt<uint16_t>(10, 11));
        // The last of the 257 characters has the value 230, which is negative in a signed char.
        // The cast makes both sides unsigned.
        EXPECT_EQ(static_cast<unsigned char>(r.fdInfo.host[256]), bytesAt(10, 32)[256]);
        // The final member follows the embedded struct, so a wrong size for that struct would show
        // up here.
        EXPECT_EQ(r.j, valueAt<uint32_t>(10, 34));
    }
}

}  // namespace
