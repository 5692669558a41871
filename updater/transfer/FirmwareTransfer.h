#pragma once

#include "TransferPort.h"

#include "files/UpdateFileFormat.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Sends the MAIN file and then the USB file to the controller, stop and wait:
// a start command per file, answered with the controller's group size, then
// one record command per record, each answered before the next is sent.
// Asks for the updating screen at its start and for the done or failed screen
// at its end.
//
// What goes out is exactly what the ready screen was built on: before the
// first command, each file to be sent is read whole and probed again, and a
// file that differs in any way from what the first probe found fails the
// transfer with nothing sent.
class FirmwareTransfer final
{
public:
    // One update file as the ready screen was built on it: the tag it was
    // probed with and what the probe found. A file with 0 records is skipped.
    struct ProbedFile
    {
        const char* tag = nullptr;
        UpdateFileFacts facts;
    };

    FirmwareTransfer (TransferPort& port, const ProbedFile& mainFile, const ProbedFile& usbFile);

    // Why a transfer failed.
    enum class Failure
    {
        none,
        fileChanged, // a file to be sent is gone, or differs from what the probe found
        outOfMemory, // there was no memory for a file's records; nothing was sent
        noAnswer,    // the controller did not answer in time
        wrongAnswer, // an answer other than the one the protocol expects (a device
                     // that leaves or arrives shows as the zeroed answer)
        stopped      // cancel was called
    };

    // The whole transfer, on the calling thread; true when both files were
    // acknowledged to the end. Never throws.
    bool run();

    // Gives a file's record buffer its memory: bytes long, every byte padding.
    // Throws std::bad_alloc when the memory is not there, which fails the
    // transfer before the first command. The default lets the vector
    // allocate; tests put in one that fails. Set it before run.
    using RecordBufferAllocator = std::function<void (std::vector<uint8_t>& buffer, size_t bytes, uint8_t padding)>;
    void setRecordBufferAllocator (RecordBufferAllocator allocator);

    // After run has returned: why it failed (none when it succeeded), the file
    // (0 MAIN, 1 USB) and record index it had reached, and the code of the
    // answer that failed it (0 when there was none).
    Failure failure() const noexcept { return failedBy; }
    int reachedFile() const noexcept { return reached.fileIndex; }
    int reachedRecord() const noexcept { return reached.recordIndex; }
    int failingAnswerCode() const noexcept { return failingCode; }

    // From any thread while it runs: the records acknowledged so far in both
    // files together, and the file under way (0 MAIN, 1 USB).
    int recordsAcknowledged() const noexcept { return acknowledgedTotal; }
    int fileUnderWay() const noexcept { return fileNow; }

    // Makes a running transfer fail at its next step; callable from any thread.
    // The caller wakes a pending wait itself (zeroed response, signalled event),
    // and the failure path then ends without another command or wait.
    void cancel();

private:
    bool sendFile (int fileIndex);
    bool readCheckedRecords (int fileIndex);
    bool sendRecord (int fileIndex, int position, const uint8_t* record);
    bool awaitResponse (int limitMs, TransferResponse& response);
    bool fail (Failure cause, int answerCode = 0);
    bool expectAnswer (const TransferResponse& response, uint8_t expected);
    void acknowledge (int fileIndex);
    void updateProgress (int fileIndex);

    TransferPort& port;
    const ProbedFile probed[2];
    const int recordCount[2];
    std::vector<uint8_t> records[2];
    RecordBufferAllocator allocateRecords;
    int acknowledged[2] = { 0, 0 };
    std::atomic<bool> cancelled { false };
    std::atomic<int> acknowledgedTotal { 0 };
    std::atomic<int> fileNow { 0 };
    Failure failedBy = Failure::none;
    int failingCode = 0;
    struct Position
    {
        int fileIndex = 0;
        int recordIndex = 0;
    } reached;

    FirmwareTransfer (const FirmwareTransfer&) = delete;
    FirmwareTransfer& operator= (const FirmwareTransfer&) = delete;
};
