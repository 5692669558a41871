#pragma once

#include "transfer/FirmwareTransfer.h"

#include <vector>

// The exit code of an update whose transfer ran: done, or the cause of its
// failure. A device leaving or arriving wakes the transfer with a zeroed
// answer, which would otherwise read as a wrong answer, so a change of the
// controller wins over the transfer's own cause; an interrupt wins over both.
int exitCodeForTransfer (bool succeeded, FirmwareTransfer::Failure failure, bool controllerChanged, bool interrupted);

// The exit code of several controllers updated at once, from each one's:
// done when all are, the one code when all failed alike, EXIT_SOME_FAILED
// otherwise; EXIT_NO_CONTROLLER for none.
int exitCodeForAll (const std::vector<int>& exitCodes);
