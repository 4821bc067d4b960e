#include "forms/DesktopEntry.h"
#include "forms/Forms.h"
#include "forms/QtTexts.h"
#include "forms/Skin.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    applySkin(app);
    installQtTexts(app);
    joinDesktopEntry();
    CreateForms();
    Form1->show();
    const int result = app.exec();
    FreeForms();
    return result;
}
