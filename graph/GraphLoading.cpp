// SPDX-License-Identifier: GPL-2.0-or-later
#include "graph/GraphLoading.h"

#include "platform/filtergraph/FilterGraph.h"
#include "platform/os/UniqueFd.h"
#include "platform/storage/CompoundFile.h"
#include "platform/text/SystemError.h"
#include "platform/text/SystemErrorText.h"
#include "platform/text/Utf16.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace {

// The cast to unsigned prints a negative code as its eight hexadecimal digits: E_FAIL gives
// "0x80004005", ten characters that fit the buffer with their terminator.
std::string HexCode(HRESULT code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

// A code without a system text still yields words, so a failure explained through here never
// leaves cause empty, which callers read as success.
std::string ResultText(HRESULT code)
{
    const std::string text = SystemErrorText(code);
    return text.empty() ? "error " + HexCode(code) : text;
}

// Called once directories and regular files are ruled out; whatever matches none of the four tests
// gets the general wording.
std::string KindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a plain file";
}

// The file opened for reading as --ini's is: without blocking (a FIFO with
// no writer returns at once), close-on-exec, never as a controlling
// terminal; kept only when it is a regular file within the bound. None,
// with the cause, otherwise.
UniqueFd OpenRegularFile(const std::string& file, std::string& cause)
{
    // The limit counts UTF-16 units, not bytes: "ä" is two bytes in UTF-8 but one unit. A name of
    // exactly the limit passes.
    if (TextToUtf16(file).size() > kMaxGraphFileNameUnits) {
        cause = "the name is longer than 1024 UTF-16 units";
        return {};
    }
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        // errno is read straight after the failed open, before another call can overwrite it.
        cause = ErrnoText(errno);
        return {};
    }
    struct stat st {};
    // The open descriptor is examined, not the name, so the checks below apply to the very file
    // that was opened.
    if (::fstat(fd.Get(), &st) != 0) {
        cause = ErrnoText(errno);
        return {};
    }
    // Opening a directory read-only succeeds, so it has to be refused here; it gets the system's
    // own wording for EISDIR.
    if (S_ISDIR(st.st_mode)) {
        cause = ErrnoText(EISDIR);
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        cause = "not a regular file (" + KindOf(st.st_mode) + ")";
        return {};
    }
    // With the bound at 2 MiB, a file of 2,097,152 bytes passes and one of 2,097,153 is refused;
    // the division turns the bound back into the 2 of the message.
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxGraphFileBytes) {
        cause = "larger than " + std::to_string(kMaxGraphFileBytes / 1024 / 1024) +
                " MiB, which no graph file is";
        return {};
    }
    return fd;
}

}  // namespace

// Both outputs are cleared first, so nothing from an earlier call survives a failure. Refusals up
// to the compound-file check return E_FAIL, with the detail only in cause; later steps return
// their own code.
HRESULT OpenServerGraphFile(const std::string& file, TGraphFile& graphFile, std::string& cause)
{
    graphFile = {};
    cause.clear();
    // Held until the function returns: the /proc path built from it, such as /proc/self/fd/7 for
    // descriptor 7, is valid only while the descriptor is open.
    const UniqueFd fd = OpenRegularFile(file, cause);
    if (!fd)
        return E_FAIL;
    // The compound-file layer opens by name: this one names the inode that
    // was judged above, so a file swapped in meanwhile is never read. Without
    // /proc (a bare chroot) the file's own name is the one left.
    std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd.Get());
    if (::access(byDescriptor.c_str(), R_OK) != 0)
        byDescriptor = file;
    const std::u16string opened = TextToUtf16(byDescriptor);
    HRESULT hr = StgIsStorageFile(opened.c_str());
    // S_FALSE is a success code that means "no", so the FAILED test below would let it through.
    if (hr == S_FALSE) {
        cause = "it is not a compound file (graph files are written by \"larkspan-graph save\")";
        return E_FAIL;
    }
    if (FAILED(hr)) {
        cause = ResultText(hr);
        return E_FAIL;
    }
    hr = StgOpenStorage(opened.c_str(), nullptr, STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READ, nullptr, 0,
                        graphFile.storage.put());
    if (FAILED(hr)) {
        cause = ResultText(hr);
        return hr;
    }
    hr = graphFile.storage->OpenStream(kGraphStreamName, nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, 0,
                                       graphFile.stream.put());
    if (FAILED(hr)) {
        // The storage is already open at this point; dropping it keeps the caller from getting a
        // storage without its stream.
        graphFile = {};
        cause = hr == STG_E_FILENOTFOUND ? "it holds no stream \"ActiveMovieGraph\"" : ResultText(hr);
    }
    return hr;
}

HRESULT LoadGraphFileInto(IGraphBuilder* graph, const std::string& file, std::string& cause)
{
    cause.clear();
    // Checked before the file is touched, so a null graph costs no open.
    if (!graph) {
        cause = ResultText(E_POINTER);
        return E_POINTER;
    }
    // Released in reverse order of acquisition when this scope ends.
    TGraphFile graphFile;
    HRESULT hr = OpenServerGraphFile(file, graphFile, cause);
    if (FAILED(hr))
        return hr;
    ComPtr<IPersistStream> persist;
    if (FAILED(hr = graph->QueryInterface(IPersistStream::iid, persist.put_void()))) {
        cause = ResultText(hr);
        return hr;
    }
    if (FAILED(hr = persist->Load(graphFile.stream.get())))
        cause = ResultText(hr);  // the pipeline's own message
    return hr;
}

// The graph stays in a local pointer until the last step. A return on failure therefore releases
// it and leaves loaded.graph empty, with result and cause telling why.
TLoadedGraph LoadServerGraph(const std::string& file)
{
    TLoadedGraph loaded;
    ComPtr<IGraphBuilder> graph;
    loaded.result = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                     IGraphBuilder::iid, graph.put_void());
    if (FAILED(loaded.result)) {
        loaded.cause = "no filter graph could be made: " + ResultText(loaded.result);
        return loaded;
    }
    loaded.result = LoadGraphFileInto(graph.get(), file, loaded.cause);
    if (FAILED(loaded.result))
        return loaded;
    // The return value is ignored on purpose: a graph without a file writer still counts as
    // loaded, with dumpFilter empty. The lambda's reference to loaded is used only during this
    // call.
    FindDumpFilterIn(graph.get(), loaded.dumpFilter,
                     [&loaded](const std::string& line) { loaded.notes.push_back(line); });
    // Moved last, since the walk above still needs the pointer.
    loaded.graph = std::move(graph);
    return loaded;
}

// dumpFilter is not cleared here, so a filter the caller left in it counts as an earlier find and
// brings a message. Starting empty, a graph with three file writers gives two messages and keeps
// the third.
bool FindDumpFilterIn(IGraphBuilder* graph, ComPtr<IBaseFilter>& dumpFilter,
                      const std::function<void(const std::string&)>& addLine)
{
    bool found = false;
    ComPtr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(filters.put())))
        return false;
    filters->Reset();
    ComPtr<IBaseFilter> filter;
    // The end of the list is reported as S_FALSE, also a success code, so the loop compares with
    // S_OK; SUCCEEDED would never end it.
    while (filters->Next(1, filter.put(), nullptr) == S_OK) {
        ComPtr<IFileSinkFilter> fileSink;
        if (SUCCEEDED(filter.As(fileSink))) {
            if (dumpFilter)
                addLine("More than one dump filter found!");
            dumpFilter = filter;
            found = true;
        }
    }
    return found;
}
