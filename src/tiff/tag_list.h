// The tags of a page that the record does not interpret, as lumopts 26
// hands them out and lumopts 27 takes them back, and the directories they
// name: copied whole into a value of their own, so that nothing written
// from them points into the file they came from.
#pragma once
#include <cstdint>
#include <vector>

#include "frame/fct.h"

namespace lum {

// A tag this library's writer lays out itself from the record or from the
// page's data: never handed out, never taken from a caller's list.
bool tag_structural(uint16_t tag);
// A tag the record interprets on this page: its writer writes it from the
// record (the record wins over a list).
bool tag_in_record(uint16_t tag, const image_info &info);
// A tag whose values are offsets of directories.
bool tag_names_dirs(uint16_t tag, uint16_t type);

// lumopts 26 on the current page. 0 or the code.
int tiff_tags_read(fct_entry *e, lum_tag_list_data *d);

// A directories value (LUM_TAG_DIRECTORIES) of count directories, moved to
// a new place: every offset in it gets delta added and every field is
// turned from one byte order to the other where its type says how. The
// result is written to out (same size). 0 or the code (a field of unknown
// type across byte orders, or a value that leaves the bytes).
int move_dirs_value(const std::vector<uint8_t> &in, uint32_t count, bool from_big, bool to_big,
                    uint32_t delta, std::vector<uint8_t> &out);

}  // namespace lum
