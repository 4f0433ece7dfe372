// The test classes of every member kind (java_member_kinds.h).
#include "java_member_kinds.h"

#include "api/fpi_java.h"
#include "fv.h"
#include "schema/fti_class.h"
#include "schema/fti_member.h"
#include "schema/fti_schema.h"

namespace {

// 1 when the schema holds the class, its description let go.
int holds(ftiSchemaRef &star, unsigned typeN) {
    ftiClassRef c;
    const fpiQuietScope quiet;
    if (c.find(typeN, star, ftiAccessREAD) != 1) return 0;
    return c.save();
}

// All the member helpers below end here and pass its result on, 1 meaning success. The rvalue
// parameter lets them hand over a temporary description, which lives until the call returns;
// inside, m has a name and so is passed as an lvalue.
int add(ftiClassRef &c, ftiMember &&m) { return c->addMemberAfter(m, 0u, 0); }

int basic(ftiClassRef &c, const char *name, ftiBaseType type) {
    return add(c, ftiBasicDesc(name, type, 0, ftiVisPUBLIC, 0, 0));
}
// classNumber names a class by its type number, so the number given here must match the one its
// class was entered with, as 5005 does for fvVString.
int embedded(ftiClassRef &c, const char *name, unsigned classNumber) {
    return add(c, ftiEmbeddedDesc(name, classNumber, 0, 0, ftiVisPUBLIC, 0, 0));
}
// isShort picks the form of the reference: 0 for "ref" and 1 for "shortRef", both to the same
// target class.
int oid(ftiClassRef &c, const char *name, unsigned target, unsigned char isShort) {
    return add(c, ftiOidDesc(name, target, isShort, 0, ftiVisPUBLIC, 0, 0));
}
int varray(ftiClassRef &c, const char *name, ftiBaseType type) {
    return add(c, ftiVArrayBasicDesc(name, type, 0, 0, 0, ftiVisPUBLIC, 0, 0));
}
// The target is fixed to fpiTypeObj, so the elements may differ only in isShort, unlike oid, which
// takes its target from the caller.
int varrayOid(ftiClassRef &c, const char *name, unsigned char isShort) {
    return add(c, ftiVArrayOidDesc(name, fpiTypeObj, isShort, 0, 0, 0, ftiVisPUBLIC, 0, 0));
}
// element is the type number of the class each element has: 2071 for "vstructs" and 2072 for
// "vshortStructs".
int varrayStruct(ftiClassRef &c, const char *name, unsigned element) {
    return add(c, ftiVArrayStructDesc(name, element, 0, 0, 0, ftiVisPUBLIC, 0, 0));
}
// Differs from embedded in passing 1 as the third argument, where embedded passes 0. The fill
// functions that use it call it before adding members of their own.
int base(ftiClassRef &c) {
    return add(c, ftiEmbeddedDesc("fvObj", fpiTypeObj, 1, 0, ftiVisPUBLIC, 0, 0));
}

// Creates the class unless the schema has it, members added by fill.
template <class F> int enter(ftiSchemaRef &star, const char *name, unsigned typeN, F fill) {
    // A class found by its number counts as success and is left as it is; its members are not
    // compared with fill. Changing a fill function therefore has no effect on a schema that
    // already holds the class.
    if (holds(star, typeN)) return 1;
    ftiClassRef c;
    if (c.create(name, star, typeN, 0) != 1) return 0;
    // A failed fill returns before save, so a half-filled class is not saved from here.
    if (fill(c) != 1) return 0;
    return c.save();
}

}  // namespace

// Returns 1 when all the classes are there and 0 at the first failure. Classes saved before a
// failure are not taken back; a repeated call finds them through holds and goes on with the rest.
int fvtestEnterMemberKinds() {
    // Comes first because fvtestKinds below refers to Java classes such as fpiTypeJString and
    // fpiTypeJDate by number.
    if (fpiJavaEnterSchema() != 1) return 0;
    ftiSchemaRef star;
    if (star.create("*") != 1) return 0;
    // Shared by the two string classes, which have the same single member and differ only in name
    // and number.
    const auto chars = [](ftiClassRef &c) { return varray(c, "chars", ftiTypeCHAR); };
    // The string and reference structures are entered ahead of fvtestKinds, which embeds 5005 and
    // 5013 and has arrays of 2071 and 2072.
    if (enter(star, "fvVString", 5005, chars) != 1) return 0;
    if (enter(star, "fvUtf8String", 5013, chars) != 1) return 0;
    if (enter(star, "fvOidStruct", 2071,
              [](ftiClassRef &c) { return oid(c, "oid", fpiTypeObj, 0); }) != 1)
        return 0;
    // The same single member as fvOidStruct but with isShort 1, so that arrays of structures are
    // covered with both forms of reference.
    if (enter(star, "fvShortOidStruct", 2072,
              [](ftiClassRef &c) { return oid(c, "oid", fpiTypeObj, 1); }) != 1)
        return 0;
    // A small second class with the same base as fvtestKinds and one 32-bit integer.
    if (enter(star, "fvtestOther", fvtestOtherClass, [](ftiClassRef &c) {
            return base(c) == 1 && basic(c, "n", ftiTypeINT32) == 1 ? 1 : 0;
        }) != 1)
        return 0;
    return enter(star, "fvtestKinds", fvtestKindsClass, [](ftiClassRef &c) {
        // The && chain adds the members in the order written and stops at the first that fails, so
        // nothing after it is tried. A new kind goes into the chain with its own == 1 test, since
        // another nonzero result would otherwise pass as success.
        const bool ok = base(c) == 1 && basic(c, "i8", ftiTypeINT8) == 1 &&
                        basic(c, "u8", ftiTypeUINT8) == 1 && basic(c, "i16", ftiTypeINT16) == 1 &&
                        basic(c, "u16", ftiTypeUINT16) == 1 && basic(c, "i32", ftiTypeINT32) == 1 &&
                        basic(c, "u32", ftiTypeUINT32) == 1 && basic(c, "i64", ftiTypeINT64) == 1 &&
                        basic(c, "u64", ftiTypeUINT64) == 1 &&
                        basic(c, "f32", ftiTypeFLOAT32) == 1 &&
                        basic(c, "f64", ftiTypeFLOAT64) == 1 && embedded(c, "vstring", 5005) == 1 &&
                        embedded(c, "utf8", 5013) == 1 &&
                        embedded(c, "sqlDate", fpiTypeSqlDate) == 1 &&
                        embedded(c, "sqlTime", fpiTypeSqlTime) == 1 &&
                        embedded(c, "sqlStamp", fpiTypeSqlTimestamp) == 1 &&
                        embedded(c, "nullDate", fpiTypeSqlNullDate) == 1 &&
                        embedded(c, "nullTime", fpiTypeSqlNullTime) == 1 &&
                        embedded(c, "nullStamp", fpiTypeSqlNullTimestamp) == 1 &&
                        oid(c, "ref", fpiTypeObj, 0) == 1 &&
                        oid(c, "shortRef", fpiTypeObj, 1) == 1 &&
                        oid(c, "date", fpiTypeJDate, 0) == 1 &&
                        oid(c, "time", fpiTypeJTime, 0) == 1 &&
                        oid(c, "stamp", fpiTypeJTimestamp, 0) == 1 &&
                        varray(c, "vi8", ftiTypeINT8) == 1 && varray(c, "vu8", ftiTypeUINT8) == 1 &&
                        varray(c, "vi16", ftiTypeINT16) == 1 &&
                        varray(c, "vu16", ftiTypeUINT16) == 1 &&
                        varray(c, "vi32", ftiTypeINT32) == 1 &&
                        varray(c, "vu32", ftiTypeUINT32) == 1 &&
                        varray(c, "vi64", ftiTypeINT64) == 1 &&
                        varray(c, "vu64", ftiTypeUINT64) == 1 &&
                        varray(c, "vf32", ftiTypeFLOAT32) == 1 &&
                        varray(c, "vf64", ftiTypeFLOAT64) == 1 && varrayOid(c, "vrefs", 0) == 1 &&
                        varrayOid(c, "vshorts", 1) == 1 && varrayStruct(c, "vstructs", 2071) == 1 &&
                        varrayStruct(c, "vshortStructs", 2072) == 1 &&
                        oid(c, "jString", fpiTypeJString, 0) == 1 &&
                        oid(c, "jObjects", fpiTypeJArrayOfObject, 0) == 1 &&
                        oid(c, "jLongs", fpiTypeJArrayOfInt64, 0) == 1 &&
                        oid(c, "jInts", fpiTypeJArrayOfInt32, 0) == 1 &&
                        oid(c, "jShorts", fpiTypeJArrayOfInt16, 0) == 1 &&
                        oid(c, "jBytes", fpiTypeJArrayOfInt8, 0) == 1 &&
                        oid(c, "jBooleans", fpiTypeJArrayOfBoolean, 0) == 1 &&
                        oid(c, "jChars", fpiTypeJArrayOfCharacter, 0) == 1 &&
                        oid(c, "jFloats", fpiTypeJArrayOfFloat, 0) == 1 &&
                        oid(c, "jDoubles", fpiTypeJArrayOfDouble, 0) == 1;
        // enter accepts only 1 from a fill function, so a single failed member keeps the whole
        // class from being saved.
        return ok ? 1 : 0;
    });
}
