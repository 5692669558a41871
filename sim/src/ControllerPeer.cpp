#include "ControllerPeer.h"

#include "ControllerProtocol.h"
#include "FaultPlan.h"
#include "PeerSettings.h"
#include "PreciseWait.h"
#include "TraceReplay.h"
#include "TransferReceiver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace kvxsim
{

namespace
{
using Clock = std::chrono::steady_clock;

// The host writes one command and waits for its answer; a queue longer than
// this means a runaway writer, whose extra reports a full endpoint would refuse.
constexpr size_t MAX_QUEUED_REPORTS = 256;

struct QueuedReport
{
    std::array<uint8_t, REPORT_DATA_BYTES> data {};
    Clock::time_point writtenAt;
    // Decided when the report is written, so a fault set between two writes
    // strikes exactly the reports written after it.
    FaultDecision faults;
};
} // namespace

//==============================================================================
struct ControllerPeer::Core
{
    Core (const DeviceDescription& description, SimDeviceLink& linkToUse, const PeerSettings& settingsToUse)
        : link (linkToUse), settings (settingsToUse), receiver (settingsToUse.groupSize, settingsToUse.countAnswers),
          revision (description.revision)
    {
        // A trace that cannot be read (it changed since the description was
        // checked) leaves a device that answers nothing and says so.
        ReplayTrace trace;
        std::string reason;

        if (! settings.replayName.empty() && loadReplayTrace (settings.replayName, trace, reason))
            replay = std::make_unique<ReplayCursor> (std::move (trace));
    }

    // A timed wait this long or longer is spent on the condition variable, so
    // that a stop or a removal cuts it short; the rest is slept precisely.
    static constexpr Clock::duration INTERRUPTIBLE_STRETCH = std::chrono::milliseconds (2);

    SimDeviceLink& link;
    const PeerSettings settings;

    mutable std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    // Off the bus the device is unpowered: it takes no reports and its worker ends.
    bool onBus = true;
    bool workerEnded = false;
    std::deque<QueuedReport> queue;
    // A report is being handled and its answer may not have gone out yet;
    // the next one waits for it, so that answers keep the order of the reports.
    bool handling = false;
    // The writer's thread that answers a report itself (see answersAtOnce),
    // for detach to wait for; no id while none does.
    std::thread::id inlineAnswerer;
    TransferReceiver receiver;
    FaultPlan faults;
    uint16_t revision;
    std::optional<Clock::time_point> restartAt;
    // Replaying a trace: the revision its restart came back with.
    std::optional<uint16_t> restartRevision;
    // Null unless the device replays a trace whose file could be read.
    std::unique_ptr<ReplayCursor> replay;

    bool replays() const { return ! settings.replayName.empty(); }

    // A replay keeps the recorded times instead.
    Clock::duration latency() const
    {
        if (replays())
            return Clock::duration::zero();

        return std::chrono::microseconds (faults.latencyOverride().value_or (settings.latencyMicros));
    }

    // A recorded delay at the replay's speed; 0 answers at once.
    Clock::duration replayDelay (uint64_t recordedMicros) const
    {
        if (settings.replaySpeed == 0)
            return Clock::duration::zero();

        return std::chrono::microseconds (recordedMicros / settings.replaySpeed);
    }

    bool running() const { return ! stopping && onBus; }

    // A report due at once with nothing before it is handled on the writer's
    // thread, as the answer of a device without latency is on its way before
    // the write returns; waking the worker for it would only add a thread
    // hand-off per report that no device has.
    bool answersAtOnce() const
    {
        return queue.empty() && ! handling && ! restartAt.has_value() && latency() == Clock::duration::zero()
            && (! replays() || settings.replaySpeed == 0);
    }

    void powerOff()
    {
        onBus = false;
        queue.clear();
        restartAt.reset();
    }

    // Waits until the time, or until the peer stops or leaves the bus; false
    // when it did.
    bool waitUntil (std::unique_lock<std::mutex>& held, Clock::time_point until)
    {
        const auto left = until - Clock::now();

        // A deadline already past (no latency, or a late worker) sleeps not at
        // all: even an absolute timer that has expired costs a system call and
        // a timer programming, which in a virtual machine is dearer than the
        // rest of the report's handling.
        if (left <= Clock::duration::zero())
            return running();

        if (left > INTERRUPTIBLE_STRETCH)
            wake.wait_until (held, until - INTERRUPTIBLE_STRETCH, [this] { return ! running(); });

        if (! running())
            return false;

        held.unlock();
        sleepUntil (until);
        held.lock();
        return running();
    }

    // Link calls are made without the lock: the bus may call back into the
    // peer (state, images, power) while it serves them.
    template <typename Call>
    void callLink (std::unique_lock<std::mutex>& held, Call&& call)
    {
        if (stopping)
            return;

        held.unlock();
        call();
        held.lock();
    }

    void handle (std::unique_lock<std::mutex>& held, const QueuedReport& item)
    {
        const FaultDecision& faultsNow = item.faults;

        if (faultsNow.silent)
            return;

        if (faultsNow.unplug)
        {
            powerOff();
            callLink (held, [this] { link.unplugSelf(); });
            return;
        }

        if (replays())
        {
            handleReplayed (held, item);
            return;
        }

        const ReceiverReply reply = receiver.receive (item.data.data(), faultsNow, faults.reportsGroupSizeZero());

        // A controller restarts a while after its last answer has gone out,
        // never before: on a slow link the answer leaves long after the
        // command came, and the host must have it before the controller goes.
        const bool restartsAfterThis = reply.updateComplete && settings.restartAfterUpdate;
        const auto restartDelay = std::chrono::milliseconds (settings.restartDelayMs);

        if (! reply.hasAnswer)
        {
            if (restartsAfterThis)
                restartAt = Clock::now() + restartDelay;

            return;
        }

        // The answer is due one latency each way after the write, on an
        // absolute deadline, so the time spent handling the report is not
        // added to the round trip.
        if (! waitUntil (held, item.writtenAt + 2 * latency()))
            return;

        callLink (held, [this, &reply] { link.sendInputReport (reply.report.data(), reply.report.size()); });

        if (restartsAfterThis)
            restartAt = Clock::now() + restartDelay;
    }

    // Answers as the trace says the controller did, at the recorded times,
    // as long as each command equals the recorded one; from the first that
    // differs on, answers nothing.
    void handleReplayed (std::unique_lock<std::mutex>& held, const QueuedReport& item)
    {
        const auto* actions = replay != nullptr ? replay->take (item.data.data(), item.data.size()) : nullptr;

        if (actions == nullptr)
            return;

        keepReplayedRecords (item, *actions);

        for (const auto& action : *actions)
        {
            const auto due = item.writtenAt + replayDelay (action.delayMicros);

            // The worker restarts the device when it is due, as after an update.
            if (action.kind == ReplayAction::Kind::restart)
            {
                restartAt = due;
                restartRevision = action.revision;
                return;
            }

            if (! waitUntil (held, due))
                return;

            if (action.kind == ReplayAction::Kind::removal)
            {
                powerOff();
                callLink (held, [this] { link.unplugSelf(); });
                return;
            }

            std::vector<uint8_t> report (REPORT_ID_BYTES, CONTROLLER_REPORT_ID);
            report.insert (report.end(), action.data.begin(), action.data.end());
            callLink (held, [this, &report] { link.sendInputReport (report.data(), report.size()); });
        }
    }

    // The images of a replay: the records of the commands that matched and
    // were answered, as a controller with the recorded group size takes them.
    // A command the recorded controller left unanswered (silent, or leaving
    // instead) it did not take either.
    void keepReplayedRecords (const QueuedReport& item, const std::vector<ReplayAction>& actions)
    {
        const auto answer = std::find_if (actions.begin(), actions.end(),
                                          [] (const ReplayAction& action) { return action.kind == ReplayAction::Kind::answer; });

        if (answer == actions.end())
            return;

        if (item.data[0] == CMD_FILE_START && answer->data.size() > ACK_VALUE_OFFSET + 1 && answer->data[ACK_CODE_OFFSET] == ACK_FILE_START)
            receiver.setGroupSize (static_cast<uint16_t> (answer->data[ACK_VALUE_OFFSET] | (answer->data[ACK_VALUE_OFFSET + 1] << 8)));

        receiver.receive (item.data.data(), FaultDecision(), false);
    }

    void restart (std::unique_lock<std::mutex>& held)
    {
        restartAt.reset();
        revision = restartRevision.value_or (settings.hasNextRevision ? settings.nextRevision : nextRevisionAfter (revision));
        restartRevision.reset();
        const uint16_t newRevision = revision;
        callLink (held, [this, newRevision] { link.restartWithRevision (newRevision); });
    }

    static void run (std::shared_ptr<Core> core)
    {
        useFineTimerSlackForThisThread();
        std::unique_lock<std::mutex> held (core->lock);

        while (core->running())
        {
            // A report being answered on a writer's thread (see answersAtOnce)
            // ends first: the restart that its file end may have set is due
            // only after that answer is out. The writer wakes this thread
            // when it is done and left something to do.
            if (core->handling)
            {
                core->wake.wait (held);
            }
            // A due restart goes first: reports written after the last file
            // end already meet the new firmware.
            else if (core->restartAt.has_value() && Clock::now() >= *core->restartAt)
            {
                core->restart (held);
            }
            else if (! core->queue.empty())
            {
                // The device sees a report one latency after it was written.
                const auto seenAt = core->queue.front().writtenAt + core->latency();

                if (Clock::now() < seenAt)
                {
                    // Only the answer's deadline needs to be kept exactly.
                    core->wake.wait_until (held, seenAt, [&core] { return ! core->running(); });
                    continue;
                }

                const QueuedReport item = core->queue.front();
                core->queue.pop_front();
                core->handling = true;
                core->handle (held, item);
                core->handling = false;
            }
            else if (core->restartAt.has_value())
            {
                const auto due = *core->restartAt;
                core->wake.wait_until (held, due);
            }
            else
            {
                core->wake.wait (held);
            }
        }

        // Whoever joins this thread waits for this return only.
        core->workerEnded = true;
        core->wake.notify_all();
    }
};

//==============================================================================
namespace
{
PeerSettings settingsFor (const DeviceDescription& description)
{
    PeerSettings settings;

    // A description built in code with a bad value gets the defaults, never a refusal:
    // makeSimPeer always returns a peer. parseDeviceDescription refuses such descriptions.
    if (! readPeerSettings (description.options, settings))
        settings = PeerSettings();

    return settings;
}
} // namespace

ControllerPeer::ControllerPeer (const DeviceDescription& description, SimDeviceLink& link)
    : core (std::make_shared<Core> (description, link, settingsFor (description)))
{
    for (const auto& [key, value] : description.options)
        if (FaultPlan::isFaultKind (key) && key != "latency_us")
            core->faults.set (key, value);

    worker = std::thread (&Core::run, core);
}

ControllerPeer::~ControllerPeer()
{
    detach();
}

void ControllerPeer::onOutputReport (const uint8_t* report, size_t length)
{
    // The device has one output report, id 0; anything else is not for it.
    if (report == nullptr || length < REPORT_ID_BYTES || report[0] != CONTROLLER_REPORT_ID)
        return;

    QueuedReport item;
    std::copy_n (report + REPORT_ID_BYTES, std::min (length - REPORT_ID_BYTES, REPORT_DATA_BYTES), item.data.begin());
    item.writtenAt = Clock::now();

    bool wakeWorker = true;

    {
        std::unique_lock<std::mutex> held (core->lock);

        if (! core->running() || core->queue.size() >= MAX_QUEUED_REPORTS)
            return;

        item.faults = core->faults.noteReport (item.data[0] == CMD_FILE_RECORD);

        if (core->answersAtOnce())
        {
            core->handling = true;
            core->inlineAnswerer = std::this_thread::get_id();
            core->handle (held, item);
            core->handling = false;
            core->inlineAnswerer = {};
            // Reports queued meanwhile, a restart and a waiting detach need
            // the worker or the waiters; a plain answer needs nobody.
            wakeWorker = ! core->queue.empty() || core->restartAt.has_value() || core->stopping || ! core->onBus;
        }
        else
        {
            core->queue.push_back (item);
        }
    }

    if (wakeWorker)
        core->wake.notify_all();
}

bool ControllerPeer::setFault (const std::string& kind, const std::string& argument)
{
    bool accepted = false;

    {
        std::lock_guard<std::mutex> held (core->lock);
        accepted = core->faults.set (kind, argument);
    }

    // A changed latency moves the time the worker waits for.
    core->wake.notify_all();
    return accepted;
}

std::vector<uint8_t> ControllerPeer::receivedImage (int fileNumber) const
{
    std::lock_guard<std::mutex> held (core->lock);
    return core->receiver.image (fileNumber);
}

std::string ControllerPeer::state() const
{
    std::lock_guard<std::mutex> held (core->lock);

    if (core->replays())
        return core->replay != nullptr ? core->replay->state() : "replay-refused";

    return core->receiver.state();
}

uint16_t ControllerPeer::currentRevision() const
{
    std::lock_guard<std::mutex> held (core->lock);
    return core->revision;
}

void ControllerPeer::detach()
{
    {
        std::unique_lock<std::mutex> held (core->lock);
        core->stopping = true;
        // A report answered on a writer's thread ends its link call before
        // detach returns, unless detach is called from inside that call.
        core->wake.wait (held, [this] {
            return core->inlineAnswerer == std::thread::id() || core->inlineAnswerer == std::this_thread::get_id();
        });
    }

    core->wake.notify_all();

    // Once stopping is set nothing else replaces or takes the worker.
    if (! worker.joinable())
        return;

    // Called by the bus from inside one of the worker's own link calls (a
    // restart that replaces the device): the worker sees stopping as soon as
    // that call returns and makes no further link call.
    if (worker.get_id() == std::this_thread::get_id())
        worker.detach();
    else
        worker.join();
}

void ControllerPeer::powerChanged (bool onBus)
{
    std::thread ended;

    {
        std::lock_guard<std::mutex> held (core->lock);

        if (core->stopping || onBus == core->onBus)
            return;

        if (! onBus)
        {
            core->powerOff();
        }
        else
        {
            core->onBus = true;

            // A worker that has not seen the removal yet simply carries on.
            if (core->workerEnded)
            {
                ended = std::move (worker);
                core->workerEnded = false;
                worker = std::thread (&Core::run, core);
            }
        }
    }

    core->wake.notify_all();

    // It has left its loop: this waits for its return, never for a lock.
    if (ended.joinable())
        ended.join();
}

void ControllerPeer::awaitPowerOff()
{
    std::thread ended;

    {
        std::unique_lock<std::mutex> held (core->lock);

        // The worker cannot wait for its own end.
        if (worker.joinable() && worker.get_id() == std::this_thread::get_id())
            return;

        core->wake.wait (held, [this] { return core->stopping || core->onBus || core->workerEnded; });

        if (! core->stopping && core->workerEnded)
            ended = std::move (worker);
    }

    if (ended.joinable())
        ended.join();
}

} // namespace kvxsim
