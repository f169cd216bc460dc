// The Settings' defaults that are not 0 or empty, and ResumeMaxGapSeconds's:
// what a missing key or a value that does not convert gives. Written once
// here for the server's reading (app/Settings.cpp) and for --check-config
// (app/ConfigCheck.cpp), which prints them.
#pragma once

#include <cstdint>

inline constexpr std::int32_t kDefaultPort = 6969;
inline constexpr bool kDefaultResumeAfterSourceError = true;
// No limit: a failing source is retried until STOP.
inline constexpr std::int32_t kDefaultResumeMaxGapSeconds = 0;
inline constexpr std::int32_t kDefaultGirderInterNumberTimeSpacing = 100;
