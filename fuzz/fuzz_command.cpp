// SPDX-License-Identifier: GPL-2.0-or-later
// The scheduler's protocol from bytes to decisions, without sockets: the
// bytes framed into lines (whole, and again in small chunks under a small
// line bound), each line trimmed into its command text, the START fields and
// the SWITCH split, and the command table's action, arguments and reply.
// Every step is checked against a plain reading of the protocol's rules.
#include "platform/net/LineBuffer.h"
#include "server/CommandParsing.h"
#include "server/CommandTable.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool IsBlankOrControl(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

// "The first n characters of text equal word", as the protocol says it.
bool FirstEqual(const std::string& text, const std::string& word)
{
    return text.substr(0, word.size()) == word;
}

// The lines of bytes under a bound, read plainly: every piece before a LF,
// with one CR before the LF dropped, up to the first piece of more than
// bound bytes; tooLong when there is one, or when the unfinished rest is
// longer than bound.
struct Framing {
    std::vector<std::string> lines;
    bool tooLong = false;
};

Framing PlainFraming(std::string_view bytes, std::size_t bound)
{
    Framing out;
    std::size_t from = 0;
    for (std::size_t lf; (lf = bytes.find('\n', from)) != std::string_view::npos; from = lf + 1) {
        std::string_view piece = bytes.substr(from, lf - from);
        if (piece.size() > bound) {
            out.tooLong = true;
            return out;
        }
        if (!piece.empty() && piece.back() == '\r')
            piece.remove_suffix(1);
        out.lines.emplace_back(piece);
    }
    out.tooLong = bytes.size() - from > bound;
    return out;
}

// What a connection's buffer makes of bytes arriving in chunks of the given
// sizes, taking every line after each chunk as the connection does.
Framing BufferFraming(std::string_view bytes, std::size_t bound, const std::vector<std::size_t>& chunkSizes)
{
    Framing out;
    TLineBuffer buffer(bound);
    std::size_t from = 0;
    try {
        for (std::size_t i = 0; from < bytes.size(); ++i) {
            const std::size_t size = chunkSizes.empty() ? bytes.size() : chunkSizes[i % chunkSizes.size()];
            buffer.Append(bytes.substr(from, size));
            from += size;
            while (std::optional<std::string> line = buffer.TakeLine())
                out.lines.push_back(std::move(*line));
        }
    } catch (const ELineTooLong&) {
        out.tooLong = true;
    }
    return out;
}

void CheckFraming(std::string_view bytes, std::size_t bound, const std::vector<std::size_t>& chunkSizes)
{
    const Framing expected = PlainFraming(bytes, bound);
    const Framing got = BufferFraming(bytes, bound, chunkSizes);
    Check(got.tooLong == expected.tooLong);
    Check(got.lines == expected.lines);
}

void CheckTrim(const std::string& line, const std::string& text)
{
    Check(text.empty() || (!IsBlankOrControl(text.front()) && !IsBlankOrControl(text.back())));
    Check(line.find(text) != std::string::npos);
    Check(TrimText(text) == text);
}

// Against a plain split of everything after "START" at every bar: the
// first five bar-terminated pieces are the fields, missing ones empty.
TSTartRec CheckStartFields(const std::string& text)
{
    TSTartRec record;
    ParseStartCommand(text, record);
    const std::string* fields[] = {&record.Field1, &record.Field2, &record.Field3, &record.Field4, &record.Field5};
    if (FirstEqual(text, "START")) {
        std::size_t from = 5;
        for (const std::string* field : fields) {
            const std::size_t bar = text.find('|', from);
            if (bar == std::string::npos) {
                Check(field->empty());
                continue;
            }
            Check(*field == text.substr(from, bar - from));
            from = bar + 1;
        }
    } else {
        for (const std::string* field : fields)
            Check(field->empty());
    }
    return record;
}

void CheckSplit(const std::string& text)
{
    std::string rest = text;
    std::string head;
    SplitFirstField(rest, head);
    Check(head.find('|') == std::string::npos);
    if (text.find('|') == std::string::npos)
        Check(head == text && rest.empty());
    else
        Check(head + "|" + rest == text);
}

bool HasNul(const std::string& name) { return name.find('\0') != std::string::npos; }

// The command table, read plainly: the first row whose test holds decides.
void CheckDecision(const std::string& text, const TSTartRec& startFields)
{
    const TProtocolCommand command = DecodeCommand(text);
    const bool hasArguments = !command.Channel.empty() || !command.File.empty();
    if (text == "NOOP" || text == "VERSION") {
        Check(command.Action == TCommandAction::Reply && !hasArguments);
        Check(command.Reply == (text == "NOOP" ? "OK" : "2.1"));
    } else if (FirstEqual(text, "START")) {
        Check(command.Reply == "OK");
        if (HasNul(startFields.Field2) || HasNul(startFields.Field4)) {
            Check(command.Action == TCommandAction::Refuse && !hasArguments && !command.Why.empty());
        } else {
            Check(command.Action == TCommandAction::StoreAndStart);
            Check(command.Channel == startFields.Field2 && command.File == startFields.Field4);
        }
    } else if (FirstEqual(text, "SWITCH")) {
        Check(command.Reply == "OK");
        const std::size_t bar = text.find('|', 6);
        const std::string channel = text.substr(6, bar == std::string::npos ? std::string::npos : bar - 6);
        const std::string file = bar == std::string::npos ? std::string() : text.substr(bar + 1);
        if (HasNul(TrimText(channel)) || HasNul(TrimText(file))) {
            Check(command.Action == TCommandAction::Refuse && !hasArguments && !command.Why.empty());
        } else {
            Check(command.Action == TCommandAction::StoreAndStart);
            Check(command.Channel == TrimText(channel) && command.File == TrimText(file));
        }
    } else if (text == "GET_SIZE" || FirstEqual(text, "GET_FILE_SIZE")) {
        Check(command.Action == TCommandAction::RecordedSize && command.Reply.empty() && !hasArguments);
    } else if (text == "STOP") {
        Check(command.Action == TCommandAction::Stop && command.Reply == "OK" && !hasArguments);
    } else {
        Check(command.Action == TCommandAction::None && command.Reply.empty() && !hasArguments);
    }
}

// The size reply for the first eight bytes read as a size.
void CheckSizeReply(const std::uint8_t* data, std::size_t size)
{
    std::int64_t value = 0;
    std::memcpy(&value, data, std::min(size, sizeof value));
    const std::string reply = SizeReply(value);
    std::int64_t parsed = 0;
    const auto [end, error] = std::from_chars(reply.data(), reply.data() + reply.size(), parsed);
    Check(error == std::errc() && end == reply.data() + reply.size());
    Check(parsed == (value == 0 ? 200 : value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // As a connection sees them: all in one receive under the real bound,
    // and in small chunks (sizes taken from the input) under a bound that
    // the input's longer lines exceed.
    CheckFraming(bytes, kMaxLineBytes, {});
    std::vector<std::size_t> chunkSizes;
    for (std::size_t i = 0; i < 8; ++i)
        chunkSizes.push_back(1 + (size > i ? data[i] % 7 : i));
    CheckFraming(bytes, size / 2, chunkSizes);

    // Every line, and the input as one line even when it holds LFs, as the
    // handler takes it.
    std::vector<std::string> lines = PlainFraming(bytes, kMaxLineBytes).lines;
    lines.emplace_back(bytes);
    for (const std::string& line : lines) {
        const std::string text = TrimText(line);
        CheckTrim(line, text);
        const TSTartRec startFields = CheckStartFields(text);
        CheckSplit(text);
        CheckDecision(text, startFields);
    }

    CheckSizeReply(data, size);
    return 0;
}
