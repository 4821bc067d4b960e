/*
 * Checks for a newer release and starts the updater. CheckForNewVersion stores the current version
 * and the program folder, then chains two asynchronous fetches on one WebFetch parented to the
 * form. The first reply is trimmed into LatestVersion and the second is stored. Only after that is
 * the fetcher scheduled for deletion, the callback run and the form's signal emitted. The
 * comparison, the shown text and the updater path all read these globals. Test overrides live in
 * function-local statics.
 */
#include "forms/VersionCheck.h"

#include "forms/Boxes.h"
#include "forms/Maker.h"
#include "forms/Unit1.h"
#include "web/WebFetch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QProcess>

QString CurrentVersion;
QString LatestVersion;
QString AppFolder;
QString VisitReply;

namespace {

QUrl &siteOverride()
{
    static QUrl site;
    return site;
}

QString &folderOverride()
{
    static QString folder;
    return folder;
}

QUrl endpoint(const char *path)
{
    // An empty override means the maker's site. The path is resolved against the site, so its
    // leading slash replaces any path the site URL carries.
    const QUrl site = siteOverride().isEmpty() ? Maker::Site : siteOverride();
    return site.resolved(QUrl(QString::fromLatin1(path)));
}

QString executableFolder()
{
    if (!folderOverride().isEmpty())
        return folderOverride();
    return QCoreApplication::applicationDirPath() + QLatin1Char('/');
}

} // namespace

void setVersionSite(const QUrl &site)
{
    siteOverride() = site;
}

void setAppFolderOverride(const QString &folder)
{
    folderOverride() = folder;
}

void CheckForNewVersion(TForm1 *form, const std::function<void()> &then)
{
    CurrentVersion = QStringLiteral("1.3");
    AppFolder = executableFolder();
    // One fetcher per check, so a second check never disturbs the first.
    auto *web = new WebFetch(form);
    web->FetchUrlText(endpoint("/banben/ledgerine.asp"), [form, web, then](const QString &reply) {
        // A trailing line break is not a different version.
        LatestVersion = reply.trimmed();
        web->FetchUrlText(endpoint("/down/ip.asp"), [form, web, then](const QString &visit) {
            VisitReply = visit;
            web->deleteLater();
            runAction(then);
            emit form->versionCheckEnded();
        });
    });
}

bool newerVersionExists()
{
    // Any difference counts as newer, not only a higher number, so a reply of "1.2" also shows the
    // notice.
    return !LatestVersion.isEmpty() && LatestVersion != CurrentVersion;
}

QString shownLatestVersion()
{
    return LatestVersion.simplified().left(64);
}

void showUpdateNotice(QLabel *label)
{
    const QString notice = QStringLiteral("版本有更新啦！请启动版本更新 最新版本是:") + shownLatestVersion();
    label->ensurePolished();   // the style sheet's bold face is what is measured
    label->setText(label->fontMetrics().elidedText(notice, Qt::ElideRight, label->width()));
}

void startUpdater()
{
    const QFileInfo updater(AppFolder + QStringLiteral("updata.exe"));
    // An absolute program and no arguments: nothing is parsed by a shell.
    if (!updater.isFile() || !updater.isExecutable()
        || !QProcess::startDetached(updater.absoluteFilePath(), QStringList()))
        stopWithNotice(QStringLiteral("无法启动版本更新程序：%1\n请确认它在本程序所在的文件夹中，并且可以运行。")
                           .arg(QDir::toNativeSeparators(updater.absoluteFilePath())));
}

void clearVersionTexts()
{
    CurrentVersion.clear();
    LatestVersion.clear();
    AppFolder.clear();
    VisitReply.clear();
}
