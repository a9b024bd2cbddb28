// The caller-like driver shared by the fuzz targets and the regression tests:
// one input becomes a file, and the file goes through the exported calls in
// the orders real callers use. What the driver sees go wrong (a failure
// without a code, tracked blocks, descriptors or files left behind) comes
// back as text; memory faults are left to the sanitizers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lum_fuzz {

enum class entry {
    tiff,    // a TIFF file: the first input byte picks the byte order
    any,     // any file: identification picks the format
    update,  // a file opened for update, pages appended, moved, deleted, extracted
    raster,  // GIF, BMP, PCX, DCX, JFIF or TGA: the first input byte picks the format
    block,   // the block format: the magic is fixed
    compound,  // a compound file (fax documents): the signature is fixed
};

// "tiff", "any", "update", ...: the names of the targets and of their folders.
const char *entry_name(entry which);
// False for a name that is none of them.
bool entry_by_name(const std::string &name, entry *which);

// The bytes of the file an input stands for.
std::vector<uint8_t> file_of(entry which, const uint8_t *data, size_t size);

// Drives the library over one input; the faults found, empty when none.
std::string drive(entry which, const uint8_t *data, size_t size);

}  // namespace lum_fuzz
