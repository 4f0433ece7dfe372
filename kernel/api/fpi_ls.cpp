/*
 * Loading the in-process lock server: the plug-in is opened by its file
 * name, so the dynamic linker's search path decides which file is used,
 * and counts as loaded only while both entry points are known, so a
 * plug-in lacking one is retried (and refused) at every start.
 */
#include <dlfcn.h>

#include "api/fpi_err.h"
#include "api/fpi_init.h"

namespace {

const char kPluginFile[] = "libfv_ipls.so.6";
const char kStartSymbol[] = "flmStartInternalLS";
const char kStopSymbol[] = "flmStopInternalLS";

typedef int (*StartFunc)(const char *, void (*)(void));
typedef int (*StopFunc)(int, int);

void *pluginHandle = nullptr;
StartFunc startEntry = nullptr;
StopFunc stopEntry = nullptr;

bool loaded() { return startEntry != nullptr && stopEntry != nullptr; }

const char *dlText() {
    const char *text = dlerror();
    return text != nullptr ? text : "";
}

bool load() {
    if (pluginHandle == nullptr) {
        pluginHandle = dlopen(kPluginFile, RTLD_NOW);
        if (pluginHandle == nullptr) {
            fvSignal(fvErrorLevelSystemError, flmeDLopen, nullptr, kPluginFile, dlText());
            return false;
        }
    }
    dlerror();
    startEntry = reinterpret_cast<StartFunc>(dlsym(pluginHandle, kStartSymbol));
    if (startEntry == nullptr)
        fvSignal(fvErrorLevelSystemError, flmeDLsym, nullptr, kStartSymbol, kPluginFile, dlText());
    stopEntry = reinterpret_cast<StopFunc>(dlsym(pluginHandle, kStopSymbol));
    if (stopEntry == nullptr)
        fvSignal(fvErrorLevelSystemError, flmeDLsym, nullptr, kStopSymbol, kPluginFile, dlText());
    if (loaded()) return true;
    startEntry = nullptr;
    stopEntry = nullptr;
    return false;
}

}  // namespace

int fvStartInternalLS(const char *bootFile, void (*listenerHook)(void)) {
    const fpiOperationScope inOperation("fvStartInternalLS");
    int result = 0;
    if (loaded() || load()) result = startEntry(bootFile, listenerHook);
    if (result == 0) fpiThrow();
    return result;
}

int fvStopInternalLS(int waitSeconds, unsigned char force) {
    if (!loaded()) return 1;
    const fpiOperationScope inOperation("fvStopInternalLS");
    const int result = stopEntry(waitSeconds, force);
    if (result == 1) {
        if (dlclose(pluginHandle) == 0) {
            pluginHandle = nullptr;
            startEntry = nullptr;
            stopEntry = nullptr;
        }
        return 1;
    }
    if (force) fpiThrow();
    return result;
}
