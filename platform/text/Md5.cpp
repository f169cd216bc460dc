// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/text/Md5.h"

#include <glib.h>

#include <memory>

std::string Md5Hex(std::string_view bytes)
{
    // GLib already writes the digest as lower-case hexadecimal digits.
    const std::unique_ptr<gchar, decltype(&g_free)> hex(
        g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(bytes.data()), bytes.size()),
        &g_free);
    return hex ? std::string(hex.get()) : std::string();
}
