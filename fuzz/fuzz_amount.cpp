// An amount as typed, full-width forms meaning their half-width ones: anything
// accepted is a plain decimal of at most eleven whole digits and four decimals,
// and reads back unchanged from its shown form.

#include "FuzzText.h"
#include "ledger/ExpenseRecord.h"

#include <QRegularExpression>
#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzzText(data, size);
    const std::optional<double> amount = parseAmount(text);
    if (!amount)
        return 0;
    FUZZ_REQUIRE(std::isfinite(*amount) && std::fabs(*amount) < 1e11, text);
    // Blanks of any kind around it are dropped; within it only digits and one separator, ASCII or full-width.
    static const QRegularExpression ascii(QStringLiteral("^[+-]?[0-9]*[.,]?[0-9]*$"));
    FUZZ_REQUIRE(ascii.match(halfWidthText(text).trimmed()).hasMatch(), text);
    const QString shown = numberText(*amount);
    FUZZ_REQUIRE(parseAmount(shown) == amount, text);
    return 0;
}
