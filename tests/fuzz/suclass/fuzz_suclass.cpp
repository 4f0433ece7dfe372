// libFuzzer target over the dump-record reader: the input is read as a
// dump's class records ("class" and what suClass::load takes), each loaded
// record written back with dump. Errors are signalled to the null handler;
// what counts is that no input makes the reader or the writer read or
// write out of bounds, leak or hang.
#include <stddef.h>
#include <stdint.h>

#include <sstream>
#include <string>

#include "fvsu.h"
#include "platform/feh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        fehProcessInit();
        fehSessionData *block = fehSessionDataGetFunction();
        if (block != nullptr) block->errorHandler = fvNullErrorHandler;
        return true;
    }();
    (void)quiet;
    std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
    std::string word;
    while (in >> word && word == "class") {
        suClass cls;
        const int loaded = cls.load(in);
        std::ostringstream out;
        cls.dump(out);
        if (loaded != 1) break;
    }
    return 0;
}
