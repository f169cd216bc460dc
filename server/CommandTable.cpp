#include "server/CommandTable.h"

#include "server/CommandParsing.h"

TProtocolCommand DecodeCommand(const std::string& text)
{
    if (text == "NOOP")
        return {TCommandAction::Reply, "", "", "OK"};
    if (text == "VERSION")
        return {TCommandAction::Reply, "", "", "2.1"};
    if (text.starts_with("START")) {
        TSTartRec record;
        ParseStartCommand(text, record);
        return {TCommandAction::StoreAndStart, record.Field2, record.Field4, "OK"};
    }
    if (text.starts_with("SWITCH")) {
        std::string rest = text.substr(6);
        std::string head;
        SplitFirstField(rest, head);
        return {TCommandAction::StoreAndStart, TrimText(head), TrimText(rest), "OK"};
    }
    if (text == "GET_SIZE" || text.starts_with("GET_FILE_SIZE"))
        return {TCommandAction::RecordedSize, "", "", ""};
    if (text == "STOP")
        return {TCommandAction::Stop, "", "", "OK"};
    return {};
}
