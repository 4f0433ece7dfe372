/* Member annotations as names of stored member objects (fvj_annotation.h). */
#include "fvj_annotation.h"
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "fv.h"
#include "schema/fti_class.h"

namespace {

/* The class handle's description (opened for read when it holds only an
 * identifier), the member object at the descriptor's position, and that
 * object's current name in the description's scope. */
class MemberName {
public:
    MemberName(long long member, long long classRef)
        : ref_(reinterpret_cast<ftiClassRef *>(intptr_t(classRef))),
          desc_(reinterpret_cast<ftiMember *>(intptr_t(member))), name_(nullptr) {
        if (ref_ == nullptr || desc_ == nullptr) return;
        fpiHandle<ftiClass> &h = ref_->handle();
        if (h.isNullHandle()) return;
        if (!h.isOpen() && !h.open(fvcRead)) return;
        ftiClass *c = *h;
        if (c == nullptr) return;
        if (c->getMemberPersistByPosition(desc_->position(), stored_))
            name_ = stored_.getObjName(h);
    }
    MemberName(const MemberName &) = delete;
    MemberName &operator=(const MemberName &) = delete;

    bool hasClass() const { return ref_ != nullptr && desc_ != nullptr && !ref_->handle().isNullHandle(); }
    fpiHandle<ftiClass> &scope() { return ref_->handle(); }
    fpiHandle<ftiMemberPersist> &stored() { return stored_; }
    int position() const { return desc_->position(); }
    const char *name() const { return name_; }
    /* The text, or null without one. */
    const char *text() const { return name_ == nullptr ? nullptr : AnnotationManager::textOf(name_); }

private:
    ftiClassRef *ref_;
    ftiMember *desc_;
    fpiHandle<ftiMemberPersist> stored_;
    const char *name_;
};

} // namespace

const char *AnnotationManager::textOf(const char *storedName) {
    if (storedName == nullptr) return nullptr;
    const char *p = storedName;
    while (*p == ' ') ++p;
    if (*p == '-') ++p;
    const char *digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == digits || *p != ':') return nullptr;
    return p + 1;
}

unsigned long AnnotationManager::annotationLength(long long member, long long classRef) {
    const MemberName n(member, classRef);
    const char *t = n.text();
    return t == nullptr ? 0 : strlen(t);
}

char *AnnotationManager::annotation(long long member, long long classRef) {
    const MemberName n(member, classRef);
    const char *t = n.text();
    if (t == nullptr) t = "";
    // Copied before any further kernel call reuses the name's buffer.
    const size_t len = strlen(t) + 1;
    char *copy = static_cast<char *>(malloc(len));
    if (copy != nullptr) memcpy(copy, t, len);
    return copy;
}

void AnnotationManager::getAnnotation(long long member, long long classRef, char *out) {
    if (out == nullptr) return;
    const MemberName n(member, classRef);
    const char *t = n.text();
    strcpy(out, t == nullptr ? "" : t);
}

void AnnotationManager::setAnnotation(long long member, long long classRef, const char *text) {
    if (text == nullptr) text = "";
    MemberName n(member, classRef);
    if (!n.hasClass()) return;
    // The old name lives in a buffer the next call may reuse: copy it first.
    char *old = n.name() != nullptr ? strdup(n.name()) : nullptr;
    // Room for any position: a sign, up to 20 digits and the colon.
    const size_t size = strlen(text) + 32;
    char *name = static_cast<char *>(malloc(size));
    if (name != nullptr) {
        snprintf(name, size, "%5ld:%s", long(n.position()), text);
        // One name per member object: the old one goes first, and comes
        // back when the kernel refuses the new one (too long, say).
        if (old != nullptr) (void)n.stored().unnameObj(n.scope(), old);
        if (n.stored().nameObj(n.scope(), name) != 1 && old != nullptr)
            (void)n.stored().nameObj(n.scope(), old);
        free(name);
    }
    free(old);
}

int AnnotationManager::isAnnotatedWith(long long member, long long classRef, const char *text) {
    const MemberName n(member, classRef);
    const char *t = n.text();
    return t != nullptr && text != nullptr && strcmp(t, text) == 0 ? 1 : 0;
}
