// Conversion programs: building the pair of programs of an entry for one
// stored machine type, ordering them for in-place use, and converting objects
// and VArrays with the data-conversion interpreter (fvcvConvArray).
//
// The local side of every program is the memory layout (26), and its offsets
// come from the local layout the entry already holds (each record's offset,
// plus index times element size, added through the nesting); they are never
// recomputed here, so the programs agree with the compiler wherever the
// layout does. The stored side is laid out again while walking, by the same
// rules as ftmComputeSizeAndAlign for that machine type.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "platform/fos.h"
#include "types/ftm.h"
#include "types/ftm_err.h"
#include "types/ftm_internal.h"

using namespace ftm;

namespace {

enum { kMaxWalkDepth = 256 };
// The header word keeps the length in 31 bits.
const uint64_t kMaxProgLength = 0x7FFFFFFF;

constexpr uint32_t roundUp(uint32_t value, uint32_t to) {
    return to <= 1 ? value : (value + to - 1) / to * to;
}

bool storedType(int machType) { return machType >= 0 && machType < fvcvNumStoredMachTypes; }

// The slot of a pair and its stored machine type, or -1 for a pair outside
// {t, 26} and {26, t}.
int slotOf(int from, int to, int *stored) {
    if (to == ftmLocalMachType && storedType(from)) {
        *stored = from;
        return from;
    }
    if (from == ftmLocalMachType && storedType(to)) {
        *stored = to;
        return fvcvNumStoredMachTypes + to;
    }
    return -1;
}

// Bytes one value of a command occupies (the pitch may be wider: a pointer
// moves its low 4 bytes out of an 8-byte slot).
uint32_t valueSize(int32_t command) {
    switch (command) {
    case fcvConvUInt16:
    case fcvConvSInt16: return 2;
    case fcvConvUInt32:
    case fcvConvSInt32:
    case fcvConvSFloat: return 4;
    case fcvConvUInt64:
    case fcvConvSInt64:
    case fcvConvDFloat: return 8;
    default: return 1;
    }
}

// A built program must never be handed out half made: the commands pointer
// is published last, with release order, and read with acquire order.
const fcvConvCmdEntry *publishedCommands(const ftmConvProg &prog) {
    return __atomic_load_n(&prog.commands, __ATOMIC_ACQUIRE);
}

uint32_t lengthOf(ftmEntry *e, int depth) {
    if (e->flags & ftmFlagConvProgLengthComputed) return e->convProgLength;
    uint64_t length = 1;
    for (uint32_t i = 0; i < e->nAligns; ++i) {
        const ftmAlignData &a = e->aligns[i];
        if (code(a.type) == ftmAtStruct && a.struct_ref != nullptr) {
            // Processed entries cannot embed each other in a cycle; the bound
            // only keeps a corrupt table from exhausting the stack.
            const uint64_t inner = depth < kMaxWalkDepth ? lengthOf(a.struct_ref, depth + 1) : 1;
            length += (inner - 1) * a.array_size;
        } else {
            length += 1;
        }
        if (length > kMaxProgLength) length = kMaxProgLength;
    }
    e->convProgLength = static_cast<uint32_t>(length);
    e->flags |= ftmFlagConvProgLengthComputed;
    return e->convProgLength;
}

// Walks an entry and appends one command to each program per run of values.
class Walk {
public:
    Walk(int stored, fcvConvCmdEntry *into, fcvConvCmdEntry *outOf, uint32_t room)
        : machType_(stored), arch_(fcvArchs[stored]), local_(fcvArchs[ftmLocalMachType]),
          into_(into), outOf_(outOf), room_(room) {}

    // false: a record without a command, a dangling struct, or too deep.
    bool entry(ftmEntry *s, uint32_t local, uint32_t foreign, int depth) {
        if (depth > kMaxWalkDepth) return false;
        ftmComputeSizeAndAlign(s, machType_);
        uint32_t f = roundUp(foreign, s->sizes[machType_].align);
        const bool hasVTable = (s->flags & ftmFlagHasVTable) != 0;
        const int rule = arch_.vptrRule;
        bool passed = false;
        // The stored pointer is skipped: no command is written for it.
        auto skipPointer = [&] {
            f = roundUp(f, static_cast<uint32_t>(arch_.aligns[ftmAtStructPtr].align)) +
                static_cast<uint32_t>(arch_.aligns[ftmAtStructPtr].size);
            passed = true;
        };
        if (hasVTable && (rule == 3 || (rule == 2 && s->nAligns == 0))) skipPointer();

        for (uint32_t i = 0; i < s->nAligns; ++i) {
            const ftmAlignData &a = s->aligns[i];
            if (rule == 2 && hasVTable && !passed && !isBase(a)) skipPointer();
            const uint32_t here = local + a.offset;
            if (code(a.type) == ftmAtStruct) {
                ftmEntry *inner = a.struct_ref;
                if (inner == nullptr) return false;
                ftmComputeSizeAndAlign(inner, machType_);
                const ftmArchSize &size = inner->sizes[machType_];
                const bool empty = (inner->flags & ftmFlagIsEmpty) != 0;
                const bool noSpace = isBase(a) && empty &&
                                     arch_.aligns[ftmAtEmptyBaseClass].size == 0;
                const uint32_t align = noSpace ? 1 : size.align;
                uint32_t advance = size.size;
                if (noSpace) advance = 0;
                else if (i == 0 && isBase(a) && machType_ == 6) advance = size.unpadded;
                for (uint32_t j = 0; j < a.array_size; ++j) {
                    f = roundUp(f, align);
                    if (!empty && !entry(inner, here + j * inner->local_size, f, depth + 1))
                        return false;
                    f += advance;
                }
            } else {
                const uint32_t type = code(a.type);
                const int command = ftmConvCommandOf(type);
                if (command < 0) return false;
                const uint32_t size = static_cast<uint32_t>(arch_.aligns[type].size);
                const uint32_t localSize = static_cast<uint32_t>(local_.aligns[type].size);
                f = roundUp(f, static_cast<uint32_t>(arch_.aligns[type].align));
                // A record that takes no space on one side has nothing to
                // move; a copied byte would land on the next member.
                if (size != 0 && localSize != 0)
                    emit(command, f, here, a.array_size, size, localSize);
                f += a.array_size * size;
            }
        }
        return true;
    }

    uint32_t count() const { return n_; }
    bool overflow() const { return overflow_; }

private:
    void emit(int command, uint32_t foreign, uint32_t local, uint32_t reps, uint32_t size,
              uint32_t localSize) {
        if (n_ >= room_) {
            overflow_ = true;
            return;
        }
        into_[n_] = {command,
                     static_cast<int32_t>(foreign),
                     static_cast<int32_t>(local),
                     static_cast<int32_t>(reps),
                     static_cast<int32_t>(size),
                     static_cast<int32_t>(localSize)};
        outOf_[n_] = {command,
                      static_cast<int32_t>(local),
                      static_cast<int32_t>(foreign),
                      static_cast<int32_t>(reps),
                      static_cast<int32_t>(localSize),
                      static_cast<int32_t>(size)};
        ++n_;
    }

    const int machType_;
    const fcvArch &arch_;
    const fcvArch &local_;
    fcvConvCmdEntry *into_;
    fcvConvCmdEntry *outOf_;
    const uint32_t room_;
    uint32_t n_ = 0;
    bool overflow_ = false;
};

int64_t runEnd(int64_t offset, int32_t reps, int32_t pitch) {
    return offset + int64_t(reps) * pitch;
}

// Whether running the commands in order over one buffer (input and output at
// the same address) reads every value before anything overwrites it.
bool safeInPlace(const fcvConvCmdEntry *c, uint32_t n) {
    int64_t high = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (c[i].repeat <= 0) continue;
        const int64_t last = int64_t(c[i].repeat - 1);
        const int64_t vs = valueSize(c[i].command);
        const int64_t ends[] = {c[i].sourceOffset, c[i].sourceOffset + last * c[i].sourceStride,
                                c[i].targetOffset, c[i].targetOffset + last * c[i].targetStride};
        for (int64_t e : ends) {
            if (e < 0) return false;
            high = std::max(high, e + vs);
        }
    }
    std::vector<uint8_t> written(static_cast<size_t>(high), 0);
    for (uint32_t i = 0; i < n; ++i) {
        const int64_t vs = valueSize(c[i].command);
        for (int32_t k = 0; k < c[i].repeat; ++k) {
            const int64_t in = c[i].sourceOffset + int64_t(k) * c[i].sourceStride;
            for (int64_t b = 0; b < vs; ++b)
                if (written[static_cast<size_t>(in + b)]) return false;
            const int64_t out = c[i].targetOffset + int64_t(k) * c[i].targetStride;
            for (int64_t b = 0; b < vs; ++b) written[static_cast<size_t>(out + b)] = 1;
        }
    }
    return true;
}

// Orders a program of n commands (end command not counted) so that an object
// can be converted in place, or marks it as needing a buffer.
void orderForInPlace(fcvConvCmdEntry *c, uint32_t n, uint32_t *header) {
    bool forward = false, backward = false;
    for (uint32_t i = 0; i < n; ++i) {
        // Running in order would overwrite input not yet read ...
        if (i > 0 && c[i].sourceOffset <
                         runEnd(c[i - 1].targetOffset, c[i - 1].repeat, c[i - 1].targetStride))
            forward = true;
        // ... and running in reverse would, too.
        if (i + 1 < n &&
            c[i + 1].targetOffset < runEnd(c[i].sourceOffset, c[i].repeat, c[i].sourceStride))
            backward = true;
        if (forward && backward) {
            *header |= ftmConvNeedBuffer;
            return;
        }
    }
    if (forward) std::reverse(c, c + n);
    for (uint32_t i = 0; i < n; ++i) {
        fcvConvCmdEntry &k = c[i];
        if (k.repeat > 1 && k.sourceOffset < k.targetOffset) {
            k.sourceOffset += (k.repeat - 1) * k.sourceStride;
            k.targetOffset += (k.repeat - 1) * k.targetStride;
            k.sourceStride = -k.sourceStride;
            k.targetStride = -k.targetStride;
        }
    }
    // The adjacent-command test above misses hazards between commands further
    // apart (records laid out in another order in memory, say): prove the
    // final order and fall back to a buffer rather than corrupt an object.
    if (!safeInPlace(c, n)) *header |= ftmConvNeedBuffer;
}

// The blocks a program of n commands (end command not counted) copies,
// when none of its values changes its bytes from machine type `from` to
// `to`: one block per run of values that lie back to back on both sides,
// blocks adjacent on both sides joined, in target order. False when a value
// is converted (the interpreter must run the program).
bool blockMoves(const fcvConvCmdEntry *c, uint32_t n, int from, int to,
                std::vector<ftmConvMove> *moves) {
    std::vector<ftmConvMove> m;
    for (uint32_t i = 0; i < n; ++i) {
        if (!fvcvSameFormat(c[i].command, from, to)) return false;
        if (c[i].repeat <= 0) continue;
        const int32_t vs = static_cast<int32_t>(valueSize(c[i].command));
        if (c[i].sourceOffset < 0 || c[i].targetOffset < 0 || c[i].sourceStride < vs ||
            c[i].targetStride < vs)
            return false;
        const auto source = static_cast<uint32_t>(c[i].sourceOffset);
        const auto target = static_cast<uint32_t>(c[i].targetOffset);
        if (c[i].sourceStride == vs && c[i].targetStride == vs) {
            m.push_back({source, target, static_cast<uint32_t>(c[i].repeat) * uint32_t(vs)});
            continue;
        }
        for (int32_t k = 0; k < c[i].repeat; ++k)
            m.push_back({source + uint32_t(k) * uint32_t(c[i].sourceStride),
                         target + uint32_t(k) * uint32_t(c[i].targetStride), uint32_t(vs)});
    }
    std::sort(m.begin(), m.end(),
              [](const ftmConvMove &a, const ftmConvMove &b) { return a.to < b.to; });
    moves->clear();
    for (const ftmConvMove &x : m) {
        if (!moves->empty()) {
            ftmConvMove &last = moves->back();
            if (last.from + last.length == x.from && last.to + last.length == x.to) {
                last.length += x.length;
                continue;
            }
        }
        moves->push_back(x);
    }
    return true;
}

// A copy of the moves in allocated memory for a program; null for none.
// False when the memory cannot be had (signalled).
bool keepMoves(const std::vector<ftmConvMove> &moves, ftmConvMove **out) {
    *out = nullptr;
    if (moves.empty()) return true;
    *out = static_cast<ftmConvMove *>(fosMalloc(moves.size() * sizeof(ftmConvMove)));
    if (*out == nullptr) {
        signalRecord(fvErrorLevelFatal, ftmeOutOfMemory);
        return false;
    }
    memcpy(*out, moves.data(), moves.size() * sizeof(ftmConvMove));
    return true;
}

// Builds both programs of the pair for the stored machine type; inside the
// critical section.
bool buildPair(ftmEntry *e, int stored) {
    ftmConvProg &into = e->convProgs[stored];
    ftmConvProg &outOf = e->convProgs[fvcvNumStoredMachTypes + stored];
    if (into.commands != nullptr && outOf.commands != nullptr) return true;
    if (!(e->flags & ftmFlagInitialized) || (e->nAligns == 0 && !(e->flags & ftmFlagHasVTable))) {
        signalRecord(fvErrorLevelSystemError, ftmeInternalProgN, static_cast<int>(e->typeN));
        return false;
    }
    if (ftmProcessEntry(e) != ftmOK) return false;
    ftmComputeSizeAndAlign(e, stored);
    const uint32_t length = ftmConvProgLength(e);

    auto *in = static_cast<fcvConvCmdEntry *>(fosCalloc(length, sizeof(fcvConvCmdEntry)));
    auto *out = static_cast<fcvConvCmdEntry *>(fosCalloc(length, sizeof(fcvConvCmdEntry)));
    if (in == nullptr || out == nullptr) {
        fosFree(in);
        fosFree(out);
        signalRecord(fvErrorLevelFatal, ftmeOutOfMemory);
        return false;
    }
    Walk walk(stored, in, out, length - 1);
    const bool walked = walk.entry(e, 0, 0, 0);
    if (!walked || walk.overflow()) {
        fosFree(in);
        fosFree(out);
        if (!walked) signalRecord(fvErrorLevelSystemError, ftmeConversionError);
        else signalRecord(fvErrorLevelSystemError, ftmeProgLength);
        return false;
    }
    const uint32_t n = walk.count();
    in[n] = {fcvEndCmdList, 0, 0, 0, 0, 0};
    out[n] = {fcvEndCmdList, 0, 0, 0, 0, 0};
    // The moves come from the commands as walked, before they are ordered
    // for in-place use: between separate buffers the order is free.
    std::vector<ftmConvMove> moves, back;
    ftmConvMove *inMoves = nullptr, *outMoves = nullptr;
    if (n > 0 && blockMoves(in, n, stored, ftmLocalMachType, &moves)) {
        back = moves;
        for (ftmConvMove &m : back) std::swap(m.from, m.to);
        std::sort(back.begin(), back.end(),
                  [](const ftmConvMove &a, const ftmConvMove &b) { return a.to < b.to; });
        if (!keepMoves(moves, &inMoves) || !keepMoves(back, &outMoves)) {
            fosFree(inMoves);
            fosFree(in);
            fosFree(out);
            return false;
        }
    }
    uint32_t inHeader = (n + 1) << ftmConvLengthShift;
    uint32_t outHeader = inHeader;
    orderForInPlace(in, n, &inHeader);
    orderForInPlace(out, n, &outHeader);
    into.header = inHeader;
    outOf.header = outHeader;
    into.moves = inMoves;
    into.nMoves = static_cast<uint32_t>(moves.size());
    outOf.moves = outMoves;
    outOf.nMoves = static_cast<uint32_t>(back.size());
    __atomic_store_n(&into.commands, in, __ATOMIC_RELEASE);
    __atomic_store_n(&outOf.commands, out, __ATOMIC_RELEASE);
    return true;
}

uint32_t sizeOn(const ftmEntry *e, int machType) {
    return machType == ftmLocalMachType ? e->local_size : e->sizes[machType].size;
}

bool converted(int rc) { return rc == fvcvOk || rc == 3; }

bool overlaps(const unsigned char *a, uint64_t aLength, const unsigned char *b, uint64_t bLength) {
    const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return aLength > 0 && bLength > 0 && x < y + bLength && y < x + aLength;
}

// The elements of a VArray of basic values: one command over every value,
// run as one object. In place (the same first element on both sides) a run
// that widens its values goes from its last value; elements that overlap at
// different places are read from a copy, since no order keeps them intact.
// An fvcvConvArray result, or -1 when the copy cannot be had.
int convertValues(int command, int from, int to, uint32_t values, int32_t inSize, int32_t outSize,
                  const unsigned char *in, unsigned char *out) {
    fcvConvCmdEntry program[2] = {{command, 0, 0, static_cast<int32_t>(values), inSize, outSize},
                                  {fcvEndCmdList, 0, 0, 0, 0, 0}};
    const uint64_t inBytes = uint64_t(values) * static_cast<uint32_t>(inSize);
    const uint64_t outBytes = uint64_t(values) * static_cast<uint32_t>(outSize);
    unsigned char *copy = nullptr;
    if (overlaps(in, inBytes, out, outBytes)) {
        if (in == out) {
            if (outSize > inSize && values > 1) {
                program[0].sourceOffset = static_cast<int32_t>((values - 1) * inSize);
                program[0].targetOffset = static_cast<int32_t>((values - 1) * outSize);
                program[0].sourceStride = -inSize;
                program[0].targetStride = -outSize;
            }
        } else {
            copy = static_cast<unsigned char *>(fosMalloc(static_cast<size_t>(inBytes)));
            if (copy == nullptr) return -1;
            memcpy(copy, in, static_cast<size_t>(inBytes));
            in = copy;
        }
    }
    const int rc = fvcvConvArray(0, from, to, program, 1, inSize, outSize, in, out);
    fosFree(copy);
    return rc;
}

}  // namespace

extern "C" {

int ftmConvCommandOf(uint32_t type) {
    switch (type) {
    case ftmAtInt8:
    case ftmAtEmptyBaseClass: return fcvConvOpq;
    case ftmAtInt16: return fcvConvUInt16;
    case ftmAtInt32:
    case ftmAtStructPtr:
    case ftmAtFunctionPtr:
    case ftmAtCharPtr: return fcvConvUInt32;
    case ftmAtFloat32: return fcvConvSFloat;
    case ftmAtFloat64: return fcvConvDFloat;
    case ftmAtInt64: return fcvConvUInt64;
    case ftmAtStruct: signalRecord(fvErrorLevelSystemError, ftmeStructFound); return -1;
    default: return -1;
    }
}

const char *ftmConvCommandName(int command) {
    static const char *const names[] = {"fcvEndCmdList", "fcvConvUInt16", "fcvConvUInt32",
                                        "fcvConvUInt64", "fcvConvSInt16", "fcvConvSInt32",
                                        "fcvConvSInt64", "fcvConvSFloat", "fcvConvDFloat",
                                        "fcvConvChar",   "fcvConvOpq"};
    return command >= 0 && command <= fcvConvOpq ? names[command] : nullptr;
}

uint32_t ftmConvProgLength(ftmEntry *entry) {
    if (entry == nullptr) return 0;
    CritSection section;
    return lengthOf(entry, 0);
}

const ftmConvProg *ftmSelectConvProg(ftmEntry *entry, int fromMachType, int toMachType) {
    int stored = 0;
    const int slot = slotOf(fromMachType, toMachType, &stored);
    if (slot < 0) {
        signalRecord(fvErrorLevelSystemError, ftmeBadConvertArch);
        return nullptr;
    }
    if (entry == nullptr) {
        signalRecord(fvErrorLevelSystemError, ftmeNoEntry);
        return nullptr;
    }
    const ftmConvProg &prog = entry->convProgs[slot];
    if (publishedCommands(prog) != nullptr) return &prog;
    CritSection section;
    if (!buildPair(entry, stored)) return nullptr;
    return &prog;
}

int ftmConvert(uint32_t type, const void *in, void *out, int fromMachType, int toMachType) {
    ftmEntry *e = ftmFindEntry(type);
    if (e == nullptr) {
        signalRecord(fvErrorLevelSystemError, ftmeNoEntry);
        return 0;
    }
    const ftmConvProg *prog = ftmSelectConvProg(e, fromMachType, toMachType);
    if (prog == nullptr) return 0;
    const auto *source = static_cast<const unsigned char *>(in);
    auto *target = static_cast<unsigned char *>(out);
    if (prog->moves != nullptr &&
        !overlaps(source, sizeOn(e, fromMachType), target, sizeOn(e, toMachType))) {
        // No value changes its bytes: the blocks are copied as they are.
        for (uint32_t i = 0; i < prog->nMoves; ++i)
            memcpy(target + prog->moves[i].to, source + prog->moves[i].from, prog->moves[i].length);
        return ftmOK;
    }
    const int rc = fvcvConvArray(ftmConvProgNeedBuffer(prog), fromMachType, toMachType,
                                 publishedCommands(*prog), 1,
                                 static_cast<int>(sizeOn(e, fromMachType)),
                                 static_cast<int>(sizeOn(e, toMachType)), in, out);
    if (converted(rc)) return ftmOK;
    signalRecord(fvErrorLevelFatal, ftmeConversionError);
    return 0;
}

int ftmStoredOffset(uint32_t type, uint32_t localOffset, int machType, uint32_t *storedOffset) {
    ftmEntry *e = ftmFindEntry(type);
    if (e == nullptr) return 0;
    const ftmConvProg *prog = ftmSelectConvProg(e, machType, ftmLocalMachType);
    if (prog == nullptr) return 0;
    const fcvConvCmdEntry *c = publishedCommands(*prog);
    const int64_t want = localOffset;
    for (uint32_t i = 0; c[i].command != fcvEndCmdList; ++i) {
        // A run may go downwards (programs are ordered for in-place use):
        // value k sits at targetOffset + k * targetStride either way.
        const int64_t stride = c[i].targetStride;
        const int64_t delta = want - c[i].targetOffset;
        int64_t k = -1;
        if (stride == 0) k = delta == 0 ? 0 : -1;
        else if (delta % stride == 0) k = delta / stride;
        if (k < 0 || k >= c[i].repeat) continue;
        *storedOffset = static_cast<uint32_t>(c[i].sourceOffset + k * c[i].sourceStride);
        return ftmOK;
    }
    return 0;
}

int ftmConvertVarray(uint32_t type, uint32_t varrayNumber, const void *in, void *out,
                     int fromMachType, int toMachType) {
    ftmEntry *e = ftmFindEntry(type);
    if (e == nullptr) {
        signalRecord(fvErrorLevelSystemError, ftmeNoEntry);
        return 0;
    }
    if (varrayNumber >= e->shape.nVArray) {
        signalRecord(fvErrorLevelSystemError, ftmeNoSuchVarray);
        return 0;
    }
    int stored = 0;
    if (slotOf(fromMachType, toMachType, &stored) < 0) {
        signalRecord(fvErrorLevelSystemError, ftmeBadConvertArch);
        return 0;
    }
    const ftmAlignData &r = e->varrays[varrayNumber].align;
    const bool isInline = (r.type & ftmAtInline) != 0;
    if (isInline && (r.type & ftmAtArray)) {
        signalRecord(fvErrorLevelSystemError, ftmeConversionError);
        return 0;
    }

    // The count, read in this machine's order before the output (which may
    // be the input) receives it in the target's.
    uint32_t count = 0;
    if (fvcvConvInt32Array(fromMachType, ftmLocalMachType, 1, in, &count) != fvcvOk ||
        fvcvConvInt32Array(fromMachType, toMachType, 1, in, out) != fvcvOk) {
        signalRecord(fvErrorLevelFatal, ftmeConversionError);
        return 0;
    }
    const uint64_t values = uint64_t(count) * ((r.type & ftmAtArray) ? r.array_size : 1);
    if (values > INT32_MAX) {
        signalRecord(fvErrorLevelFatal, ftmeConversionError);
        return 0;
    }

    auto start = [&](int machType) -> uint32_t {
        if (isInline) return 4;
        CritSection section;  // element sizes on a stored type are computed on first use
        return varrayElementSize(r, machType) > 4 ? 8 : 4;
    };
    const unsigned char *source = static_cast<const unsigned char *>(in) + start(fromMachType);
    unsigned char *target = static_cast<unsigned char *>(out) + start(toMachType);
    if (values == 0) return ftmOK;

    int rc;
    const uint32_t elementType = code(r.type);
    if (elementType == ftmAtStruct) {
        ftmEntry *element = r.struct_ref;
        const ftmConvProg *prog = ftmSelectConvProg(element, fromMachType, toMachType);
        if (prog == nullptr) return 0;
        rc = fvcvConvArray(ftmConvProgNeedBuffer(prog), fromMachType, toMachType,
                           publishedCommands(*prog), static_cast<int>(values),
                           static_cast<int>(sizeOn(element, fromMachType)),
                           static_cast<int>(sizeOn(element, toMachType)), source, target);
    } else {
        const int command = elementType < fcvNumLayoutTypes ? ftmConvCommandOf(elementType) : -1;
        if (command < 0) {
            signalRecord(fvErrorLevelSystemError, ftmeConversionError);
            return 0;
        }
        rc = convertValues(command, fromMachType, toMachType, static_cast<uint32_t>(values),
                           fcvArchs[fromMachType].aligns[elementType].size,
                           fcvArchs[toMachType].aligns[elementType].size, source, target);
        if (rc < 0) {
            signalRecord(fvErrorLevelFatal, ftmeOutOfMemory);
            return 0;
        }
    }
    if (converted(rc)) return ftmOK;
    signalRecord(fvErrorLevelFatal, ftmeConversionError);
    return 0;
}

int ftmFixVarrayVTables(ftmEntry *entry, uint32_t varrayNumber, void *varray) {
    if (entry == nullptr || varray == nullptr || varrayNumber >= entry->shape.nVArray) {
        signalRecord(fvErrorLevelSystemError, ftmeNoSuchVarray);
        return 0;
    }
    const ftmAlignData &r = entry->varrays[varrayNumber].align;
    const ftmEntry *element = r.struct_ref;
    if (code(r.type) != ftmAtStruct || element == nullptr ||
        element->shape.swizzle_prog_length == 0 || element->shape.swizzle_prog == nullptr)
        return ftmOK;
    uint32_t count;
    memcpy(&count, varray, sizeof count);
    const uint64_t n = uint64_t(count) * ((r.type & ftmAtArray) ? r.array_size : 1);
    unsigned char *first = static_cast<unsigned char *>(varray) + (element->local_size > 4 ? 8 : 4);
    for (uint64_t i = 0; i < n; ++i) {
        unsigned char *object = first + i * element->local_size;
        for (uint32_t k = 0; k < element->shape.swizzle_prog_length; ++k) {
            const ftmSwizzleStep &step = element->shape.swizzle_prog[k];
            if (step.kind == ftmSwizzleVTable)
                memcpy(object + step.offset, &step.address, sizeof step.address);
        }
    }
    return ftmOK;
}

}  // extern "C"
