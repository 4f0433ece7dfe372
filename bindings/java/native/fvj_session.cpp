// The binding's sessions and the frame of a native call (fvj_session.h).
#include "fvj_session.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>

#include "fvj_cache.h"

namespace {

constexpr int kTableGrowth = 25;

// One session: its context (set at creation, never changed) and the
// manager of its lasting binding (a global reference, or null).
struct Entry {
    fvContext *context;
    jobject lasting;
};

// The table; slot i is session i, null when free. Guarded by tableLock:
// readers take it too, so a table that create replaces is never read
// after it is freed.
std::mutex tableLock;
Entry **entries = nullptr;
int entriesSize = 0;

// Set by init, constant afterwards: the monitor object and the virtual
// machine, through which a posting thread finds its own environment.
jobject globalLock = nullptr;
JavaVM *javaVM = nullptr;

std::atomic<int> kernelOptionsValue{0};

// The calling thread's innermost native call on any session.
thread_local ErrorEnvHolder *innermost = nullptr;

// The Java monitor of the table's changes, held for a scope.
class Monitor {
public:
    explicit Monitor(JNIEnv *env) : env_(env) {
        if (globalLock != nullptr) env_->MonitorEnter(globalLock);
    }
    ~Monitor() {
        if (globalLock != nullptr) env_->MonitorExit(globalLock);
    }
    Monitor(const Monitor &) = delete;
    Monitor &operator=(const Monitor &) = delete;

private:
    JNIEnv *env_;
};

void makeCurrent(fvContext *context) {
    if (kernelOptionsValue.load() == 0 && fvContext::current() != context)
        fvContext::setCurrentShared(context);
}

// The slot's entry under tableLock; null when the index names no session.
Entry *entryAt(int index) {
    if (entries == nullptr || index < 0 || index >= entriesSize) return nullptr;
    return entries[index];
}

}  // namespace

void ErrorEntry::setKernelOptions(int options) { kernelOptionsValue.store(options); }
int ErrorEntry::kernelOptions() { return kernelOptionsValue.load(); }

void ErrorManager::init(JNIEnv *env) {
    if (javaVM == nullptr) env->GetJavaVM(&javaVM);
    {
        const std::lock_guard<std::mutex> hold(tableLock);
        if (entries == nullptr) {
            entries = static_cast<Entry **>(calloc(kTableGrowth, sizeof(Entry *)));
            if (entries != nullptr) entriesSize = kTableGrowth;
        }
    }
    if (globalLock == nullptr) {
        jclass cls = env->FindClass("java/lang/Object");
        if (cls == nullptr) return;
        jobject lock = env->AllocObject(cls);
        if (lock != nullptr) globalLock = env->NewGlobalRef(lock);
        env->DeleteLocalRef(lock);
        env->DeleteLocalRef(cls);
    }
}

void ErrorManager::cleanup(JNIEnv *env) {
    if (globalLock == nullptr) return;
    env->DeleteGlobalRef(globalLock);
    globalLock = nullptr;
}

int ErrorManager::create(JNIEnv *env, fvContext *context) {
    const Monitor monitor(env);
    const std::lock_guard<std::mutex> hold(tableLock);
    auto *entry = new Entry{context, nullptr};
    for (int i = 0; i < entriesSize; ++i) {
        if (entries[i] == nullptr) {
            entries[i] = entry;
            return i;
        }
    }
    const int n = entriesSize;
    auto **grown = static_cast<Entry **>(calloc(size_t(n + kTableGrowth), sizeof(Entry *)));
    if (grown == nullptr) {
        delete entry;
        return -1;
    }
    for (int i = 0; i < n; ++i) grown[i] = entries[i];
    grown[n] = entry;
    free(entries);
    entries = grown;
    entriesSize = n + kTableGrowth;
    return n;
}

void ErrorManager::drop(JNIEnv *env, fvContext *context) {
    const Monitor monitor(env);
    Entry *entry = nullptr;
    {
        const std::lock_guard<std::mutex> hold(tableLock);
        for (int i = 0; i < entriesSize && entry == nullptr; ++i) {
            if (entries[i] != nullptr && entries[i]->context == context) {
                entry = entries[i];
                entries[i] = nullptr;
            }
        }
    }
    if (entry == nullptr) return;
    if (entry->lasting != nullptr) env->DeleteGlobalRef(entry->lasting);
    delete entry;
}

int ErrorManager::get(fvContext *context) {
    const std::lock_guard<std::mutex> hold(tableLock);
    for (int i = 0; i < entriesSize; ++i)
        if (entries[i] != nullptr && entries[i]->context == context) return i;
    return -1;
}

fvContext *ErrorManager::getContext(int index) {
    const std::lock_guard<std::mutex> hold(tableLock);
    const Entry *entry = entryAt(index);
    return entry != nullptr ? entry->context : nullptr;
}

int ErrorManager::size() {
    const std::lock_guard<std::mutex> hold(tableLock);
    return entriesSize;
}

int ErrorManager::set(int index, JNIEnv *env, jobject manager) {
    jobject added = manager != nullptr ? env->NewGlobalRef(manager) : nullptr;
    jobject replaced = nullptr;
    fvContext *context = nullptr;
    {
        const std::lock_guard<std::mutex> hold(tableLock);
        Entry *entry = entryAt(index);
        if (entry != nullptr) {
            replaced = entry->lasting;
            entry->lasting = added;
            context = entry->context;
        } else {
            replaced = added;
        }
    }
    if (replaced != nullptr) env->DeleteGlobalRef(replaced);
    if (context == nullptr) return 0;
    makeCurrent(context);
    return 1;
}

void ErrorManager::post(fvContext *context, int level, unsigned number, const char *text) {
    JNIEnv *env = nullptr;
    if (javaVM == nullptr ||
        javaVM->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6) != JNI_OK)
        env = nullptr;
    jobject manager = nullptr;
    bool local = false;
    for (const ErrorEnvHolder *h = innermost; h != nullptr && context != nullptr; h = h->outer_) {
        if (h->context() == context) {
            manager = h->manager_;
            break;
        }
    }
    if (manager == nullptr && env != nullptr && context != nullptr) {
        const std::lock_guard<std::mutex> hold(tableLock);
        for (int i = 0; i < entriesSize; ++i) {
            if (entries[i] != nullptr && entries[i]->context == context &&
                entries[i]->lasting != nullptr) {
                // A local reference keeps the manager alive when another
                // thread replaces the binding meanwhile.
                manager = env->NewLocalRef(entries[i]->lasting);
                local = true;
                break;
            }
        }
    }
    // Java cannot be called while an exception is pending in this thread.
    if (manager == nullptr || env == nullptr || env->ExceptionCheck()) {
        fprintf(stderr, "kernel error, level %d, number %u: %s\n", level, number,
                text != nullptr ? text : "");
        if (local && env != nullptr) env->DeleteLocalRef(manager);
        return;
    }
    jstring message = javaString(env, text);
    env->CallVoidMethod(manager, jfvMethod(jfvRegisterKernelError), jint(level), jlong(number),
                        message);
    // Checked here: the native that raised the error may go on calling the
    // kernel (and post again) before it looks itself; a manager's
    // exception stays pending for it.
    env->ExceptionCheck();
    env->DeleteLocalRef(message);
    if (local) env->DeleteLocalRef(manager);
}

fvContext *jfvCheckSession(JNIEnv *env, int session) {
    fvContext *context = ErrorManager::getContext(session);
    if (context == nullptr) {
        char message[64];
        snprintf(message, sizeof message, "invalid session %d", session);
        throwJavaException(env, message);
    }
    return context;
}

ErrorEnvHolder::ErrorEnvHolder(int session, JNIEnv *env, jobject errorManager)
    : outer_(nullptr), manager_(errorManager), context_(jfvCheckSession(env, session)) {
    if (context_ == nullptr) return;
    outer_ = innermost;
    innermost = this;
    makeCurrent(context_);
}

ErrorEnvHolder::~ErrorEnvHolder() {
    if (context_ != nullptr) innermost = outer_;
}

int javaErrorHandler(fvErrorLevel level, const fvError *record, const void *, const char *text) {
    ErrorManager::post(fvContext::current(), int(level), record != nullptr ? record->number : 0,
                       text);
    return 0;
}

void javaMsgHandler(const char *) {}

jstring javaString(JNIEnv *env, const char *text) {
    return env->NewStringUTF(text != nullptr ? text : "");
}

void setOidFromJavaOid(JNIEnv *env, fvId &id, jobject javaId) {
    id.db = uint16_t(jfvGetIntField(env, javaId, jfvIdDB));
    id.oc = uint16_t(jfvGetIntField(env, javaId, jfvIdOC));
    id.page = uint16_t(jfvGetIntField(env, javaId, jfvIdPage));
    id.slot = uint16_t(jfvGetIntField(env, javaId, jfvIdSlot));
}

void setJavaOidFromOid(JNIEnv *env, jobject javaId, const fvId &id, unsigned typeN) {
    jfvSetIntField(env, javaId, jfvIdDB, id.db);
    jfvSetIntField(env, javaId, jfvIdOC, id.oc);
    jfvSetIntField(env, javaId, jfvIdPage, id.page);
    jfvSetIntField(env, javaId, jfvIdSlot, id.slot);
    jfvSetLongField(env, javaId, jfvIdTypeN, typeN);
}

jlong jfvIdToLong(const fvId &id) {
    const uint64_t v = uint64_t(id.db) | uint64_t(id.oc) << 16 | uint64_t(id.page) << 32 |
                       uint64_t(id.slot) << 48;
    return jlong(v);
}

fvId jfvLongToId(jlong value) {
    const uint64_t v = uint64_t(value);
    return fvId{uint16_t(v), uint16_t(v >> 16), uint16_t(v >> 32), uint16_t(v >> 48)};
}
