// Format identification from a file's path and first bytes. The rules are
// the formats' own (src/formats.cpp holds them); the frame runs them in
// order and takes a file that no rule claims as raw data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "frame/fct.h"

namespace lum {

constexpr size_t PROBE_SIZE = 1024;

// What a rule found in a file's first bytes: whether the file is of the
// rule's format and, for a format whose files carry it, the byte order mark
// the pages are written in.
struct probe_match {
    bool found;
    uint16_t byte_order;
};

// One rule: the format, and its test of the first bytes (zero-filled to
// PROBE_SIZE) of a file of file_size bytes. The test returns 0 with *match
// filled in, or the code that refuses the file.
struct format_rule {
    uint32_t format;
    int (*test)(const uint8_t *probe, uint32_t file_size, probe_match *match);
};

// A test run on a path before its file is opened, for a format that is
// turned away whatever the file holds: 0, or the code that refuses the path.
using path_rule = int (*)(const char *path);

// The rules, in the order they are tried.
extern const std::span<const format_rule> format_rules;
extern const std::span<const path_rule> path_rules;

// The format that the first bytes (zero-filled to PROBE_SIZE) of a file of
// file_size bytes announce, and the byte order mark of a format whose files
// carry one in *byte_order (left alone otherwise); 0 or the code of the rule
// that refuses the file.
int identify_probe(const uint8_t *probe, uint32_t *format, uint16_t *byte_order,
                   uint32_t file_size = PROBE_SIZE);
// Identifies the record's open file: sets format and, where the format's
// files carry one, the byte order mark (write_byte_order). 0 or the
// failure's code.
int identify_format(fct_entry *record);
// Runs the path rules on a file about to be opened: 0, or the first code
// that refuses it.
int identify_path(const char *path);

}  // namespace lum
