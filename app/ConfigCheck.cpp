// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/ConfigCheck.h"

#include "app/SettingsPaths.h"
#include "graph/GraphLoading.h"
#include "platform/log/LogText.h"
#include "platform/os/CommandLine.h"
#include "platform/text/IniFile.h"
#include "platform/text/SystemErrorText.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace {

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

// Appended piece by piece: GCC 12 at -O3 takes "\"" + text for an
// overlapping copy (-Wrestrict) where none is.
std::string QuotedValue(std::string_view text)
{
    std::string quoted = "\"";
    quoted += LogText(text);
    quoted += '"';
    return quoted;
}

// A key line whose first byte is ';' is a comment to a reader of the file,
// though the reading rules take "; a=b" for the key "; a": no key the server
// asks for has such a name, so nothing reads it either way.
bool IsComment(const std::string& key) { return !key.empty() && key.front() == ';'; }

// Whether text converts as the reading rules convert a number.
bool IsNumber(std::string_view text)
{
    std::string value(text);
    if (value.size() > 2 && (value.starts_with("0x") || value.starts_with("0X")))
        value = "$" + value.substr(2);
    return ParseProfileInteger(value, 0) == ParseProfileInteger(value, 1);
}

// A value such as "500 ; half a second": a number, then text that belongs
// to the value and keeps it from converting.
bool NumberThenText(std::string_view raw)
{
    const std::size_t end = raw.find_first_of(" \t;#");
    return end != std::string_view::npos && end > 0 && IsNumber(raw.substr(0, end));
}

bool IsNumeric(TSettingType type) { return type == TSettingType::Number || type == TSettingType::Flag; }

class TConfigCheck {
public:
    TConfigCheck(const TIniFile& ini, std::span<const TSettingRow> table, std::string iniName, std::ostream& out)
        : ini_(ini), table_(table), values_(ReadSettingValues(ini, table)), iniName_(std::move(iniName)), out_(out)
    {
    }

    const std::vector<TSettingValue>& Values() const { return values_; }

    // A problem of the file as a whole: listed before those of its lines.
    void FileProblem(const std::string& text) { problems_.push_back({0, 0, text}); }

    void CheckValues()
    {
        for (const TSettingValue& v : values_) {
            if (!v.read || v.line == 0)
                continue;
            const std::string name = std::string("[") + v.row->section + "] " + v.row->key;
            if (v.raw.find('\0') != std::string::npos) {
                Problem(v.line, name + ": the value holds a NUL byte, which stops start-up");
            } else if (IsNumeric(v.row->type) && !v.converted) {
                const std::string uses = "; the server uses " + std::to_string(v.row->numberDefault);
                if (v.raw.empty())
                    Problem(v.line, name + " is empty" + uses);
                else if (NumberThenText(v.raw))
                    Problem(v.line, name + ": " + QuotedValue(v.raw) +
                                        " is not a number: text after a value is part of it, so a comment "
                                        "needs a line of its own" + uses);
                else
                    Problem(v.line, name + ": " + QuotedValue(v.raw) + " is not a number" + uses);
            }
        }
    }

    // Each section or key line that the server does not read.
    void CheckNames()
    {
        std::vector<std::string> sections;
        for (const TSettingRow& s : table_)
            if (std::find(sections.begin(), sections.end(), s.section) == sections.end())
                sections.emplace_back(s.section);
        std::vector<std::string> sectionsSeen;
        std::string current;
        bool currentRead = false;
        for (const TIniFile::Entry& e : ini_.Entries()) {
            if (!e.header && IsComment(e.key))
                continue;
            if (!e.inSection) {
                Problem(e.line, "key " + QuotedValue(e.key) + " before any section, not read");
                continue;
            }
            if (e.header) {
                current = e.section;
                const bool known = std::any_of(sections.begin(), sections.end(),
                                               [&](const std::string& s) { return TIniFile::SameName(s, current); });
                const bool again = std::any_of(sectionsSeen.begin(), sectionsSeen.end(),
                                               [&](const std::string& s) { return TIniFile::SameName(s, current); });
                sectionsSeen.push_back(current);
                currentRead = known && !again;
                if (!known) {
                    const std::string meant = LikelyMeantName(current, sections);
                    Problem(e.line, "unknown section [" + LogText(current) + "], not read" +
                                        (meant.empty() ? "" : "; did you mean [" + meant + "]?"));
                } else if (again) {
                    Problem(e.line, "section [" + LogText(current) + "] again, not read (the first one counts)");
                }
                continue;
            }
            if (!currentRead)
                continue;  // said of the section already
            std::vector<std::string> keys;
            for (const TSettingRow& s : table_)
                if (TIniFile::SameName(s.section, current))
                    keys.emplace_back(s.key);
            if (std::none_of(keys.begin(), keys.end(),
                             [&](const std::string& k) { return TIniFile::SameName(k, e.key); })) {
                const std::string meant = LikelyMeantName(e.key, keys);
                Problem(e.line, "unknown key " + QuotedValue(e.key) + " in [" + LogText(current) + "], not read" +
                                    (meant.empty() ? "" : "; did you mean " + meant + "?"));
                continue;
            }
            // The server reads the first line of a key, the one LineOf names.
            if (ini_.LineOf(current, e.key) != e.line)
                Problem(e.line, "key " + LogText(e.key) + " again in [" + LogText(current) +
                                    "], not read (the first one counts)");
        }
    }

    // A switch that is on, with what it needs missing.
    void CheckSwitches(const std::string& exeDir)
    {
        if (Has(TSettingId::UseGirder) && Value(TSettingId::UseGirder).number != 0) {
            const std::size_t at = Value(TSettingId::UseGirder).line;
            if (Has(TSettingId::GirderHost) && Value(TSettingId::GirderHost).raw.empty())
                Problem(at, "[Girder] UseGirder is on, but GirderHost is empty: the server sends no Girder command");
            if (Has(TSettingId::GirderPort)) {
                const TSettingValue& port = Value(TSettingId::GirderPort);
                if (port.line == 0)
                    Problem(at, "[Girder] UseGirder is on, but GirderPort is missing: the server would connect to "
                                "port 0");
                else if (port.converted && (port.number < 1 || port.number > 65535))
                    Problem(port.line, "[Girder] GirderPort: " + std::to_string(port.number) +
                                           " is no TCP port (1 to 65535)");
            }
        }
        if (Has(TSettingId::UseExeTuner) && Value(TSettingId::UseExeTuner).number != 0 &&
            Has(TSettingId::ExeTunerPath)) {
            const TSettingValue& path = Value(TSettingId::ExeTunerPath);
            if (path.raw.empty()) {
                Problem(Value(TSettingId::UseExeTuner).line,
                        "[ExeTuner] UseExeTuner is on, but ExeTunerPath is empty: the server runs no tuner program");
            } else if (path.raw.find('\0') == std::string::npos) {
                // Found as the server finds it at each START (tuning/TuneChannel.cpp).
                TCommandLine parts;
                const HRESULT hr = SplitCommandLine(path.raw, exeDir, parts);
                if (FAILED(hr))
                    Problem(path.line, "[ExeTuner] ExeTunerPath: " + QuotedValue(path.raw) +
                                           (IsErrnoResult(hr) && ErrnoOfResult(hr) == EACCES
                                                ? " is not executable: "
                                                : " names no program: ") +
                                           SystemErrorText(hr));
            }
        }
    }

    // The graph file loaded as the server loads it.
    void CheckGraph(const std::string& graphFile)
    {
        const std::size_t at = Has(TSettingId::FileName) ? Value(TSettingId::FileName).line : 0;
        if (graphFile.empty()) {
            Problem(at, "[Graph] FileName is empty: the server has no graph to record with (write one with "
                        "\"larkspan-graph save FILE DESCRIPTION\" and name it here)",
                    at == 0);
            return;
        }
        if (graphFile.find('\0') != std::string::npos)
            return;  // a problem of its value already
        const std::string name = "[Graph] FileName: the graph file " + QuotedValue(graphFile);
        const TLoadedGraph loaded = LoadServerGraph(graphFile);
        if (FAILED(loaded.result))
            Problem(at, name + " cannot be loaded: " + LogText(loaded.cause), at == 0);
        else if (!loaded.dumpFilter)
            Problem(at, name + " loads, but no element writes a file: Could not find dump filter!", at == 0);
    }

    // Every setting with the value the server takes and where it came from.
    void PrintTable(const std::string& graphFile)
    {
        for (const TSettingValue& v : values_)
            out_ << TableLine(v, graphFile) << '\n';
    }

    // The problems in the file's order, then the closing line; the status.
    int Finish()
    {
        std::stable_sort(problems_.begin(), problems_.end(),
                         [](const TProblem& a, const TProblem& b) { return a.order < b.order; });
        for (const TProblem& p : problems_)
            out_ << iniName_ << (p.line == 0 ? "" : ":" + std::to_string(p.line)) << ": " << p.text << '\n';
        if (problems_.empty()) {
            out_ << iniName_ << ": the configuration is good\n";
            return 0;
        }
        out_ << iniName_ << ": " << problems_.size() << (problems_.size() == 1 ? " problem" : " problems") << '\n';
        return 1;
    }

private:
    struct TProblem {
        std::size_t order;
        std::size_t line;
        std::string text;
    };

    // A problem at a line of the file; one with no line of its own (a key
    // that is missing) comes after those that have one.
    void Problem(std::size_t line, const std::string& text, bool afterLines = false)
    {
        const std::size_t order = afterLines ? std::numeric_limits<std::size_t>::max() : line;
        problems_.push_back({order, afterLines ? 0 : line, text});
    }

    bool Has(TSettingId id) const
    {
        return std::any_of(values_.begin(), values_.end(), [id](const TSettingValue& v) { return v.row->id == id; });
    }
    const TSettingValue& Value(TSettingId id) const { return SettingValueOf(values_, id); }

    std::string TableLine(const TSettingValue& v, const std::string& graphFile) const
    {
        const TSettingRow& s = *v.row;
        std::string value;
        std::string source = v.line == 0 ? "default, no such key" : "line " + std::to_string(v.line);
        switch (s.type) {
        case TSettingType::Number:
        case TSettingType::Flag:
            value = s.type == TSettingType::Flag ? (v.number != 0 ? "1" : "0") : std::to_string(v.number);
            if (v.line != 0 && !v.converted)
                source = "default: line " + std::to_string(v.line) + " holds " + QuotedValue(v.raw) +
                         ", which is not a number";
            break;
        case TSettingType::Text:
            value = QuotedValue(v.raw);
            if (s.id == TSettingId::FileName && !graphFile.empty())
                source += ": the file " + LogText(graphFile);
            break;
        case TSettingType::Secret:
            value = v.raw.empty() ? "(not set)" : "(set)";
            break;
        }
        if (!v.read)
            source = std::string("not read: ") + s.onlyWith + " is 0";
        return std::string("[") + s.section + "] " + s.key + " = " + (v.read ? value : "-") + "  (" + source + ")";
    }

    const TIniFile& ini_;
    std::span<const TSettingRow> table_;
    std::vector<TSettingValue> values_;
    std::string iniName_;
    std::ostream& out_;
    std::vector<TProblem> problems_;
};

}  // namespace

int CheckConfiguration(const TProgramOptions& options, const std::string& exeDir, std::ostream& out,
                       std::span<const TSettingRow> table)
{
    const std::string iniFile = IniFilePath(options.IniFile, exeDir);
    // Named as the operator named it, so that FILE:LINE reads as typed.
    const std::string iniName = LogText(options.IniFile.empty() ? iniFile : options.IniFile);
    const TIniFile ini(iniFile);
    const bool listProblems = options.CheckConfig || !options.PrintConfig;
    TConfigCheck check(ini, table, iniName, out);
    if (ini.ReadError() != 0) {
        // The server refuses to start without an INI it was told to read;
        // beside the program it starts on the defaults, which nobody chose.
        if (!options.IniFile.empty()) {
            out << iniName << ": cannot be read: " << IniReadErrorText(ini.ReadError()) << "\n"
                << iniName << ": 1 problem\n";
            return 1;
        }
        check.FileProblem("cannot be read: " + IniReadErrorText(ini.ReadError()) +
                          "; the server runs on the defaults");
    }
    std::string graphFile;
    for (const TSettingValue& v : check.Values())
        if (v.row->id == TSettingId::FileName)
            graphFile = GraphFilePath(v.raw, !options.IniFile.empty(), iniFile, exeDir);
    if (options.PrintConfig)
        check.PrintTable(graphFile);
    if (!listProblems)
        return 0;
    check.CheckValues();
    check.CheckNames();
    check.CheckSwitches(exeDir);
    check.CheckGraph(graphFile);
    return check.Finish();
}
