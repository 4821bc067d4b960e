#include "forms/Skin.h"

#include <QApplication>
#include <QFile>
#include <QFont>

void applySkin(QApplication &app)
{
    Q_INIT_RESOURCE(skin);
    // Without a Simplified Chinese face first in line, Qt falls back to
    // Japanese glyph variants for the Han characters.
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Noto Sans SC"), QStringLiteral("WenQuanYi Micro Hei")});
    font.setPixelSize(11);
    app.setFont(font);
    QFile sheet(QStringLiteral(":/skin/skin.qss"));
    if (sheet.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
}
