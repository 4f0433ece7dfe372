/*
 * Loading the in-process lock server: the plug-in is opened by its file
 * name, so the dynamic linker's search path decides which file is used (an
 * installed libfv's run path names its own directory); when that finds
 * nothing, the file of that name beside libfv is tried, because a dlopen
 * made through an interposed dlopen (the sanitizers' run-time) searches
 * without libfv's run path. The plug-in counts as loaded only while both
 * entry points are known, so a plug-in lacking one is retried (and
 * refused) at every start. A plug-in not found is reported with the
 * directories the search went through.
 */
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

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

/* This library's file name; empty when the dynamic linker cannot tell. */
std::string ownFile() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void *>(&fvStartInternalLS), &self) == 0 ||
        self.dli_fname == nullptr)
        return "";
    return self.dli_fname;
}

std::string directoryOf(const std::string &file) {
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

/* The directories a dlopen by file name from this library searches, in
 * order (its run path, LD_LIBRARY_PATH, the system's), as the dynamic
 * linker lists them for this library; empty when it cannot tell. */
std::string searchedDirectories(const std::string &self) {
    void *library = self.empty() ? nullptr : dlopen(self.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) return "";
    std::string out;
    Dl_serinfo size{};
    if (dlinfo(library, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        auto *info = static_cast<Dl_serinfo *>(malloc(size.dls_size));
        if (info != nullptr && dlinfo(library, RTLD_DI_SERINFOSIZE, info) == 0 &&
            dlinfo(library, RTLD_DI_SERINFO, info) == 0) {
            for (unsigned i = 0; i < info->dls_cnt; ++i) {
                if (!out.empty()) out += ":";
                out += info->dls_serpath[i].dls_name;
            }
        }
        free(info);
    }
    dlclose(library);
    return out;
}

bool load() {
    if (pluginHandle == nullptr) {
        pluginHandle = dlopen(kPluginFile, RTLD_NOW);
        if (pluginHandle == nullptr) {
            std::string reason = dlText();
            const std::string self = ownFile();
            const std::string beside = directoryOf(self);
            if (!beside.empty()) {
                const std::string file = beside + "/" + kPluginFile;
                pluginHandle = dlopen(file.c_str(), RTLD_NOW);
                // A plug-in that is there but does not load says why.
                if (pluginHandle == nullptr && access(file.c_str(), F_OK) == 0) reason = dlText();
            }
            if (pluginHandle == nullptr) {
                std::string searched = searchedDirectories(self);
                if (!beside.empty() && (":" + searched + ":").find(":" + beside + ":") ==
                                           std::string::npos)
                    searched += (searched.empty() ? "" : ":") + beside;
                if (!searched.empty()) reason += " (searched " + searched + ")";
                fvSignal(fvErrorLevelSystemError, flmeDLopen, nullptr, kPluginFile,
                         reason.c_str());
                return false;
            }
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
