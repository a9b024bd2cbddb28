// Writing pages: the description taken at lumputi, data appended in chunks
// over one or more calls, and at the page's last call its page block and
// segment list blocks, then its directory entry and the header.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "block/block.h"
#include "frame/page_steps.h"
#include "platform/file.h"
#include "platform/mem.h"

namespace lum {

namespace {

constexpr uint32_t KIND_PAGE = 2;     // chunk size from buffer_size when given
constexpr uint32_t KIND_SINGLE = 3;   // one strip, or uncompressed rows

bool fits_u16(uint32_t v) { return v <= 0xFFFF; }

// The page block's description from the put record: LUM_E_UNSUPPORTED_IMAGE for what the format
// cannot hold (a compression it has no code for, a CCITT option its code
// drops, a value wider than its 16-bit field), LUM_E_BLOCK_ROTATION for a rotation that is not a quarter turn.
int page_fields(const image_info &info, uint32_t chunk_size, blk_page_fields *f) {
    uint16_t code = blk_data_type(info.compression, info.fill_order, info.compression_param.value);
    if (code == 0) return LUM_E_UNSUPPORTED_IMAGE;
    // A CCITT option the code cannot carry (the 2-D bit of a G3 page) would
    // come back without it, and the data would be read with the wrong coding.
    uint32_t compression = 0, fill_order = 0, kept = 0;
    const bool ccitt = info.compression == LUM_COMP_CCITT_MH || info.compression == LUM_COMP_CCITT_T4 ||
                       info.compression == LUM_COMP_CCITT_T6;
    if (ccitt && blk_data_type_fields(code, &compression, &fill_order, &kept) &&
        (info.compression_param.value & ~kept) != 0)
        return LUM_E_UNSUPPORTED_IMAGE;
    if (info.rotation % 90 != 0 || info.rotation > 270) return LUM_E_BLOCK_ROTATION;
    if (!fits_u16(info.x_res_num) || !fits_u16(info.y_res_num) || !fits_u16(info.width) ||
        !fits_u16(info.height) || !fits_u16(info.bits_per_sample[0]) ||
        !fits_u16(info.rotation_quarters) || !fits_u16(info.mirrored))
        return LUM_E_UNSUPPORTED_IMAGE;
    *f = blk_page_fields{};
    f->image_type = LUM_TYPE_BILEVEL;
    f->data_type = code;
    f->chunk_size = chunk_size;
    f->x_res = uint16_t(info.x_res_num);
    f->y_res = uint16_t(info.y_res_num);
    f->width = uint16_t(info.width);
    f->length = uint16_t(info.height);
    f->bits = uint16_t(info.bits_per_sample[0]);
    f->quarters = uint16_t(info.rotation_quarters);
    f->rotation_code = uint16_t(info.rotation / 90);
    f->mirror = uint16_t(info.mirrored);
    return 0;
}

// Moves the stage on for a call the table allows.
void advance(blk_state *s, writer_call call) { take_call(blk_calls, &s->stage, call); }

int reserve_segments(blk_segments *list, uint32_t more) {
    if (list->capacity - list->count >= more) return 0;
    uint32_t want = list->capacity ? list->capacity : BLK_PAGE_SEGMENTS;
    while (want - list->count < more) want *= 2;
    void *grown = list->items ? mem_realloc(list->items, want * uint32_t(sizeof(blk_segment)))
                              : mem_alloc(want, sizeof(blk_segment));
    if (!grown) return mem_failure();
    list->items = static_cast<blk_segment *>(grown);
    list->capacity = want;
    return 0;
}

// Completes the open page: its page block and list blocks after its last
// chunk, then its directory entry and the header, so that the page is on
// record when its last write returns. A page whose completion fails stays
// open and out of the file's directory, as if never completed.
int complete_page(fct_entry *e, blk_state *s) {
    blk_segments &segs = s->out_segments;
    int status = blk_dir_reserve(s, uint32_t(s->page_count) + 1);
    if (status) return status;
    uint32_t blocks = 1 + blk_list_blocks(segs.count);
    mem_ptr<uint8_t> out(static_cast<uint8_t *>(mem_alloc(blocks, BLK_SIZE)));
    if (!out) return mem_failure();
    const uint32_t at = s->next_block;
    blk_segment &final_segment = segs.items[segs.count - 1];
    final_segment.successor = 0;
    blk_encode_page(s->out_fields, segs, at, out.get());
    // Durable mode: the chunks before the page block, the page block
    // before the entry that names it, and the entry before the return.
    status = file_barrier(&e->file);
    if (status == 0) status = file_write_at(&e->file, at * BLK_SIZE, out.get(), blocks * BLK_SIZE);
    if (status == 0) status = file_barrier(&e->file);
    if (status == 0) {
        const blk_dir_entry was = s->dir[s->page_count];
        s->next_block += blocks;
        s->dir[s->page_count] = blk_dir_entry{at, 0};
        s->page_count++;
        status = blk_commit_page(e);
        if (status == 0) status = file_barrier(&e->file);
        if (status) {
            s->page_count--;
            s->dir[s->page_count] = was;
            s->next_block = at;
        }
    }
    if (status) {
        // Later writes of the page add to its segments.
        final_segment.successor = 1;
        return status;
    }
    e->page_count = s->page_count;
    advance(s, writer_call::write_last);
    // The page is finished: the frame asks for information of the next one.
    page_data_whole(e);
    segs.count = 0;
    return 0;
}

}  // namespace

int blk_put_info(fct_entry *e, uint16_t page, image_info *info, put_options *settings) {
    blk_state *s = blk_of(e);
    // A page's data, once begun, is finished by its last write before
    // another page is described.
    if (!find_transition(blk_calls, s->stage, writer_call::put_info)) return LUM_E_PAGE_STATE;
    if (settings) {
        switch (info->file_format) {
        case 1:
        case 4:
        case 5:
            break;
        case KIND_PAGE:
            if (settings->buffer_size) info->max_strip_bytes = settings->buffer_size;
            break;
        case KIND_SINGLE:
            if (info->strip_count != 1 && info->compression != LUM_COMP_NONE) return LUM_E_BLOCK_KIND;
            info->max_strip_bytes = settings->buffer_size ? settings->buffer_size : BLK_DEFAULT_CHUNK;
            break;
        default:
            return LUM_E_NOT_SUPPORTED;
        }
    } else if (info->max_strip_bytes == 0) {
        info->max_strip_bytes = BLK_DEFAULT_CHUNK;
    }
    // Every chunk takes whole blocks, and one chunk must fit in a file.
    uint32_t k = info->max_strip_bytes;
    if (k == 0 || k % BLK_SIZE != 0 || k > BLK_MAX_CHUNK) return LUM_E_BLOCK_DIR_FULL;
    if (!s->chunk || s->chunk_size != k) {
        auto *chunk = static_cast<uint8_t *>(mem_alloc(k, 1));
        if (!chunk) return mem_failure();
        if (s->chunk) mem_free(s->chunk);
        s->chunk = chunk;
        s->chunk_size = k;
    }
    e->current_page = page;
    s->put = *info;
    advance(s, writer_call::put_info);
    return 0;
}

int blk_write(fct_entry *e, const void *data, uint32_t count, uint16_t page, int8_t page_done,
              int32_t *written) {
    blk_state *s = blk_of(e);
    *written = 0;
    // Bit 2 ends a strip: the page's strips join in its one stream.
    const bool last = (page_done & 1) != 0;
    // Pages are appended only, one at a time, in order.
    if (page != s->page_count) return LUM_E_PAGE_NUMBER;
    if (!find_transition(blk_calls, s->stage, last ? writer_call::write_last : writer_call::write))
        return LUM_E_PAGE_STATE;
    if (s->stage == blk_stage::described) {
        // Checked before anything is written: a refused page leaves no trace.
        int status = page_fields(s->put, s->chunk_size, &s->out_fields);
        if (status) return status;
        s->out_segments.count = 0;
    }
    const uint32_t k = s->chunk_size, per_chunk = k / BLK_SIZE;
    const uint32_t full = count / k, rest = count % k, chunks = full + (rest ? 1 : 0);

    // No file passes the bitmap's reach: this call's chunks, the page's
    // completion and a directory chain written anew must all fit.
    uint64_t after = uint64_t(s->next_block) + uint64_t(chunks) * per_chunk + 1 +
                     blk_list_blocks(s->out_segments.count + chunks) +
                     blk_chain_blocks(uint32_t(s->page_count) + 1);
    if (after > BLK_MAX_BLOCKS) return EFBIG;
    int status = reserve_segments(&s->out_segments, chunks);
    if (status) return status;

    // The data begins: a failure from here on leaves the page open.
    advance(s, writer_call::write);
    const auto *in = static_cast<const uint8_t *>(data);
    if (full) {
        status = file_write_at(&e->file, s->next_block * BLK_SIZE, in, full * k);
        if (status) return status;
        for (uint32_t c = 0; c < full; c++) {
            s->out_segments.items[s->out_segments.count++] =
                blk_segment{s->next_block, k, k, s->out_fields.data_type, 1};
            s->next_block += per_chunk;
        }
    }
    if (rest) {
        // The short chunk of a call is padded to the chunk size; the next
        // call starts a chunk of its own.
        std::memcpy(s->chunk, in + size_t(full) * k, rest);
        std::memset(s->chunk + rest, 0, k - rest);
        status = file_write_at(&e->file, s->next_block * BLK_SIZE, s->chunk, k);
        if (status) return status;
        s->out_segments.items[s->out_segments.count++] =
            blk_segment{s->next_block, k, rest, s->out_fields.data_type, 1};
        s->next_block += per_chunk;
    }
    if (last && (status = complete_page(e, s))) return status;
    *written = int32_t(count);
    return 0;
}

// A page of another format states its layout in the record's strip words
// its own way; here they would name the storage kind and the chunk size.
// Resolutions are kept as whole dots per inch.
int blk_adopt_page(fct_entry *, uint32_t from, image_info *info) {
    if (from == LUM_FORMAT_BLOCK) return 0;
    if (!stores_as_described(from)) return LUM_E_UNSUPPORTED_IMAGE;
    // Strips coded apart are no one stream; rows without coding join.
    if (info->strip_count > 1 && info->compression != LUM_COMP_NONE) return LUM_E_NOT_SUPPORTED;
    info->max_strip_bytes = 0;
    if (info->res_unit == 3 || info->x_res_den > 1 || info->y_res_den > 1) {
        // Centimetres: 2.54 of them an inch.
        const uint64_t scale = info->res_unit == 3 ? 254 : 100;
        auto per_inch = [scale](uint32_t num, uint32_t den) {
            const uint64_t under = uint64_t(den ? den : 1) * 100;
            // Too large a value stays too large for the page block's field.
            return uint32_t(std::min<uint64_t>((num * scale + under / 2) / under, 0xFFFFFFFFu));
        };
        info->x_res_num = per_inch(info->x_res_num, info->x_res_den);
        info->y_res_num = per_inch(info->y_res_num, info->y_res_den);
        info->x_res_den = info->y_res_den = 1;
        info->res_unit = 2;
    }
    return 0;
}

}  // namespace lum
