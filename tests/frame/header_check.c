/* The public header compiles as C; on a 32-bit target its size checks hold
 * the records to their word-for-word layouts. */
#include "lum.h"

int main(void) {
    image_info info = {0};
    return (int)info.version;
}
