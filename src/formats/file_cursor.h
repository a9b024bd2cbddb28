// A forward reader over a descriptor's file for formats that are walked byte
// by byte (GIF blocks, JPEG marker segments): reads in pieces, and remembers
// the first failure or the end of the file instead of going past it.
#pragma once
#include <cstdint>

#include "lum.h"
#include "platform/bytes.h"
#include "platform/file.h"

namespace lum {

class file_cursor {
public:
    file_cursor(lum_file *f, uint32_t pos, uint32_t size) : f_(f), pos_(pos), size_(size) {}

    uint32_t pos() const { return pos_; }
    // 0 while all went well; the file's code, or LUM_E_BYTE_COUNT once the
    // file ended before a wanted byte.
    int status() const { return status_; }
    bool ok() const { return status_ == 0; }

    // The next byte, or 0 after a failure.
    uint8_t u8() {
        if (status_) return 0;
        if (at_ == len_ && !fill()) return 0;
        pos_++;
        return buf_[at_++];
    }
    uint16_t u16_be() {
        uint8_t b[2];
        b[0] = u8();
        b[1] = u8();
        return byte_view(b, 2, true).u16();
    }
    bool bytes(uint8_t *out, uint32_t n) {
        for (uint32_t i = 0; i < n; i++) out[i] = u8();
        return ok();
    }
    void skip(uint32_t n) {
        uint32_t in_buffer = len_ - at_;
        if (n <= in_buffer) {
            at_ += n;
            pos_ += n;
            return;
        }
        n -= in_buffer;
        pos_ += in_buffer;
        at_ = len_ = 0;
        if (uint64_t(pos_) + n > size_) {
            status_ = LUM_E_BYTE_COUNT;
            return;
        }
        pos_ += n;
    }

private:
    bool fill() {
        at_ = len_ = 0;
        uint32_t got = 0;
        int status = file_read_at(f_, pos_, buf_, sizeof buf_, &got);
        if (status) status_ = status;
        else if (got == 0) status_ = LUM_E_BYTE_COUNT;
        len_ = got;
        return status_ == 0;
    }

    lum_file *f_;
    uint32_t pos_;
    uint32_t size_;
    uint8_t buf_[4096];
    uint32_t at_ = 0, len_ = 0;
    int status_ = 0;
};

}  // namespace lum
