#include "frame/move_list.h"

#include <cerrno>
#include <cstring>

#include "lum.h"
#include "platform/mem.h"

namespace lum {

namespace {

// Source of position k of the code-7 order over n pages from f.
uint32_t interleaved(uint32_t f, uint32_t n, uint32_t k) {
    return k % 2 == 0 ? f + k / 2 : f + n - 1 - (k - 1) / 2;
}

}  // namespace

int build_permutation(uint32_t first, uint32_t count, int32_t code, uint32_t page_count,
                      move_list *out) {
    *out = move_list{nullptr, 0, false};
    if (count == 0 || first == 0) return EINVAL;
    uint32_t f = first - 1;
    if (f >= page_count || count > page_count - f) return LUM_E_PAGE_RANGE;
    auto *moves = static_cast<page_move *>(mem_alloc(count, sizeof(page_move)));
    if (!moves) return mem_failure();
    for (uint32_t k = 0; k < count; k++) {
        // Code 6 reads the code-7 order backwards, so that every position of
        // the range, its first one included, receives a page of its own.
        uint32_t from = code == LUM_OPT_REORDER_A ? count - 1 - k : k;
        moves[k] = {f + k, interleaved(f, count, from)};
    }
    *out = move_list{moves, count, true};
    return 0;
}

int move_list_check(const page_move *moves, uint32_t count, uint32_t page_count) {
    if (count == 0) return 0;
    if (!moves) return EINVAL;
    for (uint32_t i = 0; i < count; i++)
        if (moves[i].target >= page_count || moves[i].source >= page_count) return LUM_E_PAGE_RANGE;
    // One mark per page: bit 0 a target, bit 1 a source. The moves permute
    // their positions when no target comes twice and the sources are the
    // targets, each once.
    mem_ptr<uint8_t> marks(static_cast<uint8_t *>(mem_alloc(page_count, 1)));
    if (!marks) return mem_failure();
    for (uint32_t i = 0; i < count; i++) {
        uint8_t &t = marks.get()[moves[i].target];
        if (t & 1) return EINVAL;
        t |= 1;
    }
    for (uint32_t i = 0; i < count; i++) {
        uint8_t &s = marks.get()[moves[i].source];
        if ((s & 1) == 0 || (s & 2)) return EINVAL;
        s |= 2;
    }
    return 0;
}

int move_list_from_request(int32_t code, const void *data, uint32_t page_count, move_list *out) {
    *out = move_list{nullptr, 0, false};
    if (!data) return LUM_E_OPTION;
    if (code == LUM_OPT_REORDER_A || code == LUM_OPT_REORDER_B) {
        const auto *range = static_cast<const lum_range_data *>(data);
        return build_permutation(range->first, range->count, code, page_count, out);
    }
    if (code != LUM_OPT_REORDER_LIST) return LUM_E_OPTION;
    const auto *request = static_cast<const lum_move_list_data *>(data);
    const auto *moves = static_cast<const page_move *>(request->moves);
    int status = move_list_check(moves, request->count, page_count);
    if (status) return status;
    *out = move_list{const_cast<page_move *>(moves), request->count, false};
    return 0;
}

void move_list_free(move_list *list) {
    if (list->owned && list->moves) mem_free(list->moves);
    *list = move_list{nullptr, 0, false};
}

}  // namespace lum
