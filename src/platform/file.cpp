#include "platform/file.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>

#include "lum.h"
#include "platform/io.h"
#include "platform/mem.h"

namespace lum {

namespace {

// The code of a system call that failed; the layers above never see errno.
int system_code(int fallback) {
    int code = errno ? errno : fallback;
    return code;
}

// During a walk, whether the bytes at pos are in the page cache: a read
// that would wait reports so instead (and the walk is cold from then on).
// Outside walks, or where the kernel cannot tell, nothing is tried.
void probe_cache(lum_file *f, uint64_t pos, uint8_t *out, uint32_t n, uint32_t *got) {
    if (!f->walk.last || f->walk.cold) return;
    // The first few loads of a walk, then one in 64: a file warm so far is
    // likely warm on, and a plain read costs a little less.
    if (f->walk.steps >= 8 && f->walk.steps % 64 != 0) return;
#ifdef RWF_NOWAIT
    iovec v{out, n};
    ssize_t r = preadv2(f->handle, &v, 1, off_t(pos), RWF_NOWAIT);
    if (r > 0) {
        *got = uint32_t(r);
        return;
    }
    if (r < 0 && errno == EAGAIN) f->walk.cold = true;
#else
    (void)pos, (void)out, (void)n, (void)got;
#endif
}

// pread until n bytes or the end of the file, retrying interrupted calls.
int read_direct(lum_file *f, uint64_t pos, uint8_t *out, uint32_t n, uint32_t *got) {
    *got = 0;
    if (int fault = io_read_fault()) return fault;
    int saved = errno;
    probe_cache(f, pos, out, n, got);
    while (*got < n) {
        ssize_t r = pread(f->handle, out + *got, n - *got, off_t(pos) + *got);
        if (r < 0) {
            if (errno == EINTR) continue;
            int code = system_code(EIO);
            errno = saved;
            return code;
        }
        if (r == 0) break;
        *got += uint32_t(r);
    }
    errno = saved;
    return 0;
}

// The part of a range copy the kernel could not do.
int copy_through_buffer(lum_file *from, uint64_t pos, lum_file *to, uint64_t at, uint32_t n) {
    uint32_t chunk = std::min(n, FILE_COPY_BUFFER);
    mem_ptr<uint8_t> buffer(static_cast<uint8_t *>(mem_alloc(chunk, 1)));
    if (!buffer) return mem_failure();
    for (uint32_t done = 0; done < n;) {
        uint32_t m = std::min(n - done, chunk);
        if (int code = file_read_exact(from, pos + done, buffer.get(), m)) return code;
        if (int code = file_write_at(to, at + done, buffer.get(), m)) return code;
        done += m;
    }
    return 0;
}

uint32_t round_up(uint64_t v) {
    return uint32_t(std::min<uint64_t>((v + FILE_BLOCK - 1) / FILE_BLOCK * FILE_BLOCK, 0xFFFFFFFFu));
}

// A window load during a walk whose structures lie close together takes the
// next few of them too; otherwise one block.
uint32_t walk_block(const lum_file *f) {
    uint64_t stride = f->walk.last ? f->walk.stride : 0;
    if (stride == 0 || stride * 4 > FILE_WINDOW_MAX) return FILE_BLOCK;
    return std::max(FILE_BLOCK, round_up(stride * 4));
}
// A transfer of n bytes at pos stays inside the positions the system takes.
bool span_ok(uint64_t pos, uint64_t n) { return pos <= FILE_MAX_POS && n <= FILE_MAX_POS - pos; }

void drop_kept(lum_file *f) {
    if (f->kept.bytes) mem_free(f->kept.bytes);
    if (f->kept.pieces) mem_free(f->kept.pieces);
    f->kept = file_kept{};
}

// Room for bytes more and pieces more within FILE_KEEP_MAX; false when
// there is none (or no memory for it).
bool keep_room(file_kept &k, uint32_t bytes, uint32_t pieces) {
    uint64_t total = uint64_t(k.used) + bytes + (uint64_t(k.count) + pieces) * sizeof(kept_piece);
    if (total > FILE_KEEP_MAX) return false;
    auto grow = [](auto *&block, uint32_t &cap, uint64_t need, uint32_t unit) {
        if (need <= cap) return true;
        uint64_t want =
            std::min<uint64_t>(std::max<uint64_t>(need, uint64_t(cap) * 2 + 64), FILE_KEEP_MAX / unit);
        void *grown = block ? mem_realloc(block, uint32_t(want * unit)) : mem_alloc(uint32_t(want), unit);
        if (!grown) return false;
        block = static_cast<std::remove_reference_t<decltype(block)>>(grown);
        cap = uint32_t(want);
        return true;
    };
    return grow(k.bytes, k.cap, uint64_t(k.used) + bytes, 1) &&
           grow(k.pieces, k.room, uint64_t(k.count) + pieces, uint32_t(sizeof(kept_piece)));
}

// The n bytes at pos from a kept piece that holds them all; false if none.
bool read_kept(const file_kept &k, uint64_t pos, uint8_t *out, uint32_t n) {
    const kept_piece *begin = k.pieces, *end = k.pieces + k.count;
    const kept_piece *after =
        std::upper_bound(begin, end, pos, [](uint64_t p, const kept_piece &q) { return p < q.pos; });
    if (after == begin) return false;
    const kept_piece &q = after[-1];
    if (pos + n > q.pos + q.len) return false;
    std::memcpy(out, k.bytes + q.at + (pos - q.pos), n);
    return true;
}

}  // namespace

void file_keep(lum_file *f, uint64_t pos, uint32_t n) {
    if (n == 0 || n > FILE_KEEP_PIECE || !f->window || pos < f->window_pos ||
        pos + n > f->window_pos + f->window_len)
        return;
    file_kept &k = f->kept;
    const uint8_t *from = f->window + (pos - f->window_pos);
    kept_piece *last = k.count ? &k.pieces[k.count - 1] : nullptr;
    if (last && pos < last->pos) return;
    if (last && pos <= last->pos + last->len) {
        // Touching the last piece (whose bytes end the store): it grows.
        uint64_t last_end = last->pos + last->len;
        if (pos + n <= last_end) return;
        uint32_t more = uint32_t(pos + n - last_end);
        if (!keep_room(k, more, 0)) return;
        std::memcpy(k.bytes + k.used, from + (last_end - pos), more);
        k.used += more;
        k.pieces[k.count - 1].len += more;
        return;
    }
    if (!keep_room(k, n, 1)) return;
    std::memcpy(k.bytes + k.used, from, n);
    k.pieces[k.count++] = kept_piece{pos, n, k.used};
    k.used += n;
}

int file_read_at(lum_file *f, uint64_t pos, void *buffer, uint32_t n, uint32_t *got) {
    *got = 0;
    if (n == 0) return 0;
    if (!span_ok(pos, n)) return EFBIG;
    return read_direct(f, pos, static_cast<uint8_t *>(buffer), n, got);
}

int file_read_exact(lum_file *f, uint64_t pos, void *buffer, uint32_t n) {
    uint32_t got = 0;
    int status = file_read_at(f, pos, buffer, n, &got);
    if (status) return status;
    return got == n ? 0 : LUM_E_BYTE_COUNT;
}

int file_read_cached(lum_file *f, uint64_t pos, void *buffer, uint32_t n, uint32_t *got) {
    *got = 0;
    if (n == 0) return 0;
    // Past the end there is nothing to read, however far.
    if (pos >= f->size) return 0;
    if (!span_ok(pos, n)) return EFBIG;
    n = uint32_t(std::min<uint64_t>(n, f->size - pos));
    auto *out = static_cast<uint8_t *>(buffer);
    uint64_t end = uint64_t(pos) + n;
    uint64_t window_end = uint64_t(f->window_pos) + f->window_len;
    bool inside = f->window && pos >= f->window_pos && end <= window_end;
    // The window first: the walk that keeps pieces reads where it just loaded.
    if (!inside && f->kept.count && read_kept(f->kept, pos, out, n)) {
        *got = n;
        return 0;
    }
    if (!inside) {
        if (n > FILE_DIRECT_READ) return file_read_at(f, pos, out, n, got);
        // A read that starts inside the window or right at its end runs on:
        // the window doubles. Anywhere else one block is enough.
        bool runs_on = f->window && pos >= f->window_pos && pos <= window_end;
        uint64_t start = pos - pos % FILE_BLOCK;
        uint32_t want = runs_on ? std::min(FILE_WINDOW_MAX, std::max(FILE_BLOCK, f->window_len * 2))
                                : walk_block(f);
        want = std::max(want, round_up(end - start));
        // A walk's structure runs on past its first bytes and has its values
        // near it: the load reaches a kept piece's length beyond the read, so
        // that neither takes a second load nor is left unkept. Structures far
        // apart share no load: it takes only that much, from the sector the
        // read starts in, since every byte loaded is copied to the window.
        if (f->walk.last) {
            want = std::max(want, round_up(end + FILE_KEEP_PIECE - start));
            if (!runs_on && uint64_t(f->walk.stride) * 4 > FILE_WINDOW_MAX) {
                start = pos - pos % FILE_SECTOR;
                const uint64_t reach = end + FILE_KEEP_PIECE - start;
                want = uint32_t((reach + FILE_SECTOR - 1) / FILE_SECTOR * FILE_SECTOR);
            }
        }
        // Never past the end: a read there only finds the end again.
        want = uint32_t(std::min<uint64_t>(want, f->size - start));
        if (want > f->window_cap) {
            void *grown = f->window ? mem_realloc(f->window, want) : mem_alloc(want, 1);
            // Without room for a window the read goes to the file directly.
            if (!grown) return file_read_at(f, pos, out, n, got);
            f->window = static_cast<uint8_t *>(grown);
            f->window_cap = want;
        }
        uint32_t loaded = 0;
        int status = read_direct(f, start, f->window, want, &loaded);
        if (status) {
            f->window_len = 0;
            return status;
        }
        f->window_pos = start;
        f->window_len = loaded;
        window_end = start + loaded;
    }
    uint64_t skip = pos - f->window_pos;
    uint32_t give = uint32_t(std::min<uint64_t>(n, window_end > pos ? window_end - pos : 0));
    std::memcpy(out, f->window + skip, give);
    *got = give;
    return 0;
}

int file_write_at(lum_file *f, uint64_t pos, const void *buffer, uint32_t n) {
    if (!span_ok(pos, n)) return EFBIG;
    // A first pass's pieces are for files that stay as they were read.
    drop_kept(f);
    const auto *in = static_cast<const uint8_t *>(buffer);
    if (int fault = io_write_fault()) return fault;
    int saved = errno;
    uint32_t done = 0;
    while (done < n) {
        ssize_t w = pwrite(f->handle, in + done, n - done, off_t(pos) + done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            int code = w < 0 ? system_code(EIO) : ENOSPC;
            errno = saved;
            // Some bytes may have landed: the window no longer knows.
            file_drop_window(f);
            return code;
        }
        io_note_write(f->handle, pos + done, in + done, uint32_t(w));
        done += uint32_t(w);
    }
    // Small writes (structures, patches) are left to the flush.
    if (f->write_behind && n >= FILE_COPY_BUFFER && io_start_writeback(f->handle, pos, n) != 0) {
        int code = system_code(EIO);
        errno = saved;
        file_drop_window(f);
        return code;
    }
    errno = saved;
    if (pos + n > f->size) f->size = pos + n;
    // The bytes the window holds are patched, so it stays true.
    if (f->window && f->window_len) {
        uint64_t from = std::max<uint64_t>(pos, f->window_pos);
        uint64_t to = std::min<uint64_t>(uint64_t(pos) + n, uint64_t(f->window_pos) + f->window_len);
        if (from < to) std::memcpy(f->window + (from - f->window_pos), in + (from - pos), to - from);
    }
    return 0;
}

int file_append(lum_file *f, const void *buffer, uint32_t n, uint64_t *pos_out) {
    uint64_t pos = f->size;
    int status = file_write_at(f, pos, buffer, n);
    if (status == 0 && pos_out) *pos_out = pos;
    return status;
}

int file_copy_range(lum_file *from, uint64_t pos, lum_file *to, uint64_t at, uint32_t n) {
    if (n == 0) return 0;
    if (!span_ok(at, n) || !span_ok(pos, n)) return EFBIG;
    // The kernel's writes pass the window and the kept pieces by.
    file_drop_window(to);
    uint32_t done = 0;
    int saved = errno;
    while (done < n) {
        uint32_t ask = to->write_behind ? std::min(n - done, FILE_WRITE_BEHIND) : n - done;
        int32_t r = io_copy(from->handle, pos + done, to->handle, at + done, ask);
        if (r > 0 && to->write_behind && io_start_writeback(to->handle, at + done, uint32_t(r)) != 0) r = -1;
        if (r > 0) {
            done += uint32_t(r);
            continue;
        }
        if (r == IO_COPY_UNSUPPORTED) break;
        int code = r == 0 ? LUM_E_BYTE_COUNT : system_code(EIO);
        errno = saved;
        return code;
    }
    errno = saved;
    if (done < n)
        if (int code = copy_through_buffer(from, pos + done, to, at + done, n - done)) return code;
    if (at + n > to->size) to->size = at + n;
    return 0;
}

int file_truncate(lum_file *f, uint64_t size) {
    if (size > FILE_MAX_POS) return EFBIG;
    drop_kept(f);
    int saved = errno;
    int rc = ftruncate(f->handle, off_t(size));
    int code = rc != 0 ? system_code(EIO) : 0;
    errno = saved;
    if (code) {
        file_drop_window(f);
        return code;
    }
    f->size = size;
    // Bytes past the new end are gone; bytes added read as zeros, which the
    // window never held (it ends at the old end of the file).
    if (f->window && uint64_t(f->window_pos) + f->window_len > size)
        f->window_len = f->window_pos < size ? uint32_t(size - f->window_pos) : 0;
    return 0;
}

int file_barrier(lum_file *f) {
    if (!f->durable) return 0;
    int saved = errno;
    int code = io_sync(f->handle) != 0 ? system_code(EIO) : 0;
    errno = saved;
    return code;
}

void file_drop_window(lum_file *f) {
    drop_kept(f);
    if (f->window) mem_free(f->window);
    f->window = nullptr;
    f->window_pos = f->window_len = f->window_cap = 0;
}

namespace {

// Advice only: a kernel that does not take it leaves the walk as it was.
void advise(lum_file *f, uint64_t from, uint64_t span) {
    if (from >= f->size) return;
    span = std::min<uint64_t>(span, f->size - from);
    int saved = errno;
    posix_fadvise(f->handle, off_t(from), off_t(span), POSIX_FADV_WILLNEED);
    errno = saved;
}

// Structures that keep their distance: the blocks where the ones
// FILE_WALK_AHEAD steps on will be, each as it comes into view, so that
// only they are read (with the uncertainty the steps so far show).
// Otherwise, where they lie within a window's length of each other, spans
// of the region ahead, twice as long each time.
void advise_ahead(lum_file *f, uint64_t pos) {
    file_walk &w = f->walk;
    uint64_t slack = uint64_t(w.deviation) * FILE_WALK_AHEAD;
    if (w.steps >= 4 && slack <= FILE_WINDOW_MAX) {
        if (w.advised == 0) {
            // The walk just turned cold: every step up to the farthest.
            for (uint32_t k = 1; k < FILE_WALK_AHEAD; k++) {
                uint64_t at = pos + uint64_t(w.stride) * k;
                uint64_t lo = at > uint64_t(w.deviation) * k ? at - uint64_t(w.deviation) * k : 0;
                advise(f, lo - lo % FILE_BLOCK, at - lo + 2 * FILE_BLOCK + uint64_t(w.deviation) * k);
            }
        }
        uint64_t at = pos + uint64_t(w.stride) * FILE_WALK_AHEAD;
        uint64_t lo = at > slack ? at - slack : 0;
        advise(f, lo - lo % FILE_BLOCK, at - lo + 2 * FILE_BLOCK + slack);
        w.advised = at;
        return;
    }
    // Far apart and irregular: reading the region would read far more than
    // the structures' blocks; the walk reads them as it comes to them.
    if (w.stride > FILE_WINDOW_MAX) return;
    // Until the walk comes within a few structures of where the last span
    // ends.
    if (w.advised > pos && w.advised - pos > uint64_t(w.stride) * 4) return;
    uint64_t from = std::max(pos, w.advised);
    w.span = uint32_t(std::min<uint64_t>(w.span ? uint64_t(w.span) * 2 : uint64_t(w.stride) * 16,
                                         FILE_WALK_SPAN_MAX));
    advise(f, from, w.span);
    w.advised = from + w.span;
}

}  // namespace

void file_walk_step(lum_file *f, uint64_t pos) {
    file_walk &w = f->walk;
    if (w.last && pos > w.last) {
        // The mean distance of the forward steps so far, and how far they
        // stray from it.
        uint64_t step = pos - w.last;
        uint64_t total = uint64_t(w.stride) * w.steps + step;
        w.steps++;
        w.stride = uint32_t(std::min<uint64_t>(total / w.steps, FILE_WALK_SPAN_MAX));
        uint64_t off = step > w.stride ? step - w.stride : w.stride - step;
        w.deviation = uint32_t(std::min<uint64_t>((uint64_t(w.deviation) * (w.steps - 1) + off) / w.steps,
                                                  FILE_WALK_SPAN_MAX));
    }
    w.last = pos ? pos : 1;
    if (w.cold && w.stride) advise_ahead(f, pos);
}

void file_walk_end(lum_file *f) { f->walk = file_walk{}; }

}  // namespace lum
