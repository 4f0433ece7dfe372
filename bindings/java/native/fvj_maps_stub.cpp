// Placeholder definitions of the leaves until their families land.
#include "fvj_membermap.h"

// Gives the leaf maps bodies that move no data and return 0, so that code using them links.
// fvj_maps_ref.cpp defines the same methods in full, and C++ allows one definition of each, so a
// program links one of the two files.
#define FVJ_STUB(Leaf) \
    int Leaf::readBuffer(JNIEnv *, jobject, ftiObjectRef &, jobject, int) { return 0; } \
    int Leaf::writeBuffer(JNIEnv *, jobject, ftiObjectRef &, jobject) { return 0; }
FVJ_STUB(Oid_oid_fvObj)
FVJ_STUB(Oid_shortOid_fvObj)
FVJ_STUB(Oid_fvjDate_sqlDate)
FVJ_STUB(Oid_fvjDate_utilDate)
FVJ_STUB(Oid_fvjTime_sqlTime)
FVJ_STUB(Oid_fvjTimestamp_sqlTimestamp)
FVJ_STUB(VArrayBasic_int8_byte)
FVJ_STUB(VArrayBasic_uint8_boolean)
FVJ_STUB(VArrayBasic_uint8_short)
FVJ_STUB(VArrayBasic_int16_short)
FVJ_STUB(VArrayBasic_uint16_char)
FVJ_STUB(VArrayBasic_uint16_int)
FVJ_STUB(VArrayBasic_int32_int)
FVJ_STUB(VArrayBasic_uint32_long)
FVJ_STUB(VArrayBasic_int64_long)
FVJ_STUB(VArrayBasic_uint64_long)
FVJ_STUB(VArrayBasic_float32_float)
FVJ_STUB(VArrayBasic_float64_double)
FVJ_STUB(VArrayOid_oid_fvObj)
FVJ_STUB(VArrayOid_shortOid_fvObj)
FVJ_STUB(VArrayStruct_oid_fvObj)
FVJ_STUB(VArrayStruct_shortOid_fvObj)
