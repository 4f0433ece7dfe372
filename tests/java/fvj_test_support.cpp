// Natives of the Java test programs only: where the in-process lock
// server that the binding starts keeps its files. The plug-in is loaded
// here first; the kernel's later load by the same name gets this copy.
#include <dlfcn.h>
#include <jni.h>
#include <stdio.h>

extern "C" JNIEXPORT jboolean JNICALL Java_fvtest_LockServerPlace_spoolIn(JNIEnv *env, jclass,
                                                                          jstring directory) {
    void *plugin = dlopen("libfv_ipls.so.6", RTLD_NOW);
    if (plugin == nullptr) {
        fprintf(stderr, "LockServerPlace: %s\n", dlerror());
        return JNI_FALSE;
    }
    auto setSpool = reinterpret_cast<void (*)(const char *)>(
        dlsym(plugin, "flmIPLSSetSpoolDirectory"));
    if (setSpool == nullptr) return JNI_FALSE;
    const char *chars = env->GetStringUTFChars(directory, nullptr);
    if (chars == nullptr) return JNI_FALSE;
    setSpool(chars);
    env->ReleaseStringUTFChars(directory, chars);
    return JNI_TRUE;
}
