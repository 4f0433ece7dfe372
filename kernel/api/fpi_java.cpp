// The Java binding's persistent classes: their generated members, their
// stored descriptions and the unit's registration (fpi_java.h).
#include "api/fpi_java.h"

#include "types/ftm.h"

/* ---- Generated members ---------------------------------------------------------------------- */

fpiDefineGeneratedMembers(fvjString, fvObj)
fpiDefineGeneratedMembers(fvjDate, fvObj)
fpiDefineGeneratedMembers(fvjTime, fvObj)
fpiDefineGeneratedMembers(fvjTimestamp, fvObj)
fpiDefineGeneratedMembers(fvjArray, fvObj)
fpiDefineGeneratedMembers(fvjArrayOfInt8, fvjArray)
fpiDefineGeneratedMembers(fvjArrayOfInt16, fvjArray)
fpiDefineGeneratedMembers(fvjArrayOfInt32, fvjArray)
fpiDefineGeneratedMembers(fvjArrayOfInt64, fvjArray)
fpiDefineGeneratedMembers(fvjArrayOfCharacter, fvjArray)
fpiDefineGeneratedMembers(fvjArrayOfBoolean, fvjArray)
fpiDefineGeneratedMembers(fvjArrayOfFloat, fvjArray)
fpiDefineGeneratedMembers(fvjArrayOfDouble, fvjArray)
fpiDefineGeneratedMembers(fvjArrayOfObject, fvjArray)
fpiDefineGeneratedMembers(fvSTString, fvObj)

// The array members' own destructors run after these bodies, then the
// base's: a typed array's elements, then its dimensions, then the fvObj part.
fvjString::~fvjString() {}
fvjDate::~fvjDate() {}
fvjTime::~fvjTime() {}
fvjTimestamp::~fvjTimestamp() {}
fvjArray::~fvjArray() {}
fvjArrayOfInt8::~fvjArrayOfInt8() {}
fvjArrayOfInt16::~fvjArrayOfInt16() {}
fvjArrayOfInt32::~fvjArrayOfInt32() {}
fvjArrayOfInt64::~fvjArrayOfInt64() {}
fvjArrayOfCharacter::~fvjArrayOfCharacter() {}
fvjArrayOfBoolean::~fvjArrayOfBoolean() {}
fvjArrayOfFloat::~fvjArrayOfFloat() {}
fvjArrayOfDouble::~fvjArrayOfDouble() {}
fvjArrayOfObject::~fvjArrayOfObject() {}
fvSTString::~fvSTString() {}

/* ---- The classes in the stored schema --------------------------------------------------------- */

namespace {

using M = fpiUnitMember;

// The stored schema's number of a signed 64-bit basic value (the numbers 1
// to 9 are fvBaseType's).
constexpr unsigned kInt64 = 15;

// The layouts the Java binding's objects are stored in; a change here makes
// existing objects unreadable.
const fpiUnitMember kString[] = {{M::Base, "fvObj", fpiTypeObj},
                                 {M::VArrayBasic, "stringValue", fvbChar}};
// One table serves both fvjDate and fvjTime: each is an fvObj with a single signed 64-bit number.
// A member added here changes the stored layout of both classes, so a change meant for one of them
// needs a table of its own.
const fpiUnitMember kMillis[] = {{M::Base, "fvObj", fpiTypeObj}, {M::Basic, "millis", kInt64}};
// The rows of kMillis followed by a 32-bit nanos. fvjTimestamp takes fvObj as its base, not
// fvjDate, so millis is listed again here instead of being inherited.
const fpiUnitMember kTimestamp[] = {{M::Base, "fvObj", fpiTypeObj},
                                    {M::Basic, "millis", kInt64},
                                    {M::Basic, "nanos", fvbInt32}};
// The dimensions live in this common base. The typed arrays below name fvjArray as their base and
// list just their elements, so each of them still stores dimensionsArray, ahead of its own member.
const fpiUnitMember kArray[] = {{M::Base, "fvObj", fpiTypeObj},
                                {M::VArrayBasic, "dimensionsArray", fvbInt32}};
// The third field of a row is read according to its kind: in a Base row it is a class number
// (fpiTypeJArray), in a VArrayBasic row the number of the element's basic type (fvbInt8). The
// typed arrays that follow differ from this one in the member name and the element type.
const fpiUnitMember kInt8[] = {{M::Base, "fvjArray", fpiTypeJArray},
                               {M::VArrayBasic, "int8Array", fvbInt8}};
const fpiUnitMember kInt16[] = {{M::Base, "fvjArray", fpiTypeJArray},
                                {M::VArrayBasic, "int16Array", fvbInt16}};
const fpiUnitMember kInt32[] = {{M::Base, "fvjArray", fpiTypeJArray},
                                {M::VArrayBasic, "int32Array", fvbInt32}};
// The table has the longer name because kInt64 is already the constant for the 64-bit type number,
// which its own second row uses.
const fpiUnitMember kInt64Array[] = {{M::Base, "fvjArray", fpiTypeJArray},
                                     {M::VArrayBasic, "int64Array", kInt64}};
// Elements are unsigned 16-bit, the width of a Java char, whereas fvjString keeps its text in
// fvbChar elements. The two stored forms are therefore not interchangeable.
const fpiUnitMember kCharacter[] = {{M::Base, "fvjArray", fpiTypeJArray},
                                    {M::VArrayBasic, "characterArray", fvbUInt16}};
// Each boolean takes a whole unsigned byte; the values are not packed into bits.
const fpiUnitMember kBoolean[] = {{M::Base, "fvjArray", fpiTypeJArray},
                                  {M::VArrayBasic, "booleanArray", fvbUInt8}};
const fpiUnitMember kFloat[] = {{M::Base, "fvjArray", fpiTypeJArray},
                                {M::VArrayBasic, "floatArray", fvbFloat32}};
const fpiUnitMember kDouble[] = {{M::Base, "fvjArray", fpiTypeJArray},
                                 {M::VArrayBasic, "doubleArray", fvbFloat64}};
// The elements are references, so the third field is the class they point to, not a basic type.
// With fpiTypeObj the declared target is the common base fvObj.
const fpiUnitMember kObject[] = {{M::Base, "fvjArray", fpiTypeJArray},
                                 {M::VArrayRefs, "objectArray", fpiTypeObj}};
// Same shape as kString, but the member is called value instead of stringValue. The member name is
// part of the description, so the two classes cannot share a table.
const fpiUnitMember kSTString[] = {{M::Base, "fvObj", fpiTypeObj},
                                   {M::VArrayBasic, "value", fvbChar}};

// The SQL dates, times and timestamps the Java binding stores embedded in
// objects: 16-bit numbers; the forms with a null flag begin with it (a
// byte, 1 null) and the numbers start at 2.
const fpiUnitMember kSqlDate[] = {{M::Basic, "year", fvbUInt16},
                                  {M::Basic, "month", fvbUInt16},
                                  {M::Basic, "day", fvbUInt16}};
// Four 16-bit numbers, 8 bytes in all. The reserved one counts towards the size and the layout, so
// it has to stay even though it carries no part of the time.
const fpiUnitMember kSqlTime[] = {{M::Basic, "hour", fvbUInt16},
                                  {M::Basic, "minute", fvbUInt16},
                                  {M::Basic, "second", fvbUInt16},
                                  {M::Basic, "reserved", fvbUInt16}};
// Seven 16-bit numbers without a base row, since the value is embedded in an object and is not an
// object itself. As an fvbUInt16, fraction holds 0 to 65535, a much smaller range than the 32-bit
// nanos of fvjTimestamp.
const fpiUnitMember kSqlTimestamp[] = {{M::Basic, "year", fvbUInt16},
                                       {M::Basic, "month", fvbUInt16},
                                       {M::Basic, "day", fvbUInt16},
                                       {M::Basic, "hour", fvbUInt16},
                                       {M::Basic, "minute", fvbUInt16},
                                       {M::Basic, "second", fvbUInt16},
                                       {M::Basic, "fraction", fvbUInt16}};
// With the flag at offset 0 and the numbers from 2 on, year is at 2, month at 4 and day at 6,
// which makes 8 bytes against 6 for kSqlDate. The byte at offset 1 is padding and belongs to no
// member.
const fpiUnitMember kSqlNullDate[] = {{M::Basic, "isNull", fvbUInt8},
                                      {M::Basic, "year", fvbUInt16},
                                      {M::Basic, "month", fvbUInt16},
                                      {M::Basic, "day", fvbUInt16}};
const fpiUnitMember kSqlNullTime[] = {{M::Basic, "isNull", fvbUInt8},
                                      {M::Basic, "hour", fvbUInt16},
                                      {M::Basic, "minute", fvbUInt16},
                                      {M::Basic, "second", fvbUInt16},
                                      {M::Basic, "reserved", fvbUInt16}};
// The same shift as in the null date: year is at 2 and fraction at 14, so the value takes 16 bytes
// where kSqlTimestamp takes 14.
const fpiUnitMember kSqlNullTimestamp[] = {
    {M::Basic, "isNull", fvbUInt8},  {M::Basic, "year", fvbUInt16},
    {M::Basic, "month", fvbUInt16},  {M::Basic, "day", fvbUInt16},
    {M::Basic, "hour", fvbUInt16},   {M::Basic, "minute", fvbUInt16},
    {M::Basic, "second", fvbUInt16}, {M::Basic, "fraction", fvbUInt16}};

// The persistent collections' classes (their code is the collection
// library's): references are kept as (dbOc, pageSlot) word pairs, hash
// buckets and tree nodes as arrays of references.
constexpr unsigned kCollection = 9124, kBTree = 9127, kBucket = 9133, kNode = 9134;
// Used for two classes, fvHashBucket (9133) and fvTreeNode (9134). They store the same members but
// keep separate numbers, so that a reference array can declare which of the two it holds.
const fpiUnitMember kCoBucket[] = {{M::Base, "fvObj", fpiTypeObj},
                                   {M::VArrayRefs, "keys", fpiTypeObj},
                                   {M::VArrayRefs, "values", fpiTypeObj}};
// Four references, each spelled out as two 32-bit words. Since they are described as Basic
// numbers, the schema does not show them as references, unlike the VArrayRefs members; the two
// words of a pair must stay together and in this order.
const fpiUnitMember kCoCollection[] = {
    {M::Base, "fvObj", fpiTypeObj},
    {M::Basic, "comparatorDbOc", fvbUInt32}, {M::Basic, "comparatorPageSlot", fvbUInt32},
    {M::Basic, "adminDbOc", fvbUInt32},      {M::Basic, "adminPageSlot", fvbUInt32},
    {M::Basic, "firstContDbOc", fvbUInt32},  {M::Basic, "firstContPageSlot", fvbUInt32},
    {M::Basic, "secondContDbOc", fvbUInt32}, {M::Basic, "secondContPageSlot", fvbUInt32},
    {M::Basic, "placed", fvbUInt32}};
// Shared by fvHashSet and fvHashMap. The comparator, admin and container words come from the
// fvCollection base; what is added is the count and the references to buckets of class 9133.
const fpiUnitMember kCoHash[] = {{M::Base, "fvCollection", kCollection},
                                 {M::Basic, "count", fvbUInt32},
                                 {M::VArrayRefs, "buckets", kBucket}};
// Extends fvCollection as kCoHash does, but refers to nodes of class 9134. The counts array holds
// plain 32-bit numbers, while nodes and lasts hold references.
const fpiUnitMember kCoBTree[] = {{M::Base, "fvCollection", kCollection},
                                  {M::Basic, "count", fvbUInt32},
                                  {M::VArrayBasic, "counts", fvbUInt32},
                                  {M::VArrayRefs, "nodes", kNode},
                                  {M::VArrayRefs, "lasts", fpiTypeObj}};
// A lone base row: fvTreeSet, fvTreeMap and fvTreeList add no stored members to fvBTree and differ
// in class name and number. Whatever changes in kCoBTree or kCoCollection therefore changes all
// three.
const fpiUnitMember kCoTree[] = {{M::Base, "fvBTree", kBTree}};
const fpiUnitMember kCoCompare[] = {{M::Base, "fvObj", fpiTypeObj},
                                    {M::Basic, "descending", fvbUInt32}};
// Derives from fvObj directly, not from fvCollection, so it has none of the collection's reference
// words.
const fpiUnitMember kCoAdmin[] = {{M::Base, "fvObj", fpiTypeObj},
                                  {M::Basic, "maxBucketsPerContainer", fvbUInt32},
                                  {M::Basic, "maxNodesPerContainer", fvbUInt32},
                                  {M::Basic, "maxVArraysPerContainer", fvbUInt32}};

// Takes the array by reference so that its length is deduced at compile time: kTimestamp gives 3,
// kCoTree gives 1. A plain pointer does not compile, so a wrong count cannot slip into the class
// table that way.
template <size_t N> constexpr unsigned countOf(const fpiUnitMember (&)[N]) { return unsigned(N); }

// Bases stand above the classes derived from them (fvjArray before the typed arrays, fvCollection
// before fvBTree, fvBTree before fvTreeSet), and fvHashBucket and fvTreeNode stand above the
// classes that refer to them. Keep that order when adding a row. The first fifteen rows are the
// classes with generated members above; the SQL and collection rows are descriptions alone.
const fpiUnitClass kUnitClasses[] = {
    {"fvjString", fpiTypeJString, kString, countOf(kString)},
    {"fvjDate", fpiTypeJDate, kMillis, countOf(kMillis)},
    {"fvjTime", fpiTypeJTime, kMillis, countOf(kMillis)},
    {"fvjTimestamp", fpiTypeJTimestamp, kTimestamp, countOf(kTimestamp)},
    {"fvjArray", fpiTypeJArray, kArray, countOf(kArray)},
    {"fvjArrayOfInt8", fpiTypeJArrayOfInt8, kInt8, countOf(kInt8)},
    {"fvjArrayOfInt16", fpiTypeJArrayOfInt16, kInt16, countOf(kInt16)},
    {"fvjArrayOfInt32", fpiTypeJArrayOfInt32, kInt32, countOf(kInt32)},
    {"fvjArrayOfInt64", fpiTypeJArrayOfInt64, kInt64Array, countOf(kInt64Array)},
    {"fvjArrayOfCharacter", fpiTypeJArrayOfCharacter, kCharacter, countOf(kCharacter)},
    {"fvjArrayOfBoolean", fpiTypeJArrayOfBoolean, kBoolean, countOf(kBoolean)},
    {"fvjArrayOfFloat", fpiTypeJArrayOfFloat, kFloat, countOf(kFloat)},
    {"fvjArrayOfDouble", fpiTypeJArrayOfDouble, kDouble, countOf(kDouble)},
    {"fvjArrayOfObject", fpiTypeJArrayOfObject, kObject, countOf(kObject)},
    {"fvSTString", fpiTypeSTString, kSTString, countOf(kSTString)},
    {"fvSQLdate", fpiTypeSqlDate, kSqlDate, countOf(kSqlDate)},
    {"fvSQLtime", fpiTypeSqlTime, kSqlTime, countOf(kSqlTime)},
    {"fvSQLtimestamp", fpiTypeSqlTimestamp, kSqlTimestamp, countOf(kSqlTimestamp)},
    {"fvSQLnullDate", fpiTypeSqlNullDate, kSqlNullDate, countOf(kSqlNullDate)},
    {"fvSQLnullTime", fpiTypeSqlNullTime, kSqlNullTime, countOf(kSqlNullTime)},
    {"fvSQLnullTimestamp", fpiTypeSqlNullTimestamp, kSqlNullTimestamp, countOf(kSqlNullTimestamp)},
    {"fvHashBucket", kBucket, kCoBucket, countOf(kCoBucket)},
    {"fvTreeNode", kNode, kCoBucket, countOf(kCoBucket)},
    {"fvCollection", kCollection, kCoCollection, countOf(kCoCollection)},
    {"fvHashSet", 9125, kCoHash, countOf(kCoHash)},
    {"fvHashMap", 9126, kCoHash, countOf(kCoHash)},
    {"fvBTree", kBTree, kCoBTree, countOf(kCoBTree)},
    {"fvTreeSet", 9128, kCoTree, countOf(kCoTree)},
    {"fvTreeMap", 9129, kCoTree, countOf(kCoTree)},
    {"fvTreeList", 9130, kCoTree, countOf(kCoTree)},
    {"fvCompare", 9131, kCoCompare, countOf(kCoCompare)},
    {"fvCollectionAdmin", 9132, kCoAdmin, countOf(kCoAdmin)},
};

}  // namespace

// The result points at the static table, which lasts as long as the library and is not the
// caller's to free. count may be null when just the pointer is wanted; otherwise it receives the
// number of rows, taken from the table's size, so a new row is counted without further change.
const fpiUnitClass *fpiJavaUnitClasses(unsigned *count) {
    if (count != nullptr) *count = unsigned(sizeof kUnitClasses / sizeof kUnitClasses[0]);
    return kUnitClasses;
}

int fpiJavaEnterSchema() {
    unsigned count = 0;
    const fpiUnitClass *classes = fpiJavaUnitClasses(&count);
    // The result is handed on unchanged, so a caller sees a failure exactly as fpiEnterUnitSchema
    // reports it.
    return fpiEnterUnitSchema(classes, count);
}

/* ---- The unit's registration ---------------------------------------------------------------- */

void fpiJavaInitVTables() {
    // The same fifteen classes, in the same order, as the generated members and the registrations
    // in fpiJavaFileInit. A new persistent class has to be added in each of these places as well
    // as in kUnitClasses.
    fpiStealVTable<fvjString>();
    fpiStealVTable<fvjDate>();
    fpiStealVTable<fvjTime>();
    fpiStealVTable<fvjTimestamp>();
    fpiStealVTable<fvjArray>();
    fpiStealVTable<fvjArrayOfInt8>();
    fpiStealVTable<fvjArrayOfInt16>();
    fpiStealVTable<fvjArrayOfInt32>();
    fpiStealVTable<fvjArrayOfInt64>();
    fpiStealVTable<fvjArrayOfCharacter>();
    fpiStealVTable<fvjArrayOfBoolean>();
    fpiStealVTable<fvjArrayOfFloat>();
    fpiStealVTable<fvjArrayOfDouble>();
    fpiStealVTable<fvjArrayOfObject>();
    fpiStealVTable<fvSTString>();
}

int fpiJavaFileInit() {
    // These calls run during static initialization, through fvInitializer, so nothing here may
    // count on the kernel being started or on another source file's dynamically initialized
    // objects being ready.
    fvjString::fvAssocRegister();
    fvjDate::fvAssocRegister();
    fvjTime::fvAssocRegister();
    fvjTimestamp::fvAssocRegister();
    fvjArray::fvAssocRegister();
    fvjArrayOfInt8::fvAssocRegister();
    fvjArrayOfInt16::fvAssocRegister();
    fvjArrayOfInt32::fvAssocRegister();
    fvjArrayOfInt64::fvAssocRegister();
    fvjArrayOfCharacter::fvAssocRegister();
    fvjArrayOfBoolean::fvAssocRegister();
    fvjArrayOfFloat::fvAssocRegister();
    fvjArrayOfDouble::fvAssocRegister();
    fvjArrayOfObject::fvAssocRegister();
    fvSTString::fvAssocRegister();
    // Just the function's address is handed over here; the vtable work in fpiJavaInitVTables
    // happens when it is called later. The result becomes the value of fvInitializer.
    return ftmAddToVTableInitList(fpiJavaInitVTables);
}

namespace {

// Set at library load, before any schema can be loaded, so the function is
// queued; the kernel itself is not started from here (loading libfv starts
// nothing: applications start it through fv.h). Constant afterwards.
const int fvInitializer = fpiJavaFileInit();

}  // namespace

// Returns the stored result and registers nothing again, however often it is called. Called from
// another file's static initializer that happens to run first, it would still read 0, the value
// the constant has before its own initialization.
int fpiJavaUnitInitializer() { return fvInitializer; }
