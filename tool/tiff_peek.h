// What a TIFF page holds that the library does not read, found in the
// page's own directory, so that a refusal can name the value.
#pragma once
#include <string>

namespace lumtool {

// "Compression 7 (JPEG)" or "PhotometricInterpretation 5" for page (from
// 1) of a classic TIFF file, when that value is one the library refuses;
// "" when the file is no such TIFF file, the directory cannot be reached
// or every value there is one the library reads.
std::string unsupported_value(const char *file, unsigned page);

}  // namespace lumtool
