// Interop corpus: image files made on demand by real tools (libtiff's tools,
// ImageMagick, netpbm, Pillow, libjpeg) into one private directory per test
// program run, plus small helpers shared by the interop tests.
#ifndef LUM_TESTS_INTEROP_CORPUS_H
#define LUM_TESTS_INTEROP_CORPUS_H

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lum.h"

namespace interop {

// Outcome of asking for one corpus file.
struct Made {
    std::string path;     // set when the file was made
    std::string missing;  // a tool that is not installed
    std::string failure;  // the command that failed, with its output
};

// Makes the named corpus file (and the files it is made from) once per run.
Made make(const std::string &name);

// True when the environment says this is a CI run: missing tools then fail.
bool in_ci();

// Runs a command in the corpus directory and returns its standard output;
// ok is false when it exits non-zero.
std::string run_capture(const std::string &command, bool &ok);

std::vector<uint8_t> read_file(const std::string &path);

// An open lum descriptor; a failed open keeps its code in err and gives the
// error descriptor's slot back at once.
struct LumFile {
    int d = -1;
    int err = 0;
    int32_t format = 0;
    int32_t pages = 0;
    explicit LumFile(const std::string &path, int32_t mode = 0);
    ~LumFile();
    LumFile(const LumFile &) = delete;
    LumFile &operator=(const LumFile &) = delete;
    bool ok() const { return d > 0; }
};

} // namespace interop

// Makes a corpus file into `var`: a missing tool fails the test under CI and
// skips it elsewhere; a failing command fails it.
#define INTEROP_MAKE(var, name)                                                        \
    std::string var;                                                                   \
    do {                                                                               \
        const ::interop::Made made_ = ::interop::make(name);                           \
        if (!made_.missing.empty()) {                                                  \
            if (::interop::in_ci())                                                    \
                FAIL() << "tool missing in CI: " << made_.missing;                     \
            GTEST_SKIP() << "tool not installed: " << made_.missing;                   \
        }                                                                              \
        ASSERT_TRUE(made_.failure.empty()) << made_.failure;                           \
        var = made_.path;                                                              \
    } while (0)

#endif
