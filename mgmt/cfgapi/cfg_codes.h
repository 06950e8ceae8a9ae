// The result codes of the KHV.cfg configuration API (0 success, negative failures, 11 disk space).
#pragma once

namespace vg::mgmt::cfg {

inline constexpr int kOk = 0;
inline constexpr int kFailure = -1;  // bad list text, write failure, oversized file, seal mismatch
inline constexpr int kNoMemory = -13;
inline constexpr int kNoDiskSpace = 11;  // too little free space, or the query failed
inline constexpr int kBufferTooSmall = -2001;
inline constexpr int kFileError = -2002;  // cannot be created, opened, read or closed
inline constexpr int kNoDrive = -2004;    // the path is not absolute
inline constexpr int kIllegalParameters = -2008;
inline constexpr int kStoreFailed = -2009;
inline constexpr int kKeyNotFound = -2010;
inline constexpr int kSourceMissing = -2012;  // missing or not a regular file
inline constexpr int kOpenFailed = -2013;
inline constexpr int kCopyFailed = -2014;
inline constexpr int kLockFailed = -2017;
inline constexpr int kUnlockFailed = -2018;
inline constexpr int kNoConfigFile = -2019;
inline constexpr int kBadKeyList = -2023;
inline constexpr int kKeyListTooLong = -2024;
inline constexpr int kItemNotFound = -2100;

// Longest key and longest value of the file, in characters.
inline constexpr unsigned kMaxKeyLength = 1024;
inline constexpr unsigned kMaxValueLength = 1024;

}  // namespace vg::mgmt::cfg
