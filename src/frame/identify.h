// Format identification from a file's first bytes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "frame/fct.h"

namespace lum {

constexpr size_t PROBE_SIZE = 1024;

// The format that the first bytes (zero-filled to PROBE_SIZE) announce, and
// the TIFF byte-order mark in *byte_order; 0 or an error code (XIF version).
int identify_probe(const uint8_t *probe, uint32_t *format, uint16_t *byte_order);
// Identifies the record's open file: sets format and, for TIFF and XIF, the
// byte order mark (write_byte_order); the DCX page table is read by the
// format's open step. 0 or the failure's code.
int identify_format(fct_entry *record);

}  // namespace lum
