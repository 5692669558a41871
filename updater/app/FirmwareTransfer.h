#pragma once

#include "TransferPort.h"

#include <atomic>
#include <cstdint>
#include <vector>

// Sends the MAIN file and then the USB file to the controller, stop and wait:
// a start command per file, answered with the controller's group size, then
// one record command per record, each answered before the next is sent.
// Asks for the updating screen at its start and for the done or failed screen
// at its end.
class FirmwareTransfer final
{
public:
    // recordCountMain and recordCountUsb as the probe of the update files found
    // them; a file with 0 records is skipped.
    FirmwareTransfer (TransferPort& port, int recordCountMain, int recordCountUsb);

    // The whole transfer, on the calling thread; true when both files were
    // acknowledged to the end. Never throws.
    bool run();

    // Makes a running transfer fail at its next step; callable from any thread.
    // The caller wakes a pending wait itself (zeroed response, signalled event),
    // and the failure path then ends without another command or wait.
    void cancel();

private:
    bool sendFile (int fileIndex);
    bool readRecords (int fileIndex, int recordCount, std::vector<uint8_t>& records);
    bool sendRecord (int fileIndex, int position, const uint8_t* record);
    bool awaitResponse (int limitMs, TransferResponse& response);
    void updateProgress (int fileIndex);

    TransferPort& port;
    const int recordCount[2];
    int acknowledged[2] = { 0, 0 };
    std::atomic<bool> cancelled { false };

    FirmwareTransfer (const FirmwareTransfer&) = delete;
    FirmwareTransfer& operator= (const FirmwareTransfer&) = delete;
};
