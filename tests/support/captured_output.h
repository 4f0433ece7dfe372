// What a test's code writes to a stream, kept in memory.
#ifndef FV_TESTS_SUPPORT_CAPTURED_OUTPUT_H
#define FV_TESTS_SUPPORT_CAPTURED_OUTPUT_H

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fvtest {

// A memory stream for its lifetime; text() is what was written so far.
class MemStream {
public:
    MemStream() : file_(open_memstream(&data_, &size_)) {}
    ~MemStream() {
        fclose(file_);
        free(data_);
    }
    MemStream(const MemStream &) = delete;
    MemStream &operator=(const MemStream &) = delete;
    FILE *file() const { return file_; }
    std::string text() {
        fflush(file_);
        return std::string(data_, size_);
    }

private:
    char *data_ = nullptr;
    size_t size_ = 0;
    FILE *file_;
};

// What print(FILE *) writes.
template <typename Print> std::string captured(Print print) {
    MemStream stream;
    print(stream.file());
    return stream.text();
}

}  // namespace fvtest

#endif
