/*
 * Plays the host's half of the file protocol in lockstep over a raw device file: a file-start
 * command, then one command per record, each sent only after the previous answer has been
 * accepted. The constructor plugs in the controller and fixes the image that run() sends and
 * finally compares. Each run() opens its own device and refills the timings that the two
 * statistics methods read. The bus is one shared instance, reset at both ends of this object's
 * life.
 */
#include "BareExchangeLoop.h"

#include <SimBus.h>
#include <UpdateFileBuilder.h>
#include <os_services.h>

#include "protocol/Crc16Xmodem.h"
#include "protocol/TransferReports.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace
{
constexpr uint16_t PRODUCT_R5 = 0xB3E5;
constexpr uint8_t PAYLOAD_SEED = 7;

// Report id 0, then the 32 data bytes of a command: each data byte's position
// in the report is one more than in the protocol.
constexpr size_t REPORT_ID_BYTES = 1;
constexpr size_t REPORT_LENGTH = REPORT_ID_BYTES + TRANSFER_COMMAND_SIZE;
constexpr size_t RECORD_OFFSET = REPORT_ID_BYTES + CMD_RECORD_OFFSET;
constexpr size_t CRC_OFFSET = REPORT_ID_BYTES + CMD_CRC_OFFSET;
constexpr uint32_t ANSWER_LIMIT_MS = 5000;

kvxsim::SimBus& bus() { return kvxsim::SimBus::instance(); }

// The value goes in low byte first: 2000 (0x07D0) becomes D0, 07. It carries the record count in a
// file start and the position within the group in a record command. Bytes not set here stay zero,
// the report id among them.
std::vector<uint8_t> command (uint8_t code, uint16_t value)
{
    std::vector<uint8_t> report (REPORT_LENGTH, 0);
    report[REPORT_ID_BYTES] = code;
    report[REPORT_ID_BYTES + CMD_FILE_NUMBER_OFFSET] = FILE_NUMBER_MAIN;
    report[REPORT_ID_BYTES + CMD_COUNT_OFFSET] = static_cast<uint8_t> (value & 0xFF);
    report[REPORT_ID_BYTES + CMD_COUNT_OFFSET + 1] = static_cast<uint8_t> (value >> 8);
    return report;
}

struct OpenDevice
{
    explicit OpenDevice (const std::string& path)
    {
        hidos::OpenOptions options;
        // Overlapped mode lets exchange() keep a read pending on the file while it writes to it.
        options.read = options.write = options.overlapped = true;
        file = hidos::OpenDeviceFile (path.c_str(), options);
        operation = hidos::CreateOverlappedRead();
    }

    ~OpenDevice()
    {
        if (operation != nullptr)
        {
            // A failed write or a timed-out wait can leave a read outstanding, so it is retired
            // while both the file and its operation still exist.
            hidos::RetireRead (file, operation);
            hidos::DestroyOverlappedRead (operation);
        }

        if (file != nullptr)
            hidos::CloseDeviceFile (file);
    }

    hidos::DeviceFile* file = nullptr;
    hidos::OverlappedRead* operation = nullptr;
};

bool exchange (OpenDevice& device, const std::vector<uint8_t>& report, std::vector<uint8_t>& answer)
{
    // Sized before the read starts, because the pending read holds a pointer into this buffer; it
    // must not be resized until the read ends.
    answer.assign (REPORT_LENGTH, 0);

    // The read is issued first, so the answer completes it directly.
    const auto started = hidos::StartRead (device.file, answer.data(), static_cast<uint32_t> (answer.size()), device.operation);

    if (started == hidos::ReadStart::failed)
        return false;

    uint32_t written = 0;

    // A short write counts as a failure too.
    if (! hidos::WriteReport (device.file, report.data(), static_cast<uint32_t> (report.size()), written) || written != report.size())
        return false;

    return started == hidos::ReadStart::complete || hidos::WaitForRead (device.operation, ANSWER_LIMIT_MS);
}
} // namespace

BareExchangeLoop::BareExchangeLoop (int records, int latencyMicros)
    : recordCount (records),
      image (updfile::expectedImage (updfile::samplePayload (static_cast<size_t> (records) * updfile::RECORD_SIZE, PAYLOAD_SEED)))
{
    bus().reset();

    kvxsim::SimDeviceConfig controller;
    controller.productId = PRODUCT_R5;
    controller.options = { { "latency_us", std::to_string (latencyMicros) }, { "restart", "0" } };
    deviceId = bus().plug (controller);
}

BareExchangeLoop::~BareExchangeLoop()
{
    bus().reset();
}

bool BareExchangeLoop::run()
{
    OpenDevice device (bus().interfacePath (deviceId, 0));
    roundTripSeconds.clear();
    // One timing for the file start and one for each record.
    roundTripSeconds.reserve (static_cast<size_t> (recordCount) + 1);

    const auto timedExchange = [this, &device] (const std::vector<uint8_t>& report, std::vector<uint8_t>& answer) {
        const auto sentAt = std::chrono::steady_clock::now();
        const bool answered = exchange (device, report, answer);
        // Failed exchanges are timed as well, so a run that broke off still contributes its last
        // attempt to the statistics.
        roundTripSeconds.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - sentAt).count());
        return answered;
    };

    if (device.file == nullptr || device.operation == nullptr)
        return false;

    std::vector<uint8_t> answer;
    // The answer is inspected only if the exchange succeeded. The count travels in 16 bits, so
    // recordCount must not exceed 65535.
    bool sent = timedExchange (command (CMD_FILE_START, static_cast<uint16_t> (recordCount)), answer) && answer[REPORT_ID_BYTES + ACK_CODE_OFFSET] == ACK_FILE_START;
    const int groupSize = sent ? answer[REPORT_ID_BYTES + ACK_VALUE_OFFSET] | (answer[REPORT_ID_BYTES + ACK_VALUE_OFFSET + 1] << 8) : 0;
    // A group size of zero would make the modulo below divide by zero.
    sent = sent && groupSize > 0;

    for (int record = 0; sent && record < recordCount; ++record)
    {
        // Positions are 1-based and restart with each group: with groups of 16, record 15 has
        // position 16 and record 16 has position 1.
        const int position = record % groupSize + 1;
        auto report = command (CMD_FILE_RECORD, static_cast<uint16_t> (position));
        std::copy_n (image.begin() + record * static_cast<long> (updfile::RECORD_SIZE), updfile::RECORD_SIZE, report.begin() + RECORD_OFFSET);
        // The checksum covers the record's bytes alone, not the code, file number or position
        // before them.
        const uint16_t crc = crc16Xmodem (report.data() + RECORD_OFFSET, updfile::RECORD_SIZE);
        report[CRC_OFFSET] = static_cast<uint8_t> (crc & 0xFF);
        report[CRC_OFFSET + 1] = static_cast<uint8_t> (crc >> 8);

        // The last record is tested first because it may also fill a group: of 32 records in
        // groups of 16, record 31 has position 16 yet must be answered with ACK_FILE_END.
        const uint8_t expected = record == recordCount - 1 ? ACK_FILE_END
            : position == groupSize                        ? ACK_GROUP
                                                           : ACK_RECORD;
        sent = timedExchange (report, answer) && answer[REPORT_ID_BYTES + ACK_CODE_OFFSET] == expected;
    }

    const auto* controller = bus().peer (deviceId);
    return sent && controller != nullptr && controller->receivedImage (FILE_NUMBER_MAIN) == image;
}

double BareExchangeLoop::fastestRoundTripSeconds() const
{
    return roundTripSeconds.empty() ? 0.0 : *std::min_element (roundTripSeconds.begin(), roundTripSeconds.end());
}

double BareExchangeLoop::medianRoundTripSeconds() const
{
    if (roundTripSeconds.empty())
        return 0.0;

    // Selecting the median reorders the elements, so it works on a copy.
    auto sorted = roundTripSeconds;
    // For an even count this is the upper of the two middle values: of four timings, the third
    // smallest.
    const auto middle = sorted.begin() + static_cast<long> (sorted.size() / 2);
    std::nth_element (sorted.begin(), middle, sorted.end());
    return *middle;
}
