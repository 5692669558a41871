// Plays the updater's side of the transfer against a peer: builds the
// commands byte by byte and waits for each answer on the fake link.
#pragma once

#include "FakeDeviceLink.h"
#include "UpdateFileBuilder.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace kvxsim::test
{

// The report id in byte 0 and 32 data bytes. In a record command the record starts at byte 5 and
// the CRC sits in bytes 31 and 32, so a record can be at most 26 bytes long.
constexpr size_t OUTPUT_REPORT_BYTES = 33;
constexpr size_t RECORD_SIZE = updfile::RECORD_SIZE;

// What the peer did next. The code, value and report are filled in just for an input report of at
// least 5 bytes; otherwise they keep their defaults.
struct Answer
{
    bool arrived = false;
    bool isInput = false;
    uint8_t code = 0;
    uint16_t value = 0; // data bytes 2-3
    std::vector<uint8_t> report;
};

class HostDriver
{
public:
    HostDriver (SimPeer& peerToDrive, FakeDeviceLink& linkToWatch)
        : peer (peerToDrive), link (linkToWatch)
    {
    }

    static std::array<uint8_t, OUTPUT_REPORT_BYTES> startCommand (int fileNumber, uint16_t count)
    {
        std::array<uint8_t, OUTPUT_REPORT_BYTES> report {};
        report[1] = 0xF0;
        report[2] = static_cast<uint8_t> (fileNumber);
        // The count goes low byte first: 2 records are sent as 02 00.
        report[3] = static_cast<uint8_t> (count & 0xFF);
        report[4] = static_cast<uint8_t> (count >> 8);
        return report;
    }

    // The position counts from 1 within a group, not within the file. A nonzero crcFlip is XORed
    // into the CRC, which makes a record whose checksum does not match.
    static std::array<uint8_t, OUTPUT_REPORT_BYTES> recordCommand (int fileNumber, uint16_t position,
                                                                   const uint8_t* record, int crcFlip = 0)
    {
        std::array<uint8_t, OUTPUT_REPORT_BYTES> report {};
        report[1] = 0xF1;
        report[2] = static_cast<uint8_t> (fileNumber);
        report[3] = static_cast<uint8_t> (position & 0xFF);
        report[4] = static_cast<uint8_t> (position >> 8);
        std::copy (record, record + RECORD_SIZE, report.begin() + 5);
        const uint16_t crc = static_cast<uint16_t> (crc16Xmodem (record, RECORD_SIZE) ^ crcFlip);
        report[31] = static_cast<uint8_t> (crc & 0xFF);
        report[32] = static_cast<uint8_t> (crc >> 8);
        return report;
    }

    // Writes a report and waits for the next thing the peer does on the link.
    Answer exchange (const std::array<uint8_t, OUTPUT_REPORT_BYTES>& report)
    {
        // A peer may answer before this write returns. The answer is not lost, since nextEvent
        // reads the link's stored events by index.
        write (report);
        return nextEvent();
    }

    void write (const std::array<uint8_t, OUTPUT_REPORT_BYTES>& report)
    {
        peer.onOutputReport (report.data(), report.size());
    }

    Answer nextEvent()
    {
        Answer answer;
        const auto event = link.waitForEvent (eventsSeen);

        if (! event.has_value())
            return answer;

        // Moves on only when an event came, so after a timeout the next call waits for the same
        // event again.
        ++eventsSeen;
        answer.arrived = true;
        answer.isInput = event->kind == FakeDeviceLink::Event::Kind::input;

        if (answer.isInput && event->report.size() >= 5)
        {
            answer.report = event->report;
            answer.code = event->report[1];
            answer.value = static_cast<uint16_t> (event->report[3] | (event->report[4] << 8));
        }

        return answer;
    }

    // Sends a whole file as the updater does, sending a record again when its
    // position is not echoed. Returns the answer codes in hex, space-separated
    // ("F8 F9 FC"); stops at the first answer the updater would fail on.
    std::string sendFile (int fileNumber, const std::vector<uint8_t>& payload)
    {
        const auto image = updfile::expectedImage (payload);
        const auto count = static_cast<uint16_t> (image.size() / RECORD_SIZE);
        std::string codes;

        const Answer started = exchange (startCommand (fileNumber, count));
        codes += hex (started);

        // A group size of 0 must stop here, because it is the divisor of the position below.
        if (started.code != 0xF8 || started.value == 0)
            return codes;

        const uint16_t groupSize = started.value;

        // The loop header does not advance the record: a record whose position was not echoed is
        // sent again by going round without the increment, with no limit on the repeats.
        for (uint32_t record = 0; record < count;)
        {
            // With a group size of 8, records 0 to 7 get positions 1 to 8 and record 8 starts
            // again at 1.
            const auto position = static_cast<uint16_t> (record % groupSize + 1);
            const Answer answer = exchange (recordCommand (fileNumber, position, image.data() + record * RECORD_SIZE));
            codes += " " + hex (answer);

            const bool lastOfFile = record + 1 == count;
            const bool lastOfGroup = position == groupSize;

            // The last record ends the transfer whatever its answer was, even in a group that is
            // not full. The caller judges the final code from the returned string.
            if (lastOfFile)
                return codes;

            if (lastOfGroup)
            {
                // At the end of a group the code alone decides; the echoed value is not compared.
                if (answer.code != 0xFB)
                    return codes;
            }
            else
            {
                if (answer.code != 0xF9)
                    return codes;

                if (answer.value != position)
                    continue;
            }

            ++record;
        }

        return codes;
    }

    // Gives "none" when nothing came in time and "event" for an unplug or a restart, so neither
    // can be mistaken for an answer code.
    static std::string hex (const Answer& answer)
    {
        if (! answer.arrived)
            return "none";

        if (! answer.isInput)
            return "event";

        char text[4];
        std::snprintf (text, sizeof (text), "%02X", answer.code);
        return text;
    }

private:
    SimPeer& peer;
    FakeDeviceLink& link;
    // Starts at 0, so a driver made for a link that already has events reads those first.
    size_t eventsSeen = 0;
};

} // namespace kvxsim::test
