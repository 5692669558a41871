// Paths in the Windows form on a host that has no Windows: the separators are
// backslashes, and names compare without regard to case, while the host's
// file system is case-sensitive (a Wine prefix spells "system32" and
// "drivers" in lower case).
#pragma once

#include <string>

namespace hidos
{

// Turns backslashes into slashes and looks up each component that does not
// exist as spelt by comparing the names in its folder without regard to ASCII
// case. Components that match nothing are kept as they are, so the result
// names a file that does not exist.
std::string ResolveHostPath (const char* windowsPath);

} // namespace hidos
