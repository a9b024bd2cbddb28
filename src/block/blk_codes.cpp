// The data type code of a page: its compression, fill order and the two
// CCITT option bits the format keeps (fill bits and end-of-line codes).
#include "block/block.h"

namespace lum {

namespace {

constexpr uint32_t KEPT_OPTIONS = LUM_CCITT_FILL_BITS | LUM_CCITT_EOL;

struct data_type_row {
    uint16_t code;
    uint16_t compression;
    uint16_t fill_order;
    uint16_t options;
};

constexpr data_type_row DATA_TYPES[] = {
    {2, LUM_COMP_CCITT_T6, 1, 0},
    {3, LUM_COMP_NONE, 2, 0},
    {4, LUM_COMP_CCITT_T4, 2, 0},
    {5, LUM_COMP_CCITT_T6, 2, 0},
    {6, LUM_COMP_NONE, 1, 0},
    {7, LUM_COMP_CCITT_T4, 2, LUM_CCITT_EOL},
    {8, LUM_COMP_CCITT_T4, 2, LUM_CCITT_FILL_BITS},
    {9, LUM_COMP_CCITT_T4, 2, LUM_CCITT_FILL_BITS | LUM_CCITT_EOL},
    {10, LUM_COMP_CCITT_MH, 2, 0},
    {11, LUM_COMP_CCITT_MH, 2, LUM_CCITT_FILL_BITS},
    {12, LUM_COMP_CCITT_T4, 1, 0},
    {13, LUM_COMP_CCITT_T4, 1, LUM_CCITT_EOL},
    {14, LUM_COMP_CCITT_T4, 1, LUM_CCITT_FILL_BITS},
    {15, LUM_COMP_CCITT_MH, 1, LUM_CCITT_FILL_BITS},
    {19, LUM_COMP_CCITT_T4, 1, LUM_CCITT_FILL_BITS | LUM_CCITT_EOL},
    {20, LUM_COMP_CCITT_MH, 1, 0},
    {64, LUM_COMP_PACKBITS, 1, 0},
    {65, LUM_COMP_PACKBITS, 2, 0},
};

}  // namespace

uint16_t blk_data_type(uint32_t compression, uint32_t fill_order, uint32_t options) {
    // Only MH keeps the fill-bits option, only T.4 both; the rest keep none.
    uint32_t kept = compression == LUM_COMP_CCITT_T4   ? options & KEPT_OPTIONS
                    : compression == LUM_COMP_CCITT_MH ? options & LUM_CCITT_FILL_BITS
                                                       : 0;
    uint32_t order = fill_order == 2 ? 2 : 1;
    for (const data_type_row &row : DATA_TYPES)
        if (row.compression == compression && row.fill_order == order && row.options == kept)
            return row.code;
    return 0;
}

bool blk_data_type_fields(uint16_t code, uint32_t *compression, uint32_t *fill_order,
                          uint32_t *options) {
    for (const data_type_row &row : DATA_TYPES) {
        if (row.code != code) continue;
        *compression = row.compression;
        *fill_order = row.fill_order;
        *options = row.options;
        return true;
    }
    return false;
}

}  // namespace lum
