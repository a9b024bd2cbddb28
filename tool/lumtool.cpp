#include <cstdio>

#include "lum.h"

int main() {
    std::printf("lumtool: not yet\n");
    return 1;
}
