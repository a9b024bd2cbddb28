// A writer's legal call order: its states, the calls a caller makes, and one
// table of the transitions allowed. A call the table does not list for the
// current state is refused and leaves the state as it was, so a caller that
// gets the order wrong loses nothing already written.
#pragma once
#include <cstddef>
#include <cstdint>

namespace lum {

// The calls that move a writer on, as its table names them.
enum class writer_call : uint8_t {
    put_info,    // lumputi
    write,       // lumwrite, not the page's last bytes
    write_last,  // lumwrite with page_done
    option,      // a lumopts code that changes the file
    close,       // lumclose
    strip_end,   // lumwrite ending a strip but not the page (several strips a page)
    reorder,     // lumopts 6, 7, 8 and 22: the pages take another order
    byte_order,  // lumopts 14: the byte order the file is written in
    strip_mode,  // lumopts 4: a page's data in several strips
};

template <typename State>
struct transition {
    State from;
    writer_call call;
    State to;
};

// The transition call takes from state, or null where the call is not legal.
template <typename State, size_t N>
constexpr const transition<State> *find_transition(const transition<State> (&table)[N], State from,
                                                   writer_call call) {
    for (const transition<State> &t : table)
        if (t.from == from && t.call == call) return &t;
    return nullptr;
}

// Moves *state on for call; false (state unchanged) where the call is not legal.
template <typename State, size_t N>
constexpr bool take_call(const transition<State> (&table)[N], State *state, writer_call call) {
    const transition<State> *t = find_transition(table, *state, call);
    if (!t) return false;
    *state = t->to;
    return true;
}

}  // namespace lum
