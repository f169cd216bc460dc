// SPDX-License-Identifier: GPL-2.0-or-later
// Why a tried graph brought nothing, for larkspan-graph try: the source that
// gave no data or failed, named with its address and what happened, in the
// words of the system that said it, with the usual next step where it is
// plain. Network sources are asked again, once, after the run: the name
// resolved, the connection made, an HTTP request's first answer line read,
// each within a bound.
#pragma once

#include "tools/SourceWatch.h"

#include <string>
#include <vector>

// One line per source that gave no buffer in `seconds` of running ("udpsrc0
// udp://239.1.2.3:5000: no datagram in 5.0 s; ..."), or that failed
// (failedPath: the path of the element that posted the run's first error,
// empty for none). Empty when every source gave data.
std::vector<std::string> DiagnoseSources(const std::vector<TSourceWatch::TSource>& sources, double seconds,
                                         const std::string& failedPath);

// What asking address (an http:// or https:// URI) again says: the name
// that does not resolve, the connection refused or reset, the server's
// answer; empty for an address of another kind. For DiagnoseSources and
// its tests.
std::string AskAgain(const std::string& address);
