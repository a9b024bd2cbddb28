// The block target of lumtool copy. A block page holds one stream of bilevel
// data, white as zero, its compression, fill order and two CCITT options in
// one data type code, and a few 16-bit description fields. A page that would
// not come back from the block file as it was (other pixels, a changed
// description) is refused; texts, colour tables and auxiliary data have no
// place in a block file and are left behind.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "copy.h"
#include "lum.h"
#include "names.h"

namespace lumtool {

namespace {

constexpr std::uint32_t kBlockBytes = 4096;
// A block file is at most 16384 blocks: the header, the page block and the
// chunks must fit in them.
constexpr std::uint64_t kMostPageBytes = std::uint64_t(16384 - 2) * kBlockBytes;
// Chunks of about this size at most, so that a reader of one part of a page
// reads no more than that; a page's chunks are of equal size.
constexpr std::uint32_t kLargestChunk = 256 * 1024;
constexpr std::uint32_t kField = 0xFFFF;
// CCITT option bits the data type code keeps, by compression.
constexpr std::uint32_t kKeptMH = LUM_CCITT_FILL_BITS;
constexpr std::uint32_t kKeptT4 = LUM_CCITT_FILL_BITS | LUM_CCITT_EOL;
constexpr std::uint32_t kSubfileReduced = 0x1, kSubfileMask = 0x4;

std::string hex(std::uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%x", v);
    return s;
}

std::string compression_text(std::uint32_t c) {
    return "compression " + std::to_string(c) + " (" + compression_name(c) + ")";
}

std::uint32_t round_up(std::uint64_t n, std::uint32_t unit) {
    return std::uint32_t((n + unit - 1) / unit * unit);
}

// Chunks of equal size, whole blocks each, as few as kLargestChunk allows:
// the padding comes to less than a block per chunk.
std::uint32_t chunk_size_for(std::uint64_t bytes) {
    if (bytes == 0) return kBlockBytes;
    const std::uint64_t chunks = (bytes + kLargestChunk - 1) / kLargestChunk;
    return round_up((bytes + chunks - 1) / chunks, kBlockBytes);
}

// A whole number of dots per inch, the only resolution a block page gives;
// false when the TIFF rational is not one.
bool whole_resolution(std::uint32_t num, std::uint32_t den, std::uint32_t *out) {
    if (den == 0) den = 1;
    if (num % den != 0 || num / den > kField) return false;
    *out = num / den;
    return true;
}

std::uint64_t page_bytes(const SourcePage &p) {
    const std::uint32_t strips = p.sizes.strip_total ? p.sizes.strip_total : 1;
    std::uint64_t total = 0;
    for (std::uint32_t s = 0; s < strips && s < p.strip_sizes.size(); s++) total += p.strip_sizes[s];
    return total;
}

// Why the description of p cannot be held by a block page exactly; empty
// when it can.
std::string description_refusal(const SourcePage &p) {
    const image_info &i = p.info;
    if (p.format == LUM_FORMAT_TIFF) {
        if (i.image_type == LUM_TYPE_BILEVEL_BLACK)
            return "a bilevel page with black as zero would come back inverted (block pages are "
                   "white as zero)";
        if (i.image_type != LUM_TYPE_BILEVEL_WHITE || i.samples_per_pixel != 1 || i.bits_per_sample[0] != 1)
            return "image type " + std::to_string(i.image_type) + " (" + image_type_name(i.image_type) +
                   "): a block page holds bilevel images, white as zero";
        if (i.subfile_type & (kSubfileReduced | kSubfileMask))
            return "subfile type " + std::to_string(i.subfile_type) + " (" + subfile_type_name(i.subfile_type) +
                   "): a block page is a full image";
    } else if (i.image_type != LUM_TYPE_BILEVEL) {
        return "image type " + std::to_string(i.image_type) + ": a block page holds bilevel images only";
    }
    // Without CCITT coding the word holds nothing the pixels depend on.
    std::uint32_t kept = 0, options = 0;
    switch (i.compression) {
    case LUM_COMP_NONE:
    case LUM_COMP_PACKBITS: break;
    case LUM_COMP_CCITT_T6: options = i.compression_param.value; break;
    case LUM_COMP_CCITT_MH: kept = kKeptMH, options = i.compression_param.value; break;
    case LUM_COMP_CCITT_T4: kept = kKeptT4, options = i.compression_param.value; break;
    default: return compression_text(i.compression) + " has no block data type code";
    }
    if (i.compression == LUM_COMP_CCITT_T4 && (options & LUM_CCITT_2D))
        return "a 2-D coded G3 page: a block page's data type code has no 2-D option";
    if (options & ~kept)
        return compression_text(i.compression) + " with parameter " + hex(options) +
               ": a block page keeps none of the options " + hex(options & ~kept);
    if (i.fill_order != 1 && i.fill_order != 2)
        return "fill order " + std::to_string(i.fill_order) + ": a block page has 1 or 2";
    if (i.width > kField || i.height > kField)
        return std::to_string(i.width) + " x " + std::to_string(i.height) +
               " pixels: a block page holds at most 65535 in each direction";
    std::uint32_t x = 0, y = 0;
    if (!whole_resolution(i.x_res_num, i.x_res_den, &x) || !whole_resolution(i.y_res_num, i.y_res_den, &y))
        return "resolution " + std::to_string(i.x_res_num) + "/" + std::to_string(i.x_res_den) + " x " +
               std::to_string(i.y_res_num) + "/" + std::to_string(i.y_res_den) +
               ": a block page gives whole dots per inch up to 65535";
    if (i.res_unit != 2 && (x != 0 || y != 0))
        return "resolution unit " + std::to_string(i.res_unit) + " (" + res_unit_name(i.res_unit) +
               "): a block page gives dots per inch";
    if (i.rotation % 90 != 0 || i.rotation > 270)
        return "rotation " + std::to_string(i.rotation) + ": a block page turns by quarters";
    return {};
}

// Why the strips of p cannot be joined into the one stream of a block page.
std::string strip_refusal(const SourcePage &p) {
    const image_info &i = p.info;
    const std::uint32_t strips = p.sizes.strip_total;
    if (strips <= 1) return {};
    // Each G4 strip is coded against rows of its own: joined, the rows after
    // the first strip would be decoded against the wrong reference row.
    if (i.compression == LUM_COMP_CCITT_T6)
        return std::to_string(strips) + " strips of " + compression_text(i.compression) +
               ": separately coded strips cannot be joined into the one stream of a block page";
    // Uncompressed rows join only when every strip but the last is exactly
    // its rows; a longer strip would shift every row after it.
    if (i.compression == LUM_COMP_NONE) {
        const std::uint64_t row = (std::uint64_t(i.width) * i.bits_per_sample[0] + 7) / 8;
        const std::uint64_t expected = row * i.rows_per_strip;
        for (std::uint32_t s = 0; s + 1 < strips; s++)
            if (i.rows_per_strip == 0xFFFFFFFFu || p.strip_sizes[s] != expected)
                return "strip " + std::to_string(s + 1) + " holds " + std::to_string(p.strip_sizes[s]) +
                       " bytes, not its rows' " + std::to_string(expected) +
                       ": the strips cannot be joined into one stream";
    }
    return {};
}

class BlockTarget : public DescriptorTarget {
public:
    BlockTarget(int d, std::int32_t pages) : DescriptorTarget(d), next_(static_cast<std::uint16_t>(pages + 1)) {}

    std::string refusal(const SourcePage &p) const override {
        if (p.format != LUM_FORMAT_TIFF && p.format != LUM_FORMAT_BLOCK)
            return format_phrase(p.format) + ": only TIFF and block pages are carried into a block file unchanged (this one "
                   "would need recoding)";
        std::string why = description_refusal(p);
        if (why.empty()) why = strip_refusal(p);
        if (!why.empty()) return why;
        const std::uint64_t bytes = page_bytes(p);
        if (bytes == 0) return "the page has no data";
        if (bytes > kMostPageBytes)
            return std::to_string(bytes) + " bytes of data: more than a block file holds";
        return {};
    }

    // The page's strips, read one at a time, go out in whole chunks as they
    // gather; the last call takes the rest and completes the page.
    int put_page(const SourcePage &p) override {
        image_info info = p.info;
        info.text_fields = nullptr;
        info.colour = lum_colour_area{};
        whole_resolution(p.info.x_res_num, p.info.x_res_den, &info.x_res_num);
        whole_resolution(p.info.y_res_num, p.info.y_res_den, &info.y_res_num);
        info.x_res_den = info.y_res_den = 1;
        info.strip_count = 1;
        const std::uint64_t total = page_bytes(p);
        put_options settings{};
        settings.buffer_size = chunk_size_for(total);
        errno = 0;
        if (lumputi(d_, next_, &info, &settings) != 0) return failure_code(d_);
        const std::uint32_t chunk = settings.buffer_size;
        const std::uint32_t strips = p.sizes.strip_total ? p.sizes.strip_total : 1;
        if (lumopts(p.descriptor, 1, LUM_OPT_STRIP_READ, nullptr) != 0) return failure_code(p.descriptor);
        int code = 0;
        std::uint64_t sent = 0;
        pending_.clear();
        for (std::uint32_t s = 0; s < strips && code == 0; s++) {
            const std::uint32_t n = p.strip_sizes[s];
            if (n == 0) continue;
            const std::size_t at = pending_.size();
            pending_.resize(at + n);
            std::int32_t remaining = 0;
            errno = 0;
            const std::int32_t got = lumread(p.descriptor, pending_.data() + at, 0, n, &remaining,
                                             static_cast<std::uint16_t>(s + 1));
            if (got < 0) code = failure_code(p.descriptor);
            else if (static_cast<std::uint32_t>(got) != n) code = LUM_E_SHORT_STRIPS;
            // Whole chunks while more is to come; at least a byte stays for
            // the call that completes the page.
            std::size_t whole = pending_.size() / chunk * chunk;
            if (code == 0 && whole == pending_.size()) whole -= chunk;
            if (code == 0 && whole > 0) {
                code = send(pending_.data(), whole, 0);
                pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(whole));
                sent += whole;
            }
        }
        lumopts(p.descriptor, 0, LUM_OPT_STRIP_READ, nullptr);
        if (code == 0 && sent + pending_.size() != total) code = LUM_E_SHORT_STRIPS;
        if (code == 0) code = send(pending_.data(), pending_.size(), 1);
        if (code) return code;
        next_++;
        return 0;
    }


private:

    int send(const std::uint8_t *data, std::size_t n, std::int8_t last) {
        errno = 0;
        if (lumwrite(d_, data, static_cast<std::uint32_t>(n), next_, last) < 0) return failure_code(d_);
        return 0;
    }

    std::uint16_t next_;
    std::vector<std::uint8_t> pending_;
};

}  // namespace

std::unique_ptr<CopyTarget> make_block_target(int descriptor, std::int32_t pages) {
    return std::make_unique<BlockTarget>(descriptor, pages);
}

void block_page_as_tiff(image_info &info) {
    // The block format's own words: strip_count holds the data type code,
    // max_strip_bytes the chunk size, and no rows per strip is given.
    info.strip_count = 1;
    info.rows_per_strip = info.height;
    info.max_strip_bytes = 0;
}

}  // namespace lumtool
