/*
 * Turns the first image of an icon or cursor file into a QCursor. LoadCursorFile reads the
 * directory header and its first entry through the little-endian helpers. It then decodes that
 * entry's bytes as PNG or, through DecodeDib, as a 32-bit bottom-up BGRA bitmap. The hot spot is
 * the entry's own for a cursor and the image centre for an icon.
 */
#include "app/gui/cursor_file.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QPixmap>

namespace talvorin::gui {
namespace {

quint32 Le32(const QByteArray& b, qsizetype at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
  return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}
quint16 Le16(const QByteArray& b, qsizetype at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
  return quint16(p[0] | p[1] << 8);
}

// A 32-bit bottom-up device-independent bitmap (BGRA) with its mask below.
QImage DecodeDib(const QByteArray& dib) {
  if (dib.size() < 40 || Le32(dib, 0) < 40) return {};
  const qint32 width = static_cast<qint32>(Le32(dib, 4));
  // The header height counts the colour image and the mask together, so 64 gives a 32-row image.
  const qint32 height = static_cast<qint32>(Le32(dib, 8)) / 2;  // image + mask
  const quint16 bits = Le16(dib, 14);
  const quint32 compression = Le32(dib, 16);
  if (bits != 32 || compression != 0 || width <= 0 || height <= 0 || width > 256 || height > 256) {
    return {};
  }
  const qsizetype pixels = Le32(dib, 0);
  // Pixels start after the header, whose size is its first field: a 32 by 32 image with a 40-byte
  // header needs 40 + 4096 bytes.
  if (dib.size() < pixels + qsizetype(width) * height * 4) return {};
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const unsigned char*>(dib.constData()) + pixels +
                      qsizetype(height - 1 - y) * width * 4;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const unsigned char* px = row + x * 4;
      out[x] = qRgba(px[2], px[1], px[0], px[3]);
    }
  }
  return image;
}

}  // namespace

std::optional<QCursor> LoadCursorFile(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray data = file.readAll();
  // Directory: reserved 0, type 1 (icon) or 2 (cursor), count; then entries.
  if (data.size() < 22 || Le16(data, 0) != 0 || Le16(data, 4) == 0) return std::nullopt;
  const quint16 type = Le16(data, 2);
  if (type != 1 && type != 2) return std::nullopt;
  // Entries follow the 6-byte header, 16 bytes each. Only the first is read, with its size at +8
  // and offset at +12, hence the 22-byte minimum.
  const quint32 size = Le32(data, 6 + 8);
  const quint32 offset = Le32(data, 6 + 12);
  if (offset > quint32(data.size()) || size > quint32(data.size()) - offset) return std::nullopt;
  const QByteArray bytes = data.mid(offset, size);
  QImage image;
  if (bytes.startsWith("\x89PNG")) {
    image = QImage::fromData(bytes, "PNG");
  } else {
    image = DecodeDib(bytes);
  }
  if (image.isNull()) return std::nullopt;
  int hot_x = image.width() / 2;
  int hot_y = image.height() / 2;
  if (type == 2) {
    // A cursor entry keeps its hot spot at +4 and +6, clamped into the image: (40, 5) on a
    // 32-pixel image becomes (31, 5).
    hot_x = std::min<int>(Le16(data, 6 + 4), image.width() - 1);
    hot_y = std::min<int>(Le16(data, 6 + 6), image.height() - 1);
  }
  return QCursor(QPixmap::fromImage(image), hot_x, hot_y);
}

}  // namespace talvorin::gui
