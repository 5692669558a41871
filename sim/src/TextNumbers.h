// Strict readers of the numbers in device descriptions, options and control commands:
// digits only, no sign, no spaces, no overflow.
#pragma once

#include <cstdint>
#include <string>

namespace kvxsim
{

// Decimal digits, at most ten, value not above maximum.
bool parseDecimal (const std::string& text, uint32_t maximum, uint32_t& value);

// Exactly four hexadecimal digits, either case.
bool parseHex4 (const std::string& text, uint16_t& value);

// The four hex digits of a USB release number, upper case ("0102").
std::string formatHex4 (uint16_t value);

} // namespace kvxsim
