#include "ui/common/DesktopEntry.h"

#include <QGuiApplication>
#include <QIcon>

void joinDesktopEntry()
{
    QGuiApplication::setDesktopFileName(DesktopEntryName);
    // X11 drops a window icon larger than one request, as the 256 px size is,
    // so the windows carry the 48 px one; the menu has them all.
    const QIcon installed = QIcon::fromTheme(DesktopEntryName);
    if (!installed.isNull())
        QGuiApplication::setWindowIcon(QIcon(installed.pixmap(48)));
}
