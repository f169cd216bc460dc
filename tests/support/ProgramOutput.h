// RunForOutput lives with the other process helpers.
#pragma once

#include "tests/support/Process.h"
