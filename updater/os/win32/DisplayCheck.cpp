/*
 * Reports the display as usable without any test; the string stays untouched.
 */
#include "os/DisplayCheck.h"

bool displayIsUsable (std::string&)
{
    return true;
}
