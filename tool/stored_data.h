// A page's stored bytes read in pieces through lumread, for dump to write
// out and for info and compare to hash.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "page_info.h"

namespace lumtool {

// Takes each piece read; 0 to go on, else the code to stop with.
using StoredSink = std::function<int(const unsigned char *, std::size_t)>;

// Feeds the described page's stored data (strip 0), or strip N of it in
// strip mode, to sink. 0, or the failure's code with errno-style numbering.
int read_stored(int d, std::uint16_t page, const Page &p, unsigned long strip, const StoredSink &sink);

// The SHA-256 of the described page's stored data, in hex: 0, or a code.
int stored_digest(int d, std::uint16_t page, const Page &p, std::string &hex);

// The SHA-256 of a whole file's bytes, in hex: 0, or errno.
int file_digest(const char *path, std::string &hex);

}  // namespace lumtool
