#pragma once
// Moved to tests/support/qt_pictures.h; this name stays until the player's tests include that.
#include "tests/support/qt_pictures.h"
