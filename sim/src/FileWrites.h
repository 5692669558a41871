// The files the simulated controllers leave on the host, as each system
// writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvxsim
{

bool isFolder (const std::string& path);

// Creates or truncates path and writes bytes to it; false on any failure.
bool writeWholeFile (const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace kvxsim
