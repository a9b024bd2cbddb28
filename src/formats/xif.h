// XIF documents: TIFF files marked "XEROX DIFF" after the header.
#pragma once
#include <cstddef>
#include <cstdint>

namespace lum {

// Given the file's first bytes: 0 with *is_xif set, or 293 for a version the
// reader does not accept (above 2.0).
int xif_test(const uint8_t *probe, size_t size, int *is_xif);

}  // namespace lum
