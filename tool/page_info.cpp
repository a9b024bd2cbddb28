#include "page_info.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "calls.h"
#include "lum.h"

namespace lumtool {

namespace {

constexpr std::uint32_t kFirstStripCapacity = 64;

constexpr const char *kTextNames[LUM_TEXT_COUNT] = {
    "DocumentName", "ImageDescription", "Make", "Model", "PageName",
    "DateTime", "Artist", "HostComputer", "Software"};

// The texts a described page names, fetched through lumgtdata; the page's
// colour tables are not asked for.
int fetch_texts(int d, const text_field_table &lengths, const image_info &record, Page &p) {
    p.texts.clear();
    text_field_table table{};
    std::vector<std::string> bytes(LUM_TEXT_COUNT);
    bool any = false;
    for (unsigned i = 0; i < LUM_TEXT_COUNT; ++i) {
        if (lengths.fields[i].length == 0) continue;
        bytes[i].assign(lengths.fields[i].length, '\0');
        table.fields[i] = {lengths.fields[i].length, bytes[i].data()};
        any = true;
    }
    if (!any) return 0;
    image_info r = record;
    r.text_fields = &table;
    r.colour = lum_colour_area{};
    errno = 0;
    if (lumgtdata(d, &r) != 0) return failure_code(d);
    for (unsigned i = 0; i < LUM_TEXT_COUNT; ++i)
        if (table.fields[i].length) p.texts.emplace_back(kTextNames[i], bytes[i].c_str());
    return 0;
}

// A record for lumgeti that hands back the JPEG block of the previous page,
// which the library then reuses. The block stays the library's: it frees it
// when the page is replaced or the file closed.
image_info fresh_record(const image_info &previous) {
    image_info r{};
    if (previous.compression == LUM_COMP_JPEG && previous.compression_param.jpeg != nullptr) {
        r.compression = LUM_COMP_JPEG;
        r.compression_param = previous.compression_param;
    }
    return r;
}

bool get_page(int d, std::uint16_t number, Page &p, std::uint32_t capacity) {
    p.strips.assign(capacity, 0);
    p.sizes = size_info{};
    p.sizes.strip_capacity = capacity;
    p.sizes.strip_sizes = p.strips.data();
    image_info record = fresh_record(p.info);
    text_field_table lengths{};
    record.text_fields = &lengths;
    errno = 0;
    if (lumgeti(d, number, &record, &p.sizes) != 0) {
        p.error = failure_code(d);
        // No page is current after a failure: start the next one afresh.
        p.info = image_info{};
        return false;
    }
    if (int code = fetch_texts(d, lengths, record, p)) {
        p.error = code;
        p.info = record;
        p.info.text_fields = nullptr;
        return false;
    }
    record.text_fields = nullptr;
    p.info = record;
    return true;
}

}  // namespace

OpenFile open_file(const char *path) {
    OpenFile f;
    errno = 0;
    const int d = lumopen(path, LUM_OPEN_READ, &f.format, &f.pages);
    std::int32_t code = 0;
    if (d > 0) {
        // A descriptor can come back without its file (an open that failed
        // half-way); its last error says so, and fetching it frees such a slot.
        lumopts(d, 0, LUM_OPT_ERROR, &code);
        if (code == 0) {
            f.d = d;
            return f;
        }
        lumclose(d);
        f.error = code;
        return f;
    }
    f.error = lumtool::open_failure_code(d);
    return f;
}

int read_stored(int d, StoredPage &stored) {
    stored = StoredPage{};
    // Codes a format does not serve leave the facts empty.
    if (lumopts(d, 1, LUM_OPT_TIFF_COMPRESSION, &stored.tiff_compression) != 0) stored.tiff_compression = 0;
    if (lumopts(d, 1, LUM_OPT_TILE_LAYOUT, &stored.tiles) != 0) stored.tiles = lum_tile_layout_data{};
    lum_tag_list_data list{};
    errno = 0;
    if (lumopts(d, 1, LUM_OPT_TAGS_READ, &list) == 0 && list.count) {
        stored.tags.resize(list.count);
        stored.tag_bytes.resize(list.buffer_size);
        list.tags = stored.tags.data();
        list.buffer = stored.tag_bytes.data();
        if (lumopts(d, 1, LUM_OPT_TAGS_READ, &list) == 0) {
            stored.tag_order = list.byte_order;
            return 0;
        }
    } else if (errno == 0) {
        return 0;
    }
    stored.tags_error = failure_code(d);
    stored.tags.clear();
    return stored.tags_error;
}

bool describe(int d, std::uint16_t number, Page &p) {
    p.error = 0;
    if (!get_page(d, number, p, kFirstStripCapacity)) return false;
    if (p.sizes.strip_total > kFirstStripCapacity && !get_page(d, number, p, p.sizes.strip_total))
        return false;
    // A tag list that cannot be read leaves the page described; the code
    // stays with the tags.
    if (p.info.file_format == LUM_FORMAT_TIFF) read_stored(d, p.stored);
    else p.stored = StoredPage{};
    p.strips.resize(std::min(p.sizes.strip_total, p.sizes.strip_capacity));
    p.sizes.strip_sizes = nullptr;
    return true;
}

}  // namespace lumtool
