// lumtool copy targets for BMP, PCX and DCX: uncompressed bilevel, grey,
// palette and RGB pages are laid out as each writer expects of its caller
// (bottom-up row blocks, 4-byte rows in blue-green-red order and 4-byte
// palette entries for BMP; rows of bytes per line, planes from nibbles and
// 3-byte palette entries for PCX and DCX). PCX and DCX pages go into PCX
// and DCX files as they lie: header and coded rows, nothing recoded.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "copy.h"
#include "lum.h"
#include "names.h"

namespace lumtool {
namespace {

// Rows go out in blocks of at most this many, so only the copy handed to lumwrite is bounded; the
// source page itself is held whole in memory.
constexpr std::uint32_t kBlockRows = 256;

bool pcx_like(std::int32_t format) { return format == LUM_FORMAT_PCX || format == LUM_FORMAT_DCX; }

// Takes the first sample's depth for all of them, which holds for accepted pages: refusal lets
// through one sample, or three of 8 bits each (8 x 3 = 24).
std::uint32_t depth(const image_info &i) { return i.bits_per_sample[0] * i.samples_per_pixel; }

bool grey(std::uint32_t type) { return type == LUM_TYPE_GRAY_WHITE || type == LUM_TYPE_GRAY_BLACK; }
bool bilevel(std::uint32_t type) {
    return type == LUM_TYPE_BILEVEL || type == LUM_TYPE_BILEVEL_WHITE || type == LUM_TYPE_BILEVEL_BLACK;
}

// Writes BMP, PCX or DCX pages by one of two routes: a library page copy when stored() holds,
// otherwise read, convert and write in rows. put_page repeats none of refusal's checks and relies
// on them for its row arithmetic, so refusal must have come back empty for the page first.
class RasterTarget : public CopyTarget {
public:
    RasterTarget(int descriptor, std::int32_t format, std::int32_t pages)
        : d_(descriptor), format_(format), pages_(unsigned(pages)) {}
    ~RasterTarget() override {
        // finish sets d_ to 0, so this closes the descriptor only when finish never ran.
        if (d_ > 0) lumclose(d_);
    }

    std::string refusal(const SourcePage &page) const override {
        const image_info &i = page.info;
        const char *name = format_ == LUM_FORMAT_BMP ? "BMP" : format_ == LUM_FORMAT_PCX ? "PCX" : "DCX";
        // The page count is tested before the stored route is considered, so a second page is
        // refused for BMP and PCX even when its rows need no conversion.
        if (format_ != LUM_FORMAT_DCX && pages_ >= 1) return std::string(name) + " holds one page (DCX holds many)";
        if (format_ == LUM_FORMAT_DCX && pages_ >= 1024) return "DCX holds at most 1024 pages";
        // Pages copied as they lie skip every check below, the metadata one included, because
        // nothing in them is laid out again.
        if (stored(page)) return {};
        if (i.file_format != LUM_FORMAT_TIFF && i.file_format != LUM_FORMAT_BLOCK)
            return format_phrase(page.format) + ": only TIFF and block-format pages are carried across" +
                   (format_ == LUM_FORMAT_BMP ? " (PCX and DCX pages go into PCX and DCX files)" : "");
        // Tested ahead of the general compression case because here the useful code is the TIFF
        // one kept in page.stored, not i.compression.
        if (i.compression == LUM_COMP_AS_STORED)
            return "stored data is compressed (TIFF compression " + std::to_string(page.stored.tiff_compression) +
                   ", " + tiff_compression_name(page.stored.tiff_compression) + "): " + name +
                   " pages are carried across uncompressed only";
        if (i.compression != LUM_COMP_NONE)
            return "stored data is compressed (compression " + std::to_string(i.compression) + ", " +
                   compression_name(i.compression) + "): " + name + " pages are carried across uncompressed only";
        if (i.fill_order == 2) return "rows are stored least significant bit first";
        const std::uint32_t bits = depth(i);
        const bool rgb = i.image_type == LUM_TYPE_RGB && i.samples_per_pixel == 3 && i.bits_per_sample[0] == 8 &&
                         i.bits_per_sample[1] == 8 && i.bits_per_sample[2] == 8;
        if (i.image_type == LUM_TYPE_RGB && !rgb) return "RGB pages must be 8 bits per sample";
        // The row loops expect the three samples of a pixel side by side, three bytes a pixel.
        if (rgb && i.colour.rgb.planar_config == 2) return "samples are stored in separate planes";
        if (!rgb && !(i.samples_per_pixel == 1 && (bits == 1 || bits == 4 || bits == 8)))
            return "depth " + std::to_string(bits) + " bits is not carried across (1, 4, 8 or 24)";
        if (!rgb && !(bilevel(i.image_type) || grey(i.image_type) || i.image_type == LUM_TYPE_PALETTE))
            return "image type " + std::to_string(i.image_type) + " is not carried across";
        if (bits == 1 && !bilevel(i.image_type) && !grey(i.image_type) && i.image_type != LUM_TYPE_PALETTE)
            return "1-bit pages must be bilevel";
        // A page of no rows would pass the length check below as 0 < 0 is false, and the write
        // loops would never make the call that completes the page.
        if (i.width == 0 || i.height == 0) return "the page is empty";
        if (format_ != LUM_FORMAT_BMP && (i.width > 65535 || i.height > 65535))
            return "PCX sides are at most 65535 pixels";
        // The row is rounded up to 4 bytes before the test. At 24 bits, 10921 pixels give 262135 /
        // 32 = 8191, times 4 = 32764, and pass; 10922 give 32768 and are refused.
        if (format_ == LUM_FORMAT_BMP && (std::uint64_t(bits) * i.width + 31) / 32 * 4 > 0x7FFC)
            return "BMP rows are at most 32764 bytes";
        // put_page indexes the data by row without further bounds checks, so every row must be
        // present; surplus bytes are accepted and ignored.
        if (page.sizes.stored_bytes < std::uint64_t(row_bytes(i)) * i.height) return "the stored data is shorter than the page";
        return metadata_refusal(page);
    }

    int put_page(const SourcePage &page) override {
        if (stored(page)) return put_stored(page);
        const image_info &src = page.info;
        const std::uint32_t bits = depth(src);
        std::vector<std::uint8_t> data;
        // Data and palette are both fetched before lumputi, so a source that cannot be read fails
        // before a page is begun in the target.
        if (int code = read_all(page, &data)) return code;
        std::vector<std::uint8_t> rgb_palette;  // 3 bytes an entry
        if (int code = palette_of(page, &rgb_palette)) return code;
        // Bilevel rows go out as stored; the palette or the polarity says
        // which value is white.
        bool invert = false;
        if (bits == 1 && format_ != LUM_FORMAT_BMP) {
            // PCX takes 1 as white.
            invert = rgb_palette.size() >= 6 && rgb_palette[0] > rgb_palette[3];
        }
        image_info out{};
        out.width = src.width;
        out.height = src.height;
        out.x_res_num = src.x_res_num;
        out.x_res_den = src.x_res_den ? src.x_res_den : 1;
        out.y_res_num = src.y_res_num;
        out.y_res_den = src.y_res_den ? src.y_res_den : 1;
        out.res_unit = src.res_unit;
        out.compression = LUM_COMP_NONE;
        out.samples_per_pixel = src.samples_per_pixel;
        for (int k = 0; k < 5; k++) out.bits_per_sample[k] = src.bits_per_sample[k];
        // Grey pages of 4 or 8 bits go out as palette pages, their ramp from palette_of serving as
        // the colours.
        out.image_type = bits == 24 ? std::uint32_t(LUM_TYPE_RGB) : bits == 1 ? std::uint32_t(LUM_TYPE_BILEVEL_BLACK) : std::uint32_t(LUM_TYPE_PALETTE);
        std::vector<std::uint8_t> target_palette;
        if (format_ == LUM_FORMAT_BMP) {
            // An RGB page has an empty palette; writing the bound as k + 2 < size keeps the loop
            // from running then, where size - 2 would wrap around.
            for (std::size_t k = 0; k + 2 < rgb_palette.size(); k += 3)
                target_palette.insert(target_palette.end(), {rgb_palette[k + 2], rgb_palette[k + 1], rgb_palette[k], 0});
        } else if (bits == 4 || bits == 8) {
            target_palette = rgb_palette;
            // Fixes the size at 16 or 256 entries of 3 bytes: 48 or 768.
            target_palette.resize(bits == 4 ? 48 : 768, 0);
        }
        if (!target_palette.empty()) {
            // The field is typed for 16-bit values but carries bytes here. It points into
            // target_palette, which therefore has to stay alive and unresized through lumputi.
            out.colour.palette.colormap_buf = reinterpret_cast<std::uint16_t *>(target_palette.data());
            out.colour.palette.colormap_bytes = format_ == LUM_FORMAT_BMP ? std::uint32_t(target_palette.size()) : 0;
        }
        const auto number = static_cast<std::uint16_t>(format_ == LUM_FORMAT_DCX ? pages_ + 1 : 1);
        errno = 0;
        // Besides starting the page, this call leaves the target's row sizes in out:
        // rows_per_strip is read back for BMP and aux_flags for PCX and DCX. Both were zero before
        // it.
        if (lumputi(d_, number, &out, nullptr) != 0) return failure_code(d_);
        const std::uint32_t src_row = row_bytes(src);
        if (format_ == LUM_FORMAT_BMP) {
            const std::uint32_t dst_row = out.rows_per_strip & 0xFFFF;
            for (std::uint32_t top = 0; top < src.height; top += kBlockRows) {
                const std::uint32_t rows = std::min(kBlockRows, src.height - top);
                // Zero filled, so whatever dst_row has beyond src_row goes out as zero padding.
                std::vector<std::uint8_t> block(std::size_t(rows) * dst_row, 0);
                for (std::uint32_t r = 0; r < rows; r++) {
                    // Blocks run from the top of the page down, but rows inside each are reversed.
                    // With 600 rows, the first block starts with source row 255 and ends with row
                    // 0; the last holds 88 rows, starting with row 599.
                    const std::uint8_t *s = &data[std::size_t(top + rows - 1 - r) * src_row];
                    std::uint8_t *t = &block[std::size_t(r) * dst_row];
                    if (bits == 24)
                        for (std::uint32_t x = 0; x < src.width; x++)
                            t[3 * x] = s[3 * x + 2], t[3 * x + 1] = s[3 * x + 1], t[3 * x + 2] = s[3 * x];
                    else std::memcpy(t, s, src_row);
                }
                errno = 0;
                // The last argument becomes true on the final block only, which completes the
                // page: at top 512 with 88 rows, 600 >= 600.
                if (lumwrite(d_, block.data(), std::uint32_t(block.size()), number, top + rows >= src.height) < 0)
                    return failure_code(d_);
            }
        } else {
            // Rows as stored: packed bits, nibbles (the writer splits them
            // into planes), bytes or RGB; count is rows x bytes per line.
            const std::uint32_t bpl = out.aux_flags & 0xFFFF;
            for (std::uint32_t top = 0; top < src.height; top += kBlockRows) {
                const std::uint32_t rows = std::min(kBlockRows, src.height - top);
                std::vector<std::uint8_t> block(data.begin() + std::ptrdiff_t(std::size_t(top) * src_row),
                                                data.begin() + std::ptrdiff_t(std::size_t(top + rows) * src_row));
                // Set for 1-bit pages only, so complementing whole bytes swaps black and white:
                // 0x0F becomes 0xF0.
                if (invert)
                    for (std::uint8_t &b : block) b = std::uint8_t(~b);
                errno = 0;
                if (lumwrite(d_, block.data(), rows * bpl, number, top + rows >= src.height) < 0) return failure_code(d_);
            }
        }
        // Reached only after every write succeeded, so a failed page does not advance the number
        // given to the next DCX page.
        pages_++;
        return 0;
    }

    int finish() override {
        errno = 0;
        const int d = d_;
        // Cleared before the close, so that the destructor does not close the descriptor again
        // even when lumclose fails.
        d_ = 0;
        return lumclose(d) == 0 ? 0 : failure_code(d);
    }

private:
    bool stored(const SourcePage &page) const { return format_ != LUM_FORMAT_BMP && pcx_like(page.format); }

    // The page's header, coded rows and trailer as they lie: the library's
    // page copy checks the header and moves the rest inside the kernel.
    int put_stored(const SourcePage &page) {
        const auto number = static_cast<std::uint16_t>(page.number);
        errno = 0;
        // The range's first and last page are the same number, so exactly one page is copied.
        if (lumcpypgs(page.descriptor, number, number, d_) != 0) return failure_code(d_);
        pages_++;
        return 0;
    }

    static std::uint32_t row_bytes(const image_info &i) {
        // The product is taken in 64 bits, then rounded up to whole bytes: 10 pixels at 1 bit give
        // 17 / 8 = 2.
        return std::uint32_t((std::uint64_t(i.width) * depth(i) + 7) / 8);
    }

    static int read_all(const SourcePage &page, std::vector<std::uint8_t> *out) {
        const std::uint32_t total = page.sizes.stored_bytes;
        out->resize(total);
        std::uint32_t at = 0;
        // Each read asks for at most 1 MiB and may return less; the offset advances by what came.
        // A read of nothing before the end becomes EIO, as the loop would otherwise never finish.
        while (at < total) {
            const std::uint32_t want = std::min<std::uint32_t>(total - at, 1u << 20);
            std::int32_t remaining = 0;
            errno = 0;
            const std::int32_t got = lumread(page.descriptor, out->data() + at, at, want, &remaining,
                                             static_cast<std::uint16_t>(page.number));
            if (got < 0) return failure_code(page.descriptor);
            if (got == 0) return EIO;
            at += std::uint32_t(got);
        }
        return 0;
    }

    // The page's colours as 8-bit RGB entries: the TIFF colour map (16-bit
    // values, reds then greens then blues), or a ramp for grey and bilevel
    // pages in their polarity.
    static int palette_of(const SourcePage &page, std::vector<std::uint8_t> *out) {
        const image_info &i = page.info;
        const std::uint32_t bits = depth(i);
        // RGB pages leave the palette empty, and put_page takes that as having no colours to
        // write.
        if (bits == 24) return 0;
        const std::uint32_t n = 1u << bits;
        if (i.image_type == LUM_TYPE_PALETTE) {
            // The request is a copy, so the page's own description keeps its pointers. The extra
            // element in map keeps it from being empty when the colour map has no bytes.
            image_info request = i;
            std::vector<std::uint16_t> map(i.colour.palette.colormap_bytes / 2 + 1);
            request.colour.palette.colormap_buf = map.data();
            request.colour.palette.transfer_buf = nullptr;
            request.colour.palette.white_point_buf = nullptr;
            request.colour.palette.primaries_buf = nullptr;
            request.text_fields = nullptr;
            errno = 0;
            if (lumgtdata(page.descriptor, &request) != 0) return failure_code(page.descriptor);
            // Three 16-bit values an entry: 1536 bytes give 256 entries, with the reds at 0,
            // greens at 256 and blues at 512. The high byte is kept, so 0xFFFF becomes 255, and
            // entries the map lacks become black.
            const std::uint32_t count = i.colour.palette.colormap_bytes / 6;
            for (std::uint32_t k = 0; k < n; k++) {
                if (k < count) out->insert(out->end(), {std::uint8_t(map[k] >> 8), std::uint8_t(map[count + k] >> 8), std::uint8_t(map[2 * count + k] >> 8)});
                else out->insert(out->end(), {0, 0, 0});
            }
            return 0;
        }
        const bool zero_white = i.image_type == LUM_TYPE_GRAY_WHITE || i.image_type == LUM_TYPE_BILEVEL_WHITE ||
                                i.image_type == LUM_TYPE_BILEVEL;
        for (std::uint32_t k = 0; k < n; k++) {
            // Spreads the values evenly over 0 to 255. At 4 bits, k = 5 gives 5 * 255 / 15 = 85,
            // or 170 when zero is white.
            std::uint8_t v = std::uint8_t(k * 255 / (n - 1));
            if (zero_white) v = std::uint8_t(255 - v);
            out->insert(out->end(), {v, v, v});
        }
        return 0;
    }

    int d_;
    std::int32_t format_;
    // Counts pages already in the file as well as those put here; it drives both the page limits
    // and DCX numbering.
    unsigned pages_;
};

}  // namespace

// For a DCX file holding 3 pages, the next converted page is written as number 4.
std::unique_ptr<CopyTarget> make_raster_target(int descriptor, std::int32_t format, std::int32_t pages) {
    return std::make_unique<RasterTarget>(descriptor, format, pages);
}

}  // namespace lumtool
