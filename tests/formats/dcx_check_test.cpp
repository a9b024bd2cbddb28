// The DCX check: the page table against the file. The sample checks clean;
// each damage to its table is found by name and page.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lum.h"
#include "test_files.h"

namespace {

using bytes = std::vector<uint8_t>;

// Stores a little-endian value. at() throws for an offset outside the file, so a wrong patch
// cannot write past the buffer.
void put32(bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b.at(at + i) = uint8_t(v >> (8 * i));
}
uint32_t get32(const bytes &b, size_t at) {
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}

// The callback for lumcheck: context is the vector that collects a copy of each problem.
int keep(const lum_problem *p, void *context) {
    static_cast<std::vector<lum_problem> *>(context)->push_back(*p);
    return 0;
}

TEST(DcxCheck, EachDamageToThePageTableIsFound) {
    const bytes sample = lum_test::read_all(std::string(LUM_SOURCE_DIR) + "/samples/two-pages.dcx");
    // The table takes 4 + 4 * 1024 = 4100 bytes, so the patches below all land inside the file and
    // page data follows them.
    ASSERT_GT(sample.size(), 4100u);
    struct damage {
        const char *name;
        // The page the problem is reported on, or 0 where it concerns the table as a whole.
        uint32_t page;
        std::function<void(bytes &)> patch;
    };
    // Page 1's offset is stored at byte 4 and page 2's at byte 8. The empty name stands for the
    // undamaged sample.
    const damage cases[] = {
        {"", 0, [](bytes &) {}},
        {"dcx_page_in_table", 1, [](bytes &b) { put32(b, 4, 8); }},
        {"dcx_page_outside_file", 2, [](bytes &b) { put32(b, 8, uint32_t(b.size()) - 100); }},
        {"dcx_page_not_pcx", 2, [](bytes &b) { put32(b, 8, get32(b, 8) + 1); }},
        {"dcx_offsets_unordered", 2, [](bytes &b) { put32(b, 8, get32(b, 4)); }},
        {"dcx_no_pages", 0, [](bytes &b) { put32(b, 4, 0); }},
        // Every one of the 1,024 entries used (all naming page 1), no closing 0.
        {"dcx_table_unterminated", 0,
         [](bytes &b) {
             // The last entry, 1023, takes bytes 4096 to 4099.
             for (uint32_t i = 1; i < 1024; i++) put32(b, 4 + 4 * i, get32(b, 4));
         }},
    };
    lum_test::scratch_dir dir;
    for (const damage &d : cases) {
        bytes b = sample;
        d.patch(b);
        const std::string path = dir.write("f.dcx", b);
        std::vector<lum_problem> found;
        lum_check_summary s{};
        // Damage does not make the call fail: it returns 0 and the problems arrive through the
        // callback.
        ASSERT_EQ(lumcheck(path.c_str(), keep, &found, &s), 0);
        EXPECT_EQ(s.format, uint32_t(LUM_FORMAT_DCX));
        bool has = false;
        std::string all;
        for (const lum_problem &p : found) {
            // Name and page must match in the same problem. Others may be reported beside it,
            // since one damage can break several rules.
            has |= d.name == std::string(p.name) && p.page == d.page;
            all += std::to_string(p.page) + " " + p.name + ": " + p.detail + "\n";
        }
        if (*d.name == 0) EXPECT_TRUE(found.empty()) << all;
        else EXPECT_TRUE(has) << d.name << " on page " << d.page << " not among:\n" << all;
    }
}

}  // namespace
