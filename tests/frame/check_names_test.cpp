// The problem names of lumcheck are a contract: each one the sources report
// is documented in the check reference with the severity it is reported
// with, and the reference names none that the sources never report.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "test_files.h"

namespace {

std::string text_of(const std::filesystem::path &p) {
    const std::vector<uint8_t> b = lum_test::read_all(p.string());
    return std::string(b.begin(), b.end());
}

TEST(CheckNames, EveryReportedNameIsDocumentedWithItsSeverity) {
    const std::filesystem::path root(LUM_SOURCE_DIR);
    std::map<std::string, std::string> documented;
    const std::string doc = text_of(root / "docs/check.md");
    const std::regex row(R"(\n\| `([a-z_]+)` \| (error|warning) \|)");
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), row); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(documented.emplace((*it)[1], (*it)[2]).second) << "listed twice: " << (*it)[1];
    ASSERT_GT(documented.size(), 40u);

    std::string sources;
    const std::regex reported(R"re(LUM_CHECK_(ERROR|WARNING), "([a-z_]+)")re");
    size_t seen = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root / "src")) {
        if (entry.path().extension() != ".cpp") continue;
        const std::string code = text_of(entry.path());
        sources += code;
        for (auto it = std::sregex_iterator(code.begin(), code.end(), reported); it != std::sregex_iterator(); ++it) {
            const std::string name = (*it)[2], severity = (*it)[1] == "ERROR" ? "error" : "warning";
            seen++;
            auto d = documented.find(name);
            ASSERT_NE(d, documented.end()) << name << " (" << entry.path() << ") is not in docs/check.md";
            EXPECT_EQ(d->second, severity) << name;
        }
    }
    EXPECT_GT(seen, 40u);
    for (const auto &[name, severity] : documented)
        EXPECT_NE(sources.find('"' + name + '"'), std::string::npos) << name << " is documented but never reported";
}

}  // namespace
