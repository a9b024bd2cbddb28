// lum_set_table_size racing a process's first lumopen, one try per child
// process (the first descriptor fixes the table for good). Whichever call
// wins, the table is one size throughout and the open's error descriptor
// lives in it. Exit status 0 when every try came out whole.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

#include "lum.h"

namespace {

constexpr int kTries = 200;
constexpr uint32_t kLarge = 4096;
enum outcome { GREW = 10, STAYED = 11 };

// Error descriptors taken until none is left: the table's free slots.
int fill_with_errors(const char *missing) {
    std::vector<int> held;
    for (;;) {
        errno = 0;
        int d = lumopen(missing, 0, nullptr, nullptr);
        if (d == -1 && errno == ENFILE) break;
        if (d >= 0 || held.size() > kLarge) return -1;
        held.push_back(d);
    }
    for (int d : held) lumclose(-d);
    return int(held.size());
}

// The size call starts `delay` after the open, so that across the tries
// each call gets to the table first.
int one_try(std::chrono::nanoseconds delay) {
    const char *missing = "/nonexistent-lum-race/missing";
    std::barrier go(2);
    int set_result = 0, set_error = 0;
    std::thread sizer([&] {
        go.arrive_and_wait();
        auto until = std::chrono::steady_clock::now() + delay;
        while (std::chrono::steady_clock::now() < until) {
        }
        errno = 0;
        set_result = lum_set_table_size(kLarge);
        set_error = errno;
    });
    go.arrive_and_wait();
    errno = 0;
    int first = lumopen(missing, 0, nullptr, nullptr);
    int open_error = errno;
    sizer.join();
    bool grew = set_result == 0;
    if (!grew && set_error != EBUSY) return 1;
    if (first != -1 || open_error != ENOENT) return 2;
    // The first descriptor holds slot 1, of the table that was fixed.
    if (fill_with_errors(missing) != (grew ? int(kLarge) : 20) - 1) return 3;
    int32_t code = 0;
    if (lumopts(first, 0, LUM_OPT_ERROR, &code) != 0 || code != ENOENT) return 4;
    return grew ? GREW : STAYED;
}

}  // namespace

int main() {
    int grew = 0, stayed = 0, wrong = 0;
    for (int i = 0; i < kTries; i++) {
        pid_t child = fork();
        if (child < 0) return 2;
        if (child == 0) _exit(one_try(std::chrono::nanoseconds(500 * (i % 80))));
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
            wrong++;
            continue;
        }
        int result = WEXITSTATUS(status);
        if (result == GREW) grew++;
        else if (result == STAYED) stayed++;
        else {
            std::fprintf(stderr, "try %d: check %d failed\n", i, result);
            wrong++;
        }
    }
    std::printf("%d tries: the size call won %d, the open won %d, %d wrong\n", kTries, grew, stayed, wrong);
    return wrong ? 1 : 0;
}
