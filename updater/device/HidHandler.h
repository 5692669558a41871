#pragma once

// Receiver of the device bridge's events. Called on the message thread only.
class HidHandler
{
public:
    virtual void hidDeviceRemoved() = 0;
    virtual void hidDeviceArrived() = 0;
    virtual void hidInputChanged() = 0;

protected:
    // Nothing is deleted through this interface.
    ~HidHandler() = default;
};
