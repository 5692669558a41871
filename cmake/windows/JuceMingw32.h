// Force-included into the framework's sources on 32-bit mingw only. There the
// framework replaces the compiler's __uuidof with a template that takes a type,
// while IID_PPV_ARGS hands it an expression; this IID_PPV_ARGS takes the type
// of the expression and the interface's UUID as mingw-w64 declares it. The
// system headers are read here first, with the framework's own settings
// (juce_BasicNativeHeaders.h), so that theirs is replaced for good.
#pragma once
#define NOMINMAX
#define _WINSOCK_DEPRECATED_NO_WARNINGS 1
#define STRICT 1
#define WIN32_LEAN_AND_MEAN 1
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
#define _UNICODE 1
#define UNICODE 1
#ifndef _WIN32_IE
#define _WIN32_IE 0x0501
#endif
#include <windows.h>
#include <objbase.h>
#include <type_traits>
#undef IID_PPV_ARGS
#define IID_PPV_ARGS(ppType) \
    __mingw_uuidof<std::remove_cv_t<std::remove_reference_t<decltype (**(ppType))>>>(), IID_PPV_ARGS_Helper (ppType)
