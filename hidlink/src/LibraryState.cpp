/*
 * Holds the process's single state behind a heap pointer that is created on first use and deleted
 * only by an explicit release.
 */
#include "LibraryState.h"

#include <algorithm>
#include <iterator>
#include <utility>

LibraryState::LibraryState()
{
    std::fill (std::begin (deviceTypes), std::end (deviceTypes), DEVICE_TYPE_NONE);
    std::fill (std::begin (previousDeviceTypes), std::end (previousDeviceTypes), DEVICE_TYPE_NONE);
}

namespace
{

LibraryState*& stateInstance()
{
    static LibraryState* state = new LibraryState();
    return state;
}

} // namespace

LibraryState& libraryState()
{
    return *stateInstance();
}

void ReleaseLibraryStateAtUnload()
{
    // The static initialiser does not run twice, so libraryState must not be called afterwards.
    delete std::exchange (stateInstance(), nullptr);
}
