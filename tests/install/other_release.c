/* Another release's lum_version: preloaded under lumtool, it stands in for a
   library other than the one the tool was built with. */
#include "lum.h"

uint32_t lum_version(void) { return 10203; }
