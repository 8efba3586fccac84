// Reads a Windows cursor (.cur) or icon (.ico) file into a QCursor.
#pragma once

#include <optional>
#include <string>

#include <QCursor>

namespace talvorin::gui {

// The first image of the file with its hot spot (the centre for an icon).
// Images may be 32-bit uncompressed bitmaps or PNG. nullopt when the file is
// missing or not in one of these forms.
std::optional<QCursor> LoadCursorFile(const std::string& path);

}  // namespace talvorin::gui
