#pragma once
// Moved to tests/support/wait.h; this name stays until the player's tests include that.
#include "tests/support/wait.h"
