/*
 * fpi_varray: variable-size arrays of objects and of transient values.
 *
 * An fpiVArray<T> member is one pointer wide. Three cases, told apart by
 * the first byte of what it points at:
 * - null: a transient array without elements;
 * - a varray control block (fomVCB, first byte the varray number's low
 *   byte + 1, never 0): the array of a persistent object, stored apart from
 *   it in the same container and opened lazily on first access;
 * - a heap block (first byte 0): two 32-bit words (the first starts with 0,
 *   the second is the count) and the elements from byte 8, exactly
 *   count x sizeof(T) + 8 bytes.
 * An open stored array's bytes are its 32-bit count and the elements from
 * byte 4 (elements of at most 4 bytes) or 8.
 *
 * fpiTVArray<T> is heap only. fvVString keeps a NUL-terminated text whose
 * terminator is part of the array.
 *
 * Failures signal the interface's records (91 to 94, 5) at level 2 and
 * raise pending errors; the array is then left as it was. An element
 * access out of range returns a zero-filled scratch element of the
 * element's size owned by the session, so a write through it harms
 * nothing but that scratch.
 */
#ifndef FV_API_FPI_VARRAY_H
#define FV_API_FPI_VARRAY_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <new>

#include "api/fpi_err.h"
#include "api/fpi_init.h"
#include "api/fpi_obj.h"

/* ---- Untyped back end: 1 on success, 0 after a signalled failure ---------------- */

int fpiNewVArray(void *controlBlock, unsigned count, unsigned elementSize);
int fpiOpenVArray(void *controlBlock);
int fpiUpdateVArray(void *controlBlock);
int fpiResizeVArray(void *controlBlock, unsigned count, unsigned elementSize);
int fpiDeleteVArray(void *controlBlock);
/* The new heap block (header words left to the caller), or null: for a
 * count of 0 (the old block freed) or after fpieMalloc. */
void *fpiResizeHeapVArray(void *block, unsigned oldCount, unsigned count, unsigned elementSize);

/* ---- Helpers of the templates --------------------------------------------------- */

/* 1 when the block is a varray control block (first byte non-zero). */
inline int fpiVArrayIsStored(const void *block) {
    return block != nullptr && *static_cast<const unsigned char *>(block) != 0;
}
/* State of a control block: 0xFFFF absent, 0xFFFE not opened, else open. */
unsigned fpiVArrayState(const void *controlBlock);
/* The open array's bytes (count word first), or null. */
void *fpiVArrayData(const void *controlBlock);
/* Element count of the member's block, opening a stored array lazily. */
unsigned fpiVArrayCount(const void *block);
/* Address of element 0 (opening lazily), or null when there is none. */
void *fpiVArrayBase(const void *block, unsigned elementSize);
/* Signals 91 (count 0) or 92 (index out of range) and raises; 1 when the
 * index is valid and nothing was signalled. */
int fpiVArrayCheckIndex(unsigned count, unsigned index);
/* The session's zero-filled scratch element of at least size bytes. */
void *fpiVArrayScratch(size_t size);
/* Sets the count word of an open stored array. */
void fpiVArraySetCount(void *controlBlock, unsigned count);
/* Writes a heap block's two header words (first byte 0, the count). */
void fpiVArraySetHeapCount(void *block, unsigned count);

template <class T> class fpiVArray {
public:
    fpiVArray() : fpiVArray(0u) {}
    explicit fpiVArray(unsigned initSize) {
        const fpiOperationScope inOperation("fvVArray(type)::fvVArrayStructor(type)(<initSize>)");
        const bool persistent = fpiIsStorePers(this) != 0;
        if (initSize == 0) {
            if (!persistent) p_ = nullptr;
            return;
        }
        if (persistent) {
            if (!fpiNewVArray(p_, initSize, sizeof(T))) return;
            fpiVArraySetCount(p_, initSize);
        } else {
            p_ = nullptr;
            void *block = fpiMalloc(unsigned(initSize * sizeof(T) + 8));
            if (block == nullptr) return;
            p_ = block;
            fpiVArraySetHeapCount(p_, initSize);
        }
        T *base = static_cast<T *>(fpiVArrayBase(p_, sizeof(T)));
        for (unsigned i = 0; i < initSize; ++i) new (base + i) T();
    }
    fpiVArray(const fpiVArray &) = delete;
    fpiVArray &operator=(const fpiVArray &) = delete;
    ~fpiVArray() {
        if (p_ == nullptr) return;
        const fpiOperationScope inOperation("fvVArray(type)::~fvVArrayStructor(type)()");
        if (fpiVArrayIsStored(p_)) {
            if (fpiVArrayState(p_) == 0xFFFF) return;
            destroy(0);
            fpiDeleteVArray(p_);
            return;
        }
        destroy(0);
        fpiResizeHeapVArray(p_, fpiVArrayCount(p_), 0, sizeof(T));
        p_ = nullptr;
    }

    unsigned size() const { return fpiVArrayCount(p_); }
    T *head() const {
        if (p_ == nullptr) return nullptr;
        if (fpiVArrayIsStored(p_) && fpiVArrayState(p_) == 0xFFFF) return nullptr;
        if (fpiVArrayCount(p_) == 0) return nullptr;
        return static_cast<T *>(fpiVArrayBase(p_, sizeof(T)));
    }
    T &operator[](unsigned index) const {
        const fpiOperationScope inOperation("fvVArray(type)::operator[]");
        if (!fpiVArrayCheckIndex(fpiVArrayCount(p_), index))
            return *static_cast<T *>(fpiVArrayScratch(sizeof(T)));
        return static_cast<T *>(fpiVArrayBase(p_, sizeof(T)))[index];
    }
    int iset(unsigned index, const T &value) {
        const fpiOperationScope inOperation("fvVArray(type)::set()");
        if (!fpiVArrayCheckIndex(fpiVArrayCount(p_), index)) return 0;
        if (fpiVArrayIsStored(p_) && !updateOwner()) return 0;
        static_cast<T *>(fpiVArrayBase(p_, sizeof(T)))[index] = value;
        return 1;
    }
    int resize(unsigned n) {
        const fpiOperationScope inOperation("fvVArray(type)::resize()");
        const unsigned c = fpiVArrayCount(p_);
        const bool stored = fpiVArrayIsStored(p_);
        if (stored && !updateOwner()) return 0;
        if (n == c) return 1;
        if (n < c) destroy(n);
        if (!setCount(c, n)) return 0;
        if (n == 0) return 1;
        T *base = static_cast<T *>(fpiVArrayBase(p_, sizeof(T)));
        for (unsigned i = c; i < n; ++i) new (base + i) T();
        return 1;
    }
    int extend(const T &value) {
        const fpiOperationScope inOperation("fvVArray(type)::extend()");
        const unsigned c = fpiVArrayCount(p_);
        if (fpiVArrayIsStored(p_) && !updateOwner()) return 0;
        if (!setCount(c, c + 1)) return 0;
        T *element = static_cast<T *>(fpiVArrayBase(p_, sizeof(T))) + c;
        new (element) T();
        *element = value;
        return 1;
    }

protected:
    void *p_;

private:
    int updateOwner() {
        if (fpiUpdateVArray(p_)) return 1;
        fvSignal(fvErrorLevelError, fpieUpdateVArray, nullptr);
        fpiThrow();
        return 0;
    }
    /* Destroys elements count-1 down to from. */
    void destroy(unsigned from) {
        const unsigned c = fpiVArrayCount(p_);
        if (c == 0) return;
        T *base = static_cast<T *>(fpiVArrayBase(p_, sizeof(T)));
        for (unsigned i = c; i > from; --i) base[i - 1].~T();
    }
    /* Makes the block hold n elements (the old c kept in place). */
    int setCount(unsigned c, unsigned n) {
        if (fpiVArrayIsStored(p_)) {
            if (n == 0) {
                fpiDeleteVArray(p_);
                return 1;
            }
            const int ok = fpiVArrayState(p_) == 0xFFFF ? fpiNewVArray(p_, n, sizeof(T))
                                                        : fpiResizeVArray(p_, n, sizeof(T));
            if (!ok || fpiVArrayData(p_) == nullptr) return 0;
            fpiVArraySetCount(p_, n);
            return 1;
        }
        void *block = fpiResizeHeapVArray(p_, c, n, sizeof(T));
        if (n == 0) {
            p_ = nullptr;
            return 1;
        }
        if (block == nullptr) return 0;
        p_ = block;
        fpiVArraySetHeapCount(p_, n);
        return 1;
    }
};

/* Heap-only array. */
template <class T> class fpiTVArray : public fpiVArray<T> {
public:
    fpiTVArray() : fpiVArray<T>(0u) { this->p_ = nullptr; }
    ~fpiTVArray() { resize(0, 0); }
    int resize(unsigned n, unsigned char keepContents) {
        const fpiOperationScope inOperation("fvTVArray(type)::resize()");
        const unsigned c = fpiVArrayCount(this->p_);
        if (n == c) return 1;
        if (n == 0) {
            destroyAll(static_cast<T *>(fpiVArrayBase(this->p_, sizeof(T))), c);
            fpiResizeHeapVArray(this->p_, c, 0, sizeof(T));
            this->p_ = nullptr;
            return 1;
        }
        void *block = fpiMalloc(unsigned(n * sizeof(T) + 8));
        if (block == nullptr) return 0;
        T *fresh = reinterpret_cast<T *>(static_cast<char *>(block) + 8);
        for (unsigned i = 0; i < n; ++i) new (fresh + i) T();
        if (this->p_ != nullptr) {
            T *old = static_cast<T *>(fpiVArrayBase(this->p_, sizeof(T)));
            if (keepContents)
                for (unsigned i = 0; i < c && i < n; ++i) fresh[i] = old[i];
            destroyAll(old, c);
            fpiResizeHeapVArray(this->p_, c, 0, sizeof(T));
        }
        this->p_ = block;
        fpiVArraySetHeapCount(this->p_, n);
        return 1;
    }
    int iset(unsigned index, const T &value) {
        const fpiOperationScope inOperation("fvTVArray(type)::set()");
        if (!fpiVArrayCheckIndex(fpiVArrayCount(this->p_), index)) return 0;
        static_cast<T *>(fpiVArrayBase(this->p_, sizeof(T)))[index] = value;
        return 1;
    }

private:
    static void destroyAll(T *base, unsigned count) {
        for (unsigned i = count; i > 0; --i) base[i - 1].~T();
    }
};

/* A NUL-terminated text in a char array. */
class fvVString : public fpiVArray<char> {
public:
    fvVString() : fpiVArray<char>(0u) {}
    fvVString(const char *text);
    fvVString(const fvVString &other);
    fvVString &operator=(const char *text);
    fvVString &operator=(const fvVString &other) { return *this = other.head(); }
    fvVString &operator+=(const char *text);
    /* An array of length + 1 characters, or none for 0. */
    int resize(unsigned length);

private:
    void assign(const char *text);
};

/* The kernel's instances. */
extern template class fpiVArray<char>;
extern template class fpiVArray<signed char>;
extern template class fpiVArray<unsigned char>;
extern template class fpiVArray<short>;
extern template class fpiVArray<unsigned short>;
extern template class fpiVArray<int>;
extern template class fpiVArray<unsigned int>;
extern template class fpiVArray<float>;
extern template class fpiVArray<long long>;
extern template class fpiVArray<double>;
extern template class fpiVArray<fpiRef<fvObj>>;
extern template class fpiTVArray<unsigned int>;

#endif
