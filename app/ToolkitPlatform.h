// SPDX-License-Identifier: GPL-2.0-or-later
// The toolkit's platform (its display connection), chosen so that a display
// that cannot be used never keeps the server from serving: the platform
// asked for (QT_QPA_PLATFORM, -platform, or the toolkit's own choice) is
// tried first, and when it cannot be loaded (a missing plugin, a display
// that refuses) the server runs offscreen, without a tray icon, as it does
// with no display at all.
#pragma once

#include <string>

// Before the application object is made: sets the platform list with the
// offscreen fallback (argv's -platform value is rewritten in place, its text
// kept for the life of the process) and takes the toolkit's messages about
// loading it, so that they come out as one line.
void PrepareToolkitPlatform(int argc, char** argv);

// After the application object is made: the one line that says which
// platform could not be used and why, and what the server does instead;
// empty when the platform asked for was loaded without a word.
std::string ToolkitPlatformLine();
