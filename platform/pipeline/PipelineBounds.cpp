// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/pipeline/PipelineBounds.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

namespace {

// Main thread only, like every graph.
TPipelineBounds& Current()
{
    static TPipelineBounds bounds;
    return bounds;
}

// 'item', built by appending: GCC 12 at -O3 takes a chain of std::string
// concatenations here for overlapping copies (-Wrestrict).
std::string Quoted(std::string_view item)
{
    std::string quoted;
    quoted.reserve(item.size() + 2);
    quoted += '\'';
    quoted += item;
    quoted += '\'';
    return quoted;
}

}  // namespace

const TPipelineBounds& PipelineBounds() { return Current(); }

std::optional<TPipelineBounds> ParsePipelineBounds(std::string_view text, const TPipelineBounds& base,
                                                   std::string& error)
{
    // Maps each accepted name to the member it sets; a new bound can be set from text only once it
    // has an entry here.
    constexpr std::pair<std::string_view, std::chrono::milliseconds TPipelineBounds::*> kNames[] = {
        {"stateChange", &TPipelineBounds::stateChange}, {"drain", &TPipelineBounds::drain},
        {"drainCap", &TPipelineBounds::drainCap},       {"finish", &TPipelineBounds::finish},
        {"quiet", &TPipelineBounds::quiet},
    };
    // Works on a copy: bounds not named keep base's values, and a bad item later in the text
    // leaves nothing half applied.
    TPipelineBounds bounds = base;
    while (!text.empty()) {
        const std::string_view item = text.substr(0, text.find(','));
        // Drops the item and its comma; the last item has none, hence the min.
        // "drain=1000,finish=500" loses 11 characters, then the remaining 10. One trailing comma
        // is accepted, but an empty item before another comma is an error.
        text.remove_prefix(std::min(text.size(), item.size() + 1));
        const auto equals = item.find('=');
        const std::string_view name = item.substr(0, equals);
        const auto known = std::find_if(std::begin(kNames), std::end(kNames),
                                        [&](const auto& entry) { return entry.first == name; });
        if (equals == std::string_view::npos || known == std::end(kNames)) {
            error = Quoted(item) + " is not NAME=MILLISECONDS with a known name";
            return std::nullopt;
        }
        const std::string_view digits = item.substr(equals + 1);
        long value = 0;
        const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The number must fill the whole rest of the item: "500ms" stops at the m and is refused,
        // as are an empty value and 0. A name given twice keeps its last value.
        if (status != std::errc() || end != digits.data() + digits.size() || value < 1 || value > 3600000) {
            error = Quoted(item) + " does not give 1 to 3600000 milliseconds";
            return std::nullopt;
        }
        bounds.*(known->second) = std::chrono::milliseconds(value);
    }
    return bounds;
}

// Saves the bounds in force, not the defaults, so nested instances restore correctly when
// destroyed in reverse order.
TPipelineBoundsForTesting::TPipelineBoundsForTesting(const TPipelineBounds& bounds) : previous_(Current())
{
    Current() = bounds;
}

TPipelineBoundsForTesting::~TPipelineBoundsForTesting() { Current() = previous_; }
