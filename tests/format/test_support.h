#pragma once
// Moved to tests/support/test_data.h; this name stays until the player's tests include that.
#include "tests/support/test_data.h"
