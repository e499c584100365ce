// Placeholder until the Linux listing lands.
#include "fs/platform.h"
