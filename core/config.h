// Fixed configuration values of the program.
#pragma once

#ifndef TALVORIN_VERSION
#error "TALVORIN_VERSION comes from the build (core/CMakeLists.txt)"
#endif

namespace talvorin::config {

// Product display name; the application title is derived from it.
inline constexpr const char* kDisplayName = "Talvorin";
// Where users send error reports and questions.
inline constexpr const char* kSupportAddress = "support@zandrel.example";
// The maker's web site, named in the multitasking notice.
inline constexpr const char* kWebSiteAddress = "www.zandrel.example";
// The project's version in CMakeLists.txt, given to the core library.
inline constexpr const char* kVersion = TALVORIN_VERSION;

}  // namespace talvorin::config
