#include "store/document/StoreFeatures.h"
#include "ui/common/DesktopEntry.h"
#include "ui/common/Forms.h"
#include "ui/common/ProjectVersion.h"
#include "ui/common/QtTexts.h"
#include "ui/common/Skin.h"
#include "ui/start/StartWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    installStoreFeatures();
    QApplication app(argc, argv);
    // Every box is captioned with the application name.
    QApplication::setApplicationName(Project::ApplicationName);
    QApplication::setApplicationVersion(Project::Version);
    applySkin(app);
    installQtTexts(app);
    joinDesktopEntry();
    // Without a ledger the one window is the choice to make or open one.
    if (!enterLedgerFolder()) {
        StartWindow start(ledgerFolder());
        if (start.exec() != QDialog::Accepted)
            return 0;
    }
    CreateForms();
    Form1->show();
    const int result = app.exec();
    FreeForms();
    return result;
}
