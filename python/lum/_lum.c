/* The thin layer over lum.h: descriptors in, Python objects out. Every
 * library call runs with the GIL released; failures become lum.Error
 * through the hook lum/__init__.py installs. The pythonic surface lives in
 * lum/__init__.py. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "lum.h"

#define NOGIL(stmt) do { Py_BEGIN_ALLOW_THREADS stmt; Py_END_ALLOW_THREADS } while (0)

static PyObject *error_hook; /* callable(code, filename) -> exception */

/* Raises the exception the hook makes for code; always NULL. */
static PyObject *raise_code(int code, PyObject *filename) {
    if (error_hook == NULL) {
        PyErr_Format(PyExc_RuntimeError, "lum error %d", code);
        return NULL;
    }
    PyObject *exc = PyObject_CallFunction(error_hook, "iO", code, filename ? filename : Py_None);
    if (exc == NULL) return NULL;
    PyErr_SetObject((PyObject *)Py_TYPE(exc), exc);
    Py_DECREF(exc);
    return NULL;
}

/* The code a failed call on d left: errno taken right after the call, else
 * the descriptor's last error; EIO when neither names one. */
static int failure_code(int d, int saved_errno) {
    if (saved_errno != 0) return saved_errno;
    int32_t code = 0;
    NOGIL(lumopts(d, 0, LUM_OPT_ERROR, &code));
    return code != 0 ? code : EIO;
}

/* What lumopen or lumcreat gave: 0 for a good descriptor, else the code,
 * with the slot freed. Fetching an error descriptor frees it, so failed
 * opens never fill the table; -1 with ENFILE stored nothing and is not
 * fetched (it would read slot 1). */
static int open_outcome(int d, int saved_errno) {
    int32_t code = 0;
    if (d > 0) { /* a descriptor can come back without its file */
        Py_BEGIN_ALLOW_THREADS
        lumopts(d, 0, LUM_OPT_ERROR, &code);
        if (code != 0) lumclose(d);
        Py_END_ALLOW_THREADS
        return code;
    }
    if (d == -1 && saved_errno == ENFILE) return ENFILE;
    NOGIL(lumopts(d, 0, LUM_OPT_ERROR, &code));
    return code != 0 ? code : (saved_errno != 0 ? saved_errno : EIO);
}

static PyObject *py_open(PyObject *self, PyObject *args) {
    (void)self;
    PyObject *path = NULL;
    int mode = 0;
    if (!PyArg_ParseTuple(args, "O&i", PyUnicode_FSConverter, &path, &mode)) return NULL;
    const char *p = PyBytes_AS_STRING(path);
    int32_t format = 0, pages = 0;
    int d, saved;
    Py_BEGIN_ALLOW_THREADS
    errno = 0;
    d = lumopen(p, (int32_t)mode, &format, &pages);
    saved = errno;
    Py_END_ALLOW_THREADS
    int code = open_outcome(d, saved);
    PyObject *r = code ? raise_code(code, path) : Py_BuildValue("(iii)", d, (int)format, (int)pages);
    Py_DECREF(path);
    return r;
}

static PyObject *py_create(PyObject *self, PyObject *args) {
    (void)self;
    PyObject *path = NULL;
    int format = 0;
    if (!PyArg_ParseTuple(args, "O&i", PyUnicode_FSConverter, &path, &format)) return NULL;
    const char *p = PyBytes_AS_STRING(path);
    int32_t f = format;
    int d, saved;
    Py_BEGIN_ALLOW_THREADS
    errno = 0;
    d = lumcreat(p, &f);
    saved = errno;
    Py_END_ALLOW_THREADS
    int code = open_outcome(d, saved);
    PyObject *r = code ? raise_code(code, path) : PyLong_FromLong(d);
    Py_DECREF(path);
    return r;
}

/* bigtiff(d, on): lumopts 30 on a descriptor lumcreat made, before its
 * first page; is_bigtiff(d) -> bool: lumopts 29. */
static PyObject *py_bigtiff(PyObject *self, PyObject *args) {
    (void)self;
    int d, on;
    if (!PyArg_ParseTuple(args, "ip", &d, &on)) return NULL;
    int32_t value = on;
    int rc, saved;
    Py_BEGIN_ALLOW_THREADS
    errno = 0;
    rc = lumopts(d, 1, LUM_OPT_BIGTIFF_CREATE, &value);
    saved = errno;
    Py_END_ALLOW_THREADS
    if (rc != 0) return raise_code(failure_code(d, saved), NULL);
    Py_RETURN_NONE;
}

static PyObject *py_is_bigtiff(PyObject *self, PyObject *args) {
    (void)self;
    int d;
    if (!PyArg_ParseTuple(args, "i", &d)) return NULL;
    int32_t value = 0;
    if (lumopts(d, 1, LUM_OPT_BIGTIFF, &value) != 0) return raise_code(failure_code(d, errno), NULL);
    return PyBool_FromLong(value);
}

/* switch(d, code, on): a lumopts switch without data: 23 (durable mode)
 * or 24 (every compression, tile and tag carried). */
static PyObject *py_switch(PyObject *self, PyObject *args) {
    (void)self;
    int d, code, on;
    if (!PyArg_ParseTuple(args, "iip", &d, &code, &on)) return NULL;
    if (code != LUM_OPT_DURABLE && code != LUM_OPT_CARRY_ALL) {
        PyErr_Format(PyExc_ValueError, "lumopts %d is not a switch", code);
        return NULL;
    }
    errno = 0;
    if (lumopts(d, on ? 1 : 0, code, NULL) != 0) return raise_code(failure_code(d, errno), NULL);
    Py_RETURN_NONE;
}

/* The page's tags as (tag, type, count, value, names directories) tuples. */
static PyObject *tag_tuples(const lum_tag_list_data *q) {
    PyObject *list = PyList_New(0);
    for (uint32_t i = 0; list != NULL && i < q->count; i++) {
        const lum_tag *t = &q->tags[i];
        PyObject *item = Py_BuildValue("(IIIy#O)", (unsigned)t->tag, (unsigned)t->type, (unsigned)t->count,
                                       (const char *)q->buffer + t->offset, (Py_ssize_t)t->bytes,
                                       (t->flags & LUM_TAG_DIRECTORIES) ? Py_True : Py_False);
        if (item == NULL || PyList_Append(list, item) < 0) Py_CLEAR(list);
        Py_XDECREF(item);
    }
    return list;
}

static int check_page(unsigned long page);

/* tags(d, page) -> (byte order, [tuples]): lumopts 26 for the page, which
 * is described first; the descriptor carries everything (24). */
static PyObject *py_tags(PyObject *self, PyObject *args) {
    (void)self;
    int d;
    unsigned long page;
    if (!PyArg_ParseTuple(args, "ik", &d, &page) || check_page(page) < 0) return NULL;
    image_info info;
    size_info sizes;
    lum_tag_list_data q;
    memset(&info, 0, sizeof info);
    memset(&sizes, 0, sizeof sizes);
    memset(&q, 0, sizeof q);
    int rc, saved;
    Py_BEGIN_ALLOW_THREADS
    errno = 0;
    rc = lumgeti(d, (uint16_t)page, &info, &sizes);
    if (rc == 0) rc = lumopts(d, 1, LUM_OPT_TAGS_READ, &q);
    if (rc == 0 && q.count) {
        q.tags = malloc(q.count * sizeof *q.tags);
        q.buffer = malloc(q.buffer_size ? q.buffer_size : 1);
        if (q.tags == NULL || q.buffer == NULL) {
            rc = -1;
            errno = ENOMEM;
        } else {
            rc = lumopts(d, 1, LUM_OPT_TAGS_READ, &q);
        }
    }
    saved = errno;
    Py_END_ALLOW_THREADS
    PyObject *r = NULL;
    if (rc != 0) {
        raise_code(rc == -1 ? ENOMEM : failure_code(d, saved), NULL);
    } else {
        PyObject *list = tag_tuples(&q);
        if (list != NULL) r = Py_BuildValue("(sN)", q.byte_order == 0x4D4D ? "MM" : "II", list);
    }
    free(q.tags);
    free(q.buffer);
    return r;
}

static PyObject *py_close(PyObject *self, PyObject *args) {
    (void)self;
    int d;
    if (!PyArg_ParseTuple(args, "i", &d)) return NULL;
    int rc, saved;
    Py_BEGIN_ALLOW_THREADS
    errno = 0;
    rc = lumclose(d);
    saved = errno;
    Py_END_ALLOW_THREADS
    if (rc != 0) return raise_code(saved ? saved : EIO, NULL);
    Py_RETURN_NONE;
}

/* ---- Page records ------------------------------------------------------ */

typedef struct {
    const char *name;
    size_t offset;
} field;

#define F(n) {#n, offsetof(image_info, n)}
static const field head_fields[] = {
    F(version), F(subfile_type), F(x_res_num), F(x_res_den), F(y_res_num), F(y_res_den),
    F(res_unit), F(width), F(height), F(rotation_quarters), F(rotation), F(mirrored)};
static const field mid_fields[] = {F(samples_per_pixel), F(data_byte_order), F(fill_order), F(compression)};
static const field tail_fields[] = {F(file_format), F(max_strip_bytes), F(strip_count),
                                    F(rows_per_strip), F(aux_flags), F(image_type)};
#undef F
#define C(n, m) {#m, offsetof(image_info, colour) + offsetof(lum_colour_area, n.m)}
static const field gray_fields[] = {C(gray, gray_curve_bytes), C(gray, gray_response_unit)};
static const field palette_fields[] = {C(palette, colormap_bytes), C(palette, transfer_bytes),
                                       C(palette, white_point_bytes), C(palette, primaries_bytes),
                                       C(palette, planar_config)};
static const field rgb_fields[] = {C(rgb, white_point_bytes), C(rgb, primaries_bytes), C(rgb, planar_config)};
static const field ycbcr_fields[] = {C(ycbcr, ycbcr_subsampling), C(ycbcr, ycbcr_positioning)};
#undef C
#define N(a) (sizeof(a) / sizeof((a)[0]))

static const char *const text_names[LUM_TEXT_COUNT] = {
    "DocumentName", "ImageDescription", "Make", "Model", "PageName",
    "DateTime", "Artist", "HostComputer", "Software"};

static uint32_t *word(image_info *i, const field *f) { return (uint32_t *)((char *)i + f->offset); }

static int put_item(PyObject *dict, const char *key, PyObject *v) {
    if (v == NULL) return -1;
    int rc = PyDict_SetItemString(dict, key, v);
    Py_DECREF(v);
    return rc;
}

static int put_words(PyObject *dict, image_info *i, const field *fs, size_t n) {
    for (size_t k = 0; k < n; ++k)
        if (put_item(dict, fs[k].name, PyLong_FromUnsignedLong(*word(i, &fs[k]))) < 0) return -1;
    return 0;
}

static PyObject *word_list(const uint32_t *v, size_t n) {
    PyObject *l = PyList_New((Py_ssize_t)n);
    if (l == NULL) return NULL;
    for (size_t k = 0; k < n; ++k) {
        PyObject *x = PyLong_FromUnsignedLong(v[k]);
        if (x == NULL) { Py_DECREF(l); return NULL; }
        PyList_SET_ITEM(l, (Py_ssize_t)k, x);
    }
    return l;
}

/* The colour area's words the image type uses, named as lumtool info
 * --json names them. */
static const field *colour_fields(uint32_t type, size_t *n) {
    switch (type) {
    case LUM_TYPE_GRAY_WHITE: *n = N(gray_fields); return gray_fields;
    case LUM_TYPE_PALETTE: *n = N(palette_fields); return palette_fields;
    case LUM_TYPE_RGB: *n = N(rgb_fields); return rgb_fields;
    case LUM_TYPE_YCBCR: *n = N(ycbcr_fields); return ycbcr_fields;
    default: *n = 0; return NULL;
    }
}

/* The record as a dict with lumtool info --json's names and order. */
static PyObject *info_dict(image_info *i) {
    PyObject *d = PyDict_New();
    if (d == NULL) return NULL;
    size_t nc = 0;
    const field *cf = colour_fields(i->image_type, &nc);
    if (put_words(d, i, head_fields, N(head_fields)) < 0 ||
        put_item(d, "bits_per_sample", word_list(i->bits_per_sample, 5)) < 0 ||
        put_words(d, i, mid_fields, N(mid_fields)) < 0 ||
        (i->compression != LUM_COMP_JPEG &&
         put_item(d, "compression_param", PyLong_FromUnsignedLong(i->compression_param.value)) < 0) ||
        put_words(d, i, tail_fields, N(tail_fields)) < 0 || put_words(d, i, cf, nc) < 0)
        goto fail;
    if (i->image_type == LUM_TYPE_YCBCR &&
        (put_item(d, "ycbcr_coefficients", word_list(i->colour.ycbcr.ycbcr_coefficients, 6)) < 0 ||
         put_item(d, "reference_black_white", word_list(i->colour.ycbcr.reference_black_white, 12)) < 0))
        goto fail;
    return d;
fail:
    Py_DECREF(d);
    return NULL;
}

static PyObject *jpeg_dict(const jpeg_info *j) {
    return Py_BuildValue("{sIsIsIsIsIsIsIsNsIsNsIsN}", "options", j->options, "header_length",
                         j->header_length, "process", j->process, "interchange_offset",
                         j->interchange_offset, "interchange_length", j->interchange_length,
                         "restart_interval", j->restart_interval, "q_table_count", j->q_table_count,
                         "q_table_offsets", word_list(j->q_table_offsets, 3), "dc_table_count",
                         j->dc_table_count, "dc_table_offsets", word_list(j->dc_table_offsets, 3),
                         "ac_table_count", j->ac_table_count, "ac_table_offsets",
                         word_list(j->ac_table_offsets, 3));
}

/* lumgeti for a page, with room for every strip size: 0, or the code. The
 * caller frees *strips. */
static int get_page(int d, unsigned page, image_info *info, size_info *sizes, text_field_table *texts,
                    uint32_t **strips) {
    uint32_t capacity = 64;
    for (;;) {
        uint32_t *s = calloc(capacity, sizeof *s);
        if (s == NULL) return ENOMEM;
        memset(info, 0, sizeof *info);
        memset(sizes, 0, sizeof *sizes);
        memset(texts, 0, sizeof *texts);
        info->text_fields = texts;
        sizes->strip_capacity = capacity;
        sizes->strip_sizes = s;
        int rc, saved;
        Py_BEGIN_ALLOW_THREADS
        errno = 0;
        rc = lumgeti(d, (uint16_t)page, info, sizes);
        saved = errno;
        Py_END_ALLOW_THREADS
        if (rc != 0) {
            free(s);
            return failure_code(d, saved);
        }
        if (sizes->strip_total <= capacity) {
            *strips = s;
            return 0;
        }
        free(s);
        capacity = sizes->strip_total;
    }
}

static int check_page(unsigned long page) {
    if (page == 0 || page > 65535) {
        PyErr_SetString(PyExc_ValueError, "page numbers run from 1 to 65535");
        return -1;
    }
    return 0;
}

/* The page's texts through lumgtdata, as a dict by field name. */
static PyObject *fetch_texts(int d, image_info *info, const text_field_table *lengths) {
    text_field_table table;
    memset(&table, 0, sizeof table);
    char *bufs[LUM_TEXT_COUNT] = {0};
    int any = 0, code = 0;
    PyObject *out = PyDict_New();
    if (out == NULL) return NULL;
    for (unsigned k = 0; k < LUM_TEXT_COUNT; ++k) {
        uint32_t n = lengths->fields[k].length;
        if (n == 0) continue;
        bufs[k] = calloc(n, 1);
        if (bufs[k] == NULL) { code = ENOMEM; goto done; }
        table.fields[k].length = n;
        table.fields[k].buffer = bufs[k];
        any = 1;
    }
    if (any) {
        image_info r = *info;
        r.text_fields = &table;
        memset(&r.colour, 0, sizeof r.colour);
        int rc, saved;
        Py_BEGIN_ALLOW_THREADS
        errno = 0;
        rc = lumgtdata(d, &r);
        saved = errno;
        Py_END_ALLOW_THREADS
        if (rc != 0) { code = failure_code(d, saved); goto done; }
        for (unsigned k = 0; k < LUM_TEXT_COUNT; ++k) {
            if (bufs[k] == NULL) continue;
            uint32_t n = table.fields[k].length;
            size_t len = strnlen(bufs[k], n);
            PyObject *v = PyUnicode_DecodeUTF8(bufs[k], (Py_ssize_t)len, "surrogateescape");
            if (put_item(out, text_names[k], v) < 0) { Py_CLEAR(out); goto done; }
        }
    }
done:
    for (unsigned k = 0; k < LUM_TEXT_COUNT; ++k) free(bufs[k]);
    if (code) { Py_CLEAR(out); return raise_code(code, NULL); }
    return out;
}

/* The (descriptor, page) arguments of a page call and the page described:
 * 0, or -1 with the exception set. The caller frees c->strips. */
struct page_call {
    int d;
    unsigned long page;
    image_info info;
    size_info sizes;
    text_field_table lengths;
    uint32_t *strips;
};

static int begin_page_call(PyObject *args, struct page_call *c) {
    c->strips = NULL;
    if (!PyArg_ParseTuple(args, "ik", &c->d, &c->page) || check_page(c->page) < 0) return -1;
    int code = get_page(c->d, (unsigned)c->page, &c->info, &c->sizes, &c->lengths, &c->strips);
    if (code) {
        free(c->strips);
        c->strips = NULL;
        raise_code(code, NULL);
        return -1;
    }
    return 0;
}

/* describe(d, page) -> dict: info, stored_bytes, expanded_bytes,
 * strip_sizes, texts, jpeg. */
static PyObject *py_describe(PyObject *self, PyObject *args) {
    (void)self;
    struct page_call c;
    if (begin_page_call(args, &c) < 0) return NULL;
    uint32_t shown = c.sizes.strip_total < c.sizes.strip_capacity ? c.sizes.strip_total : c.sizes.strip_capacity;
    PyObject *jpeg = NULL;
    if (c.info.compression == LUM_COMP_JPEG && c.info.compression_param.jpeg != NULL)
        jpeg = jpeg_dict(c.info.compression_param.jpeg);
    else
        jpeg = Py_NewRef(Py_None);
    PyObject *r = Py_BuildValue("{sNsIsIsNsNsN}", "info", info_dict(&c.info), "stored_bytes", c.sizes.stored_bytes,
                                "expanded_bytes", c.sizes.expanded_bytes, "strip_sizes",
                                word_list(c.strips, shown), "texts", fetch_texts(c.d, &c.info, &c.lengths), "jpeg", jpeg);
    free(c.strips);
    return r;
}

/* Reads count bytes from start of the current page (or of strip number in
 * strip mode) into a new bytes object; stops early when the library has no
 * more. */
static int read_into(int d, unsigned number, uint32_t start, uint32_t want, PyObject **out, uint32_t *got_total,
                     int strip_mode) {
    PyObject *b = PyBytes_FromStringAndSize(NULL, want);
    if (b == NULL) return -1;
    char *buf = PyBytes_AS_STRING(b);
    uint32_t done = 0;
    int code = 0;
    Py_BEGIN_ALLOW_THREADS
    while (done < want) {
        int32_t remaining = 0;
        errno = 0;
        int32_t got = lumread(d, buf + done, start + done, want - done, &remaining, (uint16_t)number);
        if (got < 0) {
            code = errno ? errno : -1;
            break;
        }
        if (got == 0) break;
        done += (uint32_t)got;
        if (strip_mode && remaining <= 0) break;
    }
    Py_END_ALLOW_THREADS
    if (code) {
        Py_DECREF(b);
        raise_code(failure_code(d, code == -1 ? 0 : code), NULL);
        return -1;
    }
    if (done != want && _PyBytes_Resize(&b, done) < 0) return -1;
    *out = b;
    *got_total = done;
    return 0;
}

/* read(d, page) -> the page's stored bytes, exactly. */
static PyObject *py_read(PyObject *self, PyObject *args) {
    (void)self;
    struct page_call c;
    if (begin_page_call(args, &c) < 0) return NULL;
    free(c.strips);
    if (c.sizes.stored_bytes == 0) return PyBytes_FromStringAndSize("", 0);
    PyObject *b = NULL;
    uint32_t got = 0;
    if (read_into(c.d, (unsigned)c.page, 0, c.sizes.stored_bytes, &b, &got, 0) < 0) return NULL;
    if (got != c.sizes.stored_bytes) {
        Py_DECREF(b);
        return raise_code(EIO, NULL);
    }
    return b;
}

/* strips(d, page) -> list of bytes, one per strip, read in strip mode. */
static PyObject *py_strips(PyObject *self, PyObject *args) {
    (void)self;
    struct page_call c;
    if (begin_page_call(args, &c) < 0) return NULL;
    PyObject *list = PyList_New(0);
    int rc, saved;
    Py_BEGIN_ALLOW_THREADS
    errno = 0;
    rc = lumopts(c.d, 1, LUM_OPT_STRIP_READ, NULL);
    saved = errno;
    Py_END_ALLOW_THREADS
    if (list == NULL || rc != 0) {
        free(c.strips);
        Py_XDECREF(list);
        return list ? raise_code(failure_code(c.d, saved), NULL) : NULL;
    }
    for (uint32_t s = 0; s < c.sizes.strip_total; ++s) {
        PyObject *b = NULL;
        uint32_t got = 0;
        if (c.strips[s] == 0) {
            b = PyBytes_FromStringAndSize("", 0);
        } else if (read_into(c.d, s + 1, 0, c.strips[s], &b, &got, 1) < 0) {
            Py_CLEAR(list);
            break;
        }
        if (b == NULL || PyList_Append(list, b) < 0) Py_CLEAR(list);
        Py_XDECREF(b);
        if (list == NULL) break;
    }
    free(c.strips);
    /* Back to whole-page reading, whatever happened. */
    NOGIL(lumopts(c.d, 0, LUM_OPT_STRIP_READ, NULL));
    return list;
}

/* colormap(d, page) -> the palette's stored bytes (as lumgtdata gives them)
 * or None. */
static PyObject *py_colormap(PyObject *self, PyObject *args) {
    (void)self;
    struct page_call c;
    if (begin_page_call(args, &c) < 0) return NULL;
    free(c.strips);
    uint32_t n = c.info.colour.palette.colormap_bytes;
    if (c.info.image_type != LUM_TYPE_PALETTE || n == 0) Py_RETURN_NONE;
    PyObject *b = PyBytes_FromStringAndSize(NULL, n);
    if (b == NULL) return NULL;
    image_info r = c.info;
    r.text_fields = NULL;
    memset(&r.colour, 0, sizeof r.colour);
    r.colour.palette.colormap_bytes = n;
    r.colour.palette.colormap_buf = (uint16_t *)PyBytes_AS_STRING(b);
    int rc, saved;
    Py_BEGIN_ALLOW_THREADS
    errno = 0;
    rc = lumgtdata(c.d, &r);
    saved = errno;
    Py_END_ALLOW_THREADS
    if (rc != 0) {
        Py_DECREF(b);
        return raise_code(failure_code(c.d, saved), NULL);
    }
    return b;
}

/* ---- Writing ------------------------------------------------------------ */

static int take_words(PyObject *dict, image_info *i, const field *fs, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        PyObject *v = PyDict_GetItemString(dict, fs[k].name); /* borrowed */
        if (v == NULL) continue;
        unsigned long x = PyLong_AsUnsignedLong(v);
        if (PyErr_Occurred() || x > 0xFFFFFFFFul) {
            PyErr_Format(PyExc_ValueError, "info field %s must be an integer from 0 to 2**32-1", fs[k].name);
            return -1;
        }
        *word(i, &fs[k]) = (uint32_t)x;
    }
    return 0;
}

static int take_list(PyObject *dict, const char *name, uint32_t *out, size_t n) {
    PyObject *v = PyDict_GetItemString(dict, name);
    if (v == NULL) return 0;
    PyObject *seq = PySequence_Fast(v, "a list of integers");
    if (seq == NULL) return -1;
    Py_ssize_t len = PySequence_Fast_GET_SIZE(seq);
    for (Py_ssize_t k = 0; k < len && (size_t)k < n; ++k) {
        unsigned long x = PyLong_AsUnsignedLong(PySequence_Fast_GET_ITEM(seq, k));
        if (PyErr_Occurred() || x > 0xFFFFFFFFul) {
            Py_DECREF(seq);
            PyErr_Format(PyExc_ValueError, "info field %s holds integers from 0 to 2**32-1", name);
            return -1;
        }
        out[k] = (uint32_t)x;
    }
    Py_DECREF(seq);
    return 0;
}

/* The dict (lumtool info --json's names) as a record. */
static int record_from(PyObject *dict, image_info *i) {
    memset(i, 0, sizeof *i);
    if (take_words(dict, i, head_fields, N(head_fields)) < 0 || take_words(dict, i, mid_fields, N(mid_fields)) < 0 ||
        take_words(dict, i, tail_fields, N(tail_fields)) < 0 || take_list(dict, "bits_per_sample", i->bits_per_sample, 5) < 0)
        return -1;
    if (i->compression == LUM_COMP_JPEG) {
        PyErr_SetString(PyExc_ValueError, "pages with compression 12 (JPEG with its header) cannot be written from Python");
        return -1;
    }
    const field cp = {"compression_param", offsetof(image_info, compression_param)};
    size_t nc = 0;
    const field *cf = colour_fields(i->image_type, &nc);
    if (take_words(dict, i, &cp, 1) < 0 || take_words(dict, i, cf, nc) < 0) return -1;
    if (i->image_type == LUM_TYPE_YCBCR &&
        (take_list(dict, "ycbcr_coefficients", i->colour.ycbcr.ycbcr_coefficients, 6) < 0 ||
         take_list(dict, "reference_black_white", i->colour.ycbcr.reference_black_white, 12) < 0))
        return -1;
    if (i->image_type == LUM_TYPE_PALETTE) {
        /* Only the colour map travels; the other tables need their bytes. */
        i->colour.palette.transfer_bytes = i->colour.palette.white_point_bytes = 0;
        i->colour.palette.primaries_bytes = 0;
    } else if (i->image_type == LUM_TYPE_GRAY_WHITE) {
        i->colour.gray.gray_curve_bytes = 0;
    } else if (i->image_type == LUM_TYPE_RGB) {
        i->colour.rgb.white_point_bytes = i->colour.rgb.primaries_bytes = 0;
    }
    return 0;
}

/* Texts from a dict by field name into table; the encoded strings stay in
 * keep (a list) while the call runs. */
static int texts_from(PyObject *texts, text_field_table *table, PyObject *keep) {
    memset(table, 0, sizeof *table);
    for (unsigned k = 0; k < LUM_TEXT_COUNT; ++k) {
        PyObject *v = PyDict_GetItemString(texts, text_names[k]);
        if (v == NULL) continue;
        PyObject *b = PyUnicode_AsEncodedString(v, "utf-8", "surrogateescape");
        if (b == NULL || PyList_Append(keep, b) < 0) {
            Py_XDECREF(b);
            return -1;
        }
        Py_DECREF(b);
        table->fields[k].length = (uint32_t)PyBytes_GET_SIZE(b) + 1;
        table->fields[k].buffer = PyBytes_AS_STRING(b);
    }
    return 0;
}

/* The page's pieces as buffers: one per strip. 0, or -1 with an exception. */
static int take_pieces(PyObject *seq, Py_buffer *pieces, Py_ssize_t n) {
    for (Py_ssize_t k = 0; k < n; ++k) {
        if (PyObject_GetBuffer(PySequence_Fast_GET_ITEM(seq, k), &pieces[k], PyBUF_SIMPLE) < 0) {
            while (k-- > 0) PyBuffer_Release(&pieces[k]);
            return -1;
        }
        if (pieces[k].len == 0 || pieces[k].len > 0x7FFFFFFE) {
            PyErr_SetString(PyExc_ValueError, "each strip of a page is 1 byte to 2 GiB - 2");
            for (; k >= 0; --k) PyBuffer_Release(&pieces[k]);
            return -1;
        }
    }
    return 0;
}

/* What lumwrite takes for a piece of len bytes: for a PCX or DCX page to
 * code, rows x bytes per line (set by lumputi), whatever each source row
 * holds (three bytes a pixel at 24 bits, two pixels a byte at 2 to 4 bits);
 * 0 for a piece that is no whole number of rows. Other pages: len. */
static uint32_t write_count(const image_info *info, Py_ssize_t len) {
    if ((info->file_format != LUM_FORMAT_PCX && info->file_format != LUM_FORMAT_DCX) ||
        info->compression == LUM_COMP_PASSTHROUGH)
        return (uint32_t)len;
    const uint32_t bpl = info->aux_flags & 0xFFFF, width = info->width;
    const uint32_t bits = info->bits_per_sample[0] * info->samples_per_pixel;
    uint32_t source_row = bpl;
    if (bits == 24) source_row = 3 * width;
    else if (bits >= 2 && bits <= 4 && (width + 1) / 2 > bpl) source_row = (width + 1) / 2;
    if (source_row == 0 || len % source_row != 0) return 0;
    return (uint32_t)(len / source_row) * bpl;
}

/* lumputi, then the pieces: one piece ends the page; several go out strip
 * by strip (lumopts 4 for this page alone). 0, or -1 with errno's code or
 * -2 for the descriptor's. Runs without the GIL. */
static int write_page(int d, unsigned page, image_info *info, put_options *settings, const Py_buffer *pieces,
                      Py_ssize_t n) {
    int code = 0;
    errno = 0;
    if (n > 1 && lumopts(d, 1, LUM_OPT_MULTI_STRIP_WRITE, NULL) != 0) return errno ? errno : -2;
    if (lumputi(d, (uint16_t)page, info, settings) != 0) code = errno ? errno : -2;
    for (Py_ssize_t k = 0; k < n && code == 0; ++k) {
        int8_t done = n == 1 ? 1 : (k + 1 == n ? 3 : 2);
        const uint32_t count = write_count(info, pieces[k].len);
        if (count == 0) code = EINVAL;
        else if (lumwrite(d, pieces[k].buf, count, (uint16_t)page, done) < 0)
            code = errno ? errno : -2;
    }
    if (n > 1) lumopts(d, 0, LUM_OPT_MULTI_STRIP_WRITE, NULL);
    return code;
}

/* put(d, page, info, strips, texts, colormap, chunk): one whole page, its
 * stored bytes as a list of strips (one item: the page in one piece). chunk
 * is the block format's chunk size, or 0 for no put_options. */
static PyObject *py_put(PyObject *self, PyObject *args) {
    (void)self;
    int d;
    unsigned long page, chunk;
    PyObject *dict, *strips, *texts, *colormap;
    if (!PyArg_ParseTuple(args, "ikO!OOOk", &d, &page, &PyDict_Type, &dict, &strips, &texts, &colormap, &chunk))
        return NULL;
    image_info info;
    text_field_table table;
    Py_buffer map = {0};
    if (check_page(page) < 0 || record_from(dict, &info) < 0) return NULL;
    PyObject *seq = PySequence_Fast(strips, "a page's data is a list of strips");
    if (seq == NULL) return NULL;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
    if (n == 0 || n > 65535) {
        Py_DECREF(seq);
        PyErr_SetString(PyExc_ValueError, "a page has 1 to 65535 strips");
        return NULL;
    }
    PyObject *keep = PyList_New(0);
    Py_buffer *pieces = PyMem_Calloc((size_t)n, sizeof *pieces);
    if (pieces == NULL) PyErr_NoMemory();
    const int held = keep != NULL && pieces != NULL && take_pieces(seq, pieces, n) == 0;
    int ok = held;
    if (ok && texts != Py_None) {
        ok = PyDict_Check(texts) && texts_from(texts, &table, keep) == 0;
        if (ok) info.text_fields = &table;
        else if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "texts must be a dict");
    }
    if (ok && colormap != Py_None && (ok = PyObject_GetBuffer(colormap, &map, PyBUF_SIMPLE) == 0)) {
        info.colour.palette.colormap_buf = (uint16_t *)map.buf;
        info.colour.palette.colormap_bytes = (uint32_t)map.len;
    }
    int code = 0;
    if (ok) {
        put_options settings;
        memset(&settings, 0, sizeof settings);
        settings.keep_kind = 1;
        settings.buffer_size = (uint32_t)chunk;
        NOGIL(code = write_page(d, (unsigned)page, &info, chunk ? &settings : NULL, pieces, n));
    }
    if (map.obj) PyBuffer_Release(&map);
    if (held)
        for (Py_ssize_t k = 0; k < n; ++k) PyBuffer_Release(&pieces[k]);
    PyMem_Free(pieces);
    Py_XDECREF(keep);
    Py_DECREF(seq);
    if (!ok) return NULL;
    if (code) return raise_code(failure_code(d, code == -2 ? 0 : code), NULL);
    Py_RETURN_NONE;
}

/* ---- Page management ----------------------------------------------------- */

static PyObject *option(int d, int32_t code, void *data) {
    int rc, saved;
    Py_BEGIN_ALLOW_THREADS
    errno = 0;
    rc = lumopts(d, 1, code, data);
    saved = errno;
    Py_END_ALLOW_THREADS
    if (rc != 0) return raise_code(failure_code(d, saved), NULL);
    Py_RETURN_NONE;
}

static PyObject *py_move(PyObject *self, PyObject *args) {
    (void)self;
    int d;
    unsigned int to, from;
    if (!PyArg_ParseTuple(args, "iII", &d, &to, &from)) return NULL;
    lum_page_move_data m = {to, from};
    return option(d, LUM_OPT_MOVE_PAGE, &m);
}

/* reorder(d, [(target, source), ...]) with positions from 0, as lumopts 8
 * takes them; the empty list asks for the pages in their own order. */
static PyObject *py_reorder(PyObject *self, PyObject *args) {
    (void)self;
    int d;
    PyObject *pairs;
    if (!PyArg_ParseTuple(args, "iO", &d, &pairs)) return NULL;
    PyObject *seq = PySequence_Fast(pairs, "a list of (target, source) pairs");
    if (seq == NULL) return NULL;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
    uint32_t *moves = calloc((size_t)(n ? n : 1) * 2, sizeof *moves);
    if (moves == NULL) {
        Py_DECREF(seq);
        return PyErr_NoMemory();
    }
    for (Py_ssize_t k = 0; k < n; ++k) {
        unsigned int t, s;
        if (!PyArg_ParseTuple(PySequence_Fast_GET_ITEM(seq, k), "II", &t, &s)) {
            free(moves);
            Py_DECREF(seq);
            return NULL;
        }
        moves[2 * k] = t;
        moves[2 * k + 1] = s;
    }
    Py_DECREF(seq);
    lum_move_list_data list = {n ? (uint32_t)n : 1, moves};
    PyObject *r = option(d, LUM_OPT_REORDER_LIST, &list);
    free(moves);
    return r;
}

static PyObject *py_delete(PyObject *self, PyObject *args) {
    (void)self;
    PyObject *path;
    unsigned int first, last;
    if (!PyArg_ParseTuple(args, "O&II", PyUnicode_FSConverter, &path, &first, &last)) return NULL;
    const char *p = PyBytes_AS_STRING(path);
    int rc, saved;
    Py_BEGIN_ALLOW_THREADS
    errno = 0;
    rc = lumdelpgs(p, first, last);
    saved = errno;
    Py_END_ALLOW_THREADS
    PyObject *r = rc != 0 ? raise_code(saved ? saved : EIO, path) : Py_NewRef(Py_None);
    Py_DECREF(path);
    return r;
}

static PyObject *py_extract(PyObject *self, PyObject *args) {
    (void)self;
    PyObject *src, *dst = NULL;
    unsigned long page;
    if (!PyArg_ParseTuple(args, "O&kO&", PyUnicode_FSConverter, &src, &page, PyUnicode_FSConverter, &dst))
        return NULL;
    PyObject *r = NULL;
    if (check_page(page) == 0) {
        const char *s = PyBytes_AS_STRING(src), *t = PyBytes_AS_STRING(dst);
        int rc, saved;
        Py_BEGIN_ALLOW_THREADS
        errno = 0;
        rc = lumxtrct(s, t, (uint16_t)page);
        saved = errno;
        Py_END_ALLOW_THREADS
        r = rc != 0 ? raise_code(saved ? saved : EIO, src) : Py_NewRef(Py_None);
    }
    Py_DECREF(src);
    Py_DECREF(dst);
    return r;
}

/* Pages first to last of the open source appended to the target being
 * written, stored data moved inside the kernel where the formats allow. */
static PyObject *py_copy_pages(PyObject *self, PyObject *args) {
    (void)self;
    int src, dst;
    unsigned long first, last;
    if (!PyArg_ParseTuple(args, "ikki", &src, &first, &last, &dst)) return NULL;
    if (check_page(first) != 0 || check_page(last) != 0) return NULL;
    int rc, saved;
    Py_BEGIN_ALLOW_THREADS
    errno = 0;
    rc = lumcpypgs(src, (uint16_t)first, (uint16_t)last, dst);
    saved = errno;
    Py_END_ALLOW_THREADS
    return rc != 0 ? raise_code(failure_code(dst, saved), NULL) : Py_NewRef(Py_None);
}

/* ---- Structural check ------------------------------------------------------ */

/* Problems gathered while the GIL is released, turned into dicts after. */
typedef struct {
    lum_problem *items;
    size_t count, capacity;
    int failed; /* out of memory: the check was stopped */
} problem_list;

static int gather_problem(const lum_problem *p, void *context) {
    problem_list *l = context;
    if (l->count == l->capacity) {
        size_t want = l->capacity ? 2 * l->capacity : 16;
        lum_problem *grown = realloc(l->items, want * sizeof *grown);
        if (!grown) {
            l->failed = 1;
            return 1;
        }
        l->items = grown;
        l->capacity = want;
    }
    l->items[l->count++] = *p;
    return 0;
}

static PyObject *problem_dict(const lum_problem *p) {
    return Py_BuildValue("{s:I,s:s,s:s,s:s,s:K}", "page", (unsigned)p->page, "severity",
                         p->severity == LUM_CHECK_ERROR ? "error" : "warning", "name", p->name,
                         "detail", p->detail, "offset", (unsigned long long)p->offset);
}

static PyObject *py_check(PyObject *self, PyObject *args) {
    (void)self;
    PyObject *path;
    if (!PyArg_ParseTuple(args, "O&", PyUnicode_FSConverter, &path)) return NULL;
    problem_list list = {NULL, 0, 0, 0};
    lum_check_summary summary;
    int rc, saved;
    Py_BEGIN_ALLOW_THREADS
    rc = lumcheck(PyBytes_AS_STRING(path), gather_problem, &list, &summary);
    saved = errno;
    Py_END_ALLOW_THREADS
    PyObject *r = NULL, *problems = NULL;
    if (rc != 0) {
        r = raise_code(saved ? saved : EIO, path);
    } else if (list.failed) {
        r = PyErr_NoMemory();
    } else if ((problems = PyList_New((Py_ssize_t)list.count)) != NULL) {
        size_t i = 0;
        for (; i < list.count; i++) {
            PyObject *d = problem_dict(&list.items[i]);
            if (!d) break;
            PyList_SET_ITEM(problems, (Py_ssize_t)i, d);
        }
        if (i == list.count)
            r = Py_BuildValue("{s:I,s:I,s:I,s:I,s:O}", "format", (unsigned)summary.format, "pages",
                              (unsigned)summary.pages, "errors", (unsigned)summary.errors,
                              "warnings", (unsigned)summary.warnings, "problems", problems);
        Py_DECREF(problems);
    }
    free(list.items);
    Py_DECREF(path);
    return r;
}

/* ---- Codes and versions ---------------------------------------------------- */

static PyObject *py_error_text(PyObject *self, PyObject *args) {
    (void)self;
    int code;
    if (!PyArg_ParseTuple(args, "i", &code)) return NULL;
    const char *t;
    NOGIL(t = lum_error_text(code));
    return PyUnicode_DecodeUTF8(t, (Py_ssize_t)strlen(t), "replace");
}

/* {code: name} for every row of LUM_ERROR_LIST. */
static PyObject *py_error_names(PyObject *self, PyObject *unused) {
    (void)self;
    (void)unused;
    PyObject *d = PyDict_New();
    if (d == NULL) return NULL;
#define ROW(name, value, text)                                                          \
    do {                                                                                \
        PyObject *k = PyLong_FromLong(value), *v = PyUnicode_FromString(#name);         \
        int bad = k == NULL || v == NULL || PyDict_SetItem(d, k, v) < 0;                \
        Py_XDECREF(k);                                                                  \
        Py_XDECREF(v);                                                                  \
        if (bad) { Py_DECREF(d); return NULL; }                                         \
    } while (0);
    LUM_ERROR_LIST(ROW, ROW)
#undef ROW
    return d;
}

static PyObject *py_version(PyObject *self, PyObject *unused) {
    (void)self;
    (void)unused;
    uint32_t v;
    NOGIL(v = lum_version());
    return PyLong_FromUnsignedLong(v);
}

static PyObject *py_set_table_size(PyObject *self, PyObject *args) {
    (void)self;
    unsigned int slots;
    if (!PyArg_ParseTuple(args, "I", &slots)) return NULL;
    int rc, saved;
    Py_BEGIN_ALLOW_THREADS
    errno = 0;
    rc = lum_set_table_size(slots);
    saved = errno;
    Py_END_ALLOW_THREADS
    if (rc != 0) return raise_code(saved ? saved : EINVAL, NULL);
    Py_RETURN_NONE;
}

static PyObject *py_set_error_hook(PyObject *self, PyObject *hook) {
    (void)self;
    Py_XSETREF(error_hook, Py_NewRef(hook));
    Py_RETURN_NONE;
}

static PyMethodDef methods[] = {
    {"open", py_open, METH_VARARGS, "open(path, mode) -> (descriptor, format, pages)"},
    {"create", py_create, METH_VARARGS, "create(path, format) -> descriptor"},
    {"close", py_close, METH_VARARGS, "close(descriptor)"},
    {"describe", py_describe, METH_VARARGS, "describe(descriptor, page) -> dict"},
    {"read", py_read, METH_VARARGS, "read(descriptor, page) -> bytes"},
    {"strips", py_strips, METH_VARARGS, "strips(descriptor, page) -> list of bytes"},
    {"colormap", py_colormap, METH_VARARGS, "colormap(descriptor, page) -> bytes or None"},
    {"put", py_put, METH_VARARGS, "put(descriptor, page, info, data, texts, colormap, chunk)"},
    {"move", py_move, METH_VARARGS, "move(descriptor, to, from), pages from 1"},
    {"reorder", py_reorder, METH_VARARGS, "reorder(descriptor, [(target, source)]), positions from 0"},
    {"delete_pages", py_delete, METH_VARARGS, "delete_pages(path, first, last), pages from 1"},
    {"extract", py_extract, METH_VARARGS, "extract(source, page, target), page from 1"},
    {"copy_pages", py_copy_pages, METH_VARARGS,
     "copy_pages(source, first, last, target): pages from 1, appended to target"},
    {"check", py_check, METH_VARARGS, "check(path) -> {format, pages, errors, warnings, problems}"},
    {"error_text", py_error_text, METH_VARARGS, "error_text(code) -> str"},
    {"error_names", py_error_names, METH_NOARGS, "error_names() -> {code: name}"},
    {"version", py_version, METH_NOARGS, "version() -> major*10000 + minor*100 + patch"},
    {"set_table_size", py_set_table_size, METH_VARARGS, "set_table_size(slots)"},
    {"set_error_hook", py_set_error_hook, METH_O, "set_error_hook(callable(code, filename))"},
    {"bigtiff", py_bigtiff, METH_VARARGS, "bigtiff(descriptor, on): BigTIFF for a new file, before its first page"},
    {"is_bigtiff", py_is_bigtiff, METH_VARARGS, "is_bigtiff(descriptor) -> bool"},
    {"switch", py_switch, METH_VARARGS, "switch(descriptor, code, on): lumopts 23 or 24"},
    {"tags", py_tags, METH_VARARGS, "tags(descriptor, page) -> (byte order, [(tag, type, count, value, dirs)])"},
    {NULL, NULL, 0, NULL}};

static int traverse(PyObject *m, visitproc visit, void *arg) {
    (void)m;
    Py_VISIT(error_hook);
    return 0;
}

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "_lum", "The C layer of lum.", -1, methods,
                                    NULL, traverse, NULL, NULL};

PyMODINIT_FUNC PyInit__lum(void) {
    PyObject *m = PyModule_Create(&module);
    if (m == NULL) return NULL;
    if (PyModule_AddIntConstant(m, "VERSION_MAJOR", LUM_VERSION_MAJOR) < 0 ||
        PyModule_AddIntConstant(m, "VERSION_MINOR", LUM_VERSION_MINOR) < 0 ||
        PyModule_AddIntConstant(m, "VERSION_PATCH", LUM_VERSION_PATCH) < 0 ||
        PyModule_AddIntConstant(m, "OPEN_UPDATE_RW", LUM_OPEN_UPDATE | LUM_OPEN_READWRITE) < 0 ||
        PyModule_AddIntConstant(m, "OPT_DURABLE", LUM_OPT_DURABLE) < 0 ||
        PyModule_AddIntConstant(m, "OPT_CARRY_ALL", LUM_OPT_CARRY_ALL) < 0) {
        Py_DECREF(m);
        return NULL;
    }
    return m;
}
