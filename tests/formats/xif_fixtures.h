// XIF documents for the tests, and the control calls of the test reader
// library (tests/xif_double), which the loader finds on its path.
#pragma once
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_files.h"

namespace lum_test {

// A document: the TIFF header, the marker, the version, then the page
// description the test library serves ("pages N" and a line per page).
inline std::vector<uint8_t> xif_document(const std::string &description, uint8_t major = 1,
                                         uint8_t minor = 0, bool big_endian = false) {
    std::vector<uint8_t> f = big_endian ? std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8}
                                        : std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0};
    for (char c : std::string("XEROX DIFF")) f.push_back(uint8_t(c));
    f.push_back(major);
    f.push_back(minor);
    f.insert(f.end(), description.begin(), description.end());
    return f;
}

// The test library's own calls, reached through a handle of the test's: the
// library stays loaded while the test holds it, so its record of calls
// outlives the unloads of the library under test.
struct xif_double {
    const char *(*log)() = nullptr;
    void (*reset)() = nullptr;
    void (*fail)(const char *, int) = nullptr;
    void (*kind)(uint32_t) = nullptr;
    void (*clear_log)() = nullptr;

    bool load() {
        static void *handle = dlopen("libxfilexr.so", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return false;
        log = reinterpret_cast<const char *(*)()>(dlsym(handle, "xfd_log"));
        reset = reinterpret_cast<void (*)()>(dlsym(handle, "xfd_reset"));
        fail = reinterpret_cast<void (*)(const char *, int)>(dlsym(handle, "xfd_fail"));
        kind = reinterpret_cast<void (*)(uint32_t)>(dlsym(handle, "xfd_kind"));
        clear_log = reinterpret_cast<void (*)()>(dlsym(handle, "xfd_clear_log"));
        return log && reset && fail && kind && clear_log;
    }
    // The calls recorded since the last look, one per line.
    std::string take() {
        std::string s = log();
        clear_log();
        return s;
    }
};

}  // namespace lum_test
