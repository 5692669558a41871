#pragma once

#include <string>
#include <vector>

// One connected controller of the three models, as hidlink numbers it.
struct Controller
{
    int hidNo = -1;
    int model = 0;
    int firmwareVersion = 0; // 0 when it cannot be read
    std::string path;        // the system's device path
};

// The connected controllers in HID-number order. hidlink must be initialised
// (an open device bridge). The firmware version is asked by device type, as the
// window program asks it: with two controllers of one model each gets the
// versions in the order the system lists them.
std::vector<Controller> listControllers();

// The controllers of one model.
std::vector<Controller> controllersOfModel (const std::vector<Controller>& all, int model);
