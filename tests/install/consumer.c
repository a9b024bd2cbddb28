/* A program built against an installed lum as its users build theirs: the
   release it was compiled with and the one it runs with, then each file's
   format, page count and first page's size. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <lum.h>

int main(int argc, char **argv) {
    printf("lum %s, run time %u\n", LUM_VERSION_STRING, (unsigned)lum_version());
    for (int i = 1; i < argc; i++) {
        const char *slash = strrchr(argv[i], '/');
        const char *name = slash ? slash + 1 : argv[i];
        int32_t format = 0, pages = 0;
        int d = lumopen(argv[i], LUM_OPEN_READ, &format, &pages);
        if (d < 0) {
            fprintf(stderr, "%s: %s\n", name, lum_error_text(errno));
            return 1;
        }
        image_info info;
        size_info sizes;
        memset(&info, 0, sizeof info);
        if (lumgeti(d, 1, &info, &sizes) != 0) {
            fprintf(stderr, "%s: page 1: %s\n", name, lum_error_text(errno));
            lumclose(d);
            return 1;
        }
        printf("%s: format %d, %d pages, page 1 %u x %u\n", name, (int)format, (int)pages,
               (unsigned)info.width, (unsigned)info.height);
        if (lumclose(d) != 0) return 1;
    }
    return 0;
}
