// PortHolder lives with the other port helpers.
#pragma once

#include "tests/support/Ports.h"
