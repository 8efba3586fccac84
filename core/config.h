// Fixed configuration values of the program.
#pragma once

namespace talvorin::config {

// Product display name; the application title is derived from it.
inline constexpr const char* kDisplayName = "Talvorin";
// Where users send error reports and questions.
inline constexpr const char* kSupportAddress = "support@zandrel.example";
// The maker's web site, named in the multitasking notice.
inline constexpr const char* kWebSiteAddress = "www.zandrel.example";
inline constexpr const char* kVersion = "0.1.0";

}  // namespace talvorin::config
