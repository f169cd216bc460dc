// SPDX-License-Identifier: GPL-2.0-or-later
// PortHolder lives with the other port helpers.
#pragma once

#include "tests/support/Ports.h"
