#pragma once

#include <QString>
#include <QUrl>
#include <functional>

class QLabel;
class TForm1;

// The version texts, kept for the whole run and emptied when it ends.
extern QString CurrentVersion;
extern QString LatestVersion;   // the version endpoint's reply, without surrounding blanks
extern QString AppFolder;       // ends in a separator
extern QString VisitReply;      // nothing reads it

// Sets the version texts anew and asks the version endpoint, then the visit
// endpoint, without blocking the window. Once both replies are in, `then`
// runs as an action and `form` emits versionCheckEnded. Every call is a full check.
void CheckForNewVersion(TForm1 *form, const std::function<void()> &then);

// An empty reply (no network, another status) is no newer version.
bool newerVersionExists();
// The latest version as the user may see it: one line, at most 64 characters.
QString shownLatestVersion();
// Writes the update notice into the main window's notice label, cut to its width.
void showUpdateNotice(QLabel *label);
// Starts AppFolder's updata.exe beside the program, or says why it cannot.
void startUpdater();
void clearVersionTexts();

// Seams for tests: an empty site or folder restores the maker's site and the executable's folder.
void setVersionSite(const QUrl &site);
void setAppFolderOverride(const QString &folder);
