#include "forms/DesktopEntry.h"
#include "forms/Forms.h"
#include "forms/ProjectVersion.h"
#include "forms/QtTexts.h"
#include "forms/Skin.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Every box is captioned with the application name.
    QApplication::setApplicationName(Project::ApplicationName);
    QApplication::setApplicationVersion(Project::Version);
    applySkin(app);
    installQtTexts(app);
    joinDesktopEntry();
    CreateForms();
    Form1->show();
    const int result = app.exec();
    FreeForms();
    return result;
}
