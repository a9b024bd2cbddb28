/* The calls page.data() makes, from C: open, describe the page, read its
 * stored data, close; once per page listed, rounds times. Prints the
 * median milliseconds of one access.
 *   python_peer FILE ROUNDS PAGE...   (pages from 1) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "lum.h"

/* Each access is timed on its own with the monotonic clock and stored in one array, which is
   sorted at the end to find the middle value. The data buffer belongs to main and is lent to every
   access, so it grows to the largest page met and is then reused. One failed access ends the run
   with no figure printed. */
static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* Subtracting and casting to int would turn a 0.3 ms difference into 0, a false tie. */
static int cmp(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

static int access_page(const char *path, unsigned page, char **buf, size_t *cap) {
    int32_t format = 0, pages = 0;
    int d = lumopen(path, 0, &format, &pages);
    if (d <= 0) return -1;
    image_info info;
    text_field_table texts;
    size_info sizes;
    uint32_t strips[64];
    memset(&info, 0, sizeof info);
    memset(&texts, 0, sizeof texts);
    memset(&sizes, 0, sizeof sizes);
    info.text_fields = &texts;
    sizes.strip_capacity = 64;
    sizes.strip_sizes = strips;
    int rc = lumgeti(d, (uint16_t)page, &info, &sizes);
    if (rc == 0 && sizes.stored_bytes > *cap) {
        *cap = sizes.stored_bytes;
        *buf = realloc(*buf, *cap);
    }
    uint32_t done = 0;
    /* A short read continues where it stopped: 65536 of 100000 bytes leaves 34464 to ask for. A
       result of 0 counts as failure, so the loop cannot spin. */
    while (rc == 0 && done < sizes.stored_bytes) {
        int32_t remaining = 0;
        int32_t got = lumread(d, *buf + done, done, sizes.stored_bytes - done, &remaining, (uint16_t)page);
        if (got <= 0) rc = -1;
        else done += (uint32_t)got;
    }
    lumclose(d);
    return rc;
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: python_peer FILE ROUNDS PAGE...\n");
        return 2;
    }
    int rounds = atoi(argv[2]), n = argc - 3;
    double *t = malloc(sizeof *t * (size_t)(rounds * n));
    char *buf = NULL;
    size_t cap = 0;
    for (int r = 0; r < rounds; r++)
        for (int k = 0; k < n; k++) {
            double start = now_ms();
            if (access_page(argv[1], (unsigned)atoi(argv[3 + k]), &buf, &cap) != 0) {
                fprintf(stderr, "python_peer: page %s failed\n", argv[3 + k]);
                return 1;
            }
            /* With n = 3, round 2 and k = 1 fill slot 7. */
            t[r * n + k] = now_ms() - start;
        }
    qsort(t, (size_t)(rounds * n), sizeof *t, cmp);
    /* An even count takes the upper middle: t[2] of four. */
    printf("%.6f\n", t[rounds * n / 2]);
    free(t);
    free(buf);
    return 0;
}
