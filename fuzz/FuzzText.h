#pragma once

#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The text a user might type, from fuzz bytes: UTF-8, or, after a leading
// 0xFE, raw UTF-16 code units (lone surrogates included).
inline QString fuzzText(const uint8_t *data, size_t size)
{
    if (size > 0 && data[0] == 0xFE)
        return QString(reinterpret_cast<const QChar *>(data + 1), qsizetype((size - 1) / 2));
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The text with the full-width forms of ASCII (U+FF01..U+FF5E) and the
// ideographic blank as their half-width forms, written apart from the parsers.
inline QString halfWidthText(QString text)
{
    for (QChar &c : text) {
        if (c.unicode() >= 0xFF01 && c.unicode() <= 0xFF5E)
            c = QChar(c.unicode() - 0xFEE0);
        else if (c.unicode() == 0x3000)
            c = QChar(u' ');
    }
    return text;
}

// A broken property is a finding: say which, with the input, and stop.
#define FUZZ_REQUIRE(condition, text)                                                                          \
    do {                                                                                                       \
        if (!(condition)) {                                                                                    \
            std::fprintf(stderr, "property broken: %s\ninput: \"%s\"\n", #condition,                          \
                         (text).toUtf8().constData());                                                         \
            std::abort();                                                                                      \
        }                                                                                                      \
    } while (false)
