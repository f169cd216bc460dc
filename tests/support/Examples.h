// SPDX-License-Identifier: GPL-2.0-or-later
// The examples/ folder as the tests read it: the example graphs (each a
// commented gst-launch description in graphs/NAME.desc) and the tuner
// programs in tuners/.
#pragma once

#include <string>
#include <vector>

namespace larkspan::test {

inline const std::string kExamples = LARKSPAN_EXAMPLES_DIR;

// examples/graphs/NAME.desc and examples/tuners/NAME.
std::string GraphPath(const std::string& name);
std::string TunerPath(const std::string& name);

// The file's lines without their line feeds.
std::vector<std::string> Lines(const std::string& path);

// What examples/save-graphs.sh saves: the lines that are not comments, each
// followed by a blank.
std::string DescriptionOf(const std::string& name);

// The names of the example graphs, sorted.
std::vector<std::string> ExampleGraphNames();

// The element a GStreamer "no element" message names; empty when it names none.
std::string MissingElement(const std::string& message);

// text with every character but letters and digits made '_', for a test's name.
std::string TestName(std::string text);

}  // namespace larkspan::test
