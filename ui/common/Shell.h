#pragma once

#include <QUrl>
#include <functional>

// The shell's open action for web pages. Its result is not examined.
// Tests replace the opener to see what would have been opened.
using UrlOpener = std::function<void(const QUrl &url)>;
void setUrlOpener(UrlOpener opener);   // empty: the desktop's browser
void openInBrowser(const QUrl &url);
