/* list_pages: the pages of any image file, through the C calls of lum.h.
 *
 *   list_pages FILE...
 *
 * For each file: its format and page count, then for each page its size,
 * compression and stored bytes. The library never decodes pixels, so this
 * costs a few small reads per page whatever the file's size.
 */
#include <errno.h>
#include <stdio.h>

#include "lum.h"

static const char *format_name(int32_t format) {
    switch (format) {
    case LUM_FORMAT_RAW: return "raw data";
    case LUM_FORMAT_BLOCK: return "block";
    case LUM_FORMAT_TIFF: return "TIFF";
    case LUM_FORMAT_GIF: return "GIF";
    case LUM_FORMAT_PCX: return "PCX";
    case LUM_FORMAT_BMP: return "BMP";
    case LUM_FORMAT_DCX: return "DCX";
    case LUM_FORMAT_TGA: return "TGA";
    case LUM_FORMAT_JFIF: return "JFIF";
    case LUM_FORMAT_AWD: return "AWD";
    case LUM_FORMAT_XIF: return "XIF";
    default: return "unknown format";
    }
}

static const char *compression_name(uint32_t compression) {
    switch (compression) {
    case LUM_COMP_NONE: return "none";
    case LUM_COMP_CCITT_MH: return "CCITT MH";
    case LUM_COMP_CCITT_T4: return "CCITT T.4";
    case LUM_COMP_CCITT_T6: return "CCITT T.6";
    case LUM_COMP_LZW: return "LZW";
    case LUM_COMP_PACKBITS: return "PackBits";
    case LUM_COMP_JPEG_RAW: return "JPEG (raw)";
    case LUM_COMP_JPEG: return "JPEG";
    case LUM_COMP_PASSTHROUGH: return "passed through";
    default: return "other";
    }
}

/* A failed lumopen returns the negative of an error descriptor, which holds
 * the code until it is fetched with lumopts code 0; fetching frees it. A
 * program that skips this fills the descriptor table after 20 failures.
 * -1 with ENFILE means the table was already full: nothing to fetch then. */
static int open_failure(int result) {
    int32_t code = errno;
    if (!(result == -1 && code == ENFILE)) lumopts(result, 0, LUM_OPT_ERROR, &code);
    return code;
}

static int list_file(const char *path) {
    int32_t format = 0, pages = 0;
    int d = lumopen(path, LUM_OPEN_READ, &format, &pages);
    if (d <= 0) {
        int code = open_failure(d);
        fprintf(stderr, "%s: %s\n", path, lum_error_text(code));
        return 1;
    }
    printf("%s: %s, %d page%s\n", path, format_name(format), (int)pages, pages == 1 ? "" : "s");
    int status = 0;
    for (int32_t n = 1; n <= pages; n++) {
        /* lumgeti fills a plain record; the texts and colour tables it
         * names would take a lumgtdata call, which a listing does without. */
        image_info info = {0};
        size_info sizes = {0};
        if (lumgeti(d, (uint16_t)n, &info, &sizes) != 0) {
            printf("  page %d: %s\n", (int)n, lum_error_text(errno));
            status = 1;
            continue;
        }
        printf("  page %d: %u x %u, %u bit%s x %u, compression %u (%s), %u stored bytes\n", (int)n,
               (unsigned)info.width, (unsigned)info.height, (unsigned)info.bits_per_sample[0],
               info.bits_per_sample[0] == 1 ? "" : "s", (unsigned)info.samples_per_pixel,
               (unsigned)info.compression, compression_name(info.compression),
               (unsigned)sizes.stored_bytes);
    }
    /* A reader's close cannot lose data, but it is checked all the same. */
    if (lumclose(d) != 0) {
        fprintf(stderr, "%s: %s\n", path, lum_error_text(errno));
        status = 1;
    }
    return status;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fputs("usage: list_pages FILE...\n", stderr);
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; i++)
        if (list_file(argv[i]) != 0) status = 1;
    return status;
}
