// The shared temporary folders and file helpers (support/temp_dir.h).
#pragma once

#include "support/temp_dir.h"
