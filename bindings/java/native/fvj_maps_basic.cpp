// The basic and embedded member maps: numbers, strings and SQL dates,
// times and timestamps stored inside the object (fvj_membermap.h).
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "fvj_cache.h"
#include "fvj_membermap.h"
#include "fvj_session.h"
#include "objects/fom_ocb.h"

namespace {

// The member's address; null with an exception pending when the object
// cannot be opened or the member is not in its layout.
void *memberAt(MemberMap &map, JNIEnv *env, ftiObjectRef &objectRef) {
    // The single place where a missing address becomes a Java exception, so callers only test for
    // null and return 0. The address is used at once and not kept.
    void *address = map.getAddr(objectRef);
    if (address == nullptr) {
        // memberName may be null, and joining a null char pointer to a std::string is undefined;
        // the empty text stands in for it.
        const std::string message = std::string("member ") +
                                    (map.memberName == nullptr ? "" : map.memberName) +
                                    " is not in an open object";
        throwJavaException(env, message.c_str());
    }
    return address;
}

// The Java field calls per Java type.
template <class J> struct Field;
// Kind is pasted into the names of the JNI functions, so Byte gives GetByteField and SetByteField.
// The general template has no definition, which makes a use with a type not listed below fail to
// compile.
#define FVJ_FIELD(J, Kind) \
    template <> struct Field<J> { \
        static J get(JNIEnv *env, jobject o, jfieldID f) { return env->Get##Kind##Field(o, f); } \
        static void set(JNIEnv *env, jobject o, jfieldID f, J v) { \
            env->Set##Kind##Field(o, f, v); \
        } \
    };
// The list covers the eight primitive types of Java. Each jfieldID passed in must be of the
// matching type, since JNI does not convert between them.
FVJ_FIELD(jbyte, Byte)
FVJ_FIELD(jboolean, Boolean)
FVJ_FIELD(jshort, Short)
FVJ_FIELD(jchar, Char)
FVJ_FIELD(jint, Int)
FVJ_FIELD(jlong, Long)
FVJ_FIELD(jfloat, Float)
FVJ_FIELD(jdouble, Double)
#undef FVJ_FIELD

// M the member's type, J the field's: widened from M on read (an unsigned
// member zero-extends), narrowed to M on write (the low bits kept).
template <class M, class J> int readBasic(MemberMap &map, JNIEnv *env, jobject o, ftiObjectRef &r) {
    // The address is fetched before the field is touched, so a member that cannot be reached
    // leaves the Java field as it was.
    void *address = memberAt(map, env, r);
    if (address == nullptr) return 0;
    M value;
    // Copying by bytes avoids a typed load from an address that may not be aligned for M.
    memcpy(&value, address, sizeof value);
    // With uint8_t and jshort, a stored 200 becomes 200 and not -56. With uint64_t and jlong the
    // widths are equal, so a value with its top bit set appears negative in Java but keeps its
    // bits.
    Field<J>::set(env, o, map.fieldID, J(value));
    return checkJavaError(env) ? 1 : 0;
}

// The field is read and checked before the member's address is asked for. A failure on either side
// returns 0 with nothing written into the object.
template <class M, class J>
int writeBasic(MemberMap &map, JNIEnv *env, jobject o, ftiObjectRef &r) {
    const J field = Field<J>::get(env, o, map.fieldID);
    if (!checkJavaError(env)) return 0;
    void *address = memberAt(map, env, r);
    if (address == nullptr) return 0;
    // Values outside M's range wrap and raise no error: with uint16_t and jint, 70000 is stored as
    // 4464 (70000 - 65536) and -1 as 65535.
    const M value = M(field);
    memcpy(address, &value, sizeof value);
    return 1;
}

}  // namespace

// Defines both directions of a leaf class from one pair of types, so reading and writing cannot
// disagree about them. The unnamed parameters belong to the shared method signature and play no
// part for values stored inside the object.
#define FVJ_BASIC(Leaf, M, J) \
    int Leaf::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject, int) { \
        return readBasic<M, J>(*this, env, o, r); \
    } \
    int Leaf::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject) { \
        return writeBasic<M, J>(*this, env, o, r); \
    }
// Most unsigned members are paired with a wider Java type that holds their whole range, such as
// uint16_t with jint. The pairs uint16_t with jchar and uint8_t with jboolean need no widening,
// while uint64_t has no wider primitive to go to.
FVJ_BASIC(Basic_int8_byte, int8_t, jbyte)
FVJ_BASIC(Basic_uint8_boolean, uint8_t, jboolean)
FVJ_BASIC(Basic_uint8_short, uint8_t, jshort)
FVJ_BASIC(Basic_int16_short, int16_t, jshort)
FVJ_BASIC(Basic_uint16_char, uint16_t, jchar)
FVJ_BASIC(Basic_uint16_int, uint16_t, jint)
FVJ_BASIC(Basic_int32_int, int32_t, jint)
FVJ_BASIC(Basic_uint32_long, uint32_t, jlong)
FVJ_BASIC(Basic_int64_long, int64_t, jlong)
FVJ_BASIC(Basic_uint64_long, uint64_t, jlong)
FVJ_BASIC(Basic_float32_float, float, jfloat)
FVJ_BASIC(Basic_float64_double, double, jdouble)
#undef FVJ_BASIC

/* ---- Strings ----------------------------------------------------------------------------------- */

namespace {

// Shared by the conversions below that build an object with NewObject, for a null result and for a
// constructor that could not be looked up.
const char kAllocationFailed[] = "Java NewObject() allocation failed";

// The stored characters as a Java string in *out (null for an empty
// array); 0 with an exception pending.
int storedString(MemberMap &map, JNIEnv *env, ftiObjectRef &r, jstring *out) {
    *out = nullptr;
    // memberAddress fills count with the number of stored characters, the terminating NUL among
    // them: "abc" is expected to give 4. The count bounds the search for that NUL below.
    unsigned count = 0;
    const char *chars = static_cast<const char *>(r.memberAddress(map.memberDesc, count, 0));
    // No address or no characters is a success with *out left null, so the Java field becomes
    // null. A stored empty string is different: its single NUL gives a count of 1 and an empty
    // Java string.
    if (chars == nullptr || count == 0) return 1;
    // The bytes end at the stored NUL; one that lacks it is not read past.
    if (memchr(chars, 0, count) == nullptr) {
        const std::string message = std::string("member ") +
                                    (map.memberName == nullptr ? "" : map.memberName) +
                                    " holds a string without its terminating byte";
        return throwJavaException(env, message.c_str());
    }
    *out = env->NewStringUTF(chars);
    // A null from NewStringUTF is a failure only if an exception is pending.
    if (*out == nullptr) return checkJavaError(env) ? 1 : 0;
    return 1;
}

// storedString does the checking; this function puts the result into the field. A status other
// than 1 returns before the field is set, so the field keeps its old value on failure.
int readString(MemberMap &map, JNIEnv *env, jobject o, ftiObjectRef &r) {
    jstring value = nullptr;
    const int status = storedString(map, env, r, &value);
    if (status != 1) return status;
    env->SetObjectField(o, map.fieldID, value);
    // A local reference otherwise lasts until the native returns to Java, and one such call may
    // read many members. Dropping it here keeps them from piling up; the field holds its own
    // reference by now.
    if (value != nullptr) env->DeleteLocalRef(value);
    return 1;
}

int readStringBuffer(MemberMap &map, JNIEnv *env, jobject o, ftiObjectRef &r) {
    jstring value = nullptr;
    const int status = storedString(map, env, r, &value);
    if (status != 1) return status;
    // Stays null when the member has no stored string, and the field is then set to null with no
    // StringBuffer made.
    jobject buffer = nullptr;
    if (value != nullptr) {
        jclass cls = env->FindClass("java/lang/StringBuffer");
        if (cls == nullptr) return 0;
        jmethodID init = MemberMap::stringBufferConstructor(env, cls);
        // Without a constructor nothing is built, so buffer remains null and takes the same
        // failure path as a failed NewObject. The class and the string are released before that
        // test, which covers both outcomes.
        if (init != nullptr) buffer = env->NewObject(cls, init, value);
        env->DeleteLocalRef(cls);
        env->DeleteLocalRef(value);
        if (buffer == nullptr) return throwJavaException(env, kAllocationFailed);
    }
    env->SetObjectField(o, map.fieldID, buffer);
    if (buffer != nullptr) env->DeleteLocalRef(buffer);
    return 1;
}

// Finds the control block through which a string member is written. Strings need it because their
// length varies, so new characters cannot simply be copied over the old ones as the basic members
// do.
fomVCB *vcbOf(MemberMap &map, JNIEnv *env, ftiObjectRef &r) {
    fomVCB *vcb = map.getVCB(r);
    // memberAt is called for the exception it raises when the member has no address; its result is
    // not used.
    if (vcb == nullptr) memberAt(map, env, r);
    return vcb;
}

// Passes the field's string, null included, to writeVString, whose answer becomes the status. The
// field is read first, so an error there leaves the stored string alone.
int writeString(MemberMap &map, JNIEnv *env, jobject o, ftiObjectRef &r) {
    jstring value = static_cast<jstring>(env->GetObjectField(o, map.fieldID));
    if (!checkJavaError(env)) return 0;
    fomVCB *vcb = vcbOf(map, env, r);
    const int status = vcb == nullptr ? 0 : MemberMap::writeVString(env, value, vcb);
    // Done after writeVString has finished with the string, and also when vcb was null, so both
    // paths release the reference.
    if (value != nullptr) env->DeleteLocalRef(value);
    return status;
}

int writeStringBuffer(MemberMap &map, JNIEnv *env, jobject o, ftiObjectRef &r) {
    jobject buffer = env->GetObjectField(o, map.fieldID);
    if (!checkJavaError(env)) return 0;
    // The control block is obtained before the buffer is converted: without it there is nowhere to
    // write, and no String is built in vain.
    fomVCB *vcb = vcbOf(map, env, r);
    if (vcb == nullptr) return 0;
    // A null buffer is written just as a null String is, so both kinds of field treat null alike.
    if (buffer == nullptr) return MemberMap::writeVString(env, nullptr, vcb);
    jclass cls = env->FindClass("java/lang/String");
    if (cls == nullptr) return 0;
    jmethodID init = MemberMap::stringConstructor(env, cls);
    // A new String is built from the buffer, which fixes its text at this moment. Later changes to
    // the StringBuffer do not affect what is being written, and both field kinds end in the same
    // writeVString call.
    jstring value = init == nullptr ? nullptr
                                    : static_cast<jstring>(env->NewObject(cls, init, buffer));
    env->DeleteLocalRef(cls);
    env->DeleteLocalRef(buffer);
    if (value == nullptr) return throwJavaException(env, kAllocationFailed);
    const int status = MemberMap::writeVString(env, value, vcb);
    env->DeleteLocalRef(value);
    return status;
}

}  // namespace

// The VString and Utf8String leaves share the same functions in both directions, so a change in
// readString or writeString affects both. What differs between leaves is the Java type of the
// field: String here, StringBuffer further down.
int Embedded_VString_String::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject, int) {
    return readString(*this, env, o, r);
}
int Embedded_VString_String::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject) {
    return writeString(*this, env, o, r);
}
int Embedded_Utf8String_String::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject, int) {
    return readString(*this, env, o, r);
}
int Embedded_Utf8String_String::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject) {
    return writeString(*this, env, o, r);
}
// Must be used only for a field declared as StringBuffer: the helper stores an object of that
// class through the field's identifier.
int Embedded_VString_StringBuffer::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject,
                                              int) {
    return readStringBuffer(*this, env, o, r);
}
int Embedded_VString_StringBuffer::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject) {
    return writeStringBuffer(*this, env, o, r);
}
int Embedded_Utf8String_StringBuffer::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject,
                                                 int) {
    return readStringBuffer(*this, env, o, r);
}
int Embedded_Utf8String_StringBuffer::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r,
                                                  jobject) {
    return writeStringBuffer(*this, env, o, r);
}

/* ---- SQL dates, times and timestamps ----------------------------------------------------------- */

// The records are the members' bytes, the same stored and in memory.
static_assert(sizeof(fvjSqlDate) == 6 && offsetof(fvjSqlDate, day) == 4, "9070");
// These checks stop the build if the compiler lays a record out differently, since whole records
// are copied to and from the object. A time is four 2-byte fields, 8 bytes in all, with the
// reserved one last at offset 6.
static_assert(sizeof(fvjSqlTime) == 8 && offsetof(fvjSqlTime, reserved) == 6, "9071");
// Seven 2-byte fields give 14 bytes, with the fraction at offset 12. Padding at the end would make
// a store overwrite the bytes that follow the member.
static_assert(sizeof(fvjSqlTimestamp) == 14 && offsetof(fvjSqlTimestamp, fraction) == 12, "9072");
// The nullable records put the flag in front, in the first two bytes, so each following field sits
// 2 bytes later than in the plain record and the size grows by 2: 6 becomes 8 for a date.
static_assert(sizeof(fvjSqlNullDate) == 8 && offsetof(fvjSqlNullDate, year) == 2, "9085");
static_assert(sizeof(fvjSqlNullTime) == 10 && offsetof(fvjSqlNullTime, hour) == 2, "9086");
static_assert(sizeof(fvjSqlNullTimestamp) == 16 && offsetof(fvjSqlNullTimestamp, fraction) == 14,
              "9087");

namespace {

// The stored record at the member (copied out, so an unaligned member is
// read safely); false with an exception pending.
template <class S> bool loadRecord(MemberMap &map, JNIEnv *env, ftiObjectRef &r, S *record) {
    // The whole record is copied, the size taken from S. S must therefore match the member's real
    // type: a nullable record read as a plain one would take its flag for the year.
    void *address = memberAt(map, env, r);
    if (address == nullptr) return false;
    memcpy(record, address, sizeof *record);
    return true;
}
template <class S> bool storeRecord(MemberMap &map, JNIEnv *env, ftiObjectRef &r, const S &record) {
    // The counterpart of loadRecord. Callers build the complete record first, so the member is
    // overwritten in one step or, when it has no address, not at all.
    void *address = memberAt(map, env, r);
    if (address == nullptr) return false;
    memcpy(address, &record, sizeof record);
    return true;
}

// Stores a new object of the class made by the constructor from the
// arguments into the field (null when isNull); 1, or 0 with an exception.
template <class... A> int storeNew(MemberMap &map, JNIEnv *env, jobject o, bool isNull,
                                   const char *className,
                                   jmethodID (*constructor)(JNIEnv *, jclass), A... args) {
    // A null needs no class or constructor. The arguments have been computed from the record by
    // then but are not used, so whatever the other fields hold beside a set flag does not matter.
    if (isNull) {
        env->SetObjectField(o, map.fieldID, nullptr);
        return 1;
    }
    jclass cls = env->FindClass(className);
    if (cls == nullptr) return 0;
    // constructor is a function that looks up the method identifier, not the identifier itself. It
    // may give null, which then shares the failure path of NewObject.
    jmethodID init = constructor(env, cls);
    // The arguments travel as C variable arguments, with no conversion to the constructor's
    // parameter types. Callers must pass the exact types, which is why they cast each field to
    // jint.
    jobject value = init == nullptr ? nullptr : env->NewObject(cls, init, args...);
    env->DeleteLocalRef(cls);
    if (value == nullptr) return throwJavaException(env, kAllocationFailed);
    env->SetObjectField(o, map.fieldID, value);
    env->DeleteLocalRef(value);
    return 1;
}

// The ()I accessor's answer; an exception leaves ok false.
jint call(JNIEnv *env, jobject value, jmethodID method, bool &ok) {
    // ok carries the state through a row of calls: after one failure the later ones do nothing and
    // answer 0. Callers can read several fields and test once at the end, and no Java method is
    // invoked while an exception is pending.
    if (!ok) return 0;
    // A null method means its lookup failed, so there is nothing to invoke and the row is marked
    // as failed.
    if (method == nullptr) {
        ok = false;
        return 0;
    }
    const jint answer = env->CallIntMethod(value, method);
    ok = checkJavaError(env);
    return answer;
}

// A Java null into a SQL member without a null flag: refused, member
// unchanged.
int refuseNull(JNIEnv *env, const char *what) {
    // An exception already pending is kept and not replaced by this message. Either way the result
    // is a failure for the caller to return.
    if (!checkJavaError(env)) return 0;
    return throwJavaException(env, (std::string("null ") + what + " not allowed").c_str());
}

// A date in the stored form: the full year and months counted from 1, unlike Java's accessors.
struct Ymd {
    uint16_t year, month, day;
};

// The date of a java.util.Date (utilDate: its accessors, else
// java.sql.Date's); false with an exception pending.
bool dateOf(JNIEnv *env, jobject value, bool utilDate, Ymd *d) {
    // The flag must agree with the class the method identifiers belong to, so the same utilDate
    // value selects all three accessors. Their answers are collected first and converted
    // afterwards.
    bool ok = true;
    const jint year = call(env, value,
                           utilDate ? MemberMap::utilDateGetYear(env)
                                    : MemberMap::sqlDateGetYear(env),
                           ok);
    const jint month = call(env, value,
                            utilDate ? MemberMap::utilDateGetMonth(env)
                                     : MemberMap::sqlDateGetMonth(env),
                            ok);
    // getDate is the day of the month, already counted from 1, so unlike the year and the month it
    // needs no shift.
    const jint day = call(env, value,
                          utilDate ? MemberMap::utilDateGetDate(env)
                                   : MemberMap::sqlDateGetDate(env),
                          ok);
    // Java counts years from 1900 and months from 0: answers of 124 and 1 become 2024 and 2,
    // February. After a failure *d holds meaningless numbers, so callers must test the result
    // before using it.
    d->year = uint16_t(year + 1900);
    d->month = uint16_t(month + 1);
    d->day = uint16_t(day);
    return ok;
}

// Hours, minutes and seconds are counted alike in Java and in the stored record, so no shift is
// applied to them.
struct Hms {
    uint16_t hour, minute, second;
};

// The three calls are separate statements, so they run in order and a failure in one stops those
// after it. As with dateOf, *t is usable only when the result is true.
bool timeOf(JNIEnv *env, jobject value, Hms *t) {
    bool ok = true;
    t->hour = uint16_t(call(env, value, MemberMap::timeGetHours(env), ok));
    t->minute = uint16_t(call(env, value, MemberMap::timeGetMinutes(env), ok));
    t->second = uint16_t(call(env, value, MemberMap::timeGetSeconds(env), ok));
    return ok;
}

// Follows the stored timestamp: year and month in stored form, and the fraction in units of 10
// microseconds, which is 10000 nanoseconds.
struct Stamp {
    uint16_t year, month, day, hour, minute, second, fraction;
};

// A timestamp's fields; nanoseconds whose fraction (units of 10
// microseconds) would not fit the 16-bit field are refused.
bool stampOf(JNIEnv *env, jobject value, Stamp *s) {
    bool ok = true;
    // Year and month are held as jint until shifted: the accessors count from 1900 and from 0, as
    // for dates, and the sums are then narrowed to 16 bits.
    const jint year = call(env, value, MemberMap::timestampGetYear(env), ok);
    const jint month = call(env, value, MemberMap::timestampGetMonth(env), ok);
    s->year = uint16_t(year + 1900);
    s->month = uint16_t(month + 1);
    s->day = uint16_t(call(env, value, MemberMap::timestampGetDate(env), ok));
    s->hour = uint16_t(call(env, value, MemberMap::timestampGetHours(env), ok));
    s->minute = uint16_t(call(env, value, MemberMap::timestampGetMinutes(env), ok));
    s->second = uint16_t(call(env, value, MemberMap::timestampGetSeconds(env), ok));
    const jint nanos = call(env, value, MemberMap::timestampGetNanos(env), ok);
    // Tested before the range check, because nanos is 0 after a failure and would pass it; the
    // Java exception already pending is left as it is.
    if (!ok) return false;
    // The quotient must fit 16 bits. 655359999 / 10000 is 65535 and is accepted, 655360000 gives
    // 65536 and is refused. Without this test the fraction would wrap to a small, wrong value.
    if (nanos / 10000 > 65535) {
        char message[160];
        snprintf(message, sizeof message,
                 "timestamp nanoseconds %d do not fit fvSQLtimestamp: at most %d", int(nanos),
                 int(fvjSqlTimestampMaxNanos) + 9999);
        throwJavaException(env, message);
        return false;
    }
    // The division drops what is finer than 10 microseconds: 123456789 nanoseconds are stored as
    // 12345 and read back as 123450000. A timestamp may thus differ slightly after a round trip.
    s->fraction = uint16_t(nanos / 10000);
    return true;
}

// One body for four leaves: S says whether the record has a null flag, utilDate which Java class
// is built.
template <class S>
int readDate(MemberMap &map, JNIEnv *env, jobject o, ftiObjectRef &r, bool utilDate) {
    S rec;
    if (!loadRecord(map, env, r, &rec)) return 0;
    bool isNull = false;
    // The plain record has no isNull member, so the access must not be compiled for it; if
    // constexpr drops it. The sizes tell the two apart, 6 bytes against 8, as asserted above.
    if constexpr (sizeof(S) == sizeof(fvjSqlNullDate)) isNull = rec.isNull != 0;
    // The shifts of dateOf in reverse: a stored 2024, 2, 29 is passed on as 124, 1, 29. The
    // subtraction is done in jint, so a year before 1900 gives a negative number and does not
    // wrap.
    return utilDate
               ? storeNew(map, env, o, isNull, "java/util/Date", MemberMap::utilDateYMDConstructor,
                          jint(rec.year) - 1900, jint(rec.month) - 1, jint(rec.day))
               : storeNew(map, env, o, isNull, "java/sql/Date", MemberMap::sqlDateYMDConstructor,
                          jint(rec.year) - 1900, jint(rec.month) - 1, jint(rec.day));
}

}  // namespace

// The four date readers only choose the record and the Java class. The record type must match the
// stored member and the flag must match the declared type of the Java field.
int Embedded_SqlDate_sqlDate::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject, int) {
    return readDate<fvjSqlDate>(*this, env, o, r, false);
}
int Embedded_SqlDate_utilDate::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject, int) {
    return readDate<fvjSqlDate>(*this, env, o, r, true);
}
int Embedded_SqlNullDate_sqlDate::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject,
                                             int) {
    return readDate<fvjSqlNullDate>(*this, env, o, r, false);
}
int Embedded_SqlNullDate_utilDate::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject,
                                              int) {
    return readDate<fvjSqlNullDate>(*this, env, o, r, true);
}

namespace {

// Writes a date that has no null flag. The member is touched only in the last step, after every
// accessor has succeeded, so a failure leaves the old date in place.
int writeDate(MemberMap &map, JNIEnv *env, jobject o, ftiObjectRef &r, bool utilDate) {
    jobject value = env->GetObjectField(o, map.fieldID);
    if (!checkJavaError(env)) return 0;
    if (value == nullptr) return refuseNull(env, "fvSQLdate");
    Ymd d;
    const bool ok = dateOf(env, value, utilDate, &d);
    // Released before ok is tested, so success and failure both drop it. JNI permits this call
    // while an exception is pending.
    env->DeleteLocalRef(value);
    if (!ok) return 0;
    // The three fields make up the whole record, so nothing has to be loaded first.
    const fvjSqlDate rec = {d.year, d.month, d.day};
    return storeRecord(map, env, r, rec) ? 1 : 0;
}

// The nullable form loads the stored record, changes it and stores it back. A Java null is
// accepted here, where writeDate refuses it.
int writeNullDate(MemberMap &map, JNIEnv *env, jobject o, ftiObjectRef &r, bool utilDate) {
    jobject value = env->GetObjectField(o, map.fieldID);
    if (!checkJavaError(env)) return 0;
    fvjSqlNullDate rec;
    if (!loadRecord(map, env, r, &rec)) return 0;
    if (value == nullptr) {
        // Only the flag changes: the old year, month and day are stored back as they were loaded.
        // Readers must therefore look at the flag before the fields.
        rec.isNull = 1;
        return storeRecord(map, env, r, rec) ? 1 : 0;
    }
    Ymd d;
    const bool ok = dateOf(env, value, utilDate, &d);
    env->DeleteLocalRef(value);
    if (!ok) return 0;
    // The flag must be cleared along with setting the fields; a member that was null before would
    // otherwise still read as null.
    rec.isNull = 0;
    rec.year = d.year;
    rec.month = d.month;
    rec.day = d.day;
    return storeRecord(map, env, r, rec) ? 1 : 0;
}

}  // namespace

// The writers mirror the readers: the false or true given here must equal the one in the same
// class's readBuffer, or the accessors would not suit the object in the field.
int Embedded_SqlDate_sqlDate::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject) {
    return writeDate(*this, env, o, r, false);
}
int Embedded_SqlDate_utilDate::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject) {
    return writeDate(*this, env, o, r, true);
}
int Embedded_SqlNullDate_sqlDate::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject) {
    return writeNullDate(*this, env, o, r, false);
}
int Embedded_SqlNullDate_utilDate::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject) {
    return writeNullDate(*this, env, o, r, true);
}

// A plain time has no flag, so storeNew is told it is not null. The reserved field is loaded with
// the rest but not passed on.
int Embedded_SqlTime_sqlTime::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject, int) {
    fvjSqlTime rec;
    if (!loadRecord(*this, env, r, &rec)) return 0;
    return storeNew(*this, env, o, false, "java/sql/Time", sqlTimeHMSConstructor, jint(rec.hour),
                    jint(rec.minute), jint(rec.second));
}
int Embedded_SqlNullTime_sqlTime::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject,
                                             int) {
    fvjSqlNullTime rec;
    if (!loadRecord(*this, env, r, &rec)) return 0;
    // Any non-zero flag counts as null, although the writers set it to 1.
    return storeNew(*this, env, o, rec.isNull != 0, "java/sql/Time", sqlTimeHMSConstructor,
                    jint(rec.hour), jint(rec.minute), jint(rec.second));
}

int Embedded_SqlTime_sqlTime::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject) {
    jobject value = env->GetObjectField(o, fieldID);
    if (!checkJavaError(env)) return 0;
    if (value == nullptr) return refuseNull(env, "fvSQLtime");
    Hms t;
    const bool ok = timeOf(env, value, &t);
    env->DeleteLocalRef(value);
    if (!ok) return 0;
    // Every field of the record is given a value, the reserved one 0, so no stray bytes from the
    // stack reach the stored object.
    const fvjSqlTime rec = {t.hour, t.minute, t.second, 0};
    return storeRecord(*this, env, r, rec) ? 1 : 0;
}
int Embedded_SqlNullTime_sqlTime::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject) {
    jobject value = env->GetObjectField(o, fieldID);
    if (!checkJavaError(env)) return 0;
    fvjSqlNullTime rec;
    // Loaded even when a null is to be written, so that the time fields under the flag keep their
    // stored bytes.
    if (!loadRecord(*this, env, r, &rec)) return 0;
    if (value == nullptr) {
        rec.isNull = 1;
        return storeRecord(*this, env, r, rec) ? 1 : 0;
    }
    Hms t;
    const bool ok = timeOf(env, value, &t);
    env->DeleteLocalRef(value);
    if (!ok) return 0;
    rec.isNull = 0;
    rec.hour = t.hour;
    rec.minute = t.minute;
    rec.second = t.second;
    // The loaded record may carry anything in its reserved field; clearing it makes a nullable
    // time match what the plain writer stores.
    rec.reserved = 0;
    return storeRecord(*this, env, r, rec) ? 1 : 0;
}

int Embedded_SqlTimestamp_sqlTimestamp::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r, jobject,
                                                   int) {
    fvjSqlTimestamp rec;
    if (!loadRecord(*this, env, r, &rec)) return 0;
    // The fraction is scaled back to nanoseconds: 12345 becomes 123450000. The largest, 65535,
    // gives 655350000, which fits a jint and stays below one second. Year and month are shifted as
    // for dates.
    return storeNew(*this, env, o, false, "java/sql/Timestamp", sqlTimestampYMDHMSNConstructor,
                    jint(rec.year) - 1900, jint(rec.month) - 1, jint(rec.day), jint(rec.hour),
                    jint(rec.minute), jint(rec.second), jint(rec.fraction) * 10000);
}
int Embedded_SqlNullTimestamp_sqlTimestamp::readBuffer(JNIEnv *env, jobject o, ftiObjectRef &r,
                                                       jobject, int) {
    fvjSqlNullTimestamp rec;
    if (!loadRecord(*this, env, r, &rec)) return 0;
    // The same conversion as the plain timestamp, with the record's flag deciding whether an
    // object or null is stored in the field.
    return storeNew(*this, env, o, rec.isNull != 0, "java/sql/Timestamp",
                    sqlTimestampYMDHMSNConstructor, jint(rec.year) - 1900, jint(rec.month) - 1,
                    jint(rec.day), jint(rec.hour), jint(rec.minute), jint(rec.second),
                    jint(rec.fraction) * 10000);
}

int Embedded_SqlTimestamp_sqlTimestamp::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r,
                                                    jobject) {
    jobject value = env->GetObjectField(o, fieldID);
    if (!checkJavaError(env)) return 0;
    if (value == nullptr) return refuseNull(env, "fvSQLtimestamp");
    Stamp s;
    // Fails on an accessor's exception and also on nanoseconds too large for the fraction. In both
    // cases the function returns before storing, so the old timestamp remains.
    const bool ok = stampOf(env, value, &s);
    env->DeleteLocalRef(value);
    if (!ok) return 0;
    // The initialiser is positional: the order of these values must follow the order of the fields
    // in fvjSqlTimestamp.
    const fvjSqlTimestamp rec = {s.year, s.month, s.day, s.hour, s.minute, s.second, s.fraction};
    return storeRecord(*this, env, r, rec) ? 1 : 0;
}
int Embedded_SqlNullTimestamp_sqlTimestamp::writeBuffer(JNIEnv *env, jobject o, ftiObjectRef &r,
                                                        jobject) {
    jobject value = env->GetObjectField(o, fieldID);
    if (!checkJavaError(env)) return 0;
    fvjSqlNullTimestamp rec;
    if (!loadRecord(*this, env, r, &rec)) return 0;
    if (value == nullptr) {
        // As for nullable dates and times, the old fields stay beneath the flag.
        rec.isNull = 1;
        return storeRecord(*this, env, r, rec) ? 1 : 0;
    }
    Stamp s;
    const bool ok = stampOf(env, value, &s);
    env->DeleteLocalRef(value);
    if (!ok) return 0;
    // The changes are made to the local copy, and only after stampOf has succeeded. A refused
    // timestamp therefore leaves both the flag and the fields in the object as they were.
    rec.isNull = 0;
    rec.year = s.year;
    rec.month = s.month;
    rec.day = s.day;
    rec.hour = s.hour;
    rec.minute = s.minute;
    rec.second = s.second;
    rec.fraction = s.fraction;
    return storeRecord(*this, env, r, rec) ? 1 : 0;
}
