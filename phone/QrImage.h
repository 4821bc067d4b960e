#pragma once

#include <QImage>
#include <QString>

// The text as a QR code, black on white with its quiet zone, each module
// `scale` pixels; a null image when the text cannot be encoded.
QImage qrImage(const QString &text, int scale = 6);
