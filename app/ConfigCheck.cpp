#include "app/ConfigCheck.h"

#include "app/Main.h"
#include "app/SettingDefaults.h"
#include "app/SettingsPaths.h"
#include "graph/GraphLoading.h"
#include "platform/com/DirectShow.h"
#include "platform/filtergraph/FilterGraph.h"
#include "platform/log/LogText.h"
#include "platform/text/IniFile.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

enum class TKind { Number, Flag, Text, Secret };

struct TSetting {
    const char* section;
    const char* key;
    TKind kind;
    std::int32_t numberDefault;  // for Number and Flag; text defaults are empty
    const char* onlyWith;        // read only when this flag of the section is 1; null: always
};

// What app/Settings.cpp reads, in its order, with its defaults.
constexpr TSetting kSettings[] = {
    {"System", "Port", TKind::Number, kDefaultPort, nullptr},
    {"Graph", "FileName", TKind::Text, 0, nullptr},
    {"Graph", "TuningDelay", TKind::Number, 0, nullptr},
    {"Graph", "UnloadGraphOnStop", TKind::Flag, 0, nullptr},
    {"Graph", "UnloadGraphOnSwitch", TKind::Flag, 0, nullptr},
    {"Graph", "ResumeAfterSourceError", TKind::Flag, kDefaultResumeAfterSourceError, nullptr},
    {"Graph", "ResumeMaxGapSeconds", TKind::Number, kDefaultResumeMaxGapSeconds, nullptr},
    {"Girder", "UseGirder", TKind::Flag, 0, nullptr},
    {"Girder", "GirderHost", TKind::Text, 0, "UseGirder"},
    {"Girder", "GirderPort", TKind::Number, 0, "UseGirder"},
    {"Girder", "GirderPassword", TKind::Secret, 0, "UseGirder"},
    {"Girder", "GirderPrefix", TKind::Text, 0, "UseGirder"},
    {"Girder", "GirderIndividualNumbers", TKind::Flag, 0, "UseGirder"},
    {"Girder", "GirderInterNumberTimeSpacing", TKind::Number, kDefaultGirderInterNumberTimeSpacing, "UseGirder"},
    {"ExeTuner", "UseExeTuner", TKind::Flag, 0, nullptr},
    {"ExeTuner", "ExeTunerPath", TKind::Text, 0, "UseExeTuner"},
};

char NameLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Edits between two names (letter case aside), a swap of neighbours counting
// as one: "FileNmae" is one from "FileName".
std::size_t NameDistance(std::string_view a, std::string_view b)
{
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = NameLower(a[i - 1]) == NameLower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && NameLower(a[i - 1]) == NameLower(b[j - 2]) && NameLower(a[i - 2]) == NameLower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The known name closest to name, when it is near enough to be a typo of it.
std::string LikelyMeantName(std::string_view name, const std::vector<std::string>& known)
{
    std::string best;
    std::size_t bestDistance = 3;  // at most two edits, and fewer than half the name
    for (const std::string& candidate : known) {
        const std::size_t distance = NameDistance(name, candidate);
        if (distance < bestDistance && distance * 2 < std::max(name.size(), candidate.size())) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

std::vector<std::string> KnownSections()
{
    std::vector<std::string> sections;
    for (const TSetting& s : kSettings)
        if (std::find(sections.begin(), sections.end(), s.section) == sections.end())
            sections.emplace_back(s.section);
    return sections;
}

std::vector<std::string> KnownKeys(std::string_view section)
{
    std::vector<std::string> keys;
    for (const TSetting& s : kSettings)
        if (TIniFile::SameName(s.section, section))
            keys.emplace_back(s.key);
    return keys;
}

// Appended piece by piece: GCC 12 at -O3 takes "\"" + text for an
// overlapping copy (-Wrestrict) where none is.
std::string QuotedValue(std::string_view text)
{
    std::string quoted = "\"";
    quoted += LogText(text);
    quoted += '"';
    return quoted;
}

class TConfigCheck {
public:
    TConfigCheck(const TIniFile& ini, std::ostream& out) : ini_(ini), out_(out) {}

    // One line per setting; a value that did not convert is a problem.
    void ReportSettings()
    {
        for (const TSetting& s : kSettings)
            ReportSetting(s);
    }

    // One line per section or key line that the server does not read.
    void ReportUnknown()
    {
        const std::vector<std::string> sections = KnownSections();
        std::vector<std::string> sectionsSeen;
        std::string current;
        bool currentKnown = false;
        bool currentRead = false;
        for (const TIniFile::Entry& e : ini_.Entries()) {
            const std::string at = "line " + std::to_string(e.line);
            if (!e.inSection) {
                Problem(at + ": key " + QuotedValue(e.key) + " before any section, not read");
                continue;
            }
            if (e.header) {
                current = e.section;
                const auto known = std::find_if(sections.begin(), sections.end(),
                                                [&](const std::string& s) { return TIniFile::SameName(s, current); });
                currentKnown = known != sections.end();
                const bool again = std::any_of(sectionsSeen.begin(), sectionsSeen.end(),
                                               [&](const std::string& s) { return TIniFile::SameName(s, current); });
                sectionsSeen.push_back(current);
                currentRead = currentKnown && !again;
                if (!currentKnown) {
                    const std::string meant = LikelyMeantName(current, sections);
                    Problem(at + ": unknown section [" + LogText(current) + "], not read" +
                            (meant.empty() ? "" : "; did you mean [" + meant + "]?"));
                } else if (again) {
                    Problem(at + ": section [" + LogText(current) + "] again, not read (the first one counts)");
                }
                continue;
            }
            if (!currentRead)
                continue;  // said of the section already
            const std::vector<std::string> keys = KnownKeys(current);
            if (std::none_of(keys.begin(), keys.end(),
                             [&](const std::string& k) { return TIniFile::SameName(k, e.key); })) {
                const std::string meant = LikelyMeantName(e.key, keys);
                Problem(at + ": unknown key " + QuotedValue(e.key) + " in [" + LogText(current) + "], not read" +
                        (meant.empty() ? "" : "; did you mean " + meant + "?"));
                continue;
            }
            // The server reads the first line of a key, the one LineOf names.
            if (ini_.LineOf(current, e.key) != e.line)
                Problem(at + ": key " + LogText(e.key) + " again in [" + LogText(current) +
                        "], not read (the first one counts)");
        }
    }

    // The graph file loaded as the server loads it, its dump filter named.
    void ReportGraph(const std::string& fileName)
    {
        if (fileName.empty()) {
            Problem("graph: [Graph] FileName is empty, so the server has no graph to record with");
            return;
        }
        const std::string name = "graph file " + QuotedValue(fileName);
        ComPtr<IGraphBuilder> graph;
        HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                      IGraphBuilder::iid, graph.put_void());
        if (SUCCEEDED(hr))
            hr = TfrmMain::LoadGraphFile(graph.get(), fileName);
        if (FAILED(hr)) {
            Problem(name + ": cannot be loaded: " + LogText(GraphFileFailureCause(fileName, hr)));
            return;
        }
        ComPtr<IBaseFilter> dump;
        if (!FindDumpFilterIn(graph.get(), dump, [this, &name](const std::string& line) {
                out_ << name << ": " << line << '\n';
            })) {
            Problem(name + ": loads, but no element writes a file: Could not find dump filter!");
            return;
        }
        out_ << name << ": loads; the dump filter is " << QuotedValue(dump->Name()) << " (" << dump->FactoryName()
             << ")\n";
    }

    int Finish()
    {
        if (problems_ == 0) {
            out_ << "The configuration is good.\n";
            return 0;
        }
        out_ << problems_ << (problems_ == 1 ? " problem" : " problems") << " found.\n";
        return 1;
    }

    // The value FileName took, for ReportGraph.
    std::string FileName() const { return ini_.ReadString("Graph", "FileName", ""); }

private:
    void Problem(const std::string& line)
    {
        out_ << line << '\n';
        ++problems_;
    }

    void ReportSetting(const TSetting& s)
    {
        const std::string name = std::string("[") + s.section + "] " + s.key;
        const std::size_t line = ini_.LineOf(s.section, s.key);
        const std::string from = "line " + std::to_string(line);
        std::string value;
        std::string source;
        bool failed = false;
        switch (s.kind) {
        case TKind::Number:
        case TKind::Flag: {
            // A value that converts gives the same number whatever the default.
            const std::int32_t a = ini_.ReadInteger(s.section, s.key, s.numberDefault);
            const std::int32_t b = ini_.ReadInteger(s.section, s.key, s.numberDefault == 0 ? 1 : 0);
            const bool converted = line != 0 && a == b;
            const std::int32_t number = converted ? a : s.numberDefault;
            value = s.kind == TKind::Flag ? (number != 0 ? "1" : "0") : std::to_string(number);
            if (line == 0) {
                source = "default, no such key";
            } else if (!converted) {
                const std::string raw = ini_.ReadString(s.section, s.key, "");
                source = "default: " + from + " holds " + QuotedValue(raw) + ", which is not a number";
                failed = true;
            } else {
                source = from;
            }
            break;
        }
        case TKind::Text:
        case TKind::Secret: {
            const std::string text = ini_.ReadString(s.section, s.key, "");
            if (s.kind == TKind::Secret)
                value = text.empty() ? "(not set)" : "(set)";
            else
                value = QuotedValue(text);
            source = line == 0 ? "default, no such key" : from;
            if (text.find('\0') != std::string::npos) {
                source += ": it holds a NUL byte, which stops start-up";
                failed = true;
            }
            break;
        }
        }
        if (s.onlyWith && !ini_.ReadBool(s.section, s.onlyWith, false))
            source += "; not used: " + std::string(s.onlyWith) + " is 0";
        const std::string text = name + " = " + value + "  (" + source + ")";
        if (failed)
            Problem(text);
        else
            out_ << text << '\n';
    }

    const TIniFile& ini_;
    std::ostream& out_;
    int problems_ = 0;
};

}  // namespace

int CheckConfiguration(const TProgramOptions& options, const std::string& exeDir, std::ostream& out)
{
    const std::string iniFile = IniFilePath(options.IniFile, exeDir);
    const TIniFile ini(iniFile);
    out << "INI file " << QuotedValue(iniFile);
    if (ini.ReadError() != 0) {
        out << ": cannot be read (" << IniReadErrorText(ini.ReadError()) << ")";
        // The server refuses to start without an INI it was told to read.
        if (!options.IniFile.empty()) {
            out << "\n1 problem found.\n";
            return 1;
        }
        out << "; every setting takes its default";
    }
    out << '\n';
    TConfigCheck check(ini, out);
    check.ReportSettings();
    check.ReportUnknown();
    check.ReportGraph(GraphFilePath(check.FileName(), !options.IniFile.empty(), iniFile, exeDir));
    return check.Finish();
}
