// The type manager's diagnostics: table statistics, entry, association, name
// and program dumps, and the console loop. The texts are the system's own and
// fixed; pointers print as "0x%08lx" of their full value.
#include "types/ftm_print.h"

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>

#include "types/ftm.h"
#include "types/ftm_internal.h"

using namespace ftm;

namespace {

// The message constants from here to kNotInitialized are fprintf formats, each holding exactly one
// %d. Some call sites pick between two of them with ?:, so a changed conversion in one would no
// longer match the single int those calls pass.
const char kNoType[] = "\nTHERE IS NO TYPE #%d\n\n";
const char kNoAssoc[] = "\nTHERE IS NO ASSOCIATION #%d\n\n";
const char kShapeOnly[] =
    "  >>> Object manager internal entry, skipping rest of entry (type %d)\n\n";
const char kShapeOnlyProgs[] = "  >>> Object manager internal entry, skipping progs (type %d)\n\n";
const char kNotInitialized[] = "MILD PANIC: type %d: not initialized!\n";
const char kAssocIndent[] = "    ";
const char kInlineAssocIndent[] = "\t    ";

// Taking a bool matters to the callers that pass flags & bit: any nonzero result, whichever bit it
// is, becomes true and prints YES.
const char *yes(bool value) { return value ? "YES" : "no"; }
unsigned long address(const void *p) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}
// Ids, sizes and offsets are unsigned but the fixed texts print them with %d. A value with its top
// bit set therefore shows as negative: 0xffffffff prints as -1.
int num(uint32_t value) { return static_cast<int>(value); }

// Calls f on every value of a table, in the table's order.
template <class T, class F> void eachValue(fst_table *table, F f) {
    if (table == nullptr) return;
    fst_generator *gen = fst_init_gen(table);
    if (gen == nullptr) return;
    fst_key key;
    void *value;
    while (fst_gen(gen, &key, &value))
        if (value != nullptr) f(static_cast<T *>(value));
    // The generator is released only here, after the walk has run to its end, so f has to return
    // normally for every value.
    fst_free_gen(gen);
}

// The generic table keeps no probe counts, so both counts are 0 and the
// average is printed as 0 rather than as 0/0.
void printTableStats(FILE *file, const fst_table *table) {
    // A table that has not been created is reported as empty, with 0 entries and 0 bins, instead
    // of being dereferenced.
    const int entries = table ? table->num_entries : 0;
    const int bins = table ? table->num_bins : 0;
    const int comparisons = 0, lookups = 0;
    const double average = 0.0;
    fprintf(file, "\tNumber of entries: %d\n", entries);
    fprintf(file, "\tNumber of bins: %d\n", bins);
    fprintf(file, "\tAverage checks per lookup: %g (%d/%d)\n", average, comparisons, lookups);
}

// Known modes return string literals and leave the buffer untouched. Any other value is formatted
// into the caller's buffer and that buffer is returned, so the result is valid only as long as the
// buffer is. Mode 200 gives "Illegal value (200)"; the longest text, for a three-digit mode, needs
// 20 bytes with its terminator.
const char *modeName(uint8_t mode, char *buffer, size_t size) {
    switch (mode) {
    case ftmAssocDrop: return "DROP";
    case ftmAssocMove: return "MOVE";
    case ftmAssocCopy: return "COPY";
    default: snprintf(buffer, size, "Illegal value (%d)", mode); return buffer;
    }
}

void printMode(FILE *file, uint8_t mode) {
    char buffer[32];
    fputs(modeName(mode, buffer, sizeof buffer), file);
}

// Writes the names of the set bits joined by "|", in the order of the table and not in the order
// of the bit values. Unlock and delete together give "unlock|delete". A value of 0 prints nothing,
// and bits missing from the table are passed over silently.
void printBits(FILE *file, uint8_t bits) {
    static const struct {
        uint8_t bit;
        const char *name;
    } order[] = {{ftmAssocPropLock, "lock"},
                 {ftmAssocPropUnlock, "unlock"},
                 {ftmAssocPropCopy, "copy"},
                 {ftmAssocPropDelete, "delete"}};
    // The separator goes before every name but the first one printed, so the output neither starts
    // nor ends with "|" whichever bits are set.
    bool first = true;
    for (const auto &b : order) {
        if (!(bits & b.bit)) continue;
        fprintf(file, "%s%s", first ? "" : "|", b.name);
        first = false;
    }
}

// The indent s is repeated at the start of every line, which lets the same text serve both the
// association dump and the deeper listing inside a shape entry. The inline field line and the
// inverse line appear only when the association has them.
void printAssocLines(FILE *file, const ftmAssocShape *a, const char *s) {
    fprintf(file, "%sversion_mode = ", s);
    printMode(file, a->version_mode);
    fputs(", prop_mode = ", file);
    printBits(file, a->prop_mode);
    fprintf(file, "\n%scopy_mode = ", s);
    printMode(file, a->copy_mode);
    fputs(", inhibit_mode = ", file);
    printBits(file, a->inhibit_mode);
    fprintf(file, "\n%sinline_mode = %d, to_many = %d, is_bidirectional = %d\n", s, a->inline_mode,
            a->to_many, a->is_bidirectional);
    if (a->inline_mode != 0 && a->inlineField != nullptr)
        fprintf(file, "%sinline field is member id %d at offset %d\n", s, num(a->inlineField->id),
                num(a->inlineField->offset));
    if (a->is_bidirectional) {
        // Looked up, not linked: a dump changes nothing in the tables.
        const ftmAssocShape *inverse = a->inverse
                                           ? a->inverse
                                           : ftmFindAssocShape(ftmInverseAssocWord(a->number));
        // When the inverse is neither linked nor found in the table, its number can still be
        // computed from this association's own number. The line is then printed with that number
        // and says NOT inline, since there is no shape to ask.
        const uint32_t word = inverse ? inverse->number : ftmInverseAssocWord(a->number);
        const bool isInline = inverse != nullptr && inverse->inline_mode != 0;
        // The spaces around the word belong to the inserted string, so the two outcomes read "is
        // inline" and "is NOT inline".
        fprintf(file, "%sinverse assoc number %d (0x%08x) is%sinline\n", s, num(word), word,
                isInline ? " " : " NOT ");
    }
}

void printAssocEntry(FILE *file, const ftmAssocShape *a) {
    fprintf(file, "Assoc number %d\n", num(a->number));
    printAssocLines(file, a, kAssocIndent);
}

// The name's position in the array is the type code itself, so the order must follow the codes:
// STRUCT is at 8, INT64 at 11. The bound is fcvNumLayoutTypes and not the array's length, so
// raising that count requires a name added here, or the lookup would read past the end.
const char *alignTypeName(uint32_t type) {
    static const char *const names[] = {
        "INT8",         "INT16",    "INT32",  "FLOAT32",          "FLOAT64", "STRUCT_PTR",
        "FUNCTION_PTR", "CHAR_PTR", "STRUCT", "EMPTY_BASE_CLASS", "UNION",   "INT64"};
    return type < fcvNumLayoutTypes ? names[type] : "UNKNOWN";
}

// Prints one member on the current line, ending in a space and no newline; the callers finish the
// line. The type word carries flags as well as the type code, so the flag words come first, then
// the bare type. An unsigned INT32 array of 4 at offset 8 with id 3 prints "UNSIGNED" and "ARRAY"
// in table order: "ARRAY UNSIGNED INT32 array_size: 4 (offset=8,id=3) ".
void printRecord(FILE *file, const ftmAlignData &a) {
    static const struct {
        uint32_t flag;
        const char *word;
    } flags[] = {{ftmAtArray, "ARRAY "},
                 {ftmAtVArray, "VARRAY "},
                 {ftmAtVTable, "VTABLE "},
                 {ftmAtSuperClass, "SUPER_CLASS "},
                 {ftmAtUnsigned, "UNSIGNED "},
                 {ftmAtShortOid, "SHORT_OID "},
                 {ftmAtLongOid, "LONG_OID "},
                 {ftmAtInline, "INLINE "},
                 {ftmAtPromotedVArray, "PROMOTED_VARRAY "}};
    for (const auto &f : flags)
        if (a.type & f.flag) fputs(f.word, file);
    // The flags must be stripped before the name lookup and the comparison with ftmAtStruct; with
    // a flag still in the word neither would match.
    const uint32_t type = code(a.type);
    fprintf(file, "%s ", alignTypeName(type));
    if (a.type & ftmAtArray) fprintf(file, "array_size: %d ", num(a.array_size));
    if (type == ftmAtStruct) {
        // A struct member may have no entry attached to it yet, so the reference is tested before
        // its type number is read.
        if (a.struct_ref != nullptr) fprintf(file, "struct_ref: %d ", num(a.struct_ref->typeN));
        else fputs("struct_ref: NIL ", file);
    }
    fprintf(file, "(offset=%d,id=%d) ", num(a.offset), num(a.id));
}

const char *swizzleKindName(uint8_t kind) {
    switch (kind) {
    case ftmSwizzleVTable: return "VTABLE";
    case ftmSwizzleHandle: return "HANDLE";
    case ftmSwizzleVArray: return "VARRAY";
    default: return "UNKNOWN";
    }
}

// The identifier a description handle holds. The type manager keeps them
// closed, so it is the handle's own 8 bytes; an open handle has none here.
fsmOID handleId(const fomHandle &h) {
    if (h.kind == fomHandleClosed) return h.oid;
    return fsmOID{0, 0, 0, 0};
}

// An open handle is shown as 0-0-0-0, because handleId gives a zero identifier for every kind but
// a closed one.
void printHandle(FILE *file, const char *what, const fomHandle &h) {
    const fsmOID id = handleId(h);
    fprintf(file, "\t%s = %d-%d-%d-%d\n", what, id.db, id.oc, id.page, id.slot);
}

// Prints the part of an entry that comes from its shape. Counts and table addresses are printed at
// every level; detail adds only the swizzle steps. This runs before printEntry tests whether the
// entry is initialized, so nothing here may rely on the tables being filled in.
void printShapeLines(FILE *file, const ftmObjectShape &s, bool detail) {
    fprintf(file, "\tsize = %d, initPages = %d, extPages = %d, versioning = %d\n", num(s.size),
            num(s.initPages), num(s.extPages), s.versioning);
    fprintf(file, "\tnewDB(%s), newFD(%s), newContainer(%s), newAP(%s)\n", yes(s.newDB),
            yes(s.newFD), yes(s.newContainer), yes(s.newAP));
    fprintf(file, "\tnewFile(%s), moveLocal(%s), isPersistent(%s)\n", yes(s.newFile),
            yes(s.moveLocal), yes(s.isPersistent));
    fprintf(file, "\tvtable = 0x%08lx, nVArray = %d, offset = 0x%08lx\n", address(s.vtable),
            num(s.nVArray), address(s.offset));
    fprintf(file, "\tswizzle_prog_length = %d, swizzle_prog = 0x%08lx\n",
            num(s.swizzle_prog_length), address(s.swizzle_prog));
    if (detail && s.swizzle_prog_length > 0) {
        // A positive length with no program behind it is reported in the dump, since the loop
        // below would otherwise index a null pointer.
        if (s.swizzle_prog == nullptr) {
            fputs("\t<<WARNING: NIL SWIZZLE PROG PTR>>\n", file);
        } else {
            for (uint32_t i = 0; i < s.swizzle_prog_length; ++i) {
                const ftmSwizzleStep &step = s.swizzle_prog[i];
                fprintf(file, "\t   swizzle type %s, offset %d, address 0x%08lx\n",
                        swizzleKindName(step.kind), num(step.offset),
                        static_cast<unsigned long>(step.address));
            }
        }
    }
    fprintf(file, "\tnum_inlines = %d, inline_assocs = 0x%08lx\n", num(s.num_inlines),
            address(s.inline_assocs));
    fprintf(file, "\tnum_oids = %d, oid_fields = 0x%08lx\n", num(s.num_oids),
            address(s.oid_fields));
    printHandle(file, "C++ description handle", s.cppDesc);
    printHandle(file, "TMI description handle", s.tmiDesc);
}

// Prints one entry in up to three depths. Names, shape, flags and members are printed for any
// initialized entry; detail adds the varray, oid and inline association tables; full adds the
// association lines and the sizes per machine type.
void printEntry(FILE *file, ftmEntry *e, bool detail, bool full) {
    // Full output is a superset of detail, so a caller that passes full without detail still gets
    // the tables.
    if (full) detail = true;
    const uint32_t t = e->typeN;
    fprintf(file, "Type %d is '%s' (0x%08x)\n", num(t), e->id.name ? e->id.name : "<<UNNAMED>>", t);
    fputs("ftmObjectShape info:\n", file);
    printShapeLines(file, e->shape, detail);

    const uint32_t f = e->flags;
    fprintf(file, "\n\thardwired(%s), shape_only(%s), initialized(%s)\n", yes(f & ftmFlagHardwired),
            yes(f & ftmFlagShapeOnly), yes(f & ftmFlagInitialized));
    fprintf(file, "\thas_name(%s), conv_prog_length_computed(%s)\n", yes(f & ftmFlagHasName),
            yes(f & ftmFlagConvProgLengthComputed));
    fprintf(file, "\tin_process(%s), processed(%s)\n", yes(f & ftmFlagInProcess),
            yes(f & ftmFlagProcessed));
    fprintf(file, "\thas_double_first(%s), double_first_xlc(%s)\n", yes(f & ftmFlagHasDoubleFirst),
            yes(f & ftmFlagDoubleFirstXlc));
    fprintf(file, "\thas_vtable(%s), has_virtual_member(%s)\n", yes(f & ftmFlagHasVTable),
            yes(f & ftmFlagHasVirtualMember));
    fprintf(file, "\tis_empty(%s)\n", yes(f & ftmFlagIsEmpty));
    fputs("\tmask = ", file);
    ftmPrintAlignMask(file, ftmEntryMask(e));
    fputs("\n", file);
    fprintf(file, "\tlocal_size = %d, ", num(e->local_size));
    fprintf(file, "local_align = %d\n", num(e->local_align));

    // The header and flags above are printed for any entry, but the tables and members below only
    // for an initialized one. A shape-only entry gets its own message, so that it is not reported
    // as a panic.
    if (!(f & ftmFlagInitialized)) {
        fprintf(file, (f & ftmFlagShapeOnly) ? kShapeOnly : kNotInitialized, num(t));
        return;
    }

    const ftmObjectShape &s = e->shape;
    if (detail) {
        // Each of the three tables is printed only when its count is positive and its pointer is
        // set. A count without a table is still visible in the shape lines above.
        if (s.nVArray > 0 && e->varrays != nullptr) {
            fprintf(file, "\n    *** %d VArray entries ***\n", num(s.nVArray));
            for (uint32_t i = 0; i < s.nVArray; ++i) {
                const uint32_t stored = ftmGetVArrayEntrySize(&e->varrays[i], nullptr);
                fprintf(file, "\t[%d]: size = %d align = ", num(i), num(stored));
                printRecord(file, e->varrays[i].align);
                fputs("\n", file);
            }
        }
        if (s.num_oids > 0 && s.oid_fields != nullptr) {
            fprintf(file, "    *** %d swizzlable oids ***\n", num(s.num_oids));
            for (uint32_t i = 0; i < s.num_oids; ++i) {
                const ftmOidPair &p = s.oid_fields[i];
                // An oid without a member record is listed as member 0.
                fprintf(file, "\t[%d]: offset %d, member %d\n", num(i), num(p.offset),
                        p.align ? num(p.align->id) : 0);
            }
        }
        if (s.num_inlines > 0 && s.inline_assocs != nullptr) {
            fprintf(file, "    *** %d inline associations ***\n", num(s.num_inlines));
            for (uint32_t i = 0; i < s.num_inlines; ++i) {
                const ftmInlinePair &p = s.inline_assocs[i];
                // An inline slot can exist before its association is defined. It is listed with
                // its index and offset so the numbering stays complete, and the continue keeps the
                // code below from reading through the null pointer.
                if (p.assoc == nullptr) {
                    fprintf(file, "\t[%d]: ASSOCIATION NOT FULLY DEFINED, offset %d\n", num(i),
                            num(p.offset));
                    continue;
                }
                const uint32_t word = p.assoc->number;
                // The same association word is shown three ways: in hexadecimal, as a whole
                // decimal number, and as only the id bits left by ftmAssocIdMask.
                fprintf(file, "\t[%d]: assoc number 0x%08x (%d/%d), offset %d\n", num(i), word,
                        num(word), num(word & ftmAssocIdMask), num(p.offset));
                if (full) printAssocLines(file, p.assoc, kInlineAssocIndent);
            }
        }
    }

    fprintf(file, "\n    *** %d members ('aligns') ***\n", num(e->nAligns));
    for (uint32_t i = 0; i < e->nAligns; ++i) {
        fprintf(file, "\t[%d]: ", num(i));
        printRecord(file, e->aligns[i]);
        fputs("\n", file);
    }

    if (full) {
        fprintf(file, "\n\tlocal_size = %d, ", num(e->local_size));
        fprintf(file, "local_align = %d\n", num(e->local_align));
        // The sizes are asked for each stored machine type, not just the local one. A failure for
        // one machine type is reported and the loop goes on to the next.
        for (int m = 0; m < fvcvNumStoredMachTypes; ++m) {
            const char *arch = fcvArchs[m].name ? fcvArchs[m].name : "";
            uint32_t size = 0, align = 0;
            if (!ftmStructSizeAndAlign(t, m, &size, &align)) {
                fprintf(file, "ERROR: ftmStructSizeAndAlign failed on type %s(%d), mach %s",
                        e->id.name ? e->id.name : "<<UNNAMED>>", num(t), arch);
                continue;
            }
            fprintf(file, "\t%-32s size: %2d align: %2d\n", arch, num(size), num(align));
        }
        fputs("\n", file);
    }
}

void printCommands(FILE *file, const ftmConvProg &prog) {
    const uint32_t length = ftmConvProgLengthOf(&prog);
    for (uint32_t i = 0; i < length; ++i) {
        const fcvConvCmdEntry &c = prog.commands[i];
        const char *name = ftmConvCommandName(c.command);
        // An unrecognised command has no name; the fallback text keeps a null pointer away from %s
        // while its offsets and counts still print.
        fprintf(file, "%13s in_off=%4d out_off=%4d reps=%2d in_pitch=%2d out_pitch=%2d\n",
                name ? name : "BAD fcvConvCmd type", c.sourceOffset, c.targetOffset, c.repeat,
                c.sourceStride, c.targetStride);
    }
}

// The two architectures are indexes into fcvArchs and only label the output; the caller must pass
// the same pair it used to select the program.
void printProgram(FILE *file, uint32_t t, int from, int to, const ftmConvProg &prog) {
    fprintf(file, "Type %d, from arch '%s' to arch '%s'\n\t\tneed_buffer=%d, prog_length=%d\n",
            num(t), fcvArchs[from].name ? fcvArchs[from].name : "",
            fcvArchs[to].name ? fcvArchs[to].name : "", ftmConvProgNeedBuffer(&prog),
            num(ftmConvProgLengthOf(&prog)));
    printCommands(file, prog);
}

// For each machine type chosen in archMask, prints the program that converts into the local format
// and then the one that converts out of it. An uninitialized entry gets a message instead.
void printEntryProgs(FILE *file, ftmEntry *e, int archMask) {
    if (!(e->flags & ftmFlagInitialized)) {
        fprintf(file, (e->flags & ftmFlagShapeOnly) ? kShapeOnlyProgs : kNotInitialized,
                num(e->typeN));
        return;
    }
    for (int m = 0; m < fvcvNumStoredMachTypes; ++m) {
        // Bit m of the mask stands for machine type m, so a mask of 5 selects types 0 and 2. Bits
        // at or above fvcvNumStoredMachTypes are not looked at.
        if (!(static_cast<uint32_t>(archMask) & (1u << m))) continue;
        const ftmConvProg *into = ftmSelectConvProg(e, m, ftmLocalMachType);
        // Both programs are selected before either is printed, and the second is asked for only if
        // the first was found. Thus a pair is printed whole or not at all, and a missing program
        // ends the output for this entry.
        const ftmConvProg *outOf = into ? ftmSelectConvProg(e, ftmLocalMachType, m) : nullptr;
        if (outOf == nullptr) return;
        printProgram(file, e->typeN, m, ftmLocalMachType, *into);
        fputs("\n", file);
        printProgram(file, e->typeN, ftmLocalMachType, m, *outOf);
        fputs("\n\n", file);
    }
}

void printUsage(FILE *out) {
    static const char *const lines[] = {
        "? - help",
        "a assoc_number - print the association entry for assoc_number",
        "s type_number - print the shape entry for type_number",
        "S type_number - print shape entry with fuller Shape info",
        "M type_number - print shape entry with even More shape info",
        "p type_number - print the conversion programs type_number",
        "i obj target - is `obj' a sub-class of `target'",
        "n - print the name for the type number",
        "# - print the number for a type name",
        "******* following available only when debuging 'boot' *******",
        "A - show All schema names and numbers",
        "d - debugShow for type number N",
        "D - debugShow for type name",
        "m - debugShow for type name::member name",
        "O - show offset of member id in type number",
        "^D - exit"};
    for (const char *line : lines) fprintf(out, "%s\n", line);
}

// The next character that is not white space, or EOF.
int nextCommand(FILE *in) {
    int c;
    do c = fgetc(in);
    while (c != EOF && isspace(c));
    return c;
}

// After a prompt: whether the answer was read. End of input ends the loop;
// an answer that is not a number is dropped with the rest of its line.
enum Answer { kRead, kSkipped, kEnded };
Answer answered(FILE *in, int got, int wanted) {
    if (got == wanted) return kRead;
    if (got == EOF) return kEnded;
    int c;
    // Without this, the leftover text would be taken as commands: "xyz" typed at a number prompt
    // would come back as the commands x, y and z. With two numbers wanted, input that ends after
    // the first one gives got == 1, and the EOF is then found here.
    do c = fgetc(in);
    while (c != EOF && c != '\n');
    return c == EOF ? kEnded : kSkipped;
}

}  // namespace

extern "C" {

void ftmStats(void) {
    fputs("\n", stdout);
    fputs("Object shape table:\n", stdout);
    printTableStats(stdout, shapeTable);
    fputs("\n", stdout);
    fputs("Association shape table:\n", stdout);
    printTableStats(stdout, assocTable);
    fputs("\n", stdout);
}

// Number 0 asks for every entry and level 0 for the shortest form. Shapes come first, then
// associations, all on the one stream given.
void ftmPrintTables(FILE *file) {
    ftmPrintShapes(file, 0, 0);
    ftmPrintAssocs(file, 0);
}

void ftmDumpTables(void) { ftmPrintTables(stderr); }

// 0 is reserved to mean the whole table, so it cannot be used to look up a single association. A
// number that is not found produces a message and no other sign to the caller.
void ftmPrintAssocs(FILE *file, uint32_t n) {
    if (n != 0) {
        const ftmAssocShape *a = ftmFindAssocShape(n);
        if (a == nullptr) fprintf(file, kNoAssoc, num(n));
        else printAssocEntry(file, a);
        return;
    }
    eachValue<ftmAssocShape>(assocTable, [&](ftmAssocShape *a) { printAssocEntry(file, a); });
}

// The Dump wrappers do not share one stream: associations, programs and whole tables go to stderr,
// names and shapes to stdout. Redirecting just one of them catches only part of the dumps.
void ftmDumpAssocs(uint32_t n) { ftmPrintAssocs(stderr, n); }

void ftmPrintNames(FILE *file, uint32_t n) {
    if (n != 0) {
        const ftmEntry *e = ftmFindEntry(n);
        if (e == nullptr) fprintf(file, kNoType, num(n));
        else fprintf(file, "%8d: %s\n", num(n), ftmEntryFullName(e));
        return;
    }
    eachValue<ftmEntry>(shapeTable, [&](ftmEntry *e) {
        fprintf(file, "%8d: %s\n", num(e->typeN), ftmEntryFullName(e));
    });
}

void ftmDumpNames(uint32_t n) { ftmPrintNames(stdout, n); }

// Level 0 prints the short form, 1 adds detail, and anything above 1 gives the full form. The
// level counts only for a single type; with n equal to 0 every entry is printed in the short form
// whatever level was passed.
void ftmPrintShapes(FILE *file, uint32_t n, int level) {
    if (n != 0) {
        ftmEntry *e = ftmFindEntry(n);
        if (e == nullptr) fprintf(file, kNoType, num(n));
        else printEntry(file, e, level != 0, level > 1);
        return;
    }
    eachValue<ftmEntry>(shapeTable, [&](ftmEntry *e) { printEntry(file, e, false, false); });
}

void ftmDumpShapes(uint32_t n) { ftmPrintShapes(stdout, n, 0); }

void ftmPrintProgs(FILE *file, uint32_t n, int archMask) {
    if (n != 0) {
        ftmEntry *e = ftmFindEntry(n);
        if (e == nullptr) fprintf(file, kNoType, num(n));
        else printEntryProgs(file, e, archMask);
        return;
    }
    eachValue<ftmEntry>(shapeTable, [&](ftmEntry *e) {
        // Entries without members are skipped only when walking the whole table. Asking for such a
        // type by number goes straight to printEntryProgs.
        if (e->nAligns > 0) printEntryProgs(file, e, archMask);
        else fprintf(file, "\nSkipping internal type %d\n\n", num(e->typeN));
    });
}

void ftmDumpProgs(uint32_t n, int archMask) { ftmPrintProgs(stderr, n, archMask); }

// Here a type code is a bit position, unlike the flag bits tested in printRecord. The names come
// out in the order of the array, so INT64 follows INT32 directly although its code is higher.
// Types absent from the array, such as EMPTY_BASE_CLASS, are not shown, and an empty mask prints
// nothing.
void ftmPrintAlignMask(FILE *file, uint32_t mask) {
    static const uint32_t order[] = {ftmAtInt8,    ftmAtInt16,   ftmAtInt32,     ftmAtInt64,
                                     ftmAtFloat32, ftmAtFloat64, ftmAtStructPtr, ftmAtFunctionPtr,
                                     ftmAtCharPtr, ftmAtStruct,  ftmAtUnion};
    bool first = true;
    for (uint32_t type : order) {
        if (!(mask & (1u << type))) continue;
        fprintf(file, "%s%s", first ? "" : "|", alignTypeName(type));
        first = false;
    }
}

// Reads one command character, prompts for its arguments and calls the matching print function
// with out. It returns on end of input, at the command or at an argument, and on q; a malformed
// answer only returns to the prompt.
void ftmPrintLoopOn(FILE *in, FILE *out) {
    printUsage(out);
    for (;;) {
        fputs("> ", out);
        // The prompt has no newline, so it could stay in the stream's buffer while the read below
        // waits for input.
        fflush(out);
        const int c = nextCommand(in);
        if (c == EOF) return;
        // Declared inside the loop so that each command starts from 0 and cannot pick up a number
        // left from an earlier one.
        int a = 0, b = 0;
        switch (c) {
        case '#': {
            // The width of 127 in the scan below leaves one byte for the terminator; the two
            // numbers must change together.
            char name[128];
            fputs("    print type number for name: ", out);
            {
                const Answer r = answered(in, fscanf(in, "%127s", name), 1);
                if (r == kEnded) return;
                if (r == kSkipped) {
                    fputs("\n", out);
                    break;
                }
            }
            fputs("\n", out);
            const ftmEntry *e = ftmFindEntryByName(name);
            if (e != nullptr) fprintf(out, "type %s has number %d\n", e->id.name, num(e->typeN));
            else fprintf(out, "No type with name %s was found\n", name);
            break;
        }
        case '?':
        case 'h': printUsage(out); break;
        case 'a':
            // An association word may be given in hexadecimal.
            fputs("    dump assoc # (0 to get them all): ", out);
            {
                // %i takes the base from the prefix: 0x10 is read as 16, and a leading zero means
                // octal, so 010 is read as 8. The other number prompts use %d and read decimal
                // only.
                const Answer r = answered(in, fscanf(in, "%i", &a), 1);
                if (r == kEnded) return;
                if (r == kSkipped) {
                    fputs("\n", out);
                    break;
                }
            }
            fputs("\n", out);
            ftmPrintAssocs(out, static_cast<uint32_t>(a));
            break;
        case 'i':
            fputs("    is type_1 a sub-class of type_2 (enter type_1, type_2): ", out);
            {
                const Answer r = answered(in, fscanf(in, "%d %d", &a, &b), 2);
                if (r == kEnded) return;
                if (r == kSkipped) {
                    fputs("\n", out);
                    break;
                }
            }
            fputs("\n", out);
            // Both formats take the same two ints in the same order, which is what lets ?: choose
            // between them.
            fprintf(out,
                    ftmIsKindOf(static_cast<uint32_t>(a), static_cast<uint32_t>(b))
                        ? "%d is a kind_of %d\n"
                        : "%d is NOT a kind_of %d\n",
                    a, b);
            break;
        case 'n':
            fputs("    print name for type # (0 to get them all): ", out);
            {
                const Answer r = answered(in, fscanf(in, "%d", &a), 1);
                if (r == kEnded) return;
                if (r == kSkipped) {
                    fputs("\n", out);
                    break;
                }
            }
            fputs("\n", out);
            ftmPrintNames(out, static_cast<uint32_t>(a));
            break;
        case 'p':
            fputs("    dump progs for type # (0 to get them all): ", out);
            {
                const Answer r = answered(in, fscanf(in, "%d", &a), 1);
                if (r == kEnded) return;
                if (r == kSkipped) {
                    fputs("\n", out);
                    break;
                }
            }
            fputs("\n", out);
            ftmPrintProgs(out, static_cast<uint32_t>(a), ftmAllArchs);
            break;
        case 'q': fputs("Bye\n", out); return;
        case 's':
        case 'S':
        case 'M':
            fputs("    dump shape entry for type # (0 to get them all): ", out);
            {
                const Answer r = answered(in, fscanf(in, "%d", &a), 1);
                if (r == kEnded) return;
                if (r == kSkipped) {
                    fputs("\n", out);
                    break;
                }
            }
            fputs("\n", out);
            // The three letters share one prompt and differ only in level: s gives 0, S gives 1
            // and M gives 3, which ftmPrintShapes treats like any level above 1.
            ftmPrintShapes(out, static_cast<uint32_t>(a), c == 's' ? 0 : c == 'S' ? 1 : 3);
            break;
        default: fprintf(out, "Unknown command `%c`\n", c); break;
        }
    }
}

void ftmPrintLoop(void) { ftmPrintLoopOn(stdin, stdout); }

// The fti functions only print that the request is not available. A null name is replaced by an
// empty string, because passing null to %s is undefined.
void ftiShowName(const char *name) {
    printf("debugShow on %s not available here\n", name ? name : "");
}
void ftiShowNumber(int n) { printf("debugShow on %d not available here\n", n); }
void ftiShowMember(const char *className, const char *memberName) {
    printf("debugShow on %s::%s not available here\n", className ? className : "",
           memberName ? memberName : "");
}
void ftiShowOffset(int a, int b) { printf("show offset for %d::%d not available here\n", a, b); }
void ftiShowSchemas(void) { printf("show schemas not available here\n"); }

}  // extern "C"
