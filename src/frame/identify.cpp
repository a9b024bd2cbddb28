/*
 * Tries format rules on a file's first bytes and settles on raw when none matches. The record's
 * format and byte order change only once probing has succeeded. Path rules run separately, needing
 * only the name.
 */
#include "frame/identify.h"

#include "platform/file.h"
#include "platform/mem.h"

namespace lum {

int identify_probe(const uint8_t *probe, uint32_t *format, uint16_t *byte_order,
                   uint32_t file_size) {
    // Table order decides between overlapping rules: the first match wins, and a rule's error ends
    // the search.
    for (const format_rule &rule : format_rules) {
        probe_match match{};
        if (int status = rule.test(probe, file_size, &match)) return status;
        if (!match.found) continue;
        *format = rule.format;
        if (match.byte_order) *byte_order = match.byte_order;
        return 0;
    }
    *format = LUM_FORMAT_RAW;
    return 0;
}

int identify_format(fct_entry *record) {
    mem_ptr<uint8_t> probe(static_cast<uint8_t *>(mem_alloc(PROBE_SIZE, 1)));
    if (!probe) return mem_failure();
    uint32_t got = 0;
    if (int status = file_read_at(&record->file, 0, probe.get(), PROBE_SIZE, &got)) return status;
    if (got == 0) {
        record->format = LUM_FORMAT_RAW;
        return 0;
    }
    uint32_t format = LUM_FORMAT_RAW;
    uint16_t byte_order = 0;
    if (int status = identify_probe(probe.get(), &format, &byte_order, file_reach32(&record->file)))
        return status;
    record->format = format;
    // Zero means the matching rule gave no mark, so the record's earlier value stays.
    if (byte_order) record->write_byte_order = byte_order;
    return 0;
}

int identify_path(const char *path) {
    for (path_rule rule : path_rules)
        if (int code = rule(path)) return code;
    return 0;
}

}  // namespace lum
