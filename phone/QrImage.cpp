/*
 * Encodes text as a QR symbol through libqrencode and paints it black on white into an RGB32
 * image, with a four-module quiet zone on each side and each module a scale-by-scale square of
 * pixels.
 */
#include "phone/QrImage.h"

#include <qrencode.h>

#include <memory>

QImage qrImage(const QString &text, int scale)
{
    const QByteArray utf8 = text.toUtf8();
    // Level M: a phone reads it off a screen at a slant.
    std::unique_ptr<QRcode, void (*)(QRcode *)> code(QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                      QRcode_free);
    if (!code)
        return {};
    const int quiet = 4;
    // A 21-module code at the default scale of 6 gives (21 + 8) × 6 = 174 pixels a side.
    const int side = (code->width + 2 * quiet) * scale;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            if (!(code->data[y * code->width + x] & 1))
                continue;
            for (int dy = 0; dy < scale; ++dy) {
                QRgb *line = reinterpret_cast<QRgb *>(image.scanLine((y + quiet) * scale + dy));
                for (int dx = 0; dx < scale; ++dx)
                    line[(x + quiet) * scale + dx] = qRgb(0, 0, 0);
            }
        }
    }
    return image;
}
