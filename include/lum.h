/* lum: raster image file containers.
 *
 * The library identifies an image file's format from its first bytes,
 * describes every page in one record (image_info) and hands out each page's
 * stored data still compressed; in the other direction it lays pages that the
 * caller has already compressed out in a chosen format.
 *
 * Every call takes or returns an integer descriptor (1 to 20). A failing call
 * returns -1 (lumopen and lumcreat: the negative of an error descriptor) with
 * the failure's code in errno and in the descriptor's last error; the codes
 * are the LUM_E_* values below, POSIX errno values passed up by the file
 * layer, and the standard numbers listed with them. lum_error_text() gives a
 * short English text for any of them.
 *
 * Records are plain structures. On a 32-bit target each is exactly the
 * word-for-word record of the interface (image_info 49 words, jpeg_info 19,
 * size_info 5, put_options 4); on a 64-bit target the pointer fields are
 * pointer-sized and every other field keeps its 32-bit width.
 */
#ifndef LUM_H
#define LUM_H

#include <stdint.h>

/* Exported while the library itself is built; a plain declaration (an
   import on Windows) for callers. */
#if defined(LUM_BUILDING)
#if defined(_WIN32)
#define LUM_API __declspec(dllexport)
#elif defined(__GNUC__)
#define LUM_API __attribute__((visibility("default")))
#else
#define LUM_API
#endif
#elif defined(_WIN32) && !defined(LUM_STATIC)
#define LUM_API __declspec(dllimport)
#else
#define LUM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version number, as lumopts code 18 reports it. */
#define LUM_VERSION 328528

/* The release. These three lines are its one home: the build reads them
   (CMake's project version, the package files, the TIFF Software text). */
#define LUM_VERSION_MAJOR 1
#define LUM_VERSION_MINOR 0
#define LUM_VERSION_PATCH 0
#define LUM_VERSION_TEXT_(n) #n
#define LUM_VERSION_TEXT(n) LUM_VERSION_TEXT_(n)
#define LUM_VERSION_STRING \
    LUM_VERSION_TEXT(LUM_VERSION_MAJOR) "." LUM_VERSION_TEXT(LUM_VERSION_MINOR) "." \
    LUM_VERSION_TEXT(LUM_VERSION_PATCH)

/* The release of the library loaded at run time, as major * 10000 +
   minor * 100 + patch (10000 for 1.0.0); compare it with the macros above to
   tell the header a program was built with from the library it runs with. */
LUM_API uint32_t lum_version(void);

/* Format codes. */
enum {
    LUM_FORMAT_RAW = 1,
    LUM_FORMAT_BLOCK = 2,
    LUM_FORMAT_TIFF = 3,
    LUM_FORMAT_RESERVED4 = 4,
    LUM_FORMAT_RESERVED5 = 5,
    LUM_FORMAT_GIF = 6,
    LUM_FORMAT_PCX = 7,
    LUM_FORMAT_BMP = 8,
    LUM_FORMAT_DCX = 9,
    LUM_FORMAT_TGA = 10,
    LUM_FORMAT_JFIF = 11,
    LUM_FORMAT_AWD = 12,
    LUM_FORMAT_XIF = 13
};

/* lumopen mode bits. */
#define LUM_OPEN_READ 0x0
#define LUM_OPEN_WRITE 0x1
#define LUM_OPEN_READWRITE 0x2
#define LUM_OPEN_UPDATE 0x8
#define LUM_OPEN_RAW 0x80000000u

/* Compression codes (image_info.compression). */
enum {
    LUM_COMP_NONE = 1,
    LUM_COMP_CCITT_MH = 2,
    LUM_COMP_CCITT_T4 = 3,
    LUM_COMP_CCITT_T6 = 4,
    LUM_COMP_LZW = 5,
    LUM_COMP_PACKBITS = 6,
    LUM_COMP_JPEG_RAW = 7,
    LUM_COMP_JPEG = 12,
    LUM_COMP_PASSTHROUGH = 32864,
    /* A TIFF page whose Compression value no code above names, described
       and carried as the file holds it (lumopts 24); lumopts 25 reads and
       sets the TIFF value. */
    LUM_COMP_AS_STORED = 32000
};

/* CCITT option bits (compression_param.value with codes 2, 3, 4). */
#define LUM_CCITT_2D 0x1
#define LUM_CCITT_UNCOMPRESSED 0x2
#define LUM_CCITT_FILL_BITS 0x4
#define LUM_CCITT_EOL 0x8

/* Image type codes (image_info.image_type). */
enum {
    LUM_TYPE_BILEVEL = 1,
    LUM_TYPE_MASK = 3,
    LUM_TYPE_GRAY_WHITE = 5,
    LUM_TYPE_PALETTE = 7,
    LUM_TYPE_RGB = 8,
    LUM_TYPE_BILEVEL_WHITE = 9,
    LUM_TYPE_BILEVEL_BLACK = 10,
    LUM_TYPE_GRAY_BLACK = 11,
    LUM_TYPE_YCBCR = 12
};

/* Every error code with a text of the library's own, one row each: its name,
 * its value and the text lum_error_text() gives. OWN rows are the library's
 * codes (0, and 256 to 399), which the enum below is made of; STD rows are the
 * standard errno numbers the library sets itself, named by their errno names,
 * with texts that also say what the library means by them. Any other errno
 * value gets the system's own text. */
#define LUM_ERROR_LIST(OWN, STD) \
    OWN(LUM_E_NONE, 0, "no error") \
    STD(EPERM, 1, "operation not permitted, or the XIF reader library lacks an entry point") \
    STD(EIO, 5, "input/output error (a read stayed short, or access was denied)") \
    STD(E2BIG, 7, "byte count too large") \
    STD(EBADF, 9, "bad descriptor: not in use or out of range (or a bad system file handle)") \
    STD(ENOMEM, 12, "not enough memory") \
    STD(EACCES, 13, "operation not allowed by the open mode (or permission denied)") \
    STD(EEXIST, 17, "file already exists") \
    STD(EINVAL, 22, "invalid argument") \
    STD(ENFILE, 23, "all 20 descriptors are in use, or too many open files in the system") \
    STD(ESPIPE, 29, "not a regular file (a pipe, FIFO, socket or device), or an illegal seek") \
    OWN(LUM_E_XIF_CALL, 256, "a call into the XIF reader library failed") \
    OWN(LUM_E_MEM_TABLE, 260, "memory block table full, or not a tracked block") \
    OWN(LUM_E_TEMP_NAME, 262, "no temporary file name could be made") \
    OWN(LUM_E_NO_PAGE_TABLE, 263, "TIFF: no page table, or its marker is not 32") \
    OWN(LUM_E_PAGE_TABLE_VERSION, 265, "TIFF: page table version is not 1") \
    OWN(LUM_E_STRIP_NOT_CURRENT, 266, "TIFF: strip data for a page that is not the current one") \
    OWN(LUM_E_BLOCK_DIR_FULL, 267, "block format: a directory that does not fit its block, " \
        "or a page buffer size that is 0 or not a multiple of 4096") \
    OWN(LUM_E_NO_SUBFILE, 268, "TIFF: no directory of the wanted subfile type, or a strip " \
        "read returned nothing") \
    OWN(LUM_E_BLOCK_KIND, 269, "block format: storage kind 3 needs a single strip or no " \
        "compression") \
    OWN(LUM_E_ACTION, 271, "option action must be 0 or 1") \
    OWN(LUM_E_OPTION, 272, "unknown option code, or missing option data") \
    OWN(LUM_E_OPEN_MODE, 273, "invalid open mode") \
    OWN(LUM_E_UNSUPPORTED_IMAGE, 274, "image characteristics not supported (compression, " \
        "samples or header values)") \
    OWN(LUM_E_PAGE_AGAIN, 277, "TIFF: page information put again for the same " \
        "full-resolution page, or for a page already stored") \
    OWN(LUM_E_STRIP_UNFINISHED, 278, "TIFF: a strip was left unfinished") \
    OWN(LUM_E_SEEK_RANGE, 279, "file position above 0xFFFFFFFF") \
    OWN(LUM_E_PAGE_STATE, 280, "page state: information and data calls out of order") \
    OWN(LUM_E_BLOCK_ROTATION, 282, "block format: rotation must be 0, 90, 180 or 270") \
    OWN(LUM_E_BLOCK_DAMAGED, 283, "block format: damaged file (a block past the file or the " \
        "bitmap, a chain that loops, a segment that does not fit)") \
    OWN(LUM_E_ROWS_PER_STRIP, 284, "TIFF: rows per strip is 0") \
    OWN(LUM_E_NO_STRIP_BYTE_COUNTS, 285, "TIFF: no StripByteCounts field") \
    OWN(LUM_E_NO_STRIP_OFFSETS, 286, "TIFF: no StripOffsets field") \
    OWN(LUM_E_NO_IMAGE_LENGTH, 287, "TIFF: no ImageLength field") \
    OWN(LUM_E_NO_IMAGE_WIDTH, 288, "TIFF: no ImageWidth field") \
    OWN(LUM_E_PAGE_NUMBER, 289, "page number 0, or not the current page") \
    OWN(LUM_E_STRIP_TYPE, 290, "TIFF: strip field type is not SHORT or LONG") \
    OWN(LUM_E_BYTE_COUNT, 291, "byte count 0, too large, or the data ended early") \
    OWN(LUM_E_START_OFFSET, 292, "start offset beyond the page's data") \
    OWN(LUM_E_NOT_SUPPORTED, 293, "operation not supported for this file's format") \
    OWN(LUM_E_FIELD_VALUE, 294, "TIFF field value not supported") \
    OWN(LUM_E_IFD_ENTRIES, 297, "TIFF: directory with 55 or more entries") \
    OWN(LUM_E_PAGE_RANGE, 298, "page number beyond the page count") \
    OWN(LUM_E_TIFF_MAGIC, 299, "not a TIFF header (wrong magic number)") \
    OWN(LUM_E_RAW_PAGE_INFO, 389, "raw files have no page information") \
    OWN(LUM_E_STRIP_COUNT, 390, "TIFF: more strips than strip byte counts") \
    OWN(LUM_E_PAGE_TABLE_COUNT, 391, "TIFF: the page table counts more than 65535 pages") \
    OWN(LUM_E_SHORT_STRIPS, 399, "TIFF: the page's strips ended before the byte count")

#define LUM_ERROR_ENUM_ROW(name, value, text) name = value,
#define LUM_ERROR_NO_ROW(name, value, text)
enum { LUM_ERROR_LIST(LUM_ERROR_ENUM_ROW, LUM_ERROR_NO_ROW) };
#undef LUM_ERROR_ENUM_ROW
#undef LUM_ERROR_NO_ROW

/* lumopts option codes. */
enum {
    LUM_OPT_ERROR = 0,
    LUM_OPT_STRIP_READ = 3,
    LUM_OPT_MULTI_STRIP_WRITE = 4,
    LUM_OPT_REORDER_A = 6,
    LUM_OPT_REORDER_B = 7,
    LUM_OPT_REORDER_LIST = 8,
    LUM_OPT_CHUNK_SIZE = 9,
    LUM_OPT_ROW_COUNT = 11,
    LUM_OPT_COUNT_WIDTH = 12,
    LUM_OPT_STRIP_COUNTS = 13,
    LUM_OPT_BYTE_ORDER = 14,
    LUM_OPT_AUX2_QUERY = 15,
    LUM_OPT_AUX2_READ = 16,
    LUM_OPT_AUX2_APPEND = 17,
    LUM_OPT_VERSION = 18,
    LUM_OPT_AUX1_QUERY = 19,
    LUM_OPT_AUX1_READ = 20,
    LUM_OPT_AUX1_APPEND = 21,
    LUM_OPT_MOVE_PAGE = 22,
    /* Durable mode of an open or created file (action 1 on, 0 off; data
       unused): each page is flushed to the device before the structure that
       names it, so a power cut keeps every page whose last write returned.
       On descriptor 0 it sets the mode of files opened or created later. */
    LUM_OPT_DURABLE = 23,
    LUM_OPT_CARRY_ALL = 24,
    LUM_OPT_TIFF_COMPRESSION = 25,
    LUM_OPT_TAGS_READ = 26,
    LUM_OPT_TAGS_WRITE = 27,
    LUM_OPT_TILE_LAYOUT = 28,
    /* BigTIFF: 29 asks whether a TIFF descriptor's file is BigTIFF (data:
       int32_t, 1 or 0; 0 for every other format); 30, on a descriptor
       lumcreat made, before its first page, writes BigTIFF instead of
       classic TIFF (data: int32_t 1 or 0, or null for 1). */
    LUM_OPT_BIGTIFF = 29,
    LUM_OPT_BIGTIFF_CREATE = 30
};

/* The JPEG header of a page with an interchange-format header (19 words). */
typedef struct jpeg_info {
    uint32_t options;
    uint32_t header_length;
    uint8_t *header;
    uint32_t process;
    uint32_t interchange_offset;
    uint32_t interchange_length;
    uint32_t restart_interval;
    uint32_t q_table_count;
    uint32_t q_table_offsets[3];
    uint32_t dc_table_count;
    uint32_t dc_table_offsets[3];
    uint32_t ac_table_count;
    uint32_t ac_table_offsets[3];
} jpeg_info;

/* One text field of a page: its length in bytes (with the terminating NUL)
 * and the caller's buffer for it. */
typedef struct text_field {
    uint32_t length;
    char *buffer;
} text_field;

/* Texts of a page, in this order: DocumentName, ImageDescription, Make, Model,
 * PageName, DateTime, Artist, HostComputer, Software. */
enum {
    LUM_TEXT_DOCUMENT_NAME,
    LUM_TEXT_IMAGE_DESCRIPTION,
    LUM_TEXT_MAKE,
    LUM_TEXT_MODEL,
    LUM_TEXT_PAGE_NAME,
    LUM_TEXT_DATE_TIME,
    LUM_TEXT_ARTIST,
    LUM_TEXT_HOST_COMPUTER,
    LUM_TEXT_SOFTWARE,
    LUM_TEXT_COUNT
};

typedef struct text_field_table {
    text_field fields[LUM_TEXT_COUNT];
} text_field_table;

/* Words 21: option bits, predictor, or (compression 12) the JPEG header. */
typedef union lum_compression_param {
    uint32_t value;
    jpeg_info *jpeg;
} lum_compression_param;

/* Words 28 to 47: the colour area, by image type. */
typedef struct lum_gray_area {
    uint32_t gray_curve_bytes;
    uint16_t *gray_curve_buf;
    uint32_t gray_response_unit;
} lum_gray_area;

typedef struct lum_palette_area {
    uint32_t colormap_bytes;
    uint16_t *colormap_buf;
    uint32_t transfer_bytes;
    uint16_t *transfer_buf;
    uint32_t white_point_bytes;
    uint32_t *white_point_buf;
    uint32_t primaries_bytes;
    uint32_t *primaries_buf;
    uint32_t planar_config;
} lum_palette_area;

typedef struct lum_rgb_area {
    uint32_t white_point_bytes;
    uint32_t *white_point_buf;
    uint32_t primaries_bytes;
    uint32_t *primaries_buf;
    uint32_t planar_config;
} lum_rgb_area;

typedef struct lum_ycbcr_area {
    uint32_t ycbcr_coefficients[6];
    uint32_t ycbcr_subsampling;
    uint32_t ycbcr_positioning;
    uint32_t reference_black_white[12];
} lum_ycbcr_area;

typedef union lum_colour_area {
    lum_gray_area gray;
    lum_palette_area palette;
    lum_rgb_area rgb;
    lum_ycbcr_area ycbcr;
    uint32_t words[20];
} lum_colour_area;

/* The description of one page (49 words). */
typedef struct image_info {
    uint32_t version;
    uint32_t subfile_type;
    uint32_t x_res_num;
    uint32_t x_res_den;
    uint32_t y_res_num;
    uint32_t y_res_den;
    uint32_t res_unit;
    uint32_t width;
    uint32_t height;
    uint32_t rotation_quarters;
    uint32_t rotation;
    uint32_t mirrored;
    uint32_t bits_per_sample[5];
    uint32_t samples_per_pixel;
    uint32_t data_byte_order;
    uint32_t fill_order;
    uint32_t compression;
    lum_compression_param compression_param;
    uint32_t file_format;
    uint32_t max_strip_bytes;
    uint32_t strip_count;
    uint32_t rows_per_strip;
    uint32_t aux_flags;
    uint32_t image_type;
    lum_colour_area colour;
    text_field_table *text_fields;
} image_info;

/* lumgeti's sizes (5 words). */
typedef struct size_info {
    uint32_t stored_bytes;
    uint32_t expanded_bytes;
    uint32_t strip_capacity;
    uint32_t strip_total;
    uint32_t *strip_sizes;
} size_info;

/* lumputi's optional settings (4 words). */
typedef struct put_options {
    uint32_t keep_kind;
    uint32_t buffer_size;
    uint32_t strips;
    uint32_t rows;
} put_options;

/* lumopts data records. */
typedef struct lum_range_data {       /* codes 6, 7: first page (from 1), page count */
    uint32_t first;
    uint32_t count;
} lum_range_data;

typedef struct lum_move_list_data {   /* code 8: number of moves, the list */
    uint32_t count;
    void *moves;
} lum_move_list_data;

typedef struct lum_strip_counts_data { /* code 13: entries, buffer */
    uint32_t count;
    void *buffer;
} lum_strip_counts_data;

typedef struct lum_stream_query_data { /* codes 15, 19 */
    uint32_t count;
    uint32_t offset;
} lum_stream_query_data;

typedef struct lum_stream_read_data {  /* codes 16, 20 */
    uint32_t count;
    uint32_t offset;
    void *buffer;
} lum_stream_read_data;

typedef struct lum_stream_append_data { /* codes 17, 21 */
    uint32_t count;
    const void *buffer;
} lum_stream_append_data;

typedef struct lum_page_move_data {    /* code 22: target position, page moved (from 1) */
    uint32_t to;
    uint32_t from;
} lum_page_move_data;

/* One TIFF tag of a page that the record does not interpret (codes 26, 27):
   its value bytes lie at offset in the list's buffer, in the list's byte
   order. With LUM_TAG_DIRECTORIES the bytes are the directories the tag
   names, laid out as in a file whose first byte is the value's first byte:
   count offsets of the directories first, each directory and what it
   points at after them. */
#define LUM_TAG_DIRECTORIES 0x1u
typedef struct lum_tag {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t offset;
    uint32_t bytes;
    uint32_t flags;
} lum_tag;

typedef struct lum_tag_list_data {    /* codes 26, 27 */
    uint16_t byte_order;   /* of the value bytes: 0x4949 or 0x4D4D */
    uint16_t reserved;
    uint32_t count;        /* room in tags; out (26): the page's tags */
    lum_tag *tags;         /* null (26): a size query */
    uint32_t buffer_size;  /* room in buffer; out (26): bytes the values need */
    uint8_t *buffer;
} lum_tag_list_data;

typedef struct lum_tile_layout_data { /* code 28; tile_width 0: strips */
    uint32_t tile_width;
    uint32_t tile_length;
    uint32_t across;
    uint32_t down;
} lum_tile_layout_data;

LUM_API int lumopen(const char *path, int32_t mode, int32_t *format_out, int32_t *pages_out);
LUM_API int lumcreat(const char *path, const int32_t *format_in);
LUM_API int lumclose(int descriptor);
LUM_API int lumgeti(int descriptor, uint16_t page, image_info *info, size_info *sizes);
LUM_API int lumputi(int descriptor, uint16_t page, image_info *info, put_options *settings);
LUM_API int32_t lumread(int descriptor, void *buffer, uint32_t start, uint32_t count,
                        int32_t *remaining, uint16_t page);
LUM_API int32_t lumwrite(int descriptor, const void *buffer, uint32_t count, uint16_t page,
                         int8_t page_done);
LUM_API int lumopts(int descriptor, int32_t action, int32_t code, void *data);
LUM_API int lumxtrct(const char *source, const char *target, uint16_t page);
LUM_API int lumgtdata(int descriptor, image_info *info);
LUM_API int lumdelpgs(const char *path, uint32_t first, uint32_t last);
LUM_API int IsAWDFile(const char *path, int *is_awd);
LUM_API int IsStorage(const char *path);
LUM_API int CopyStorage(int32_t a, int32_t b, int32_t c);

/* A short English text for an error code: the library's own codes, the
 * standard numbers it sets, and any POSIX errno value. Never null. */
LUM_API const char *lum_error_text(int code);

/* An addition to the original call set. The descriptor table has 20 slots;
 * a program that holds more files (or unfetched error descriptors) at once
 * asks for up to 4096, from any thread, before its first lumopen or lumcreat.
 * Returns 0 (also for the current size, at any time), or -1 with errno
 * EINVAL (slots below 20 or above 4096), EBUSY (a descriptor, an error
 * descriptor too, was handed out since the library was loaded: the size is
 * then fixed for the life of the process) or ENOMEM. Open files also draw on
 * a process-wide budget of working blocks (code 260 when it runs out; a TIFF
 * file being read or written holds up to seven, a raw file none): 1024 for
 * 20 slots, raised in proportion with the table. Code 23's text still says
 * 20. */
LUM_API int lum_set_table_size(uint32_t slots);

/* An addition to the original call set: a structural check of a file that
 * decodes no pixels. Each problem found goes to report (in file order, page
 * by page); a non-zero return from report stops the check. The summary (may
 * be null) receives the format, the pages seen and the problems counted.
 * Returns 0 when the file was checked, whatever it holds (problems are not
 * failures of the call), or -1 with errno when it could not be read at all
 * (EINVAL for a null path or report, the file layer's code otherwise). The
 * problem names are stable; the documentation lists each one. */
#define LUM_CHECK_WARNING 1
#define LUM_CHECK_ERROR 2

typedef struct lum_problem {
    uint32_t page;     /* 0: the file as a whole; else the page, from 1 */
    int32_t severity;  /* LUM_CHECK_WARNING or LUM_CHECK_ERROR */
    uint64_t offset;   /* where in the file the problem lies (0: nowhere) */
    char name[48];     /* stable name, e.g. "offset_outside_file" */
    char detail[200];  /* an English sentence with the values found */
} lum_problem;

typedef struct lum_check_summary {
    uint32_t format;   /* the format code the file was checked as */
    uint32_t pages;    /* pages found */
    uint32_t errors;
    uint32_t warnings;
    uint32_t stopped;  /* 1 when report asked to stop */
} lum_check_summary;

typedef int (*lum_problem_fn)(const lum_problem *problem, void *context);

LUM_API int lumcheck(const char *path, lum_problem_fn report, void *context,
                     lum_check_summary *summary);

/* An addition to the original call set. Pages first to last (from 1) of the
 * open source are appended to target, a file being written, as lumgeti,
 * lumgtdata, lumputi, lumread and lumwrite would carry each one (texts,
 * colour tables and strips with it; the target's own byte order and
 * settings). Where both formats allow, the stored data moves from file to
 * file inside the kernel. Returns 0, or -1 with errno (and the target's
 * last error) set; pages completed before a failure stay in the target. */
LUM_API int lumcpypgs(int source, uint16_t first, uint16_t last, int target);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus)
#define LUM_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define LUM_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
LUM_STATIC_ASSERT(sizeof(image_info) == 49 * 4, "image_info is 49 words");
LUM_STATIC_ASSERT(sizeof(jpeg_info) == 19 * 4, "jpeg_info is 19 words");
LUM_STATIC_ASSERT(sizeof(size_info) == 5 * 4, "size_info is 5 words");
LUM_STATIC_ASSERT(sizeof(put_options) == 4 * 4, "put_options is 4 words");
LUM_STATIC_ASSERT(sizeof(text_field_table) == 18 * 4, "text_field_table is 9 pairs");
#endif
LUM_STATIC_ASSERT(sizeof(put_options) == 16, "put_options holds no pointer");
LUM_STATIC_ASSERT(sizeof(lum_ycbcr_area) == 80, "the YCbCr area is 20 words");
LUM_STATIC_ASSERT(sizeof(lum_tag) == 20, "a tag of a list is 5 words");
LUM_STATIC_ASSERT(sizeof(lum_tile_layout_data) == 16, "the tile layout is 4 words");
LUM_STATIC_ASSERT(sizeof(lum_problem) == 264, "lum_problem has no padding but its own");

#endif /* LUM_H */
