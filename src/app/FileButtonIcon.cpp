#include "FileButtonIcon.h"

#include <QByteArray>
#include <QImage>

namespace {

// 16x16 RGBA PNG: a small window with a blue title bar.
const char kIconBase64[] =
    "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/9hAAAAWElEQVR42mNgGBTAysHvPzkYxQCT\r\n"
    "imckYagBNnADVBIu/H/z5T8KjQ9jGCDjt4UkjGHAnz/fSMJYDZi2YANBjNcAmrqAKANoHga0dQGZ\r\n"
    "SdkGOUvYkIkpAwBIeeNiBuV44gAAAABJRU5ErkJggg==\r\n";

}  // namespace

QByteArray FileButtonIconPng() { return QByteArray::fromBase64(QByteArray(kIconBase64)); }

QPixmap FileButtonIcon() {
    QImage image;
    image.loadFromData(FileButtonIconPng(), "PNG");
    return QPixmap::fromImage(image);
}
