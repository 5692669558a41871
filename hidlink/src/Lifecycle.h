// The library's lifetime beyond its exports.
#pragma once

// Finalisation when the library is unloaded without HID_Finalize.
void FinalizeAtUnload();
