/* hidlink: finds the maker's USB HID controllers, numbers them (HID numbers
 * 0 to 127), reads their input reports on threads of its own, writes output
 * reports and tells its client about changed input and about devices that come
 * and go by posting messages to a window that the client names.
 *
 * One library state per process; every function is exported by its plain,
 * undecorated name. Compiles as C and as C++. */
#ifndef HIDLINK_H
#define HIDLINK_H

#ifdef _WIN32
#include <windows.h>
typedef HWND HID_WINDOW;
typedef HINSTANCE HID_INSTANCE;
#define HIDLINK_CALL __stdcall
#else
/* On other systems a window is a hidden window of platform_window.h, which
 * libhidlink exports too: a client creates one there, names it in
 * HID_SetCallback and dispatches its messages. The struct is opaque to
 * clients and the library alike. */
struct PlatformWindow;
typedef struct PlatformWindow* HID_WINDOW;
typedef void* HID_INSTANCE;
#define HIDLINK_CALL
#endif

#if defined(_WIN32) && defined(HIDLINK_BUILDING)
#define HIDLINK_API __declspec(dllexport)
#elif defined(_WIN32)
#define HIDLINK_API __declspec(dllimport)
#elif defined(HIDLINK_BUILDING)
#define HIDLINK_API __attribute__((visibility("default")))
#else
#define HIDLINK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Lifecycle and the message contract. HID_Initialize returns 1 when the library
 * is initialised for this client, 0 when another client holds it. */
HIDLINK_API int HIDLINK_CALL HID_Initialize(HID_INSTANCE instance);
HIDLINK_API void HIDLINK_CALL HID_SetCallback(HID_WINDOW window, unsigned int inputMessage,
                                              unsigned int arrivalMessage, unsigned int removalMessage);
HIDLINK_API void HIDLINK_CALL HID_Start(void);
HIDLINK_API void HIDLINK_CALL HID_Stop(void);
HIDLINK_API void HIDLINK_CALL HID_Finalize(void);

/* Enumeration. hidNumbers needs room for 128 ints. */
HIDLINK_API int HIDLINK_CALL HID_GetDeviceCount(void);
HIDLINK_API int HIDLINK_CALL HID_EnumHIDno(int* hidNumbers);
HIDLINK_API int HIDLINK_CALL HID_GetDeviceType(unsigned int hidNo);
/* The system's path of the device of this HID number (on Linux its /dev/hidraw
 * node), with its terminating zero, into path of size bytes. Returns the
 * path's length, 0 when the number has no device or the path does not fit. */
HIDLINK_API int HIDLINK_CALL HID_GetDevicePath(unsigned int hidNo, char* path, unsigned int size);
/* The USB device that the interface of this HID number belongs to. port
 * (portSize bytes) receives where it is plugged as the system names it ("1-1.2"
 * on Linux, the instance id of the USB device on Windows), serial (serialSize
 * bytes) its serial number, "" when it reports none; release its own release
 * number read as decimal digits, as HID_GetFirmwareVersion reads it (0x0102
 * gives 102), 0 when unknown. Returns 1 when the port is known; 0 when the
 * number has no device, a text does not fit, or the system tells no port. */
HIDLINK_API int HIDLINK_CALL HID_GetDeviceIdentity(unsigned int hidNo, char* port, unsigned int portSize, char* serial,
                                                   unsigned int serialSize, int* release);

/* Reports. HID_Input copies the latest input data (without the report id) and
 * stores its length, 0 when the HID number has no open reader. HID_Write sends
 * one output report (report id 0, then the data, zero-filled) and returns 1 when
 * the whole report was written. */
HIDLINK_API void HIDLINK_CALL HID_Input(int hidNo, unsigned char* buffer, int* length);
HIDLINK_API int HIDLINK_CALL HID_Write(int hidNo, const unsigned char* reportData, unsigned int length);

/* Version queries. revisions needs room for max(2, count) ints; version for 256 bytes. */
HIDLINK_API int HIDLINK_CALL HID_GetFirmwareVersion(int deviceType, int* revisions, unsigned int count);
HIDLINK_API int HIDLINK_CALL HID_GetDriverVersion(int deviceType, char* version);

/* Audio-device association. guid1 and guid2 point to 16 bytes each, or are null. */
HIDLINK_API int HIDLINK_CALL HID_GetHIDnoForASIO(int deviceType, unsigned int asioIndex);
HIDLINK_API int HIDLINK_CALL HID_GetDirectSoundGUID(unsigned int hidNo, void* guid1, void* guid2);

#ifdef __cplusplus
}
#endif

#endif /* HIDLINK_H */
