// A file's new content goes into a new file beside it, which then takes the
// file's place in one rename: at every moment the file exists under its
// name with its old or its new content. Every call goes through the I/O
// layer.
#pragma once
#include <cstdint>
#include <string>

namespace lum {

// The file a path names: a symbolic link is followed, so that the link
// stays and its target is what gets replaced or removed. 0 or the code.
int replace_target(const char *path, std::string *out);

// Makes a file under a free name in the directory of target: make gets each
// candidate in turn and returns a handle, or -1 with errno (EEXIST: the name
// is taken, try the next). The handle, or -1 with errno (LUM_E_TEMP_NAME
// when no name was free).
int create_beside(const std::string &target, std::string *name,
                  int (*make)(const char *name, void *context), void *context);

// Flushes a file that another layer wrote and closed to the disk, so that
// it is whole before it takes a name. 0 or -1 with errno.
int flush_file(const std::string &name);

// Puts the file name in target's place: over an existing target, or never
// over one (EEXIST), then removes name. The directory is flushed
// afterwards; its failure is not reported, as target holds the new file
// already. 0 or -1 with errno.
int place_beside(const std::string &name, const std::string &target, bool over);

// One replacement: begin, fill handle(), commit. The temporary is removed
// on every way out unless commit put it in place.
class file_replacement {
public:
    file_replacement() = default;
    file_replacement(const file_replacement &) = delete;
    file_replacement &operator=(const file_replacement &) = delete;
    ~file_replacement();

    // Notes the old file's mode, owner and group and creates the temporary
    // beside it: exclusively (never an existing file or a link) and
    // owner-only. 0 or the code.
    int begin(const char *path);
    // The temporary, open for reading and writing, from begin to commit.
    int handle() const { return handle_; }
    // Flushes the temporary, gives it the old file's owner, group and mode,
    // and renames it over the file. 0 or the code; after a failure the file
    // is as it was and the temporary gone.
    int commit();

private:
    void remove();

    std::string target_, temp_;
    int handle_ = 0;
    uint32_t mode_ = 0, owner_ = 0, group_ = 0;
};

}  // namespace lum
