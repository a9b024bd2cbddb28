// The block-format check: a file written by the library checks clean, and
// blocks counted twice, a bitmap that disagrees with the blocks in use and a
// header extent past the file are found by name, beside the reader's own
// per-page failures.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "block/block_files.h"
#include "lum.h"
#include "test_files.h"

namespace {

using blk_test::bytes;

struct seen {
    std::vector<lum_problem> problems;
    bool has(const std::string &name, uint32_t page) const {
        for (const lum_problem &p : problems)
            if (name == p.name && p.page == page) return true;
        return false;
    }
    std::string list() const {
        std::string s;
        for (const lum_problem &p : problems) s += std::to_string(p.page) + " " + p.name + ": " + p.detail + "\n";
        return s;
    }
};

int keep(const lum_problem *p, void *context) {
    static_cast<seen *>(context)->problems.push_back(*p);
    return 0;
}

seen check(const std::string &path, lum_check_summary *s) {
    seen out;
    EXPECT_EQ(lumcheck(path.c_str(), keep, &out, s), 0);
    return out;
}

// The page block of page p (from 1), from the header's directory.
uint32_t page_block(const bytes &b, uint32_t p) { return blk_test::be32(b, 0x400 + 8 + 8 * (p - 1)); }

void set_bit(bytes &b, uint32_t block, bool free) {
    uint8_t &byte = b.at(0x800 + block / 8);
    uint8_t bit = uint8_t(0x80 >> (block % 8));
    byte = free ? uint8_t(byte | bit) : uint8_t(byte & ~bit);
}

TEST(BlockCheck, DamageToTheBlockAccountIsFoundByName) {
    lum_test::scratch_dir dir;
    const std::string clean = dir.file("clean.blk");
    blk_test::make_file(clean, {5000, 100, 9000});
    const bytes original = lum_test::read_all(clean);
    lum_check_summary s{};
    seen ok = check(clean, &s);
    EXPECT_TRUE(ok.problems.empty()) << ok.list();
    EXPECT_EQ(s.pages, 3u);
    EXPECT_EQ(s.format, uint32_t(LUM_FORMAT_BLOCK));

    struct damage {
        const char *name;
        uint32_t page;
        std::function<void(bytes &)> patch;
    };
    const damage cases[] = {
        {"block_used_twice", 2, [](bytes &b) { blk_test::put32(b, 0x400 + 8 + 8, page_block(b, 1)); }},
        {"bitmap_marks_used_block_free", 3, [](bytes &b) { set_bit(b, page_block(b, 3), true); }},
        {"bitmap_marks_free_block_used", 0,
         [](bytes &b) {
             // One more block at the end, counted by the header and the
             // bitmap but taken by nothing.
             uint32_t last = blk_test::be32(b, 0x00C);
             b.resize(b.size() + blk_test::BLOCK, 0);
             blk_test::put32(b, 0x00C, last + 1);
             set_bit(b, last + 1, false);
         }},
        {"block_extent_outside_file", 0,
         [](bytes &b) { blk_test::put32(b, 0x00C, uint32_t(b.size() / blk_test::BLOCK) + 3); }},
        {"page_unreadable", 2, [](bytes &b) { blk_test::put32(b, 0x400 + 8 + 8, 9999); }},
        {"block_header_truncated", 0, [](bytes &b) { b.resize(2000); }},
    };
    for (const damage &d : cases) {
        bytes b = original;
        d.patch(b);
        blk_test::write_bytes(clean, b);
        seen found = check(clean, nullptr);
        EXPECT_TRUE(found.has(d.name, d.page)) << d.name << " on page " << d.page << " not among:\n" << found.list();
    }
}

}  // namespace
