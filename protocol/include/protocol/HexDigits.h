// The value of one hexadecimal digit, either case: the one place that reads
// them for the JSON reader's \u escapes, the trace's report data and the
// simulated controller's numbers.
#pragma once

// 0 to 15, or -1 when c is no hexadecimal digit.
constexpr int hexDigitValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
