// SPDX-License-Identifier: GPL-2.0-or-later
// RunForOutput lives with the other process helpers.
#pragma once

#include "tests/support/Process.h"
