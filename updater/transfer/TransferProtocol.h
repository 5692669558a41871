#pragma once

#include "protocol/TransferReports.h"

// The updater's side of the report protocol: how much of an answer the bridge
// keeps and how long the transfer waits for one.
constexpr int TRANSFER_RESPONSE_SIZE = 256; // the most input data the bridge keeps

// Waits for an answer, in milliseconds.
constexpr int TRANSFER_WAIT_FOREVER = -1;
constexpr int FILE_START_TIMEOUT_MS = 10000;
constexpr int RECORD_TIMEOUT_MS = 2000; // records answered with ACK_RECORD

// A controller that keeps echoing a wrong position would otherwise be sent the
// same record for ever; after this many repeats of one record the transfer fails.
constexpr int MAX_RECORD_RESENDS = 64;
