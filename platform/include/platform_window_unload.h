// For a shared library that carries its own copy of the window layer, called
// when it is unloaded, once none of its threads runs: frees the copy's
// windows, classes and queues. Its name is outside the platform prefix so
// that it never leaves the library and a call always reaches the library's
// own copy; it is no part of the layer's public header.
#pragma once

#ifndef _WIN32
void windowLayerReleaseAtUnload();
#endif
