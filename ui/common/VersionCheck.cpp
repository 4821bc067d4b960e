#include "ui/common/VersionCheck.h"

#include "ui/common/Boxes.h"
#include "ui/common/Maker.h"
#include "ui/common/ProjectVersion.h"
#include "web/WebFetch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <utility>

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
    const QUrl site = siteOverride().isEmpty() ? Maker::Site : siteOverride();
    return site.resolved(QUrl(QString::fromLatin1(path)));
}

// The check now waiting for its replies, and what its askers want done then.
struct WaitingCheck {
    QPointer<WebFetch> web;   // gone with its owner, and with it the check
    QMap<QByteArray, std::function<void()>> then;
};

WaitingCheck &waitingCheck()
{
    static WaitingCheck check;
    return check;
}

std::function<void()> &endedHook()
{
    static std::function<void()> hook;
    return hook;
}

void endCheck()
{
    WaitingCheck &check = waitingCheck();
    const QMap<QByteArray, std::function<void()>> actions = std::exchange(check.then, {});
    check.web.clear();   // an action may start the next check
    for (const std::function<void()> &action : actions)
        runAction(action);
    if (endedHook())
        endedHook()();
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

void setVersionCheckEndedHook(const std::function<void()> &hook)
{
    endedHook() = hook;
}

void CheckForNewVersion(QObject *owner, const char *asker, const std::function<void()> &then)
{
    WaitingCheck &check = waitingCheck();
    if (check.web) {
        // A burst of clicks makes one check: one request, one notice, one updater.
        check.then.insert(asker, then);
        return;
    }
    check.then = {{asker, then}};
    CurrentVersion = Project::Version;
    AppFolder = executableFolder();
    auto *web = new WebFetch(owner);
    check.web = web;
    web->FetchUrlText(endpoint("/banben/ledgerine.asp"), [web](const QString &reply) {
        // A trailing line break is not a different version.
        LatestVersion = reply.trimmed();
        web->FetchUrlText(endpoint("/down/ip.asp"), [web](const QString &visit) {
            VisitReply = visit;
            web->deleteLater();
            endCheck();
        });
    });
}

bool newerVersionExists()
{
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
