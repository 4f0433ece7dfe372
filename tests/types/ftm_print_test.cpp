// Type-table diagnostics: the exact texts of the entry, association, name and
// program dumps, the statistics, the mask, the console loop, and which
// stream each dump writes to.
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ftm_entries.h"
#include "ftm_fixture.h"
#include "captured_output.h"
#include "fvtest.h"
#include "types/ftm_print.h"

namespace {

using fvtest::captured;

// What the console loop answers to an input.
std::string loop(const std::string &input) {
    // fmemopen wants a writable buffer, hence the copy, which has to live until the stream is
    // closed. It may also refuse a length of zero, so empty input reads /dev/null and meets end of
    // file at once.
    std::string copy = input;
    FILE *in = copy.empty() ? fopen("/dev/null", "r") : fmemopen(&copy[0], copy.size(), "r");
    // The loop gets its input and output as streams, so the prompts, answers and usage all end up
    // in one string in the order they were written.
    std::string out = captured([&](FILE *f) { ftmPrintLoopOn(in, f); });
    fclose(in);
    return out;
}

// Formats a pointer as the dumps do: at least eight lower-case digits, more when needed. Null
// gives 0x00000000, and 0x5555AAAA0010 gives all twelve digits.
std::string hex(const void *p) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, "0x%08lx",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return buffer;
}

// The loop prints this text once before its first prompt and again for the h command. It is
// compared character by character, so a change to the help has to be made here too.
const char kUsage[] =
    "? - help\n"
    "a assoc_number - print the association entry for assoc_number\n"
    "s type_number - print the shape entry for type_number\n"
    "S type_number - print shape entry with fuller Shape info\n"
    "M type_number - print shape entry with even More shape info\n"
    "p type_number - print the conversion programs type_number\n"
    "i obj target - is `obj' a sub-class of `target'\n"
    "n - print the name for the type number\n"
    "# - print the number for a type name\n"
    "******* following available only when debuging 'boot' *******\n"
    "A - show All schema names and numbers\n"
    "d - debugShow for type number N\n"
    "D - debugShow for type name\n"
    "m - debugShow for type name::member name\n"
    "O - show offset of member id in type number\n"
    "^D - exit\n";

// The whole dump of a small type with two 16-bit members at 0 and 2. The entry test expects it at
// levels 0 and 1 and as the start of level 3, and the console test looks for it in the answer to
// S, so these expectations change together.
const char kShortIdBase[] =
    "Type 5002 is 'fvShortIdBase' (0x0000138a)\n"
    "ftmObjectShape info:\n"
    "\tsize = 4, initPages = 0, extPages = 0, versioning = 0\n"
    "\tnewDB(no), newFD(no), newContainer(no), newAP(no)\n"
    "\tnewFile(no), moveLocal(no), isPersistent(no)\n"
    "\tvtable = 0x00000000, nVArray = 0, offset = 0x00000000\n"
    "\tswizzle_prog_length = 0, swizzle_prog = 0x00000000\n"
    "\tnum_inlines = 0, inline_assocs = 0x00000000\n"
    "\tnum_oids = 0, oid_fields = 0x00000000\n"
    "\tC++ description handle = 0-0-0-0\n"
    "\tTMI description handle = 0-0-0-0\n"
    "\n"
    "\thardwired(YES), shape_only(no), initialized(YES)\n"
    "\thas_name(YES), conv_prog_length_computed(no)\n"
    "\tin_process(no), processed(YES)\n"
    "\thas_double_first(no), double_first_xlc(no)\n"
    "\thas_vtable(no), has_virtual_member(no)\n"
    "\tis_empty(no)\n"
    "\tmask = INT16|STRUCT\n"
    "\tlocal_size = 4, local_align = 2\n"
    "\n"
    "    *** 2 members ('aligns') ***\n"
    "\t[0]: UNSIGNED INT16 (offset=0,id=1) \n"
    "\t[1]: UNSIGNED INT16 (offset=2,id=2) \n";

using Diagnostics = TypeManager;

// An unknown number yields one message between blank lines and nothing else. The association dump
// has its own wording, while shapes, names and programs share one.
TEST_F(Diagnostics, MissingTypesAndAssociations) {
    EXPECT_EQ(captured([](FILE *f) { ftmPrintShapes(f, 4242, 0); }),
              "\nTHERE IS NO TYPE #4242\n\n");
    EXPECT_EQ(captured([](FILE *f) { ftmPrintNames(f, 4242); }), "\nTHERE IS NO TYPE #4242\n\n");
    EXPECT_EQ(captured([](FILE *f) { ftmPrintProgs(f, 4242, ftmAllArchs); }),
              "\nTHERE IS NO TYPE #4242\n\n");
    EXPECT_EQ(captured([](FILE *f) { ftmPrintAssocs(f, 77); }),
              "\nTHERE IS NO ASSOCIATION #77\n\n");
    // A failed lookup in a dump is reported in the text alone and must not raise an error signal.
    EXPECT_TRUE(signalled().empty());
}

// The names are joined by a bar with none at either end, and an empty mask prints nothing, not
// even a newline. The mask 0xFFF sets twelve bits but yields eleven names, because bit 9 has no
// text.
TEST_F(Diagnostics, AlignMaskNamesInTheirOrder) {
    const struct {
        uint32_t mask;
        const char *text;
    } cases[] = {
        {ftmMaskBit(ftmAtInt16) | (1u << ftmAtUnion), "INT16|UNION"},
        {0, ""},
        {1u << ftmAtEmptyBaseClass, ""},  // bit 9 is never printed
        {0xFFF,
         "INT8|INT16|INT32|INT64|FLOAT32|FLOAT64|STRUCT_PTR|FUNCTION_PTR|CHAR_PTR|STRUCT|UNION"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(captured([&](FILE *f) { ftmPrintAlignMask(f, c.mask); }), c.text) << c.mask;
}

// Type 5002 has no VArray, reference or pointer to list, so level 1 adds nothing to level 0.
TEST_F(Diagnostics, EntryDumpAtEachLevel) {
    EXPECT_EQ(captured([](FILE *f) { ftmPrintShapes(f, 5002, 0); }), kShortIdBase);
    EXPECT_EQ(captured([](FILE *f) { ftmPrintShapes(f, 5002, 1); }), kShortIdBase);

    // Full detail adds the sizes on every stored machine type: INT16 is
    // aligned to 1 on the two byte-aligned machines, 5 and 9.
    std::string full = kShortIdBase;
    // The full listing starts by repeating the local size and alignment after a blank line, then
    // gives one line for each stored machine type.
    full += "\n\tlocal_size = 4, local_align = 2\n";
    for (int m = 0; m < fvcvNumStoredMachTypes; ++m) {
        char line[96];
        // The machine name is padded to 32 columns on the left. The size is 4 on each of these
        // machines, and only the alignment changes.
        snprintf(line, sizeof line, "\t%-32s size:  4 align:  %d\n", fcvArchs[m].name,
                 (m == 5 || m == 9) ? 1 : 2);
        full += line;
    }
    full += "\n";
    EXPECT_EQ(captured([](FILE *f) { ftmPrintShapes(f, 5002, 3); }), full);
}

// A type with one VArray, one embedded object reference and a virtual table fills the sections
// that stay empty for type 5002.
TEST_F(Diagnostics, EntryDetailListsVArraysReferencesAndPointers) {
    ftmEntry *idBase = ftmFindEntry(5001);
    // In memory the virtual-table pointer takes 0 to 7, the VArray word 8 to 15 and the 8-byte
    // reference 16 to 23. This gives the offsets 8 and 16 and the local size of 24 in the expected
    // text.
    ftmEntry *e = complete(1700401,
                           {rec(ftmAtVArray | ftmAtInt32), rec(ftmAtLongOid | ftmAtStruct, idBase)},
                           ftmFlagHasVTable);
    // The address has twelve hexadecimal digits, so it also shows that the dump does not cut
    // pointers to eight. After ftmStealVtbls it must appear twice, on the vtable line and in the
    // swizzle step.
    const uintptr_t table = uintptr_t{0x5555AAAA0010};
    ftmStealVtbls(1700401, &table);
    // The addresses of the offset, swizzle and reference tables differ from run to run. They are
    // read from the entry and formatted by hex, and the rest of the text is fixed.
    const ftmObjectShape &s = e->shape;
    const std::string text = captured([](FILE *f) { ftmPrintShapes(f, 1700401, 1); });
    const std::string expected =
        "Type 1700401 is '<No name given>' (0x0019f231)\n"
        "ftmObjectShape info:\n"
        "\tsize = 16, initPages = 0, extPages = 0, versioning = 0\n"
        "\tnewDB(no), newFD(no), newContainer(no), newAP(no)\n"
        "\tnewFile(no), moveLocal(no), isPersistent(no)\n"
        "\tvtable = 0x5555aaaa0010, nVArray = 1, offset = " +
        hex(s.offset) +
        "\n"
        "\tswizzle_prog_length = 1, swizzle_prog = " +
        hex(s.swizzle_prog) +
        "\n"
        "\t   swizzle type VTABLE, offset 0, address 0x5555aaaa0010\n"
        "\tnum_inlines = 0, inline_assocs = 0x00000000\n"
        "\tnum_oids = 1, oid_fields = " +
        hex(s.oid_fields) +
        "\n"
        "\tC++ description handle = 0-0-0-0\n"
        "\tTMI description handle = 0-0-0-0\n"
        "\n"
        "\thardwired(no), shape_only(no), initialized(YES)\n"
        "\thas_name(no), conv_prog_length_computed(no)\n"
        "\tin_process(no), processed(YES)\n"
        "\thas_double_first(no), double_first_xlc(no)\n"
        "\thas_vtable(YES), has_virtual_member(YES)\n"
        "\tis_empty(no)\n"
        "\tmask = INT16|STRUCT_PTR|STRUCT\n"
        "\tlocal_size = 24, local_align = 8\n"
        "\n"
        "    *** 1 VArray entries ***\n"
        "\t[0]: size = 4 align = INT32 (offset=8,id=1) \n"
        "    *** 1 swizzlable oids ***\n"
        "\t[0]: offset 16, member 2\n"
        "\n"
        "    *** 2 members ('aligns') ***\n"
        "\t[0]: VARRAY STRUCT struct_ref: 999 (offset=8,id=1) \n"
        "\t[1]: LONG_OID STRUCT struct_ref: 5001 (offset=16,id=2) \n";
    EXPECT_EQ(text, expected);
}

// Two entries without usable members are dumped: one flagged as shape only, and one just created
// and never completed. Each has its own message, and both the shape dump and the program dump must
// stop there.
TEST_F(Diagnostics, UninitialisedEntriesStopEarly) {
    ftmEntry *shapeOnly = ftmNewEntry(1700402);
    shapeOnly->flags |= ftmFlagShapeOnly;
    ftmNewEntry(1700403);
    const std::string shapes = captured([](FILE *f) { ftmPrintShapes(f, 1700402, 3); });
    // The text before this point is left unchecked, so the message is searched for together with
    // the local_size line that must come directly before it.
    EXPECT_NE(shapes.find(
                  "\tlocal_size = 0, local_align = 0\n"
                  "  >>> Object manager internal entry, skipping rest of entry (type 1700402)\n\n"),
              std::string::npos);
    // Even level 3 must not reach the member list of a shape-only entry.
    EXPECT_EQ(shapes.find("members"), std::string::npos);
    const std::string panic = captured([](FILE *f) { ftmPrintShapes(f, 1700403, 0); });
    const std::string tail =
        "\tlocal_size = 0, local_align = 0\nMILD PANIC: type 1700403: not initialized!\n";
    // Without this check a shorter output would make the unsigned subtraction below wrap, and
    // substr would throw instead of reporting a failed test.
    ASSERT_GE(panic.size(), tail.size());
    // Comparing the end of the output, not just searching it, shows that nothing is printed after
    // the message.
    EXPECT_EQ(panic.substr(panic.size() - tail.size()), tail);
    EXPECT_EQ(captured([](FILE *f) { ftmPrintProgs(f, 1700402, ftmAllArchs); }),
              "  >>> Object manager internal entry, skipping progs (type 1700402)\n\n");
    EXPECT_EQ(captured([](FILE *f) { ftmPrintProgs(f, 1700403, ftmAllArchs); }),
              "MILD PANIC: type 1700403: not initialized!\n");
}

// The third argument is a bit mask of machine types, so 1 << 3 selects type 3 alone and prints
// both directions between it and the local machine.
TEST_F(Diagnostics, ProgramDumpFromType3) {
    // The 16-bit value stays at 0. The character pointer is at 4 with 4 bytes on type 3 and at 8
    // with 8 bytes in memory, so its command has offsets 4 and 8 and pitches 4 and 8, and the
    // reverse program swaps them. The length of 3 counts the end command.
    complete(1700404, {rec(ftmAtInt16), rec(ftmAtCharPtr)});
    EXPECT_EQ(captured([](FILE *f) { ftmPrintProgs(f, 1700404, 1 << 3); }),
              "Type 1700404, from arch 'Sun4/SPARC SunOS' to arch 'Linux x86-64'\n"
              "\t\tneed_buffer=0, prog_length=3\n"
              "fcvConvUInt16 in_off=   0 out_off=   0 reps= 1 in_pitch= 2 out_pitch= 2\n"
              "fcvConvUInt32 in_off=   4 out_off=   8 reps= 1 in_pitch= 4 out_pitch= 8\n"
              "fcvEndCmdList in_off=   0 out_off=   0 reps= 0 in_pitch= 0 out_pitch= 0\n"
              "\n"
              "Type 1700404, from arch 'Linux x86-64' to arch 'Sun4/SPARC SunOS'\n"
              "\t\tneed_buffer=0, prog_length=3\n"
              "fcvConvUInt16 in_off=   0 out_off=   0 reps= 1 in_pitch= 2 out_pitch= 2\n"
              "fcvConvUInt32 in_off=   8 out_off=   4 reps= 1 in_pitch= 8 out_pitch= 4\n"
              "fcvEndCmdList in_off=   0 out_off=   0 reps= 0 in_pitch= 0 out_pitch= 0\n"
              "\n\n");
    // Every entry with member records; the others are skipped by name.
    const std::string none = captured([](FILE *f) { ftmPrintProgs(f, 0, 0); });
    // Type number 0 walks the whole table, and an empty machine mask prints no program. Type 1000
    // has no member records and is named as skipped, while 1001 has some and is not.
    EXPECT_NE(none.find("\nSkipping internal type 1000\n\n"), std::string::npos);
    EXPECT_EQ(none.find("Skipping internal type 1001\n"), std::string::npos);
    EXPECT_EQ(none.find("Type "), std::string::npos);
    // All 26 machine types, each pair built as it is printed.
    const std::string all = captured([](FILE *f) { ftmPrintProgs(f, 1700404, ftmAllArchs); });
    // Each conversion into memory names the local machine as its target once, so counting that
    // phrase counts the machine types. The reverse programs name it as their source and do not
    // match.
    size_t pairs = 0;
    for (size_t at = all.find("to arch 'Linux x86-64'"); at != std::string::npos;
         at = all.find("to arch 'Linux x86-64'", at + 1))
        ++pairs;
    EXPECT_EQ(pairs, 26u);
    // Index 25 is the last of the 26 machine types. A non-null command list there shows that the
    // dump stored the program it built in the entry.
    EXPECT_NE(ftmFindEntry(1700404)->convProgs[25].commands, nullptr);
}

// The association number is printed as a signed value, so 0xE40003F0 appears as -469761040. An
// association with no inline field reports its inverse instead.
TEST_F(Diagnostics, AssociationEntries) {
    // fvContObj.indexes: propagation bits 5.
    EXPECT_EQ(captured([](FILE *f) { ftmPrintAssocs(f, 0xE40003F0); }),
              "Assoc number -469761040\n"
              "    version_mode = DROP, prop_mode = lock|delete\n"
              "    copy_mode = DROP, inhibit_mode = \n"
              "    inline_mode = 0, to_many = 1, is_bidirectional = 1\n"
              "    inverse assoc number -671087632 (0xd80003f0) is NOT inline\n");

    // The added entry covers what the built-in one does not: a number with its top bit clear,
    // which prints as the positive 201331252, an inline field, and all four propagation names.
    ftmAssocShape *a = ftmAddAssocEntry(0x0C001234);
    ASSERT_NE(a, nullptr);
    ftmAlignData field = rec(ftmAtInline | ftmAtStruct);
    field.id = 4;
    field.offset = 24;
    a->version_mode = ftmAssocMove;
    // The value 7 is outside the named modes, so the dump must print the number itself.
    a->copy_mode = 7;
    a->prop_mode = 15;
    a->inhibit_mode = ftmAssocPropUnlock | ftmAssocPropCopy;
    a->inline_mode = 3;
    // The entry borrows a pointer to a local variable of this test. It is cleared again after the
    // dump so that the table does not keep an address that ends with the test.
    a->inlineField = &field;
    a->is_bidirectional = 0;
    EXPECT_EQ(captured([](FILE *f) { ftmPrintAssocs(f, 0x0C001234); }),
              "Assoc number 201331252\n"
              "    version_mode = MOVE, prop_mode = lock|unlock|copy|delete\n"
              "    copy_mode = Illegal value (7), inhibit_mode = unlock|copy\n"
              "    inline_mode = 3, to_many = 0, is_bidirectional = 0\n"
              "    inline field is member id 4 at offset 24\n");
    a->inlineField = nullptr;

    // Every entry, in table order.
    const std::string all = captured([](FILE *f) { ftmPrintAssocs(f, 0); });
    // Each entry starts with the same words, so counting them counts entries. Starting the next
    // search one character further on keeps the loop from finding the same match again.
    size_t entries = 0;
    for (size_t at = all.find("Assoc number "); at != std::string::npos;
         at = all.find("Assoc number ", at + 1))
        ++entries;
    EXPECT_EQ(entries, 58u);  // the 57 built-in entries and this one
}

// A number selects one name, and 0 prints them all.
TEST_F(Diagnostics, NamesAndStatistics) {
    const std::string full = ftmEntryFullName(ftmFindEntry(1001));
    EXPECT_EQ(captured([](FILE *f) { ftmPrintNames(f, 1001); }), "    1001: " + full + "\n");
    const std::string all = captured([](FILE *f) { ftmPrintNames(f, 0); });
    EXPECT_NE(all.find("    1001: " + full + "\n"), std::string::npos);
    // Each entry takes exactly one line, so the newline count must equal the number of entries in
    // the table.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), ftmGetShapeTable()->num_entries);

    // The statistics go to the standard output of the process, so they run in a child whose output
    // can be collected.
    const fvtest::ChildResult r = fvtest::runInChild([] { ftmStats(); });
    char expected[512];
    // The shape table numbers are read from the live table, but the 57 associations are fixed, so
    // this test depends on starting with the built-in associations alone. The average over 0
    // lookups must print as 0.
    snprintf(expected, sizeof expected,
             "\nObject shape table:\n\tNumber of entries: %d\n\tNumber of bins: %d\n"
             "\tAverage checks per lookup: 0 (0/0)\n\n"
             "Association shape table:\n\tNumber of entries: 57\n\tNumber of bins: %d\n"
             "\tAverage checks per lookup: 0 (0/0)\n\n",
             ftmGetShapeTable()->num_entries, ftmGetShapeTable()->num_bins, 23);
    EXPECT_EQ(r.out, expected);
}

TEST_F(Diagnostics, DumpsWriteToTheirStreams) {
    const struct {
        // The lambdas capture nothing, so they convert to plain function pointers and can be
        // stored in a table.
        void (*dump)();
        bool toStderr;
        const char *text;
    } cases[] = {
        {[] { ftmDumpShapes(4242); }, false, "\nTHERE IS NO TYPE #4242\n\n"},
        {[] { ftmDumpNames(4242); }, false, "\nTHERE IS NO TYPE #4242\n\n"},
        {[] { ftmDumpAssocs(77); }, true, "\nTHERE IS NO ASSOCIATION #77\n\n"},
        {[] { ftmDumpProgs(4242, ftmAllArchs); }, true, "\nTHERE IS NO TYPE #4242\n\n"},
        {[] { ftiShowName("Foo"); }, false, "debugShow on Foo not available here\n"},
        {[] { ftiShowNumber(12); }, false, "debugShow on 12 not available here\n"},
        {[] { ftiShowMember("Foo", "bar"); }, false, "debugShow on Foo::bar not available here\n"},
        {[] { ftiShowOffset(3, 4); }, false, "show offset for 3::4 not available here\n"},
        {[] { ftiShowSchemas(); }, false, "show schemas not available here\n"},
    };
    for (const auto &c : cases) {
        const fvtest::ChildResult r = fvtest::runInChild([&] { c.dump(); });
        EXPECT_EQ(c.toStderr ? r.err : r.out, c.text);
        // The other stream has to stay empty, which catches a dump that splits its text between
        // the two.
        EXPECT_EQ(c.toStderr ? r.out : r.err, "");
    }
    const fvtest::ChildResult tables = fvtest::runInChild([] { ftmDumpTables(); });
    EXPECT_EQ(tables.out, "");
    // The table dump has to match what ftmPrintTables writes to a given stream. The parent
    // computes that text, so both processes must hold the same tables.
    EXPECT_EQ(tables.err, captured([](FILE *f) { ftmPrintTables(f); }));
}

// Each answer begins with the prompt. Input that just ends leaves a final prompt without a
// farewell, while q prints Bye and stops, with or without a newline after it. Blanks are skipped
// without a new prompt, and x A is two commands with two answers. A word that is no number drops
// that command, and the loop goes on with the next line. If input ends where a number is expected,
// the loop ends after the question.
TEST_F(Diagnostics, ConsoleLoop) {
    const std::string usage = kUsage;
    const struct {
        const char *input;
        std::string answer;  // after the usage
    } cases[] = {
        {"i 1001 1000\n",
         "> "
         "    is type_1 a sub-class of type_2 (enter type_1, type_2): \n"
         "1001 is a kind_of 1000\n> "},
        {"i 1000 1001\nq\n",
         "> "
         "    is type_1 a sub-class of type_2 (enter type_1, type_2): \n"
         "1000 is NOT a kind_of 1001\n> Bye\n"},
        {"", "> "},
        {"   \n", "> "},
        {"q", "> Bye\n"},
        {"x A\n", "> Unknown command `x`\n> Unknown command `A`\n> "},
        {"s 4242\n",
         "> "
         "    dump shape entry for type # (0 to get them all): \n"
         "\nTHERE IS NO TYPE #4242\n\n> "},
        {"a 0x7\n",
         "> "
         "    dump assoc # (0 to get them all): \n"
         "\nTHERE IS NO ASSOCIATION #7\n\n> "},
        {"# noSuchClass\n",
         "> "
         "    print type number for name: \n"
         "No type with name noSuchClass was found\n> "},
        {"n junk\nq\n",
         "> "
         "    print name for type # (0 to get them all): \n> Bye\n"},
        {"p",
         "> "
         "    dump progs for type # (0 to get them all): "},
        {"h", "> " + usage + "> "},
    };
    for (const auto &c : cases) EXPECT_EQ(loop(c.input), usage + c.answer) << c.input;

    // The schema entry has to exist before the next inputs run, since the full name expected below
    // carries its name in front.
    ASSERT_NE(ftmNewSchemaEntry(0, "*"), nullptr);
    const std::string names = loop("n 1001\n# fvObj\n");
    const std::string full = ftmEntryFullName(ftmFindEntry(1001));
    EXPECT_EQ(full, "*/fvObj%1");
    // The command n prints the full name, while # takes the plain class name and leads back to the
    // same number.
    EXPECT_EQ(names, usage + "> " + "    print name for type # (0 to get them all): \n" +
                         "    1001: " + full + "\n> " + "    print type number for name: \n" +
                         "type fvObj has number 1001\n> ");
    // The usage text and the prompts surround the dump, so it is searched for as one unbroken
    // block.
    EXPECT_NE(loop("S 5002\n").find(kShortIdBase), std::string::npos);
}

}  // namespace
