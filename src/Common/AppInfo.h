#pragma once

#include "AppVersion.h"

// The release this build is; the version check compares against it.
namespace AppInfo {
constexpr int kMajorVersion = PAVONA_VERSION_MAJOR;
constexpr int kMinorVersion = PAVONA_VERSION_MINOR;
constexpr const char kVersion[] = PAVONA_VERSION_STRING;
constexpr const char kAppFolder[] = "pavona-weibo";
} // namespace AppInfo
