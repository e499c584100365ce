// Placeholder until the path rules land.
#include "fs/path.h"
