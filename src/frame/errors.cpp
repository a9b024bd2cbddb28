// Texts for every error code a call can leave in errno.
#include <cstring>

#include "lum.h"

namespace {

struct error_text {
    int code;
    const char *text;
};

// The library's own codes, and the standard numbers where the library gives
// them a meaning of its own; a number the system shares says both.
constexpr error_text ERROR_TEXTS[] = {
    {0, "no error"},
    {1, "operation not permitted, or the XIF reader library lacks an entry point"},
    {5, "input/output error (a read stayed short, or access was denied)"},
    {7, "byte count too large"},
    {9, "bad descriptor: not in use or out of range (or a bad system file handle)"},
    {12, "not enough memory"},
    {13, "operation not allowed by the open mode (or permission denied)"},
    {17, "file already exists"},
    {22, "invalid argument"},
    {23, "all 20 descriptors are in use, or too many open files in the system"},
    {29, "not a regular file (a pipe, FIFO, socket or device), or an illegal seek"},
    {256, "a call into the XIF reader library failed"},
    {260, "memory block table full, or not a tracked block"},
    {262, "no temporary file name could be made"},
    {263, "TIFF: no page table, or its marker is not 32"},
    {265, "TIFF: page table version is not 1"},
    {266, "TIFF: strip data for a page that is not the current one"},
    {267, "block format: a directory that does not fit its block, or a page buffer size that is 0 or not a multiple of 4096"},
    {268, "TIFF: no directory of the wanted subfile type, or a strip read returned nothing"},
    {269, "block format: storage kind 3 needs a single strip or no compression"},
    {271, "option action must be 0 or 1"},
    {272, "unknown option code, or missing option data"},
    {273, "invalid open mode"},
    {274, "image characteristics not supported (compression, samples or header values)"},
    {277, "TIFF: page information put again for the same full-resolution page"},
    {278, "TIFF: a strip was left unfinished"},
    {279, "file position above 0x7FFFFFFF"},
    {280, "page state: information and data calls out of order"},
    {282, "block format: rotation must be 0, 90, 180 or 270"},
    {283, "block format: damaged file (a block past the file or the bitmap, a chain that loops, a segment that does not fit)"},
    {284, "TIFF: rows per strip is 0"},
    {285, "TIFF: no StripByteCounts field"},
    {286, "TIFF: no StripOffsets field"},
    {287, "TIFF: no ImageLength field"},
    {288, "TIFF: no ImageWidth field"},
    {289, "page number 0, or not the current page"},
    {290, "TIFF: strip field type is not SHORT or LONG"},
    {291, "byte count 0, too large, or the data ended early"},
    {292, "start offset beyond the page's data"},
    {293, "operation not supported for this file's format"},
    {294, "TIFF field value not supported"},
    {297, "TIFF: directory with 55 or more entries"},
    {298, "page number beyond the page count"},
    {299, "not a TIFF header (wrong magic number)"},
    {389, "raw files have no page information"},
    {390, "TIFF: more strips than strip byte counts"},
    {391, "TIFF: the page table counts more than 65535 pages"},
    {399, "TIFF: the page's strips ended before the byte count"},
};

}  // namespace

extern "C" LUM_API const char *lum_error_text(int code) {
    for (const error_text &e : ERROR_TEXTS)
        if (e.code == code) return e.text;
    if (code > 0 && code < 256) {
        // strerror's buffer is static; copy into one of ours per thread.
        static thread_local char buffer[128];
        const char *text = strerror_r(code, buffer, sizeof buffer);
        return text ? text : "unknown error";
    }
    return "unknown error";
}
