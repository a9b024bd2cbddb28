// One libFuzzer target per entry path; LUM_FUZZ_ENTRY names the path.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "drive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const lum_fuzz::entry which = lum_fuzz::entry::LUM_FUZZ_ENTRY;
    std::string faults = lum_fuzz::drive(which, data, size);
    if (!faults.empty()) {
        std::fprintf(stderr, "==lum-fuzz== %s: %s\n", lum_fuzz::entry_name(which), faults.c_str());
        std::abort();
    }
    return 0;
}
