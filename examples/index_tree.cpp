// index_tree: a page index for every multi-page TIFF file in a directory tree.
//
//   index_tree DIR
//
// A TIFF file without an index is opened by walking its chain of page
// directories; with one, any page is found at once. The index is written in
// place: a copy of the first directory pointing at the index goes after the
// end of the file, then the index, and the header is pointed at the copy
// last, so the file holds its pages at every moment. A file with a valid
// index is left as it is.
//
// A file that fails is reported and the walk goes on: lum.hpp frees each
// failure's error descriptor, so thousands of failures never fill the
// library's descriptor table.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "lum.hpp"

namespace fs = std::filesystem;

namespace {

bool tiff_name(const fs::path &p) {
    std::string ext = p.extension().string();
    for (char &c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == ".tif" || ext == ".tiff";
}

// What was done to one file, as a line of the report.
std::string index_one(const fs::path &path) {
    const uintmax_t before = fs::file_size(path);
    lumpp::file f = lumpp::file::open_update(path.string());
    if (f.file_format() != lumpp::format::tiff)
        return "not TIFF (" + lumpp::format_name(f.file_format()) + "), skipped";
    if (f.page_count() < 2) return "one page, unchanged";
    f.write_page_index();
    // The index is stored by the close: a failure there is the file's.
    f.close();
    const uintmax_t added = fs::file_size(path) - before;
    return added ? "index added, " + std::to_string(added) + " bytes" : "has an index, unchanged";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: index_tree DIR\n", stderr);
        return 2;
    }
    int status = 0;
    std::error_code ec;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(argv[1], ec)) {
        if (!entry.is_regular_file() || !tiff_name(entry.path())) continue;
        try {
            std::printf("%s: %s\n", entry.path().c_str(), index_one(entry.path()).c_str());
        } catch (const std::exception &e) {  // lumpp::error, or a file gone mid-walk
            std::fprintf(stderr, "index_tree: %s\n", e.what());
            status = 1;
        }
    }
    if (ec) {
        std::fprintf(stderr, "index_tree: %s: %s\n", argv[1], ec.message().c_str());
        return 1;
    }
    return status;
}
