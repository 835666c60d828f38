#pragma once

#include <QByteArray>
#include <QPixmap>

// The file button's picture, kept in the program as base64 PNG text.
QByteArray FileButtonIconPng();
QPixmap FileButtonIcon();
