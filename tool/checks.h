// What the commands check before they touch a file: their arguments, then
// the file as a read-only open sees it, so that a refused command leaves
// every file as it was. Each failure is reported on stderr, naming the file
// and, where a page failed, the page.
#pragma once
#include <cstdint>
#include <string>

namespace lumtool {

// The command's own usage, then "lumtool: CMD: WHY", on stderr: exit code 2.
int usage_error(const char *cmd, const std::string &why, const char *usage);
// The text of a usage error about a page argument that is not a number.
std::string not_a_page(const char *what, const char *text);

// A file's format and page count from a read-only open, closed again.
struct FileFacts {
    std::int32_t format = 0, pages = 0;
};

// False, reported, when the file does not open or is no recognised image
// (read as raw bytes, or a TIFF-like header of a kind not read).
bool look_at(const char *file, FileFacts &facts);
// As look_at, and false, reported, when the file is not TIFF.
bool look_at_tiff(const char *file, FileFacts &facts);
// As look_at, and false, reported, when the file is neither TIFF nor a block
// file: the formats whose pages are moved and reordered in place.
bool look_at_editable(const char *file, FileFacts &facts);

// Why a file that opened as raw bytes is not read as an image: a TIFF-like
// header of a kind the library does not read is named, else "not a
// recognised image format".
std::string raw_reason(const char *file);

// False, reported as "page N: the file has M pages", when a page is past the
// end; the same for a run "pages A-B".
bool pages_exist(const char *file, unsigned first, unsigned last, std::int32_t pages);

// The locks an in-place editor holds on its file. While it checks the file
// through read-only opens, a shared lock of the kind the library's editors
// take, so that no other editor is half-way through it; released before the
// edit's own open for update, whose lock it would block. For the whole
// command, a lock of another kind (an open file description lock, which the
// library's locks do not meet) that keeps other lumtool editors out from the
// checks to the end of the edit: two deletes of page 1 of a two-page file
// would otherwise both find one page left to keep, and the second would
// remove the file. Not taken on network file systems, which may map one kind
// of lock onto the other.
class CheckHold {
public:
    // False, reported as a busy file, when another editor holds the file
    // past --wait; true otherwise (a file that does not open is left to the
    // checks to report).
    bool take(const char *file);
    // Lets go of the shared lock; the editors' lock stays to the end.
    void release();
    ~CheckHold();

private:
    int check_fd_ = -1, tool_fd_ = -1;
};

// False, reported with EACCES, when this user may not write the file. The
// in-place editors check it themselves: one that replaces the file by a
// rename would otherwise get past a read-only mode.
bool may_write(const char *file);

}  // namespace lumtool
