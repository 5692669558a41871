// The least a host can do against a simulated controller: a file sent record
// by record straight through the bus's device services, each write followed
// by a wait for its answer, with no library, no message thread and no
// transfer logic. What the whole path takes above this loop is the host's own
// share; what this loop takes above the bus ideal is the simulator's.
#pragma once

#include <cstdint>
#include <vector>

class BareExchangeLoop final
{
public:
    // The same controller as TransferRig's: a KVX-R5 whose reports take
    // latencyMicros each way, receiving a MAIN file of recordCount records.
    BareExchangeLoop (int recordCount, int latencyMicros);
    ~BareExchangeLoop();

    // Sends the file start and every record; true when every answer was the
    // one a controller gives and the controller holds the file.
    bool run();

    // Of the exchanges of the last run, write to answer: the fastest, which
    // shows the controller's own timing with the least of the machine's
    // load in it, and the median.
    double fastestRoundTripSeconds() const;
    double medianRoundTripSeconds() const;

private:
    const int recordCount;
    std::vector<uint8_t> image;
    std::vector<double> roundTripSeconds;
    int deviceId = -1;

    BareExchangeLoop (const BareExchangeLoop&) = delete;
    BareExchangeLoop& operator= (const BareExchangeLoop&) = delete;
};
