#pragma once

#include <QString>
#include <QUrl>
#include <functional>

class QLabel;
class QObject;

// The version texts, kept for the whole run and emptied when it ends.
extern QString CurrentVersion;
extern QString LatestVersion;   // the version endpoint's reply, without surrounding blanks
extern QString AppFolder;       // ends in a separator
extern QString VisitReply;      // nothing reads it

// Sets the version texts anew and asks the version endpoint, then the visit
// endpoint, without blocking the window; the requests live as long as owner.
// Once both replies are in, `then` runs as an action. While a check waits no
// second one starts: a call meanwhile joins it, and each asker's `then` runs
// once however often it asked.
void CheckForNewVersion(QObject *owner, const char *asker, const std::function<void()> &then);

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
// Seam for tests: runs each time a check has acted on both replies.
void setVersionCheckEndedHook(const std::function<void()> &hook);
