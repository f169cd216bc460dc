// SPDX-License-Identifier: GPL-2.0-or-later
// The graph's filters in the order the user wrote them.
#pragma once

#include "platform/com/DirectShow.h"
#include "platform/filtergraph/GstFilter.h"

#include <memory>
#include <vector>

// An enumerator over a fixed list of places.
ComPtr<IEnumFilters> MakeFilterEnum(std::vector<std::shared_ptr<TElementPlace>> places);
