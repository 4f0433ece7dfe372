// The test driver of the schema evolution back end (fdbps_driver.h).
#include "fdbps_driver.h"

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "faulty_files.h"
#include "fdbps.h"
#include "fv.h"

namespace fvtest {
namespace {

// Reads a text description of classes, turns each line into calls on the schema evolution back
// end, then runs its phases and prints the resulting type numbers and association words. Each line
// is split into words, and optionsOf sorts the trailing ones into flags and key=value pairs. Class
// records, type words and kept texts are owned by the driver and must outlive the phases, because
// the back end is handed bare pointers. This stream is global so that the reporter callback can
// reach it.
FILE *driverOut = stdout;

void reporter(fdbps_boole isError, const void *, const char *text) {
    fprintf(driverOut, "%s: %s\n", isError ? "error" : "warning", text);
    fflush(driverOut);
}

// value() points into this object's own map, so its text dies with the Options; a text needed
// longer goes through keep. A null answer means the key was not given.
struct Options {
    std::map<std::string, std::string> values;
    std::vector<std::string> flags;
    bool has(const char *flag) const {
        for (const auto &f : flags)
            if (f == flag) return true;
        return false;
    }
    const char *value(const char *key) const {
        auto at = values.find(key);
        return at == values.end() ? nullptr : at->second.c_str();
    }
};

// Splits at the first '=' only, so "prev=a=b" gives the value "a=b". If a key is repeated, the
// last one wins.
Options optionsOf(const std::vector<std::string> &words, size_t from) {
    Options o;
    for (size_t i = from; i < words.size(); i++) {
        const size_t eq = words[i].find('=');
        if (eq == std::string::npos) o.flags.push_back(words[i]);
        else o.values[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
    return o;
}

// No text means public. Other words are read as a number, which lets a description pass a raw
// access value; text that is not a number gives 0.
int accessOf(const char *text) {
    if (!text || strcmp(text, "public") == 0) return fdbps_PUBLIC;
    if (strcmp(text, "protected") == 0) return fdbps_PROTECTED;
    if (strcmp(text, "private") == 0) return fdbps_PRIVATE;
    return atoi(text);
}

// A type not in the table is read as a number, so raw type codes can be passed too.
int typeOf(const std::string &t) {
    static const std::map<std::string, int> names = {{"int8", fdbps_INT8},
                                                     {"uint8", fdbps_UINT8},
                                                     {"int16", fdbps_INT16},
                                                     {"uint16", fdbps_UINT16},
                                                     {"int32", fdbps_INT32},
                                                     {"uint32", fdbps_UINT32},
                                                     {"int64", fdbps_INT64},
                                                     {"uint64", fdbps_UINT64},
                                                     {"float32", fdbps_FLOAT32},
                                                     {"float64", fdbps_FLOAT64},
                                                     {"pointer", fdbps_POINTER},
                                                     {"charptr", fdbps_CHAR_PTR},
                                                     {"funcptr", fdbps_FUNCTION_PTR},
                                                     {"embedded", fdbps_EMBEDDED},
                                                     {"ref", fdbps_REF},
                                                     {"shortref", fdbps_SHORT_REF},
                                                     {"varray", fdbps_VARRAY}};
    auto at = names.find(t);
    return at == names.end() ? atoi(t.c_str()) : at->second;
}

// One record per class named anywhere in the description, made once.
class Records {
public:
    ~Records() {
        for (auto &r : records_) fdbps_free_class(r.second);
    }
    // Splits at the first slash: "app/Part" asks for Part in schema app, "Part" for schema "*",
    // and "-/Part" passes a null schema. The record is found again by the text as written, and it
    // stays owned by this object, so callers must not free it.
    internal_class *of(const std::string &fullName) {
        auto at = records_.find(fullName);
        if (at != records_.end()) return at->second;
        const size_t slash = fullName.find('/');
        const std::string schema = slash == std::string::npos ? "*" : fullName.substr(0, slash);
        const std::string name = slash == std::string::npos ? fullName : fullName.substr(slash + 1);
        internal_class *r = fdbps_get_class(name.c_str(), schema == "-" ? nullptr : schema.c_str());
        records_[fullName] = r;
        return r;
    }

private:
    std::map<std::string, internal_class *> records_;
};

// The type word sits in its own allocation so that its address holds while the vector of
// descriptions grows; the back end gets that address.
struct Described {
    std::string name;  // S/C as written ("*" for "-")
    std::unique_ptr<unsigned long> typeWord;
};
struct AssocWord {
    std::string name;  // S/C::x
    std::unique_ptr<unsigned long> word;
};

std::string shown(const std::string &fullName) {
    return fullName.compare(0, 2, "-/") == 0 ? "*" + fullName.substr(1) : fullName;
}

}  // namespace

// Answers 0 when the back end reports success, 1 when it does not, and 2 when the arguments, the
// kernel start or the description stop the run earlier.
int fdbpsDriverRun(int argc, char **argv, FILE *out) {
    driverOut = out;
    if (argc < 4) {
        fprintf(stderr, "usage: %s BOOT KIND FILE [--kernel] [--nolock] [--fail-commit]\n",
                argv[0]);
        return 2;
    }
    const char *boot = argv[1];
    const int kind = atoi(argv[2]);
    bool kernel = false, noLock = false, failCommit = false;
    for (int i = 4; i < argc; i++) {
        if (strcmp(argv[i], "--kernel") == 0) kernel = true;
        else if (strcmp(argv[i], "--nolock") == 0) noLock = true;
        else if (strcmp(argv[i], "--fail-commit") == 0) failCommit = true;
        else {
            fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    std::ifstream in(argv[3]);
    if (!in) {
        fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[3]);
        return 2;
    }
    if (kernel) {
        if (fvInit(64, 200, 2000, 0) != 1) return 2;
        if (noLock) fvNoLock();
    }

    // These owners are declared ahead of the first back-end call, so they are destroyed only on
    // return, after fdbps_end.
    Records records;
    std::vector<Described> classes;
    std::vector<AssocWord> assocs;
    // Texts the back end keeps by pointer (previous names of entries) live
    // until the phases are over.
    std::vector<std::unique_ptr<std::string>> kept;
    // Each text gets its own heap string, because a short string may store its characters inside
    // the object, where a growing vector would move them. Null stays null, meaning no previous
    // name.
    auto keep = [&](const char *text) -> const char * {
        if (!text) return nullptr;
        kept.emplace_back(new std::string(text));
        return kept.back()->c_str();
    };

    fdbps_init();
    fdbps_begin(boot, kind, noLock ? 1 : 0, reporter, kernel ? 1 : 0);
    fdbps_begin_comparison_unit();
    std::string line;
    std::string currentClass;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        lineNumber++;
        // A '#' starts a comment anywhere on the line, even inside a word.
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        const std::string &what = w[0];
        auto bad = [&]() {
            fprintf(stderr, "%s: %s:%d: cannot read \"%s\"\n", argv[0], argv[3], lineNumber,
                    line.c_str());
            return 2;
        };
        if (what == "class" && w.size() >= 2) {
            // A new class closes the one before it, so an "end" line between classes is optional.
            if (!currentClass.empty()) fdbps_end_class();
            const Options o = optionsOf(w, 2);
            Described d{shown(w[1]), std::unique_ptr<unsigned long>(new unsigned long(0))};
            // Base 0 accepts decimal, octal and hexadecimal: "type=0x10" starts the word at 16.
            // Without the option it starts at 0.
            if (const char *t = o.value("type")) *d.typeWord = strtoul(t, nullptr, 0);
            fdbps_begin_class(records.of(w[1]), 0, 0, 0, o.has("vtable") ? 1 : 0, d.typeWord.get(),
                              o.value("prev"));
            classes.push_back(std::move(d));
            currentClass = shown(w[1]);
        } else if (what == "delete" && w.size() == 2) {
            if (!currentClass.empty()) fdbps_end_class();
            fdbps_delete_class(records.of(w[1]));
            // Marks the deleted class as open, so that the next class, or the end of the
            // description, closes it with fdbps_end_class.
            currentClass = shown(w[1]);
        } else if (what == "end") {
            fdbps_end_class();
            currentClass.clear();
        } else if (what == "base" && w.size() >= 2) {
            const Options o = optionsOf(w, 2);
            fdbps_add_class_base(records.of(w[1]), accessOf(o.value("access")),
                                 o.has("virtual") ? 1 : 0, keep(o.value("prev")));
        } else if (what == "member" && w.size() >= 3) {
            const Options o = optionsOf(w, 3);
            std::vector<unsigned long> dims;
            if (const char *d = o.value("dims")) {
                std::istringstream list(d);
                for (std::string n; std::getline(list, n, ',');)
                    dims.push_back(strtoul(n.c_str(), nullptr, 0));
            }
            // The list ends with a zero: "dims=3,4" becomes 3, 4, 0. It is passed on only when
            // dims was given.
            dims.push_back(0);
            const int type = typeOf(w[2]);
            // The member's type picks which field is filled. Signed and unsigned types of one
            // width share a field because the bits are the same: 200 for a uint8 is stored as the
            // byte 0xC8.
            union {
                int8_t i8;
                int16_t i16;
                int32_t i32;
                int64_t i64;
                double f;
            } value;
            memset(&value, 0, sizeof value);
            // Stays null without a default option, which keeps "no default" apart from
            // "default=0".
            const void *defaultValue = nullptr;
            if (const char *v = o.value("default")) {
                switch (type) {
                case fdbps_INT8:
                case fdbps_UINT8: value.i8 = int8_t(strtol(v, nullptr, 0)); break;
                case fdbps_INT16:
                case fdbps_UINT16: value.i16 = int16_t(strtol(v, nullptr, 0)); break;
                case fdbps_INT32:
                case fdbps_UINT32: value.i32 = int32_t(strtol(v, nullptr, 0)); break;
                case fdbps_FLOAT32:
                case fdbps_FLOAT64: value.f = strtod(v, nullptr); break;
                default: value.i64 = strtoll(v, nullptr, 0); break;
                }
                defaultValue = &value;
            }
            const char *cls = o.value("class");
            const char *collection = o.value("collection");
            fdbps_add_class_member(w[1].c_str(), 0, o.has("ignore") ? 1 : 0,
                                   accessOf(o.value("access")),
                                   o.value("dims") ? dims.data() : nullptr,
                                   collection ? atoi(collection) : 0, type,
                                   cls ? records.of(cls) : nullptr, 0, 0, 0, 0, defaultValue,
                                   keep(o.value("prev")));
        } else if (what == "assoc" && w.size() >= 3) {
            const Options o = optionsOf(w, 3);
            fdbps_properties p{0, 0, 0, 0};
            if (const char *v = o.value("copy")) p.copyMode = atoi(v);
            if (const char *v = o.value("version")) p.versioning = atoi(v);
            if (const char *v = o.value("lock")) p.lockPropagation = atoi(v);
            if (const char *v = o.value("delete")) p.deletePropagation = atoi(v);
            // With "noslot" the back end gets a null pointer and the association is left out of
            // the printed results.
            unsigned long *slot = nullptr;
            if (!o.has("noslot")) {
                AssocWord a{currentClass + "::" + w[1],
                            std::unique_ptr<unsigned long>(new unsigned long(0))};
                if (const char *s = o.value("slot")) *a.word = strtoul(s, nullptr, 0);
                // Taken before the move below empties a.word; the move passes on ownership but the
                // word keeps its address.
                slot = a.word.get();
                assocs.push_back(std::move(a));
            }
            fdbps_add_class_association(w[1].c_str(), 0, accessOf(o.value("access")),
                                        records.of(w[2]), o.has("inline") ? 1 : 0,
                                        o.has("short") ? 1 : 0, o.has("many") ? 1 : 0,
                                        o.value("inverse"), o.has("inversemany") ? 1 : 0, &p, slot,
                                        keep(o.value("prev")));
        } else {
            return bad();
        }
    }
    // The last class has no following line to close it.
    if (!currentClass.empty()) fdbps_end_class();

    std::unique_ptr<ScopedFaultyLocalFiles> faults;
    if (failCommit) {
        // Building the guard resets the fault settings, so failSync has to be set after it.
        faults.reset(new ScopedFaultyLocalFiles);
        // The phases hand the type numbers back just before they commit:
        // from then on the system database's syncs fail.
        const unsigned long *handedBack = classes.empty() ? nullptr : classes[0].typeWord.get();
        // The first described class serves as the signal. Without classes no sync fails, and if
        // its type option was already nonzero, syncs fail from the start.
        localFileFaults().failSync = [handedBack](const std::string &path) {
            if (!handedBack || *handedBack == 0) return false;
            // The length test keeps size() - 4 from wrapping round on short paths.
            return path.size() > 4 && path.compare(path.size() - 4, 4, ".fdb") == 0;
        };
    }
    fdbps_end_comparison_unit();
    const int result = fdbps_end(0);
    // Ends the faults, and drops the callback's pointer into classes, before the results are
    // printed.
    faults.reset();
    // Printed in the order described and even after a failed run, with whatever the words hold by
    // then. Deleted classes are not listed.
    for (const Described &d : classes) fprintf(out, "type %s %lu\n", d.name.c_str(), *d.typeWord);
    for (const AssocWord &a : assocs) fprintf(out, "assoc %s 0x%08lx\n", a.name.c_str(), *a.word);
    fflush(out);
    return result == 1 ? 0 : 1;
}

}  // namespace fvtest
