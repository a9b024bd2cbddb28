#include "formats/compound_file.h"

#include <cerrno>
#include <cstring>

#include "lum.h"
#include "platform/bytes.h"
#include "platform/io.h"
#include "platform/mem.h"

namespace lum {

namespace {

constexpr uint8_t SIGNATURE[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t MAX_REGULAR_SECTOR = 0xFFFFFFFA;
constexpr uint32_t END_OF_CHAIN = 0xFFFFFFFE;
constexpr uint32_t FREE_SECTOR = 0xFFFFFFFF;
constexpr uint32_t NO_ENTRY = 0xFFFFFFFF;
constexpr uint32_t HEADER_DIFAT_ENTRIES = 109;
constexpr uint16_t BYTE_ORDER_MARK = 0xFFFE;

struct cf_header {
    uint16_t major_version;
    uint16_t byte_order;
    uint16_t sector_shift;
    uint32_t fat_sectors;
    uint32_t first_directory;
    uint32_t first_difat;
    uint32_t difat_sectors;
    uint32_t difat[HEADER_DIFAT_ENTRIES];
};

bool read_header(const uint8_t *bytes, cf_header *h) {
    byte_view v(bytes, CF_HEADER_BYTES, false);
    v.seek(26);
    h->major_version = v.u16();
    h->byte_order = v.u16();
    h->sector_shift = v.u16();
    v.seek(44);
    h->fat_sectors = v.u32();
    h->first_directory = v.u32();
    v.seek(68);
    h->first_difat = v.u32();
    h->difat_sectors = v.u32();
    for (uint32_t &s : h->difat) s = v.u32();
    return v.ok();
}

// The rules of the header that the rest relies on: version 3 has sectors
// of 512 bytes, version 4 of 4096.
int check_header(const cf_header &h) {
    if (h.byte_order != BYTE_ORDER_MARK) return CF_BROKEN;
    if (!((h.major_version == 3 && h.sector_shift == 9) ||
          (h.major_version == 4 && h.sector_shift == 12)))
        return CF_BROKEN;
    return 0;
}

uint32_t sector_bytes(const compound_file *cf) { return uint32_t(1) << cf->sector_shift; }

// One whole sector into out; the part of a last sector that the file cut
// short reads as zeros.
int read_sector(const compound_file *cf, uint32_t sector, uint8_t *out) {
    if (sector >= cf->sectors) return CF_BROKEN;
    uint32_t size = sector_bytes(cf);
    uint64_t pos = (uint64_t(sector) + 1) << cf->sector_shift;
    if (pos > FILE_REACH_32) return EFBIG;
    uint32_t got = 0;
    int status = file_read_cached(cf->file, uint32_t(pos), out, size, &got);
    if (status) return status;
    if (got < size) std::memset(out + got, 0, size - got);
    return 0;
}

// The allocation table's locations: the header's first 109, then the
// extension sectors, each ending with the link to the next.
int read_difat(compound_file *cf, const cf_header &h, uint8_t *sector) {
    uint32_t per_sector = sector_bytes(cf) / 4 - 1;
    uint32_t n = 0;
    for (; n < cf->fat_sectors && n < HEADER_DIFAT_ENTRIES; n++) cf->difat[n] = h.difat[n];
    uint32_t next = h.first_difat;
    // Every extension sector adds per_sector locations, so a chain that runs
    // on once all are known has looped.
    while (n < cf->fat_sectors) {
        if (next > MAX_REGULAR_SECTOR) return CF_BROKEN;
        int status = read_sector(cf, next, sector);
        if (status) return status;
        byte_view v(sector, sector_bytes(cf), false);
        for (uint32_t i = 0; i < per_sector && n < cf->fat_sectors; i++) cf->difat[n++] = v.u32();
        next = v.u32_at(per_sector * 4);
        if (!v.ok()) return CF_BROKEN;
    }
    for (uint32_t i = 0; i < cf->fat_sectors; i++)
        if (cf->difat[i] >= cf->sectors) return CF_BROKEN;
    return 0;
}

// One sector of the allocation table, kept while consecutive look-ups fall
// into it.
struct fat_cache {
    uint8_t *bytes;
    uint32_t index;  // FREE_SECTOR: nothing held
};

int next_sector(const compound_file *cf, fat_cache *cache, uint32_t sector, uint32_t *next) {
    uint32_t per_sector = sector_bytes(cf) / 4;
    uint32_t index = sector / per_sector;
    if (index >= cf->fat_sectors) return CF_BROKEN;
    if (cache->index != index) {
        cache->index = FREE_SECTOR;
        int status = read_sector(cf, cf->difat[index], cache->bytes);
        if (status) return status;
        cache->index = index;
    }
    *next = byte_view(cache->bytes, sector_bytes(cf), false).u32_at((sector % per_sector) * 4);
    return 0;
}

// The directory's sector chain, first walked to learn its length (a sector
// met twice is a loop), then read.
int read_directory(compound_file *cf, uint32_t first, uint8_t *fat_sector) {
    fat_cache cache{fat_sector, FREE_SECTOR};
    mem_ptr<uint8_t> seen(static_cast<uint8_t *>(mem_alloc(cf->sectors / 8 + 1, 1)));
    if (!seen) return errno ? errno : ENOMEM;
    uint32_t length = 0;
    for (uint32_t s = first; s != END_OF_CHAIN;) {
        if (s > MAX_REGULAR_SECTOR || s >= cf->sectors) return CF_BROKEN;
        uint8_t bit = uint8_t(1u << (s % 8));
        if (seen.get()[s / 8] & bit) return CF_BROKEN;
        seen.get()[s / 8] |= bit;
        length++;
        int status = next_sector(cf, &cache, s, &s);
        if (status) return status;
    }
    if (length == 0) return CF_BROKEN;  // not even a root entry
    uint32_t bytes = 0;
    if (!mul_ok(length, sector_bytes(cf), &bytes)) return CF_BROKEN;
    cf->directory = static_cast<uint8_t *>(mem_alloc(bytes, 1));
    if (!cf->directory) return errno ? errno : ENOMEM;
    cf->entries = bytes / CF_ENTRY_BYTES;
    uint32_t s = first;
    for (uint32_t i = 0; i < length; i++) {
        int status = read_sector(cf, s, cf->directory + uint64_t(i) * sector_bytes(cf));
        if (!status) status = next_sector(cf, &cache, s, &s);
        if (status) return status;
    }
    return 0;
}

struct cf_entry {
    uint8_t name[64];
    uint16_t name_bytes;
    uint8_t kind;
    uint32_t left, right, child;
};

bool read_entry(const compound_file *cf, uint32_t id, cf_entry *out) {
    byte_view v(cf->directory + uint64_t(id) * CF_ENTRY_BYTES, CF_ENTRY_BYTES, false);
    v.bytes(out->name, sizeof out->name);
    out->name_bytes = v.u16();
    out->kind = v.u8();
    v.skip(1);  // the tree's colour
    out->left = v.u32();
    out->right = v.u32();
    out->child = v.u32();
    return v.ok();
}

// Names are UTF-16 with their terminator counted; the directory orders them
// without regard to case, so they are matched that way.
bool same_name(const cf_entry &e, const char *name) {
    size_t length = std::strlen(name);
    if (e.name_bytes != (length + 1) * 2) return false;
    byte_view v(e.name, sizeof e.name, false);
    for (size_t i = 0; i < length; i++) {
        uint16_t c = v.u16();
        auto upper = [](uint32_t ch) { return ch >= 'a' && ch <= 'z' ? ch - 32 : ch; };
        if (c >= 0x80 || upper(c) != upper(uint8_t(name[i]))) return false;
    }
    return v.ok();
}

}  // namespace

int cf_test(lum_file *f) {
    uint8_t start[sizeof SIGNATURE];
    uint32_t got = 0;
    int status = file_read_at(f, 0, start, sizeof start, &got);
    if (status) return status;
    if (got < sizeof start || std::memcmp(start, SIGNATURE, sizeof start) != 0) return CF_NOT_COMPOUND;
    return 0;
}

int cf_open(lum_file *f, compound_file *cf) {
    std::memset(cf, 0, sizeof *cf);
    cf->file = f;
    uint8_t bytes[CF_HEADER_BYTES];
    uint32_t got = 0;
    int status = file_read_at(f, 0, bytes, sizeof bytes, &got);
    if (status) return status;
    if (got < sizeof bytes) return CF_BROKEN;
    cf_header h;
    if (!read_header(bytes, &h)) return CF_BROKEN;
    status = check_header(h);
    if (status) return status;
    cf->sector_shift = h.sector_shift;

    // Sectors are counted from the end of the header's own sector.
    uint32_t size = file_reach32(f);
    if (size <= sector_bytes(cf)) return CF_BROKEN;
    cf->sectors = uint32_t((uint64_t(size) - sector_bytes(cf) + sector_bytes(cf) - 1) >> cf->sector_shift);
    // Every sector of the table lies in the file, so a count above the
    // sectors there is false and is never allocated for.
    if (h.fat_sectors == 0 || h.fat_sectors > cf->sectors) return CF_BROKEN;
    cf->fat_sectors = h.fat_sectors;
    cf->difat = static_cast<uint32_t *>(mem_alloc(cf->fat_sectors, 4));
    if (!cf->difat) return errno ? errno : ENOMEM;

    mem_ptr<uint8_t> sector(static_cast<uint8_t *>(mem_alloc(sector_bytes(cf), 1)));
    if (!sector) return errno ? errno : ENOMEM;
    status = read_difat(cf, h, sector.get());
    if (status) return status;
    status = read_directory(cf, h.first_directory, sector.get());
    if (status) return status;

    cf_entry root;
    if (!read_entry(cf, 0, &root) || root.kind != CF_ROOT) return CF_BROKEN;
    return 0;
}

void cf_close(compound_file *cf) {
    int saved = errno;
    if (cf->difat) mem_free(cf->difat);
    if (cf->directory) mem_free(cf->directory);
    cf->difat = nullptr;
    cf->directory = nullptr;
    errno = saved;
}

int cf_find_in_root(const compound_file *cf, const char *name, uint8_t *kind) {
    *kind = CF_ABSENT;
    cf_entry root;
    if (!cf->directory || !read_entry(cf, 0, &root)) return CF_BROKEN;
    // Every element of the root's tree is visited once, whatever order its
    // writer gave the tree; a link out of range, to a free entry, or back to
    // an entry already met breaks the directory.
    mem_ptr<uint8_t> seen(static_cast<uint8_t *>(mem_alloc(cf->entries, 1)));
    mem_ptr<uint32_t> pending(static_cast<uint32_t *>(mem_alloc(cf->entries, 4)));
    if (!seen || !pending) return errno ? errno : ENOMEM;
    seen.get()[0] = 1;
    uint32_t count = 0;
    auto push = [&](uint32_t id) {
        if (id == NO_ENTRY) return true;
        if (id >= cf->entries || seen.get()[id]) return false;
        seen.get()[id] = 1;
        pending.get()[count++] = id;
        return true;
    };
    if (!push(root.child)) return CF_BROKEN;
    while (count > 0) {
        cf_entry e;
        if (!read_entry(cf, pending.get()[--count], &e)) return CF_BROKEN;
        if ((e.kind != CF_STORAGE && e.kind != CF_STREAM) || e.name_bytes > sizeof e.name ||
            e.name_bytes % 2 != 0)
            return CF_BROKEN;
        if (!push(e.left) || !push(e.right)) return CF_BROKEN;
        if (*kind == CF_ABSENT && same_name(e, name)) *kind = e.kind;
    }
    return 0;
}

}  // namespace lum
