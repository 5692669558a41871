#pragma once

// The screens of the main component; the transfer asks for 3 at its start and
// for 4 or 5 at its end.
constexpr int SCREEN_LANGUAGE = 0;
constexpr int SCREEN_NOT_CONNECTED = 1;
constexpr int SCREEN_READY = 2;
constexpr int SCREEN_UPDATING = 3;
constexpr int SCREEN_DONE = 4;
constexpr int SCREEN_FAILED = 5;
