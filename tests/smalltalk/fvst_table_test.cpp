// The signature table drives calls as a virtual machine's foreign-function
// interface does: every entry it lists is bound by name and prepared with
// libffi from its line alone, and a short session runs through ffi_call,
// its error handler a libffi closure.
#include <ffi.h>

#include <fstream>
#include <map>
#include <sstream>

#include "fvst_fixture.h"

namespace {

struct Entry {
    void *address = nullptr;
    ffi_type *result = nullptr;
    std::vector<ffi_type *> args;
    ffi_cif cif{};
};

ffi_type *typeOf(const std::string &word) {
    if (word == "void") return &ffi_type_void;
    if (word == "int") return &ffi_type_sint32;
    if (word == "uint") return &ffi_type_uint32;
    if (word == "ptr") return &ffi_type_pointer;
    return nullptr;
}

// The table, each entry bound and its call interface prepared; failures
// name the line.
std::map<std::string, Entry> &table() {
    static std::map<std::string, Entry> entries = [] {
        std::map<std::string, Entry> out;
        std::ifstream in(FVST_SIG_TABLE);
        EXPECT_TRUE(in.good()) << FVST_SIG_TABLE;
        std::string line;
        while (std::getline(in, line)) {
            line = line.substr(0, line.find('#'));
            std::istringstream words(line);
            std::string name, word;
            if (!(words >> name)) continue;
            // name@symbol: an entry with C++ linkage, bound by its symbol.
            const size_t at = name.find('@');
            const std::string symbol = at == std::string::npos ? name : name.substr(at + 1);
            if (at != std::string::npos) name.resize(at);
            Entry &e = out[name];
            EXPECT_TRUE(words >> word) << line;
            e.result = typeOf(word);
            EXPECT_NE(e.result, nullptr) << line;
            while (words >> word) {
                e.args.push_back(typeOf(word));
                EXPECT_NE(e.args.back(), nullptr) << line;
                EXPECT_NE(word, "void") << line;
            }
            e.address = dlsym(fvsttest::library(), symbol.c_str());
        }
        for (auto &[name, e] : out)
            EXPECT_EQ(ffi_prep_cif(&e.cif, FFI_DEFAULT_ABI, unsigned(e.args.size()), e.result,
                                   e.args.data()),
                      FFI_OK)
                << name;
        return out;
    }();
    return entries;
}

// A word of a call: a number or an address.
struct Word {
    Word(int v) : i(v), p(nullptr) {}
    Word(const void *v) : i(0), p(const_cast<void *>(v)) {}
    int32_t i;
    void *p;
};

// Calls the entry through ffi_call with the words its table line asks
// for; the result widened to 64 bits (an address, or a sign-extended
// number).
int64_t call(const std::string &name, std::vector<Word> words) {
    auto found = table().find(name);
    if (found == table().end()) {
        ADD_FAILURE() << name << " is not in the table";
        return 0;
    }
    Entry &e = found->second;
    EXPECT_EQ(words.size(), e.args.size()) << name;
    std::vector<void *> values;
    for (size_t i = 0; i < words.size() && i < e.args.size(); ++i)
        values.push_back(e.args[i] == &ffi_type_pointer ? static_cast<void *>(&words[i].p)
                                                        : static_cast<void *>(&words[i].i));
    ffi_arg result = 0;
    ffi_call(&e.cif, FFI_FN(e.address), &result, values.data());
    if (e.result == &ffi_type_pointer) return int64_t(intptr_t(result));
    if (e.result == &ffi_type_sint32) return int64_t(int32_t(result));
    return int64_t(uint32_t(result));
}

// The closure's body: the arguments arrive as a virtual machine's
// callback receives them.
void closureHandler(ffi_cif *, void *result, void **args, void *) {
    const int level = *static_cast<int *>(args[0]);
    const auto *record = *static_cast<const fvError **>(args[1]);
    const auto *text = *static_cast<const char **>(args[3]);
    fvsttest::Errors::add(level, record->number, text);
    *static_cast<ffi_arg *>(result) = 0;
}

TEST(SmalltalkSignatureTable, EveryEntryIsBoundAndPrepared) {
    ASSERT_NE(fvsttest::library(), nullptr);
    EXPECT_GT(table().size(), 30u);
    for (const auto &[name, e] : table()) EXPECT_NE(e.address, nullptr) << name;
}

TEST(SmalltalkSignatureTable, SessionThroughFfiWithAClosureAsHandler) {
    ffi_type *handlerArgs[] = {&ffi_type_sint32, &ffi_type_pointer, &ffi_type_pointer,
                               &ffi_type_pointer};
    ffi_cif handlerCif;
    ASSERT_EQ(ffi_prep_cif(&handlerCif, FFI_DEFAULT_ABI, 4, &ffi_type_sint32, handlerArgs), FFI_OK);
    void *code = nullptr;
    auto *closure = static_cast<ffi_closure *>(ffi_closure_alloc(sizeof(ffi_closure), &code));
    ASSERT_NE(closure, nullptr);
    ASSERT_EQ(ffi_prep_closure_loc(closure, &handlerCif, closureHandler, nullptr, code), FFI_OK);

    fvsttest::TempDir dir;
    const std::string boot = fvsttest::makeFederation(dir);
    void *ctx = reinterpret_cast<void *>(call("stglueInitThread", {16, 50, 400}));
    ASSERT_NE(ctx, nullptr);
    call("stglueRegErrorHandler", {code, ctx});
    fvsttest::Errors::take();

    // A null cell is refused before the kernel is called, and the refusal
    // reaches the closure.
    EXPECT_EQ(call("stglueStartTrans", {nullptr, 0, 1, 2, boot.c_str(), 0, ctx}), 0);
    EXPECT_EQ(fvsttest::Errors::numbers(), std::vector<unsigned>{16000});
    EXPECT_EQ(call("stglueIsTransActive", {ctx}), 0);

    int32_t cell = 0;
    EXPECT_EQ(call("stglueNoLock", {ctx}), 1);
    EXPECT_GT(call("stglueStartTrans", {&cell, 0, 1, 2, boot.c_str(), 0, ctx}), 0);
    EXPECT_EQ(call("stglueIsTransActive", {ctx}), 1);
    void *record = reinterpret_cast<void *>(call("stglueNewFciHandle", {ctx}));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(call("stglueRecordSize", {int(fvstRecordHandle)}), int64_t(sizeof(fvstHandle)));
    call("stglueDeleteFciHandle", {record, ctx});
    EXPECT_EQ(call("stglueCommitTrans", {&cell, ctx}), 1);
    EXPECT_EQ(call("stglueIsTransActive", {ctx}), 0);
    // A kernel refusal reaches the closure with the kernel's number.
    EXPECT_EQ(call("stglueCommitTrans", {&cell, ctx}), 0);
    const std::vector<unsigned> seen = fvsttest::Errors::numbers();
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen.empty() || (seen[0] != 0 && seen[0] < 16000)) << seen[0];
    // The session keeps the handler until process end: give it back a
    // plain one before the closure goes.
    call("stglueRegErrorHandler", {reinterpret_cast<const void *>(&fvsttest::recordError), ctx});
    ffi_closure_free(closure);
}

}  // namespace
