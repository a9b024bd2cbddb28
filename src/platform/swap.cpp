// Layout-driven byte-order conversion: one pass over a record converts it in
// either direction, since reversing a value's bytes is its own inverse.
#include "platform/swap.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/io.h"
#include "platform/mem.h"

namespace lum {

void swap_fields(void *buffer, size_t size, const swap_pair *layout, uint32_t pairs,
                 uint32_t repeat) {
    if (!buffer || !layout) return;
    auto *b = static_cast<uint8_t *>(buffer);
    size_t pos = 0;
    for (uint32_t r = 0; r < repeat; r++) {
        size_t record_start = pos;
        for (uint32_t i = 0; i < pairs; i++) {
            const swap_pair &p = layout[i];
            // A layout that reaches past the buffer stops at its end; a value
            // cut by the end is left alone rather than half converted.
            switch (p.kind) {
            case SWAP_SKIP:
                if (p.count > size - pos) return;
                pos += p.count;
                break;
            case SWAP_16:
                for (uint32_t n = 0; n < p.count; n++, pos += 2) {
                    if (size - pos < 2) return;
                    std::swap(b[pos], b[pos + 1]);
                }
                break;
            case SWAP_32:
                for (uint32_t n = 0; n < p.count; n++, pos += 4) {
                    if (size - pos < 4) return;
                    std::swap(b[pos], b[pos + 3]);
                    std::swap(b[pos + 1], b[pos + 2]);
                }
                break;
            default:
                return;  // not a layout kind: convert nothing more
            }
        }
        // A layout that covers no bytes converts nothing however often it runs.
        if (pos == record_start) return;
    }
}

int32_t swap_write(int handle, uint32_t count, const void *source, const swap_pair *layout,
                   uint32_t pairs, uint32_t repeat) {
    if (!source && count) {
        errno = EINVAL;
        return -1;
    }
    mem_ptr<uint8_t> copy(static_cast<uint8_t *>(mem_alloc(count, 1)));
    if (!copy) {
        errno = ENOMEM;
        return -1;
    }
    std::memcpy(copy.get(), source, count);
    swap_fields(copy.get(), count, layout, pairs, repeat);
    int32_t written = io_write(handle, copy.get(), count);
    int code = errno;
    copy.reset();
    errno = code;
    return written > 0 ? written : -1;
}

namespace {

constexpr swap_pair BLK_HEADER[] = {{6, SWAP_16}, {1, SWAP_32}};
constexpr swap_pair DIR_HEAD[] = {{2, SWAP_16}, {1, SWAP_32}};
constexpr swap_pair DIR_ENTRY[] = {{2, SWAP_32}};
constexpr swap_pair PAGE_FIXED[] = {{2, SWAP_16}, {1, SWAP_32}, {9, SWAP_16}};
constexpr swap_pair SEG_HEAD[] = {{2, SWAP_16}, {2, SWAP_32}, {2, SWAP_16}};
constexpr swap_pair SEGMENT[] = {{3, SWAP_32}, {4, SWAP_16}, {1, SWAP_32}};

template <size_t N>
void swap_records(void *buffer, size_t record_size, const swap_pair (&layout)[N], uint32_t n) {
    swap_fields(buffer, record_size * n, layout, uint32_t(N), n);
}

}  // namespace

void swap_blk_header(void *buffer) { swap_records(buffer, 16, BLK_HEADER, 1); }
void swap_dir_head(void *buffer) { swap_records(buffer, 8, DIR_HEAD, 1); }
void swap_dir_entries(void *buffer, uint32_t n) { swap_records(buffer, 8, DIR_ENTRY, n); }
void swap_page_fixed(void *buffer) { swap_records(buffer, 26, PAGE_FIXED, 1); }
void swap_seg_head(void *buffer) { swap_records(buffer, 16, SEG_HEAD, 1); }
void swap_segments(void *buffer, uint32_t n) { swap_records(buffer, 24, SEGMENT, n); }

}  // namespace lum
