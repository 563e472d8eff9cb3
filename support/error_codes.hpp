#pragma once
// The run-time error codes that the program raises and reports. The file codes
// are the DOS extended error codes as the run-time library reports them for a
// refused or failed file request; the others are the run-time library's own.
namespace kvsave::error_code {

// An argument outside its range (colours, cursor position, tone), a resource
// field shorter than two bytes.
inline constexpr int kInvalidArgument = 5;
// A numeric overflow: a result outside its range, a field position outside
// the signed 32-bit range.
inline constexpr int kOverflow = 6;
// The operating system has no memory for the request.
inline constexpr int kNoMemory = 7;
// A request on a channel that is not open.
inline constexpr int kInvalidHandle = 51;
inline constexpr int kFileNotFound = 53;
// A general failure of a device: the terminal cannot be set up.
inline constexpr int kDeviceFailure = 57;
// The medium is full: the system wrote fewer bytes than given.
inline constexpr int kDiskFull = 61;
// A negative position for seek.
inline constexpr int kNegativePosition = 63;
// An empty file name, or one with "*" or "?".
inline constexpr int kInvalidName = 64;
inline constexpr int kTooManyOpenFiles = 67;
// An invalid drive, or a unit that the device does not know.
inline constexpr int kUnknownUnit = 68;
// A write-protected medium, a sharing or a lock violation.
inline constexpr int kWriteProtected = 70;
// A data error, a read or a write fault of the medium.
inline constexpr int kDataError = 72;
inline constexpr int kNotSameDevice = 74;
// Access denied, an invalid function, and every reason not listed.
inline constexpr int kAccessDenied = 75;
inline constexpr int kPathNotFound = 76;

}  // namespace kvsave::error_code
