// Candidate names for work files: directory, a two-letter seed that advances
// with every name made in the process, a letter, and the process id's last
// digits. A name is only a candidate: callers create it exclusively.
#include "platform/temp.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/io.h"
#include "platform/mutex.h"

namespace lum {
namespace {

char g_dir[TEMP_DIR_MAX + 1];
char g_name[TEMP_NAME_MAX];
char g_seed[3] = "aa";

const char *temp_env(const char *variable) {
    const char *v = std::getenv(variable);
    if (!v || !*v || std::strlen(v) > TEMP_DIR_MAX) return nullptr;
    return v;
}

// Odometer over two letters, the first turning fastest: aa, ba, ..., zz, aa.
void temp_advance_seed() {
    size_t i = 0;
    while (i < 2 && g_seed[i] == 'z') g_seed[i++] = 'a';
    if (i < 2) g_seed[i]++;
}

// Caller holds the seed lock. A directory too long for the buffer gives the
// empty name, as when no free name exists.
char *temp_make(const char *directory, char *buffer) {
    char *target = buffer ? buffer : g_name;
    size_t len = std::strlen(directory);
    if (len > TEMP_DIR_MAX) {
        target[0] = 0;
        errno = ENAMETOOLONG;
        return target;
    }
    std::memcpy(target, directory, len);
    if (target[len - 1] != '/') target[len++] = '/';
    std::memcpy(target + len, g_seed, 2);
    std::memcpy(target + len + 2, "XXXXX", 6);
    temp_advance_seed();
    return temp_unique(target);
}

}  // namespace

const char *temp_dir() {
    const char *v = temp_env("TEMP");
    if (!v) v = temp_env("TMPDIR");
    if (!v) return nullptr;
    std::strcpy(g_dir, v);
    return g_dir;
}

char *temp_name(char *buffer) {
    named_lock lock(MTX_SEED);
    const char *dir = temp_dir();
    return temp_make(dir ? dir : "/tmp", buffer);
}

char *temp_name_in(const char *directory, char *buffer) {
    named_lock lock(MTX_SEED);
    return temp_make(directory && *directory ? directory : "/", buffer);
}

char *temp_unique(char *name) {
    if (!name) return name;
    size_t i = std::strlen(name);
    if (i == 0 || name[i - 1] != 'X') {
        if (io_check_access(name, 0) == 0) name[0] = 0;
        return name;
    }
    unsigned long id = static_cast<unsigned long>(getpid());
    for (; i > 0 && name[i - 1] == 'X'; i--, id /= 10) name[i - 1] = char('0' + id % 10);
    // i is now the leftmost replaced position; its digit gives way to a
    // letter that is advanced past every name already taken.
    for (name[i] = 'a'; io_check_access(name, 0) == 0; name[i]++) {
        if (name[i] == 'z') {
            name[0] = 0;
            break;
        }
    }
    return name;
}

}  // namespace lum
