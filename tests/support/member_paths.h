// A stand-in for the stored schema's member look-ups that key fields use
// (fpiSetSchemaLookups), until the stored schema registers its own: the
// test names its classes' members here, with the member ids of their type
// manager entries, and paths resolve the way the stored schema resolves
// them ("::" after a base class's name, "." after an embedded member's).
#ifndef FV_TESTS_SUPPORT_MEMBER_PATHS_H
#define FV_TESTS_SUPPORT_MEMBER_PATHS_H

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "api/fpi_index.h"
#include "platform/fos.h"

namespace fvtest {

struct NamedMember {
    unsigned id;
    std::string name;    // a base class's member is named by the class
    unsigned kind;       // fpiMemberKind, or another stored kind
    unsigned keyType;    // fvBaseType numbering
    unsigned arraySize;  // 1 unless an array
    unsigned inner;      // an embedded member's or base's class, else 0
    bool base;
};

class MemberPaths {
public:
    static MemberPaths &instance() {
        static MemberPaths paths;
        return paths;
    }
    void declare(unsigned type, std::vector<NamedMember> members) { classes_[type] = members; }
    void install() { fpiSetSchemaLookups(&lookups_); }
    static void uninstall() { fpiSetSchemaLookups(nullptr); }

private:
    MemberPaths() : lookups_{&findShape, &findMemberPath, &memberName} {}

    static const NamedMember *find(unsigned type, const std::string &name, bool base) {
        auto c = instance().classes_.find(type);
        if (c == instance().classes_.end()) return nullptr;
        for (const NamedMember &m : c->second)
            if (m.name == name && m.base == base) return &m;
        return nullptr;
    }
    static int findShape(unsigned type) { return instance().classes_.count(type) != 0; }
    static int findMemberPath(unsigned type, const char *path, unsigned *kind, unsigned *keyType,
                              unsigned *arraySize, unsigned *count, unsigned *capacity,
                              unsigned **ids) {
        std::string rest = path;
        unsigned current = type;
        for (;;) {
            const size_t colons = rest.find("::"), dot = rest.find('.');
            const size_t cut = std::min(colons, dot);
            const bool base = cut != std::string::npos && cut == colons;
            const std::string name = rest.substr(0, cut);
            if (name.empty()) return 0;
            const NamedMember *m = find(current, name, base);
            if (m == nullptr) return 0;
            if (*count == *capacity) {
                *capacity *= 2;
                *ids = static_cast<unsigned *>(fosRealloc(*ids, *capacity * sizeof **ids));
            }
            (*ids)[(*count)++] = m->id;
            if (cut == std::string::npos) {
                *kind = m->kind;
                *keyType = m->keyType;
                *arraySize = m->arraySize;
                return 1;
            }
            rest = rest.substr(cut + (base ? 2 : 1));
            current = m->inner;
        }
    }
    static const char *memberName(unsigned type, unsigned id) {
        auto c = instance().classes_.find(type);
        if (c == instance().classes_.end()) return nullptr;
        for (const NamedMember &m : c->second)
            if (m.id == id) return m.name.c_str();
        return nullptr;
    }

    std::map<unsigned, std::vector<NamedMember>> classes_;
    fpiSchemaLookups lookups_;
};

}  // namespace fvtest

#endif
