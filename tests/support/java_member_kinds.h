/*
 * java_member_kinds: a persistent test class with one member of every kind
 * the Java binding's member maps convert, and the embedded classes those
 * members need, entered into a federation's stored schema (schema "*").
 *
 * Class 9600 "fvtestKinds" (base fvObj); its members, by name:
 *   i8 u8 i16 u16 i32 u32 i64 u64 f32 f64      basic numbers
 *   vstring utf8                               embedded 5005 and 5013: one
 *                                              variable-size array of char
 *   sqlDate sqlTime sqlStamp                   embedded 9070, 9071, 9072
 *   nullDate nullTime nullStamp                embedded 9085, 9086, 9087
 *   ref shortRef                               a reference and a short one (1001)
 *   date time stamp                            references to 9108, 9109, 9110
 *   vi8 vu8 vi16 vu16 vi32 vu32 vi64 vu64 vf32 vf64
 *                                              variable-size arrays of numbers
 *   vrefs vshorts                              arrays of references, of short ones
 *   vstructs vshortStructs                     arrays of the structs 2071 and 2072
 *   jString                                    a reference to an fvjString (9123)
 *   jObjects jLongs jInts jShorts jBytes jBooleans jChars jFloats jDoubles
 *                                              references to the Java arrays 9113 to 9121
 * Class 9601 "fvtestOther": fvObj and one int32 "n", a plain referenced
 * object of a second class.
 *
 * The classes 5005 "fvVString", 5013 "fvUtf8String" (one char array
 * "chars"), 2071 "fvOidStruct" (a reference "oid") and 2072
 * "fvShortOidStruct" (a short reference "oid") are entered when the schema
 * lacks them, and so are the Java binding's own classes.
 */
#ifndef FV_TESTS_SUPPORT_JAVA_MEMBER_KINDS_H
#define FV_TESTS_SUPPORT_JAVA_MEMBER_KINDS_H

enum { fvtestKindsClass = 9600, fvtestOtherClass = 9601 };

/* Run in a transaction with the federation open for update; 1, or 0 after
 * a signalled failure. */
int fvtestEnterMemberKinds();

#endif
