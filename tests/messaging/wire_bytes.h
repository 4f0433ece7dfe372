// Hand-built wire bytes for the packing and catalogue tests: fixtures are
// written from the field layouts, never produced by the packer under test.
#ifndef FV_TESTS_MESSAGING_WIRE_BYTES_H
#define FV_TESTS_MESSAGING_WIRE_BYTES_H

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "messaging/fnm_msg.h"

namespace wire {

using Bytes = std::vector<uint8_t>;

inline void u32(Bytes &b, uint32_t v) {
    b.push_back(uint8_t(v >> 24));
    b.push_back(uint8_t(v >> 16));
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void u32s(Bytes &b, std::initializer_list<uint32_t> vs) {
    for (uint32_t v : vs) u32(b, v);
}
inline void str(Bytes &b, const char *s) {
    if (s != nullptr) b.insert(b.end(), s, s + std::strlen(s));
    b.push_back(0);
}
inline void raw(Bytes &b, const void *p, size_t n) {
    b.insert(b.end(), (const uint8_t *)p, (const uint8_t *)p + n);
}
// View id: fd, db, host, pid, sequence.
inline void viewId(Bytes &b, uint32_t fd, uint32_t db, const char *host, uint32_t pid,
                   uint32_t seq) {
    u32s(b, {fd, db});
    str(b, host);
    u32s(b, {pid, seq});
}

// The body bytes of a packed send buffer.
inline Bytes bodyOf(const CPackageBuffer &b) {
    return Bytes(b.data + fnmFrameHeaderSize, b.data + b.used);
}

// A receive buffer holding body as a message of type.
inline void load(CPackageBufferIn &in, uint32_t type, const Bytes &body) {
    fnmUnpackInit(&in, type, uint32_t(body.size()));
    if (!body.empty() && body.size() <= sizeof in.body)
        std::memcpy(in.body, body.data(), body.size());
}

}  // namespace wire

#endif
