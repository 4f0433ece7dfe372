// Data conversion between machine types: the conversion matrix, its value
// functions, the record driver, the machine-type names and the hex dump.
#include "platform/fvcv.h"

#include <stdio.h>
#include <string.h>

#include "platform/fos.h"

namespace {

// ---- Data formats -------------------------------------------------------------

// The number encodings a machine type uses. The class array exported below
// is coarser: Alpha VMS has VAX G floats but counts as little-endian there.
enum DataFormat { BigIeee, LittleIeee, VaxD, VaxG };

constexpr DataFormat formatOf[fvcvNumMachTypes] = {
    BigIeee,     // 0 Sun3 SunOS
    LittleIeee,  // 1 DECstation Ultrix
    VaxD,        // 2 VAX Ultrix
    BigIeee,     // 3 Sun4/SPARC SunOS
    BigIeee,     // 4 EWS4800 EWS_UX
    VaxD,        // 5 VAX VMS
    BigIeee,     // 6 RS/6000 AIX--cfront C++
    BigIeee,     // 7 HP9000S300 HP-UX
    BigIeee,     // 8 HP9000S700 HP-UX cfront C++
    LittleIeee,  // 9 80386 MS-DOS--Zortech C++
    BigIeee,     // 10 SGI IRIS IRIX
    LittleIeee,  // 11 Interactive Unix Sys V/386 R3.2
    BigIeee,     // 12 RS/6000 AIX--xlC C++
    LittleIeee,  // 13 386 Win32--MSVC
    LittleIeee,  // 14 80386 ??? DOS -- Borland C++
    LittleIeee,  // 15 DEC Alpha OSF1
    BigIeee,     // 16 AViiON DGUX on Motorola 88k
    VaxG,        // 17 Alpha VMS
    LittleIeee,  // 18 Stratus FTX
    BigIeee,     // 19 SNI RM SINIX
    LittleIeee,  // 20 386 IBM OS/2
    BigIeee,     // 21 MacOS 68K
    BigIeee,     // 22 Sun4/SPARC SunOS CXX40
    LittleIeee,  // 23 Linux
    BigIeee,     // 24 HP9000S700 HP-UX ACC
    BigIeee,     // 25 Sun4/SPARC SunOS CXX50
    LittleIeee,  // 26 in-memory layout, as 23
};

const char *const archNames[fvcvNumStoredMachTypes] = {
    "Sun3 SunOS",
    "DECstation Ultrix",
    "VAX Ultrix",
    "Sun4/SPARC SunOS",
    "EWS4800 EWS_UX",
    "VAX VMS",
    "RS/6000 AIX--cfront C++",
    "HP9000S300 HP-UX",
    "HP9000S700 HP-UX cfront C++",
    "80386 MS-DOS--Zortech C++",
    "SGI IRIS IRIX",
    "Interactive Unix Sys V/386 R3.2",
    "RS/6000 AIX--xlC C++",
    "386 Win32--MSVC",
    "80386 ??? DOS -- Borland C++",
    "DEC Alpha OSF1",
    "AViiON DGUX on Motorola 88k",
    "Alpha VMS",
    "Stratus FTX",
    "SNI RM SINIX",
    "386 IBM OS/2",
    "MacOS 68K",
    "Sun4/SPARC SunOS CXX40",
    "Linux",
    "HP9000S700 HP-UX ACC",
    "Sun4/SPARC SunOS CXX50",
};

// Value kinds of the matrix.
enum ValueKind { KindInt16, KindInt32, KindInt64, KindFloat32, KindFloat64, KindChar, NumKinds };

bool validType(int type) { return type >= 0 && type < fvcvNumMachTypes; }

// ---- Value functions ------------------------------------------------------------

// (length in bytes, source, target) -> 0 or a result code. Source and target
// may be the same or overlap.
typedef int (*ConvFunc)(size_t length, const void *source, void *target);

// Identical encodings: a copy, nothing when the value is already in place.
int noConv(size_t length, const void *source, void *target) {
    if (source != target && length > 0) memmove(target, source, length);
    return fvcvOk;
}

// Target byte i receives source byte length - 1 - i. The matrix reverses
// only values of 2, 4 and 8 bytes; the whole value is loaded before the
// store, so source and target may be the same or overlap.
int revByt(size_t length, const void *source, void *target) {
    unsigned char in[8], out[8];
    if (length > sizeof in) return fvcvErrKind;
    memcpy(in, source, length);
    for (size_t i = 0; i < length; i++) out[i] = in[length - 1 - i];
    memcpy(target, out, length);
    return fvcvOk;
}

// ---- VAX floating point --------------------------------------------------------
//
// Every float conversion loads the whole source value first and stores the
// target last, so a source and target that overlap are handled as if the
// source had been copied to a temporary.

// How a float's bits lie in memory. VAX values are 16-bit little-endian
// words, the most significant word first.
enum ByteLayout { LayoutBig, LayoutLittle, LayoutVax };

struct FloatFormat {
    ByteLayout layout;
    int bytes;       // 4 or 8
    int expBits;     // width of the exponent field
    int fracBits;    // width of the fraction field (below the exponent)
    uint64_t limit;  // the magnitude that stands for infinity: IEEE infinity,
                     // or the largest VAX value (all exponent and fraction bits set)
};

constexpr FloatFormat ieeeSingleBig{LayoutBig, 4, 8, 23, 0x7F800000u};
constexpr FloatFormat ieeeSingleLittle{LayoutLittle, 4, 8, 23, 0x7F800000u};
constexpr FloatFormat vaxF{LayoutVax, 4, 8, 23, 0x7FFFFFFFu};
constexpr FloatFormat ieeeDoubleBig{LayoutBig, 8, 11, 52, 0x7FF0000000000000u};
constexpr FloatFormat ieeeDoubleLittle{LayoutLittle, 8, 11, 52, 0x7FF0000000000000u};
constexpr FloatFormat vaxDFormat{LayoutVax, 8, 8, 55, 0x7FFFFFFFFFFFFFFFu};
constexpr FloatFormat vaxGFormat{LayoutVax, 8, 11, 52, 0x7FFFFFFFFFFFFFFFu};

uint64_t loadBits(const FloatFormat &f, const void *p) {
    unsigned char b[8];
    memcpy(b, p, f.bytes);
    uint64_t v = 0;
    switch (f.layout) {
    case LayoutBig:
        for (int i = 0; i < f.bytes; i++) v = (v << 8) | b[i];
        break;
    case LayoutLittle:
        for (int i = f.bytes - 1; i >= 0; i--) v = (v << 8) | b[i];
        break;
    case LayoutVax:
        for (int w = 0; w < f.bytes / 2; w++)
            v = (v << 16) | (uint64_t(b[2 * w + 1]) << 8) | b[2 * w];
        break;
    }
    return v;
}

void storeBits(const FloatFormat &f, uint64_t v, void *p) {
    unsigned char b[8];
    switch (f.layout) {
    case LayoutBig:
        for (int i = f.bytes - 1; i >= 0; i--, v >>= 8) b[i] = static_cast<unsigned char>(v);
        break;
    case LayoutLittle:
        for (int i = 0; i < f.bytes; i++, v >>= 8) b[i] = static_cast<unsigned char>(v);
        break;
    case LayoutVax:
        for (int w = f.bytes / 2 - 1; w >= 0; w--, v >>= 16) {
            b[2 * w] = static_cast<unsigned char>(v);
            b[2 * w + 1] = static_cast<unsigned char>(v >> 8);
        }
        break;
    }
    memcpy(p, b, f.bytes);
}

constexpr uint64_t lowMask(int bits) {
    return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
}

// Re-encodes one float. The magnitude (without the sign) is first compared
// with the source format's infinity and zero, each mapping to the target's;
// otherwise the exponent field moves by expDelta and is cut to the target's
// width with no range check (values outside the target's range wrap), and
// the fraction is widened with zero bits or narrowed by dropping its lowest
// bits, never rounded. The sign is copied in every case.
// ignoreLowByte: the limit comparison skips the value's seventh byte in
// memory (the low byte of its last VAX word), as the VAX double readers do.
int convertFloat(const FloatFormat &from, const FloatFormat &to, int expDelta, bool ignoreLowByte,
                 const void *source, void *target) {
    const int fromBits = from.bytes * 8, toBits = to.bytes * 8;
    const uint64_t v = loadBits(from, source);
    const uint64_t fromSign = uint64_t(1) << (fromBits - 1);
    const uint64_t magnitude = v & ~fromSign;
    const uint64_t compareMask = ignoreLowByte ? ~uint64_t(0xFF) : ~uint64_t(0);

    uint64_t out;
    if ((magnitude & compareMask) == (from.limit & compareMask)) {
        out = to.limit;
    } else if ((magnitude & compareMask) == 0) {
        out = 0;
    } else {
        const uint64_t exponent = (magnitude >> from.fracBits) & lowMask(from.expBits);
        uint64_t fraction = magnitude & lowMask(from.fracBits);
        if (to.fracBits >= from.fracBits) fraction <<= (to.fracBits - from.fracBits);
        else fraction >>= (from.fracBits - to.fracBits);
        const uint64_t moved = (exponent + static_cast<uint64_t>(static_cast<int64_t>(expDelta))) &
                               lowMask(to.expBits);
        out = (moved << to.fracBits) | fraction;
    }
    if (v & fromSign) out |= uint64_t(1) << (toBits - 1);
    storeBits(to, out, target);
    return fvcvOk;
}

// IEEE 1.f x 2^(E-127) is VAX 0.1f x 2^(e-128) with e = E + 2; doubles
// likewise against the D (bias 128) and G (bias 1024) exponents.
int convSFl68kVax(size_t, const void *s, void *t) {
    return convertFloat(ieeeSingleBig, vaxF, 2, false, s, t);
}
int convSFlMpsVax(size_t, const void *s, void *t) {
    return convertFloat(ieeeSingleLittle, vaxF, 2, false, s, t);
}
int convSFlVax68k(size_t, const void *s, void *t) {
    return convertFloat(vaxF, ieeeSingleBig, -2, false, s, t);
}
int convSFlVaxMps(size_t, const void *s, void *t) {
    return convertFloat(vaxF, ieeeSingleLittle, -2, false, s, t);
}

int convLFl68kVaxD(size_t, const void *s, void *t) {
    return convertFloat(ieeeDoubleBig, vaxDFormat, -894, false, s, t);
}
int convLFlMpsVaxD(size_t, const void *s, void *t) {
    return convertFloat(ieeeDoubleLittle, vaxDFormat, -894, false, s, t);
}
int convLFlVaxD68k(size_t, const void *s, void *t) {
    return convertFloat(vaxDFormat, ieeeDoubleBig, 894, true, s, t);
}
int convLFlVaxDMps(size_t, const void *s, void *t) {
    return convertFloat(vaxDFormat, ieeeDoubleLittle, 894, true, s, t);
}

int convLFl68kVaxG(size_t, const void *s, void *t) {
    return convertFloat(ieeeDoubleBig, vaxGFormat, 2, false, s, t);
}
int convLFlMpsVaxG(size_t, const void *s, void *t) {
    return convertFloat(ieeeDoubleLittle, vaxGFormat, 2, false, s, t);
}
int convLFlVaxG68k(size_t, const void *s, void *t) {
    return convertFloat(vaxGFormat, ieeeDoubleBig, -2, true, s, t);
}
int convLFlVaxGMps(size_t, const void *s, void *t) {
    return convertFloat(vaxGFormat, ieeeDoubleLittle, -2, true, s, t);
}

int convLFlVaxGVaxD(size_t, const void *s, void *t) {
    return convertFloat(vaxGFormat, vaxDFormat, -896, false, s, t);
}
int convLFlVaxDVaxG(size_t, const void *s, void *t) {
    return convertFloat(vaxDFormat, vaxGFormat, 896, true, s, t);
}

// ---- The matrix ------------------------------------------------------------------

constexpr bool isVax(DataFormat f) { return f == VaxD || f == VaxG; }
constexpr bool bigEndian(DataFormat f) { return f == BigIeee; }  // VAX integers are little-endian

constexpr ConvFunc floatConv(DataFormat from, DataFormat to, int kind) {
    if (!isVax(from) && !isVax(to)) return revByt;  // the two IEEE byte orders
    if (isVax(from) && isVax(to))
        return kind == KindFloat32 ? noConv : (from == VaxG ? convLFlVaxGVaxD : convLFlVaxDVaxG);
    if (kind == KindFloat32) {
        if (isVax(to)) return from == BigIeee ? convSFl68kVax : convSFlMpsVax;
        return to == BigIeee ? convSFlVax68k : convSFlVaxMps;
    }
    if (to == VaxD) return from == BigIeee ? convLFl68kVaxD : convLFlMpsVaxD;
    if (to == VaxG) return from == BigIeee ? convLFl68kVaxG : convLFlMpsVaxG;
    if (from == VaxD) return to == BigIeee ? convLFlVaxD68k : convLFlVaxDMps;
    return to == BigIeee ? convLFlVaxG68k : convLFlVaxGMps;
}

constexpr ConvFunc pick(DataFormat from, DataFormat to, int kind) {
    if (from == to || kind == KindChar) return noConv;
    if (kind == KindInt16 || kind == KindInt32 || kind == KindInt64) {
        if (bigEndian(from) == bigEndian(to)) return noConv;
        return revByt;
    }
    return floatConv(from, to, kind);
}

struct ConvMatrix {
    ConvFunc f[fvcvNumMachTypes][fvcvNumMachTypes][NumKinds];
};

constexpr ConvMatrix buildMatrix() {
    ConvMatrix m{};
    for (int s = 0; s < fvcvNumMachTypes; s++)
        for (int t = 0; t < fvcvNumMachTypes; t++)
            for (int k = 0; k < NumKinds; k++) m.f[s][t][k] = pick(formatOf[s], formatOf[t], k);
    return m;
}

// Source type x target type x value kind, fixed at compile time.
constexpr ConvMatrix conv_fun_arr = buildMatrix();

// What a command converts: the matrix kind and the value size; opaque bytes
// always copy.
struct CommandInfo {
    int kind;  // ValueKind, or -1 for opaque
    size_t size;
};

bool commandInfo(int command, CommandInfo *info) {
    switch (command) {
    case fcvConvUInt16:
    case fcvConvSInt16: *info = {KindInt16, 2}; return true;
    case fcvConvUInt32:
    case fcvConvSInt32: *info = {KindInt32, 4}; return true;
    case fcvConvUInt64:
    case fcvConvSInt64: *info = {KindInt64, 8}; return true;
    case fcvConvSFloat: *info = {KindFloat32, 4}; return true;
    case fcvConvDFloat: *info = {KindFloat64, 8}; return true;
    case fcvConvChar: *info = {KindChar, 1}; return true;
    case fcvConvOpq: *info = {-1, 1}; return true;
    default: return false;
    }
}

ConvFunc functionFor(const CommandInfo &info, int sourceType, int targetType) {
    return info.kind < 0 ? noConv : conv_fun_arr.f[sourceType][targetType][info.kind];
}

// Runs the program over one record. Addresses are carried as integers so
// that strides and offsets never form out-of-object pointers before use.
int runProgram(const fcvConvCmdEntry *program, int sourceType, int targetType, bool bytesRecords,
               uintptr_t source, uintptr_t target) {
    for (const fcvConvCmdEntry *c = program; c->command != fcvEndCmdList; c++) {
        CommandInfo info;
        if (!commandInfo(c->command, &info)) return fvcvErrKind;
        const ConvFunc f = functionFor(info, sourceType, targetType);
        uintptr_t s = source + static_cast<intptr_t>(c->sourceOffset);
        uintptr_t t = target + static_cast<intptr_t>(c->targetOffset);
        if (info.size == 1 && bytesRecords) {
            // One-byte records: the whole run is one copy.
            if (c->repeat > 0) {
                int rc = f(static_cast<size_t>(c->repeat), reinterpret_cast<const void *>(s),
                           reinterpret_cast<void *>(t));
                if (rc != fvcvOk) return rc;
            }
            continue;
        }
        const int32_t size = static_cast<int32_t>(info.size);
        if (f == noConv && c->repeat > 1 && c->sourceStride == c->targetStride &&
            (c->sourceStride == size || c->sourceStride == -size)) {
            // A contiguous run that needs no conversion (character arrays,
            // integers of the same byte order) is one move, not one call per
            // value, whichever way the program walks it; memmove keeps an
            // overlapping run intact as the value-by-value walk does.
            const size_t runBytes = static_cast<size_t>(c->repeat) * info.size;
            if (c->sourceStride < 0) {
                const uintptr_t back = runBytes - info.size;
                s -= back;
                t -= back;
            }
            noConv(runBytes, reinterpret_cast<const void *>(s), reinterpret_cast<void *>(t));
            continue;
        }
        for (int32_t i = 0; i < c->repeat; i++) {
            int rc = f(info.size, reinterpret_cast<const void *>(s), reinterpret_cast<void *>(t));
            if (rc != fvcvOk) return rc;
            s += static_cast<intptr_t>(c->sourceStride);
            t += static_cast<intptr_t>(c->targetStride);
        }
    }
    return fvcvOk;
}

bool rangesOverlap(uintptr_t a, int64_t aLength, uintptr_t b, int64_t bLength) {
    if (aLength <= 0 || bLength <= 0) return false;
    return a < b + static_cast<uint64_t>(bLength) && b < a + static_cast<uint64_t>(aLength);
}

int convScalar(int kind, int sourceType, int targetType, const void *source, void *target) {
    CommandInfo info;
    commandInfo(kind, &info);
    return functionFor(info, sourceType, targetType)(info.size, source, target);
}

int convIntArray(int matrixKind, size_t size, int sourceType, int targetType, int count,
                 const void *source, void *target) {
    if (!validType(sourceType) || !validType(targetType)) return fvcvErrMachType;
    const ConvFunc f = conv_fun_arr.f[sourceType][targetType][matrixKind];
    uintptr_t s = reinterpret_cast<uintptr_t>(source), t = reinterpret_cast<uintptr_t>(target);
    for (int i = 0; i < count; i++, s += size, t += size) {
        int rc = f(size, reinterpret_cast<const void *>(s), reinterpret_cast<void *>(t));
        if (rc != fvcvOk) return rc;
    }
    return fvcvOk;
}

}  // namespace

extern "C" {

fcvArch fcvArchs[fvcvNumMachTypes];

const int fvcvDataFormatArray[fvcvNumMachTypes] = {
    0, 1, 2, 0, 0, 2, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 0,
    1,  // 26 as 23
};

const char *fvcvGetArchStr(int type) {
    return type >= 0 && type < fvcvNumStoredMachTypes ? archNames[type] : nullptr;
}

int fvcvDataConv(int kind, int sourceType, int targetType, const fcvConvCmdEntry *program,
                 int count, int sourceSize, int targetSize, const void *source, void *target) {
    // The in-memory type 26 is refused here: values converted one by one
    // are stored or wire values.
    if (sourceType < 0 || sourceType >= fvcvNumStoredMachTypes || targetType < 0 ||
        targetType >= fvcvNumStoredMachTypes)
        return fvcvErrMachType;
    switch (kind) {
    case fvcvDataConvArray:
        return fvcvConvArray(0, sourceType, targetType, program, count, sourceSize, targetSize,
                             source, target);
    case fcvConvUInt16:
    case fcvConvSInt16:
    case fcvConvUInt32:
    case fcvConvSInt32:
    case fcvConvUInt64:
    case fcvConvSInt64:
    case fcvConvSFloat:
    case fcvConvDFloat: return convScalar(kind, sourceType, targetType, source, target);
    case fvcvDataConvString:
        return conv_fun_arr.f[sourceType][targetType][KindChar](
            strlen(static_cast<const char *>(source)), source, target);
    default: return fvcvErrKind;
    }
}

int fvcvConvArray(int useTemporary, int sourceType, int targetType, const fcvConvCmdEntry *program,
                  int count, int sourceSize, int targetSize, const void *source, void *target) {
    if (!validType(sourceType) || !validType(targetType)) return fvcvErrMachType;
    if (useTemporary && (sourceSize < 1 || targetSize < 1)) return fvcvErrNoMemory;
    if (count <= 0) return fvcvOk;

    const uintptr_t sourceArea = reinterpret_cast<uintptr_t>(source);
    const uintptr_t targetArea = reinterpret_cast<uintptr_t>(target);
    const int64_t sourceBytes = int64_t(count) * sourceSize;
    const int64_t targetBytes = int64_t(count) * targetSize;

    bool backwards = false;
    unsigned char *temporary = nullptr;
    if (rangesOverlap(sourceArea, sourceBytes, targetArea, targetBytes)) {
        // Writing a target record must never reach source bytes of a record
        // not yet read. Growing records go last to first, so target record
        // i may not start before source record i - 1 ends: the tightest
        // case is i = 1. Other records go first to last, and target record i
        // may not end after source record i + 1 begins: tightest at i = 0.
        const uintptr_t firstTargetEnd = targetArea + static_cast<uint64_t>(targetSize);
        const uintptr_t firstSourceEnd = sourceArea + static_cast<uint64_t>(sourceSize);
        if (sourceSize < targetSize) {
            if (firstTargetEnd < firstSourceEnd) return fvcvErrOverlap;
            backwards = true;
        } else if (firstTargetEnd > firstSourceEnd) {
            return fvcvErrOverlap;
        }
        if (useTemporary) {
            temporary = static_cast<unsigned char *>(
                fosMalloc(static_cast<size_t>(sourceSize > targetSize ? sourceSize : targetSize)));
            if (temporary == nullptr) return fvcvErrNoMemory;
        }
    }

    const bool bytesRecords = sourceSize == 1 && targetSize == 1;
    unsigned char *bounce = nullptr;  // see below: shrinking records shifted up
    int64_t sourceStep = sourceSize, targetStep = targetSize;
    uintptr_t s = sourceArea, t = targetArea;
    if (backwards) {
        s += static_cast<uint64_t>(int64_t(count - 1) * sourceSize);
        t += static_cast<uint64_t>(int64_t(count - 1) * targetSize);
        sourceStep = -sourceStep;
        targetStep = -targetStep;
    }

    int rc = fvcvOk;
    for (int i = 0; i < count && rc == fvcvOk; i++) {
        uintptr_t from = s;
        if (temporary != nullptr) {
            memcpy(temporary, reinterpret_cast<const void *>(s), static_cast<size_t>(sourceSize));
            from = reinterpret_cast<uintptr_t>(temporary);
        } else if (sourceSize != targetSize && rangesOverlap(s, sourceSize, t, targetSize)) {
            if (sourceSize < targetSize || t <= s) {
                // Bring the source record to the start of its target record
                // and convert there. The copy stays inside the target record
                // (growing) or inside [t, s + sourceSize) (shrinking, t <= s),
                // so it overwrites no unread source byte.
                memmove(reinterpret_cast<void *>(t), reinterpret_cast<const void *>(s),
                        static_cast<size_t>(sourceSize));
                from = t;
            } else {
                // A shrinking record whose target starts inside it: copying
                // all of its bytes to the target start would run past the
                // target record into the next record's source, or past the
                // end of both areas. Read it from a private copy instead.
                if (bounce == nullptr) {
                    bounce = static_cast<unsigned char *>(
                        fosMalloc(static_cast<size_t>(sourceSize)));
                    if (bounce == nullptr) {
                        rc = fvcvErrNoMemory;
                        break;
                    }
                }
                memcpy(bounce, reinterpret_cast<const void *>(s), static_cast<size_t>(sourceSize));
                from = reinterpret_cast<uintptr_t>(bounce);
            }
        }
        rc = runProgram(program, sourceType, targetType, bytesRecords, from, t);
        s += static_cast<uint64_t>(sourceStep);
        t += static_cast<uint64_t>(targetStep);
    }
    if (temporary != nullptr) fosFree(temporary);
    if (bounce != nullptr) fosFree(bounce);
    return rc;
}

int fvcvConvInt16Array(int sourceType, int targetType, int count, const void *source,
                       void *target) {
    return convIntArray(KindInt16, 2, sourceType, targetType, count, source, target);
}

int fvcvConvInt32Array(int sourceType, int targetType, int count, const void *source,
                       void *target) {
    return convIntArray(KindInt32, 4, sourceType, targetType, count, source, target);
}

int fvcvConvInt64Array(int sourceType, int targetType, int count, const void *source,
                       void *target) {
    return convIntArray(KindInt64, 8, sourceType, targetType, count, source, target);
}

int fvcvSameFormat(int kind, int sourceType, int targetType) {
    if (kind == fcvConvOpq) return 1;
    if (!validType(sourceType) || !validType(targetType)) return 0;
    CommandInfo info;
    if (kind == fcvEndCmdList || !commandInfo(kind, &info)) return 0;
    return conv_fun_arr.f[sourceType][targetType][info.kind] == noConv;
}

int fvcvHexDmp(const void *data, int length) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    printf("==>> serious hackers only - hex dump follows: <<==");
    for (int i = 0; i < length; i++) {
        if (i % 16 == 0)
            printf("\n%lx: ", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p + i)));
        printf("%.2x ", p[i]);
    }
    printf("\n==>> end of hex dump <<==\n");
    return 0;
}

}  // extern "C"
