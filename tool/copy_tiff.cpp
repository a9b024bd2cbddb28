// The TIFF target of lumtool copy and append: each page with its texts and
// colour tables, a TIFF page by lumcpypgs; a block page comes across as one
// strip.
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "calls.h"
#include "copy.h"
#include "lum.h"
#include "names.h"

namespace lumtool {

namespace {

// The TIFF target: pages laid out by lumputi/lumwrite, strip for strip.
class TiffTarget : public DescriptorTarget {
public:
    TiffTarget(int d, bool order_fixed, std::uint16_t next)
        : DescriptorTarget(d), order_fixed_(order_fixed), next_(next) {}

    std::string refusal(const SourcePage &p) const override {
        if (p.format != LUM_FORMAT_TIFF && p.format != LUM_FORMAT_BLOCK)
            return format_phrase(p.format) + ": only TIFF and block pages are carried into a TIFF file unchanged (this one would need "
                   "recoding)";
        if (p.sizes.strip_total > 1 && p.sizes.strip_total > 0xFFFF)
            return "more strips than a page can be written in";
        for (std::uint32_t i = 0; i < p.sizes.strip_total; i++)
            if (p.strip_sizes[i] == 0) return "an empty strip cannot be written as one";
        if (p.sizes.strip_total == 0 && p.sizes.stored_bytes == 0) return "the page has no data";
        // Samples wider than a byte are stored in their file's byte order.
        if (order_fixed_ && p.info.data_byte_order != order_ && wide_samples(p.info))
            return "samples wider than 8 bits stored in the other byte order";
        // A tag of a type the library cannot turn keeps its byte order.
        if (order_fixed_ && !drop_metadata() && !p.stored.tags.empty() && p.stored.tag_order != order_)
            for (const lum_tag &t : p.stored.tags)
                if (std::string(tiff_type_name(t.type)) == "unknown")
                    return "tag " + std::to_string(t.tag) + " is of type " + std::to_string(t.type) +
                           ", which cannot be turned to the other byte order";
        // BigTIFF directories carry value tags only.
        std::int32_t big = 0;
        if (!drop_metadata() && lumopts(d_, 1, LUM_OPT_BIGTIFF, &big) == 0 && big)
            for (const lum_tag &t : p.stored.tags)
                if (t.flags & LUM_TAG_DIRECTORIES)
                    return "tag " + std::to_string(t.tag) +
                           " names sub-directories, which a BigTIFF file does not carry (--drop-metadata "
                           "drops the tags)";
        return {};
    }

    // A TIFF file has one byte order: once a page of it is taken in the
    // target's order, every page of it is, and lumcpypgs refuses what the
    // refusals above would refuse besides (empty strips, too many).
    bool takes_undescribed(const SourcePage &p) const override {
        return p.format == LUM_FORMAT_TIFF && order_fixed_ && p.info.data_byte_order == order_ && !drop_metadata();
    }

    int put_page(const SourcePage &p) override {
        if (!order_fixed_) {
            order_ = static_cast<std::uint16_t>(p.info.data_byte_order == 0x4D4D ? 0x4D4D : 0x4949);
            if (lumopts(d_, 1, LUM_OPT_BYTE_ORDER, &order_) != 0) return failure_code(d_);
            order_fixed_ = true;
        }
        // TIFF pages go across in the library, their stored data copied
        // from file to file inside the kernel; pages that follow each other
        // in one source go in one call, so that the library can copy their
        // strips as one stretch.
        // Pages whose tags are dropped go the caller's way below.
        if (p.format == LUM_FORMAT_TIFF && !(drop_metadata() && !p.stored.tags.empty())) {
            const bool joins = run_.count && run_.descriptor == p.descriptor &&
                               run_.first + run_.count == p.number && run_.count < kRunPages;
            if (!joins) {
                if (int code = end_source()) return code;
                run_ = {p.descriptor, p.number, 0};
            }
            run_.count++;
            next_++;
            return 0;
        }
        if (int code = end_source()) return code;
        image_info info = p.info;
        if (p.format == LUM_FORMAT_BLOCK) block_page_as_tiff(info);
        text_field_table texts = p.texts;
        std::vector<std::string> text_bytes(LUM_TEXT_COUNT);
        for (unsigned i = 0; i < LUM_TEXT_COUNT; i++) {
            // The Software text is always the writer's own.
            if (texts.fields[i].length == 0 || i == LUM_TEXT_SOFTWARE) {
                texts.fields[i] = text_field{};
                continue;
            }
            text_bytes[i].assign(texts.fields[i].length, '\0');
            texts.fields[i].buffer = text_bytes[i].data();
        }
        info.text_fields = &texts;
        std::vector<std::vector<std::uint8_t>> tables;
        give_tables(info, tables);
        errno = 0;
        if (lumgtdata(p.descriptor, &info) != 0) return failure_code(p.descriptor);
        const std::uint32_t strips = p.sizes.strip_total ? p.sizes.strip_total : 1;
        std::uint8_t multi = strips > 1 ? 1 : 0;
        if (multi != multi_ && lumopts(d_, multi, LUM_OPT_MULTI_STRIP_WRITE, nullptr) != 0)
            return failure_code(d_);
        multi_ = multi;
        info.strip_count = strips;
        if (int code = carry_stored(p)) return code;
        if (lumopts(p.descriptor, 1, LUM_OPT_STRIP_READ, nullptr) != 0) return failure_code(p.descriptor);
        if (lumputi(d_, next_, &info, nullptr) != 0) return failure_code(d_);
        for (std::uint32_t s = 0; s < strips; s++) {
            const std::uint32_t n = p.strip_sizes[s];
            if (buffer_.size() < n) buffer_.resize(n);
            std::int32_t remaining = 0;
            errno = 0;
            const std::int32_t got = lumread(p.descriptor, buffer_.data(), 0, n, &remaining,
                                             static_cast<std::uint16_t>(s + 1));
            if (got < 0) return failure_code(p.descriptor);
            if (static_cast<std::uint32_t>(got) != n) return LUM_E_SHORT_STRIPS;
            const auto flags = static_cast<std::int8_t>((multi ? 2 : 0) | (s + 1 == strips ? 1 : 0));
            if (lumwrite(d_, buffer_.data(), n, next_, flags) < 0) return failure_code(d_);
        }
        lumopts(p.descriptor, 0, LUM_OPT_STRIP_READ, nullptr);
        next_++;
        return 0;
    }

    int end_source() override {
        if (run_.count == 0) return 0;
        const Run run = run_;
        run_ = {};
        errno = 0;
        if (lumcpypgs(run.descriptor, static_cast<std::uint16_t>(run.first),
                      static_cast<std::uint16_t>(run.first + run.count - 1), d_) != 0)
            return failure_code(d_);
        return 0;
    }

    int finish() override {
        if (int code = end_source()) return code;
        return DescriptorTarget::finish();
    }

    void fix_order(std::uint16_t order) {
        order_ = order;
        order_fixed_ = true;
    }

private:
    // The page's TIFF Compression value, tiles and tags, for the page put next.
    int carry_stored(const SourcePage &p) {
        StoredPage s = p.stored;
        if (p.info.compression == LUM_COMP_AS_STORED &&
            lumopts(d_, 1, LUM_OPT_TIFF_COMPRESSION, &s.tiff_compression) != 0)
            return failure_code(d_);
        if (s.tiles.tile_width && lumopts(d_, 1, LUM_OPT_TILE_LAYOUT, &s.tiles) != 0) return failure_code(d_);
        if (s.tags.empty() || drop_metadata()) return 0;
        lum_tag_list_data list{s.tag_order, 0, std::uint32_t(s.tags.size()), s.tags.data(),
                               std::uint32_t(s.tag_bytes.size()), s.tag_bytes.data()};
        return lumopts(d_, 1, LUM_OPT_TAGS_WRITE, &list) == 0 ? 0 : failure_code(d_);
    }
    static bool wide_samples(const image_info &info) {
        for (unsigned i = 0; i < info.samples_per_pixel && i < 5; i++)
            if (info.bits_per_sample[i] > 8) return true;
        return false;
    }
    // Buffers for the colour tables lumgeti measured, named in the record.
    static void give_tables(image_info &info, std::vector<std::vector<std::uint8_t>> &keep) {
        auto give = [&](std::uint32_t bytes, auto **buffer) {
            if (bytes == 0) return;
            keep.emplace_back(bytes);
            *buffer = reinterpret_cast<std::remove_reference_t<decltype(**buffer)> *>(keep.back().data());
        };
        keep.reserve(4);
        lum_colour_area &c = info.colour;
        switch (info.image_type) {
        case LUM_TYPE_GRAY_WHITE: give(c.gray.gray_curve_bytes, &c.gray.gray_curve_buf); break;
        case LUM_TYPE_PALETTE:
            give(c.palette.colormap_bytes, &c.palette.colormap_buf);
            give(c.palette.transfer_bytes, &c.palette.transfer_buf);
            give(c.palette.white_point_bytes, &c.palette.white_point_buf);
            give(c.palette.primaries_bytes, &c.palette.primaries_buf);
            break;
        case LUM_TYPE_RGB:
            give(c.rgb.white_point_bytes, &c.rgb.white_point_buf);
            give(c.rgb.primaries_bytes, &c.rgb.primaries_buf);
            break;
        default: break;
        }
    }

    // TIFF pages gathered for one lumcpypgs call.
    struct Run {
        int descriptor = 0;
        unsigned first = 0, count = 0;
    };
    static constexpr unsigned kRunPages = 1024;
    Run run_;
    bool order_fixed_;
    std::uint16_t order_ = 0x4949;
    std::uint16_t next_;
    std::uint8_t multi_ = 0;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace

std::unique_ptr<CopyTarget> make_tiff_target(int descriptor) {
    return std::make_unique<TiffTarget>(descriptor, false, 1);
}

std::unique_ptr<CopyTarget> make_tiff_append_target(int descriptor, std::int32_t pages) {
    auto target = std::make_unique<TiffTarget>(descriptor, true, static_cast<std::uint16_t>(pages + 1));
    // The file's own order: read from its first page.
    image_info first{};
    size_info sizes{};
    if (pages > 0 && lumgeti(descriptor, 1, &first, &sizes) == 0)
        target->fix_order(static_cast<std::uint16_t>(first.data_byte_order));
    return target;
}

}  // namespace lumtool
