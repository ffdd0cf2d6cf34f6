#pragma once

// The release this build is; the version check compares against it.
namespace AppInfo {
constexpr int kMajorVersion = 2;
constexpr int kMinorVersion = 1;
constexpr const char kAppFolder[] = "pavona-weibo";
} // namespace AppInfo
