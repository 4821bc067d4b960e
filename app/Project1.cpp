#include "forms/Forms.h"
#include "forms/QtTexts.h"
#include "forms/Skin.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    applySkin(app);
    installQtTexts(app);
    // The installed desktop entry's name (packaging/): docks and taskbars match
    // the windows to the menu's entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.ledgerine.Ledgerine"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("example.ledgerine.Ledgerine")));
    CreateForms();
    Form1->show();
    const int result = app.exec();
    FreeForms();
    return result;
}
