// The protocol's text rules over arbitrary bytes: trimming, the START fields
// and the SWITCH split always end, stay within the line and keep their
// invariants.
#include "server/CommandParsing.h"

#include <cstdint>
#include <cstdlib>
#include <string>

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
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);

    const std::string text = TrimText(line);
    Check(text.empty() || (!IsBlankOrControl(text.front()) && !IsBlankOrControl(text.back())));
    Check(line.find(text) != std::string::npos);
    Check(TrimText(text) == text);

    // Against a plain split of everything after "START" at every bar: the
    // first five bar-terminated pieces are the fields, missing ones empty.
    TSTartRec record;
    ParseStartCommand(text, record);
    const std::string* fields[] = {&record.Field1, &record.Field2, &record.Field3, &record.Field4, &record.Field5};
    if (text.starts_with("START")) {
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

    std::string rest = text;
    std::string head;
    SplitFirstField(rest, head);
    Check(head.find('|') == std::string::npos);
    if (text.find('|') == std::string::npos)
        Check(head == text && rest.empty());
    else
        Check(head + "|" + rest == text);
    return 0;
}
