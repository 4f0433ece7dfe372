// Writes the scripts of frame_script.h, for the network fuzz targets' seed
// makers: each maker adds the steps of its own protocol (how a request's
// type becomes the target's type byte) over these.
#pragma once

#include <stdio.h>

#include <string>

#include "messaging/fnm_frame.h"
#include "messaging/fnm_msg.h"
#include "messaging/fnm_pack.h"

namespace fuzzscript {

template <class Script> class ScriptWriter {
public:
    explicit ScriptWriter(int connections) { bytes_.push_back(char(connections - 1)); }

    Script &raw(int conn, const std::string &content) {
        bytes_.push_back(char(conn));
        bytes_.push_back(char(content.size()));
        bytes_ += content;
        return self();
    }
    Script &close(int conn) {
        bytes_.push_back(char(2 << 2 | conn));
        return self();
    }
    Script &drain(int conn) {
        bytes_.push_back(char(3 << 2 | conn));
        return self();
    }
    bool write(const std::string &path) const {
        FILE *f = fopen(path.c_str(), "wb");
        if (f == nullptr || !ok_) return false;
        const bool written = fwrite(bytes_.data(), 1, bytes_.size(), f) == bytes_.size();
        return fclose(f) == 0 && written;
    }

    // The packed frame of a request by this build's codec, header and body;
    // empty when it cannot be packed.
    static std::string packed(fnmDizMsgType type, void *record) {
        CPackageBuffer b;
        fnmPackInit(&b);
        if (Package_Msg(b, type, record) != 0) return std::string();
        return std::string(reinterpret_cast<char *>(b.data), size_t(b.used));
    }

protected:
    // A frame step: the target's type byte and the body.
    Script &step(int conn, uint32_t typeIndex, const std::string &body) {
        bytes_.push_back(char(1 << 2 | conn));
        bytes_.push_back(char(typeIndex));
        bytes_.push_back(char(body.size() >> 8));
        bytes_.push_back(char(body.size() & 0xFF));
        bytes_ += body;
        return self();
    }
    // A step that cannot be scripted: the script is not written.
    Script &fail(int type) {
        fprintf(stderr, "cannot script type %d\n", type);
        ok_ = false;
        return self();
    }

private:
    Script &self() { return static_cast<Script &>(*this); }
    std::string bytes_;
    bool ok_ = true;
};

}  // namespace fuzzscript
