#pragma once
#include <QString>
#include <QtGlobal>
#include <optional>

// An amount of money, exact: whole ten-thousandths of a yuan. Typed text,
// stored values and sums go through this and never through a double.
class Amount
{
public:
    static constexpr qint64 Scale = 10000;
    constexpr Amount() = default;
    static constexpr Amount fromUnits(qint64 units) { return Amount(units); }
    // Decimal text as files and servers hold it: "12", "-0.5", "1000000000000.01".
    // At most four decimals; empty when the text is no such number.
    static std::optional<Amount> fromDecimal(QStringView text);
    constexpr qint64 units() const { return m_units; }
    // Plain decimal, "." and two to four decimals: what files and servers are given.
    QString decimal() const;
    // As people read it: "¥", the locale's grouping, two decimals, half away from zero.
    QString text() const;
    constexpr Amount operator+(Amount other) const { return Amount(m_units + other.m_units); }
    constexpr Amount operator-(Amount other) const { return Amount(m_units - other.m_units); }
    constexpr Amount &operator+=(Amount other) { m_units += other.m_units; return *this; }
    constexpr auto operator<=>(const Amount &) const = default;
private:
    constexpr explicit Amount(qint64 units) : m_units(units) {}
    qint64 m_units = 0;
};
