#pragma once
// The program version, cache-busting asset URLs and the avatar URL shown for a member.
#include <string>
#include <string_view>

namespace nb {

// Set once at start-up, before requests are served.
void SetAppVersion(std::string_view version);
std::string AppVersion();

// The site path with "?v=" and the file's modification time in Unix seconds (the file is looked
// up relative to the working directory); the program version when there is no such file.
std::string AssetURL(std::string_view path);

inline constexpr std::string_view kDefaultAvatarURL = "/static/img/avatar-default.svg";

// The stored avatar when it is a local "/static/" or "/attach/" path without "..";
// the default avatar otherwise.
std::string UserAvatarURL(std::string_view stored);

}  // namespace nb
