// SPDX-License-Identifier: GPL-2.0-or-later
// The MD5 digest (RFC 1321) of a byte string.
#pragma once

#include <string>
#include <string_view>

// The digest of bytes as 32 lower-case hexadecimal digits, two per digest
// byte, high half first, bytes in digest order.
std::string Md5Hex(std::string_view bytes);
