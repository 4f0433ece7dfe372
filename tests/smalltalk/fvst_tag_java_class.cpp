// fvst_tag_java_class BOOT SCHEMA CLASS: the Smalltalk side of the test
// across bindings, a stand-in for a virtual machine (libfvst loaded with
// dlopen, every entry bound by name). In an update transaction it finds the
// newest version of CLASS in SCHEMA, which a Java program defined and
// annotated, reads its members and whether members 3 and 4 carry the Boolean
// tag, tags member 3 Boolean and commits. Prints
//
//   class <class number>
//   members <name>:<kind>,...
//   boolean before 3:<0|1> 4:<0|1>
//   boolean after 3:<0|1> 4:<0|1>
//   committed
//
// Exit status 1, with a line on standard error, at the first failure or
// after any error the handler saw.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "fvst.h"

namespace {

void *library = nullptr;
int errors = 0;

template <class F> F bind(const char *name) {
    void *address = dlsym(library, name);
    if (address == nullptr) {
        fprintf(stderr, "fvst_tag_java_class: %s is not exported\n", name);
        exit(1);
    }
    return reinterpret_cast<F>(address);
}
#define ST(name) bind<decltype(&name)>(#name)

extern "C" int onError(fvErrorLevel level, const fvError *record, const void *, const char *text) {
    fprintf(stderr, "fvst_tag_java_class: error %u at level %d: %s\n", record->number, int(level),
            text != nullptr ? text : "");
    ++errors;
    return 0;
}

int fail(const char *what) {
    fprintf(stderr, "fvst_tag_java_class: %s\n", what);
    return 1;
}

int tag(void *ctx, const char *boot, const char *schemaName, const char *className) {
    int32_t cell = 0;
    if (ST(stglueStartTrans)(&cell, 0, 1, fvcUpdate, boot, 0, ctx) == 0)
        return fail("no transaction");

    // The schema reference in the side's own memory, at the library's size.
    const int schemaSize = ST(stglueRecordSize)(fvstRecordSchemaRef);
    if (schemaSize <= 0) return fail("no size for a schema reference");
    std::unique_ptr<char[]> schema(new char[size_t(schemaSize)]());
    ST(stglueSchemaRef_make)(schema.get(), ctx);
    if (ST(stglueSchemaRef_findName)(schema.get(), schemaName, fvcRead, ctx) != 1)
        return fail("the schema was not found");
    void *cref = ST(stglueClassRefCreate)(ctx);
    if (ST(stglueClassRef_findName)(cref, className, schema.get(), 0, fvcRead, ctx) != 1)
        return fail("the class was not found");

    printf("class %u\n", ST(stglueClass_classNumber)(cref, ctx));
    std::string members;
    const unsigned count = ST(stglueClass_memberCount)(cref, ctx);
    for (unsigned i = 0; i < count; ++i) {
        void *member = ST(stglueClass_memberPos)(cref, int(i), ctx);
        const char *name = ST(ftiMember_memberName)(member);
        members += std::string(i == 0 ? "" : ",") + (name != nullptr ? name : "(null)") + ":" +
                   std::to_string(ST(stglueMember_memberType)(member, ctx));
    }
    printf("members %s\n", members.c_str());

    auto isBoolean = ST(stglueIsMemberBoolean);
    printf("boolean before 3:%d 4:%d\n", isBoolean(cref, 3, ctx), isBoolean(cref, 4, ctx));
    ST(stglueSetMemberBoolean)(cref, 3, ctx);
    printf("boolean after 3:%d 4:%d\n", isBoolean(cref, 3, ctx), isBoolean(cref, 4, ctx));

    // The references end before the commit: they hold the description and
    // the schema open in the transaction.
    ST(stglueClassRefDelete)(cref, ctx);
    ST(stglueSchemaRef_close)(schema.get(), ctx);
    if (ST(stglueCommitTrans)(&cell, ctx) != 1) return fail("the commit failed");
    printf("committed\n");
    return errors == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: fvst_tag_java_class BOOT SCHEMA CLASS\n");
        return 2;
    }
    library = dlopen(FVST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return fail(dlerror());
    void *ctx = ST(stglueInitThread)(64, 200, 2000);
    ST(stglueRegErrorHandler)(onError, ctx);
    if (ST(stglueNoLock)(ctx) != 1) return fail("no lock-free session");
    return tag(ctx, argv[1], argv[2], argv[3]);
}
