#pragma once

#include "ControllerIdentity.h"

#include <string>
#include <vector>

// One connected controller of the three models: one USB device, named by the
// HID number of its first matching interface.
struct Controller
{
    int hidNo = -1;
    int model = 0;
    int firmwareVersion = -1; // its own release number; -1 when the system does not tell
    std::string path;         // the system's device path of that interface
    ControllerIdentity identity;
    // Every HID number of its matching interfaces, hidNo first.
    std::vector<int> interfaceHidNos;

    bool hasInterface (int number) const;
};

// The connected controllers in HID-number order. hidlink must be initialised
// (an open device bridge). Each carries its own USB device's identity and
// release number. Interfaces of one USB device (the same known identity) are
// one controller.
std::vector<Controller> listControllers();

// How a listing asks hidlink for what the window program does not import:
// kvx-update calls the library's exports, the window program looks them up in
// the loaded library at run time (os/LoadedHidlink.h).
struct ControllerQueries
{
    std::string (*pathOf) (int hidNo) = nullptr;
    ControllerIdentityQuery identityOf = nullptr;
};

// listControllers() with the calls queries names (ControllerListing.cpp, which
// imports only the calls every build of the library offers).
std::vector<Controller> listControllers (const ControllerQueries& queries);

// The controllers of one model.
std::vector<Controller> controllersOfModel (const std::vector<Controller>& all, int model);
