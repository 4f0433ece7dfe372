// The built-in layouts: the kernel's own persistent classes, the classes of
// the stored schema with the member descriptors they embed, and the records
// of the federation catalog. They are stored layouts: every database holds
// objects in them, so a change to any row makes existing databases
// unreadable.
#include <initializer_list>

#include "platform/fos.h"
#include "types/ftm.h"
#include "types/ftm_err.h"
#include "types/ftm_internal.h"

using namespace ftm;

namespace {

// Type words of the table.
enum : uint32_t {
    I8 = ftmAtInt8,
    I16 = ftmAtInt16,
    I32 = ftmAtInt32,
    F32 = ftmAtFloat32,
    F64 = ftmAtFloat64,
    SPTR = ftmAtStructPtr,
    CPTR = ftmAtCharPtr,
    ST = ftmAtStruct,
    I64 = ftmAtInt64,
    U8 = ftmAtUnsigned | ftmAtInt8,
    U16 = ftmAtUnsigned | ftmAtInt16,
    U32 = ftmAtUnsigned | ftmAtInt32,
    VA8 = ftmAtVArray | ftmAtInt8,
    VAST = ftmAtVArray | ftmAtStruct,
    VAU16 = ftmAtVArray | ftmAtUnsigned | ftmAtInt16,
    VAU32 = ftmAtVArray | ftmAtUnsigned | ftmAtInt32,
    A8 = ftmAtArray | ftmAtInt8
};

// Placement and entry flags of a row.
enum : uint8_t { kPersistent = 1, kNewContainer = 2, kHasVTable = 4 };

// The record block: all rows' records, carved in row order.
enum { kRecordBlock = 320 };

struct Member {
    uint32_t type;
    uint32_t count = 1;    // array size
    uint32_t struct_ = 0;  // type number of the struct reference
};

struct Assoc {
    uint32_t word;
    uint8_t bidirectional;
    uint8_t toMany;
    uint8_t versionMode;
    uint8_t propMode;
};

struct Row {
    uint32_t type;
    const char *name;
    uint32_t base;  // 0: none
    std::initializer_list<Member> members;
    uint8_t flags;
    std::initializer_list<Assoc> assocs;
};

constexpr uint8_t Y = 1, N = 0;
constexpr uint8_t DROP = ftmAssocDrop, COPY = ftmAssocCopy;
constexpr uint8_t LOCK = ftmAssocPropLock, DEL = ftmAssocPropDelete;

}  // namespace

extern "C" void ftmInitSchemaShapes(void) {
    const Member u16{U16}, u32{U32}, i32{I32}, u8{U8}, va8{VA8};
    const Member idBase{ST, 1, 5001};
    const Member shortIdBase{ST, 1, 5002};
    const Member diskFileId{ST, 1, 20};

    // The rows keep their hand-made layout: fields first, then one association a line.
    // clang-format off
    const Row rows[] = {
        // Object-identifier bases.
        {5001, "fvIdBase", 0, {u16, u16, u16, u16}, 0, {}},
        {5002, "fvShortIdBase", 0, {u16, u16}, 0, {}},
        // Persistent base classes of the C++ interface.
        {1000, "fvAbstractObj", 0, {}, kHasVTable, {}},
        {1001, "fvObj", 1000, {va8}, kPersistent,
         {{0x240003E8, Y, Y, DROP, 0},
          {0x180003E8, Y, N, DROP, 0},
          {0x140003E9, Y, N, COPY, 0},
          {0x340003EA, Y, N, DROP, 0},
          {0x040003ED, Y, Y, DROP, 0},
          {0x080003ED, Y, Y, DROP, 0},
          {0xCC0003F1, N, Y, DROP, DEL},
          {0x240003EB, Y, Y, DROP, 0},
          {0x040003EC, Y, Y, DROP, 0},
          {0x080003EC, Y, Y, DROP, 0}}},
        {1002, "fvContObj", 1001, {}, kPersistent | kNewContainer,
         {{0xE40003F0, Y, Y, DROP, LOCK | DEL}}},
        {1005, "fvDefaultContObj", 1002, {{A8, 32}, u16, u16, u32, u32},
         kPersistent | kNewContainer, {}},
        {8500, "fvGCContObj", 1002, {}, kPersistent | kNewContainer, {}},
        {8501, "fvGCRootsCont", 8500, {}, kPersistent | kNewContainer, {}},
        {1006, "fvCheckOutInfoObj", 1001, {u8, {A8, 32}, i32}, kPersistent,
         {{0x180003EB, Y, N, DROP, 0}}},
        {1007, "fvGeneObj", 1001, {idBase}, kPersistent,
         {{0x280003E9, Y, Y, DROP, 0}, {0x380003EA, Y, N, DROP, 0}}},
        {1008, "fvSysIndex", 1001, {}, kPersistent, {{0xD80003F0, Y, N, DROP, LOCK}}},
        // Index classes of the C++ interface: the text of a long string key,
        // index objects (domain, trees' container, schema version, the roots
        // of the main and identifier trees), key fields (member-id path,
        // class, member id, key type, key length, two spare words) and key
        // descriptions (class; unique flag and key-field identifiers).
        {4097, "string_holder", 1001, {va8}, kPersistent, {}},
        {4098, "fvIndexBase", 1008, {u8, u16, u32, u32, u32}, kPersistent,
         {{0xD4001002, Y, N, DROP, LOCK}}},
        {4099, "fvKeyedIndex", 4098, {}, kPersistent, {}},
        {4100, "fvKeyField", 1001, {{VAU32}, u32, u32, u32, u32, u32, u32}, kPersistent, {}},
        {4101, "fvIndexDescBase", 1001, {u32}, kPersistent, {{0xE8001002, Y, Y, DROP, LOCK}}},
        {4102, "fvKeyDesc", 4101, {u8, {VAST, 1, 5001}}, kPersistent, {}},
        // The persistent hash map: its elements (name, target, the map's
        // page and slot, next of the chain) and the map (bin and element
        // counts, density, statistics with two reserved words, growth, the
        // bins' identifiers, the integrity flag).
        {4002, "fvMapElem", 1001, {va8, idBase, shortIdBase, idBase}, kPersistent, {}},
        {4001, "fvMap", 1001, {u32, u32, u32, u32, u32, u32, u32, u32, u32, {VAST, 1, 5001}, u8},
         kPersistent, {}},
        // Classes of the stored schema and the member descriptors they embed.
        {3000, "ftmSchemaCont", 1002, {}, kPersistent | kNewContainer,
         {{0x1C000BB8, N, N, DROP, 0}}},
        {2001, "ftmSchema", 1001, {va8, u32, u32, u32, u32}, kPersistent,
         {{0x240007D6, Y, Y, DROP, 0},
          {0x340007D7, Y, N, DROP, 0},
          {0x340007D8, Y, N, DROP, 0},
          {0x340007D9, Y, N, DROP, 0},
          {0x340007FB, Y, N, DROP, 0}}},
        {2032, "ftiClass", 1001,
         {va8, u32, i32, i32, u8, u32, u32, u8, u8, i32, idBase, u8, i32, u32, u32, {SPTR}, u32,
          u32, idBase},
         kPersistent,
         {{0x040007FA, Y, Y, DROP, 0},
          {0x080007FA, Y, Y, DROP, 0},
          {0x240007EC, Y, Y, DROP, 0},
          {0x040007ED, Y, Y, DROP, 0},
          {0x080007ED, Y, Y, DROP, 0},
          {0x040007EE, Y, Y, DROP, 0},
          {0x080007EE, Y, Y, DROP, 0},
          {0x240007EF, Y, Y, DROP, 0},
          {0x240007F0, Y, Y, DROP, 0},
          {0x340007F7, Y, N, DROP, 0},
          {0x340007F8, Y, N, DROP, 0},
          {0x140007F1, Y, N, DROP, 0}}},
        {2034, "ftiSchema", 1002, {va8, u32, u32, u32, u32, u32, u32, u32},
         kPersistent | kNewContainer,
         {{0x340007F2, Y, N, DROP, 0},
          {0x340007F3, Y, N, DROP, 0},
          {0x180007D6, Y, N, DROP, 0},
          {0x380007D7, Y, N, DROP, 0},
          {0x280007F1, Y, Y, DROP, 0}}},
        {2057, "ftiClassChangeInfo", 1001, {}, kPersistent,
         {{0x380007F7, Y, N, DROP, 0}, {0x380007F8, Y, N, DROP, 0}, {0x240007F9, Y, Y, DROP, 0}}},
        {2058, "ftiChangeDetail", 1001, {u32, u32}, kPersistent, {{0x180007F9, Y, N, DROP, 0}}},
        {2059, "ftiDefault", 2058, {i32}, kPersistent, {}},
        {2060, "ftiDefault_int8", 2059, {{I8}}, kPersistent, {}},
        {2061, "ftiDefault_int16", 2059, {{I16}}, kPersistent, {}},
        {2062, "ftiDefault_int32", 2059, {i32}, kPersistent, {}},
        {2067, "ftiDefault_int64", 2059, {{I64}}, kPersistent, {}},
        {2063, "ftiDefault_float32", 2059, {{F32}}, kPersistent, {}},
        {2064, "ftiDefault_float64", 2059, {{F64}}, kPersistent, {}},
        {2065, "ftiChangeBaseClass", 2058, {u32, u8, {VAU32}}, kPersistent, {}},
        {2066, "ftmSchemaChange", 1001, {u32, {VAU32}, {VAU32}, u32, u32, u32, u32}, kPersistent,
         {{0x380007FB, Y, N, DROP, 0}}},
        {2035, "ftiMemberPersist", 1001, {va8}, kPersistent, {{0x180007F0, Y, N, DROP, 0}}},
        {2104, "ftiMember", 0, {{CPTR}, i32, i32, u32, i32, u8, u8, u32, u32}, kHasVTable, {}},
        {2103, "ftiBasicDesc", 2104, {i32, u32}, 0, {}},
        {2036, "ftiBasicPersist", 2035, {{ST, 1, 2103}}, kPersistent, {}},
        {2105, "ftiOidDesc", 2104, {u32, u8, u32}, 0, {}},
        {2039, "ftiOidPersist", 2035, {{ST, 1, 2105}}, kPersistent, {}},
        {2106, "ftiEmbeddedDesc", 2104, {u32, u8, u32}, 0, {}},
        {2041, "ftiEmbeddedPersist", 2035, {{ST, 1, 2106}}, kPersistent,
         {{0x180007EF, Y, N, DROP, 0}}},
        {2108, "ftiAssocDesc", 2104, {u8, u32, u32, u32, u8, u8, u8, u8, u8, u8}, 0, {}},
        {2107, "ftiUniAssocDesc", 2108, {}, 0, {}},
        {2043, "ftiUniAssocPersist", 2035, {{ST, 1, 2107}}, kPersistent,
         {{0x180007EC, Y, N, DROP, 0}}},
        {2109, "ftiBiAssocDesc", 2108, {u32, i32, u8, u8}, 0, {}},
        {2046, "ftiBiAssocPersist", 2035, {{ST, 1, 2109}}, kPersistent,
         {{0x340007F4, Y, N, DROP, 0},
          {0x380007F4, Y, N, DROP, 0},
          {0x340007F5, Y, N, DROP, 0},
          {0x380007F5, Y, N, DROP, 0},
          {0x300007F6, Y, N, DROP, 0}}},
        {2111, "ftiVArrayDesc", 2104, {u8, u32, u32}, 0, {}},
        {2110, "ftiVArrayBasicDesc", 2111, {i32}, 0, {}},
        {2048, "ftiVArrayBasicPersist", 2035, {{ST, 1, 2110}}, kPersistent, {}},
        {2112, "ftiVArrayStructDesc", 2111, {u32}, 0, {}},
        {2051, "ftiVArrayStructPersist", 2035, {{ST, 1, 2112}}, kPersistent, {}},
        {2113, "ftiVArrayOidDesc", 2111, {u32, u8}, 0, {}},
        {2070, "ftiVArrayOidPersist", 2035, {{ST, 1, 2113}}, kPersistent, {}},
        {2114, "ftiMethodDesc", 2104, {i32}, 0, {}},
        {2053, "ftiMethodPersist", 2035, {{ST, 1, 2114}}, kPersistent, {}},
        {2055, "ftiNumberScope", 1001, {}, kPersistent,
         {{0x380007D9, Y, N, DROP, 0}, {0x380007F3, Y, N, DROP, 0}}},
        {2056, "ftiNameScope", 1001, {}, kPersistent,
         {{0x380007D8, Y, N, DROP, 0}, {0x380007F2, Y, N, DROP, 0}}},
        // Records of the federation catalog.
        {7, "fomSDBEnt", 0, {u16, u32}, 0, {}},
        {20, "fnmDiskFileId", 0, {i32, i32, i32, i32, va8, va8, {VAST, 1, 5001}}, 0, {}},
        {21, "fomFDInfo", 0, {u16, diskFileId, diskFileId, {A8, 257}}, 0, {}},
        {10, "fomRoot2", 1001,
         {u32, {VAST, 1, 7}, {A8, 255}, u16, {VAU16}, u32, {A8, 255}, {ST, 1, 21}, u32, u32},
         kPersistent, {}},
        {11, "fomDB2", 1001, {u16, {A8, 255}, diskFileId}, kPersistent, {}},
        {12, "fomOC2", 1001, {u32, u16, u16, u16, u8}, kPersistent, {}},
        {13, "fomOCLoc", 1001, {u16, u16, u32}, kPersistent, {}},
        {14, "fomLFD", 1001, {u32, {A8, 255}, diskFileId, {ST, 1, 21}, u32}, kPersistent, {}},
        {15, "fomDBLocation", 1001, {u16, {A8, 255}, u8, u32, u32, u32}, kPersistent, {}},
        {16, "fomDBRoot2", 1001, {u16, u32, {VAU32}, {VAST, 1, 7}, u32}, kPersistent, {}},
        {22, "fomDBRep", 1001, {u16, u32, i32}, kPersistent, {}},
        {23, "fomDBTieBreaker", 1001, {u16, i32}, kPersistent, {}},
    };
    // clang-format on

    // Allocated once and never freed: every hard-wired entry points into it.
    auto *block = static_cast<ftmAlignData *>(fosCalloc(kRecordBlock, sizeof(ftmAlignData)));
    if (block == nullptr) {
        signalRecord(fvErrorLevelFatal, ftmeOutOfMemory);
        return;
    }
    uint32_t next = 0;
    for (const Row &row : rows) {
        ftmEntry *e = ftmNewEntry(row.type);
        if (e == nullptr) return;
        e->id.name = row.name;
        e->flags |= ftmFlagHardwired | ftmFlagInitialized | ftmFlagHasName;
        if (row.flags & kHasVTable) e->flags |= ftmFlagHasVTable;
        else e->flags &= ~ftmFlagHasVTable;

        const uint32_t first = next;
        const uint32_t wanted = (row.base ? 1 : 0) + static_cast<uint32_t>(row.members.size());
        if (first + wanted > kRecordBlock) {
            signalRecord(fvErrorLevelFatal, ftmeInitError,
                         "built-in layouts exceed their record block");
            return;
        }
        if (row.base) {
            ftmAlignData &a = block[next++];
            a.type = ftmAtSuperClass | ftmAtStruct;
            a.array_size = 1;
            a.struct_ref = ftmNewEntry(row.base);
        }
        for (const Member &m : row.members) {
            ftmAlignData &a = block[next++];
            a.type = m.type;
            a.array_size = m.count;
            a.struct_ref = m.struct_ ? ftmNewEntry(m.struct_) : nullptr;
        }
        for (const Assoc &assoc : row.assocs) {
            ftmAssocShape *a = ftmAddAssocEntry(assoc.word);
            if (a == nullptr) continue;
            a->is_bidirectional = assoc.bidirectional;
            a->to_many = assoc.toMany;
            a->copy_mode = DROP;
            a->version_mode = assoc.versionMode;
            a->prop_mode = assoc.propMode;
        }
        e->nAligns = next - first;
        e->aligns = e->nAligns ? block + first : nullptr;
        ftmInitShape(e, 0, 0, (row.flags & kNewContainer) != 0, (row.flags & kPersistent) != 0, 0);
    }
}

/* The built-in class of the master schema object (ftmSchema above). */
extern "C" uint32_t ftmSchemaTypeN(void) { return 2001; }
