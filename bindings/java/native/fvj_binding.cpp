// Start-up natives of com.ferv.pm.Binding. Including fv.h gives this unit
// the static object that runs the kernel's process initialisation when the
// virtual machine loads the library.
#include <jni.h>

#include "fv.h"
#include "com_ferv_pm_Binding.h"

namespace {

// The build of this library and the version of the interface the two halves
// speak.
constexpr jint kBuildVersion = 6;
constexpr jint kInterfaceVersion = 6;

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_ferv_pm_Binding_getBuildVersion(JNIEnv *, jclass) {
    return kBuildVersion;
}

JNIEXPORT jint JNICALL Java_com_ferv_pm_Binding_getInterfaceVersion(JNIEnv *, jclass) {
    return kInterfaceVersion;
}

}  // extern "C"
