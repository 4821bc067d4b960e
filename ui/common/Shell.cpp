/*
 * A replaceable function opens web pages; while it is empty, QDesktopServices opens them.
 */
#include "ui/common/Shell.h"

#include <QDesktopServices>

namespace {

UrlOpener &opener()
{
    static UrlOpener current;
    return current;
}

} // namespace

void setUrlOpener(UrlOpener newOpener)
{
    opener() = std::move(newOpener);
}

void openInBrowser(const QUrl &url)
{
    if (opener())
        opener()(url);
    else
        QDesktopServices::openUrl(url);
}
