#include "ui/common/Skin.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QProxyStyle>

namespace {

// Alt alone moves into the menu bar, as on the desktops the program grew up on,
// so every menu can be reached from the keyboard.
class SkinStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_MenuBar_AltKeyNavigation)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

void applySkin(QApplication &app)
{
    Q_INIT_RESOURCE(skin);
    app.setStyle(new SkinStyle(QStringLiteral("Fusion")));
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
