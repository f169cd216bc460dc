// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/storage/CompoundFileWriter.h"

#include "platform/glib/GObjectPtr.h"
#include "platform/text/SystemErrorText.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-output.h>

namespace {

// Reports a failed write and drops the temporary file, so that no partial
// graph file takes the place of the old one.
HRESULT Abandon(GsfOutput* file, GsfOutput* failed, const std::string& what)
{
    const GError* error = failed ? gsf_output_error(failed) : nullptr;
    // The text is built before the file is touched below: failed may be file itself, and setting a
    // new error there would free the message that error points to.
    const HRESULT hr =
        ResultWithText(what + (error && error->message ? std::string(": ") + error->message : std::string()));
    // A file that is already closed has nothing left to drop. For one still open, the error set
    // first makes libgsf's close remove the temporary file instead of renaming it into place.
    if (!gsf_output_is_closed(file)) {
        gsf_output_set_error(file, 0, "abandoned");
        gsf_output_close(file);
    }
    return hr;
}

}  // namespace

// Three outputs are stacked here: the file on disk, the compound file's root storage in it, and
// the one stream in that storage. They are closed from the inside out, and every failure after the
// file has been created goes through Abandon.
HRESULT WriteCompoundFile(const std::string& path, const std::string& streamName, const std::string& bytes)
{
    GErrorOut error;
    GObjectPtr<GsfOutput> file(gsf_output_stdio_new(path.c_str(), error.put()));
    if (!file)
        return ResultWithText("Could not create " + path + ": " + error.message());
    GObjectPtr<GsfOutfile> root(gsf_outfile_msole_new(file.get()));
    if (!root)
        return Abandon(file.get(), nullptr, "Could not start a compound file in " + path);
    GObjectPtr<GsfOutput> stream(gsf_outfile_new_child(root.get(), streamName.c_str(), FALSE));
    if (!stream)
        return Abandon(file.get(), nullptr, "Could not add the stream " + streamName + " to " + path);
    const bool written = gsf_output_write(stream.get(), bytes.size(), reinterpret_cast<const guint8*>(bytes.data()));
    // A failed write skips the close, so the stream still carries the error of the write when
    // Abandon reads it.
    if (!written || !gsf_output_close(stream.get()))
        return Abandon(file.get(), stream.get(), "Could not write " + path);
    // Closing the root writes the directory and closes the file beneath it.
    if (!gsf_output_close(GSF_OUTPUT(root.get())))
        return Abandon(file.get(), GSF_OUTPUT(root.get()), "Could not write " + path);
    // The file is closed here only if the root's close left it open.
    if (!gsf_output_is_closed(file.get()) && !gsf_output_close(file.get()))
        return Abandon(file.get(), file.get(), "Could not write " + path);
    return S_OK;
}
