// Text of an OpenDocument presentation (.odp, the .otp template, the flat
// single-file .fodp), read from its XML and given as the Office Open XML
// reader gives the .pptx that LibreOffice makes of it: every shape that
// becomes a text shape there (text frames, placeholders, rectangles,
// ellipses, lines, polygons, custom shapes, ...) gives its text and one
// space; groups, tables, connectors, pictures and embedded objects give
// nothing; the footer and slide number a page shows come after its shapes.
#pragma once

#include <functional>
#include <string>

#include "reader/ooxml_reader.h"
#include "reader/zip_archive.h"

namespace talvorin::odf {

// Shapes and text nested deeper than this (groups, lists in lists, spans
// in spans) are refused.
inline constexpr int kMaxNestingDepth = 256;

// Reads the package's content.xml (and meta.xml and styles.xml, for the
// properties and the default language, with options.properties).
// Throws talvorin::Error(reason) on any defect.
ooxml::PresentationContent ReadPackage(ZipArchive& zip, const ooxml::ReadOptions& options);

// Reads a flat OpenDocument presentation held whole in `bytes` (at most
// ooxml::kMaxXmlPartSize; changed by the parse). `original` gives the
// bytes again, to name the line and column of a syntax error.
ooxml::PresentationContent ReadFlat(std::string& bytes,
                                    const std::function<std::string()>& original,
                                    const ooxml::ReadOptions& options);

}  // namespace talvorin::odf
