// The settings a simulated controller takes from its device description options.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace kvxsim
{

// USB full speed: a report waits about one 1 ms frame in each direction.
constexpr uint32_t DEFAULT_LATENCY_US = 1000;
// Time from the last file end to the restart; long enough for the file-end
// answer to reach the host before the device leaves the bus.
constexpr uint32_t DEFAULT_RESTART_DELAY_MS = 100;
constexpr uint32_t MAX_RESTART_DELAY_MS = 60000;
constexpr uint32_t MAX_GROUP_SIZE = 65535;
// replay_speed: 1 keeps the recorded times, N divides them by N, 0 answers at once.
constexpr uint32_t MAX_REPLAY_SPEED = 1000;

struct PeerSettings
{
    uint16_t groupSize = 16; // 0: the device answers a group size of 0
    uint32_t latencyMicros = DEFAULT_LATENCY_US;
    bool restartAfterUpdate = true;
    bool hasNextRevision = false;
    uint16_t nextRevision = 0;
    uint32_t restartDelayMs = DEFAULT_RESTART_DELAY_MS;
    bool countAnswers = true; // false: the sequence byte of every answer is 0
    std::string replayName;   // replay: the trace to answer from; empty: none
    uint32_t replaySpeed = 1;
};

// Reads the options the controller knows into settings (group, latency_us,
// restart, next_rev, restart_ms, sequence, replay, replay_speed). Options of
// other owners are skipped; false when an option the controller knows has a
// bad value. The trace replay names is not read here.
bool readPeerSettings (const std::map<std::string, std::string>& options, PeerSettings& settings);

// True unless key is an option of the controller (a setting or a fault kind)
// and value is not valid for it. replay is valid when its trace can be read;
// otherwise reason says why (it stays empty for the other options).
bool checkPeerOption (const std::string& key, const std::string& value, std::string& reason);
bool isValidPeerOption (const std::string& key, const std::string& value);

// The revision a controller comes back with after an update: the next number
// when the four digits are decimal (0102 -> 0103, 0199 -> 0200, 9999 stays),
// else the next hexadecimal value (01A0 -> 01A1, FFFF stays).
uint16_t nextRevisionAfter (uint16_t revision);

} // namespace kvxsim
