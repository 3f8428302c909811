#include "server/IncomingFrame.h"

#include <QByteArrayView>

#include <algorithm>
#include <optional>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The parts of a JSON number: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
struct NumberToken
{
    bool negative = false;
    QByteArrayView whole;    // digits before the point
    QByteArrayView fraction; // digits after it
    QByteArrayView exponent; // digits of the exponent, without its sign
    bool negativeExponent = false;

    static std::optional<NumberToken> parse(QByteArrayView text)
    {
        NumberToken number;
        qsizetype i = 0;
        auto digitsFrom = [&](qsizetype from) {
            qsizetype to = from;
            while (to < text.size() && isDigit(text.at(to)))
                ++to;
            i = to;
            return text.sliced(from, to - from);
        };
        if (i < text.size() && text.at(i) == '-') {
            number.negative = true;
            ++i;
        }
        number.whole = digitsFrom(i);
        if (number.whole.isEmpty() || (number.whole.size() > 1 && number.whole.front() == '0'))
            return std::nullopt;
        if (i < text.size() && text.at(i) == '.') {
            number.fraction = digitsFrom(i + 1);
            if (number.fraction.isEmpty())
                return std::nullopt;
        }
        if (i < text.size() && (text.at(i) == 'e' || text.at(i) == 'E')) {
            ++i;
            if (i < text.size() && (text.at(i) == '+' || text.at(i) == '-'))
                number.negativeExponent = text.at(i++) == '-';
            number.exponent = digitsFrom(i);
            if (number.exponent.isEmpty())
                return std::nullopt;
        }
        if (i != text.size())
            return std::nullopt;
        return number;
    }

    // Whether the value lies above 1 in magnitude (else below). Only asked of numbers that no
    // double holds, which are either far above or far below it.
    bool isHuge() const
    {
        constexpr qint64 cap = 1'000'000'000'000; // beyond any digit count a frame can hold
        qint64 power = 0; // the exponent as written, saturated
        for (const char c : exponent)
            power = std::min(cap, power * 10 + (c - '0'));
        if (negativeExponent)
            power = -power;
        // The power of ten of the first significant digit.
        qsizetype leadingZeros = 0;
        while (leadingZeros < whole.size() && whole.at(leadingZeros) == '0')
            ++leadingZeros;
        if (leadingZeros < whole.size())
            return power + (whole.size() - leadingZeros - 1) >= 0;
        qsizetype fractionZeros = 0;
        while (fractionZeros < fraction.size() && fraction.at(fractionZeros) == '0')
            ++fractionZeros;
        return power - (fractionZeros + 1) >= 0;
    }
};

// The frame with every number that no double holds written as the nearest double. Texts, and
// text that is no JSON number at all, stay as they are.
QByteArray clampOutOfRangeNumbers(const QByteArray &json)
{
    QByteArray out;
    out.reserve(json.size());
    for (qsizetype i = 0; i < json.size();) {
        const char c = json.at(i);
        if (c == '"') {
            // A text, copied whole: what looks like a number inside it is none.
            qsizetype end = i + 1;
            while (end < json.size() && json.at(end) != '"')
                end += json.at(end) == '\\' ? 2 : 1;
            end = std::min(end + 1, json.size());
            out.append(json.constData() + i, end - i);
            i = end;
            continue;
        }
        if (c == '-' || isDigit(c)) {
            qsizetype end = i + 1;
            while (end < json.size() && QByteArrayView("0123456789.eE+-").contains(json.at(end)))
                ++end;
            const QByteArrayView token(json.constData() + i, end - i);
            bool held = false;
            static_cast<void>(token.toDouble(&held));
            const std::optional<NumberToken> number = held ? std::nullopt : NumberToken::parse(token);
            if (!number)
                out += token;
            else if (!number->isHuge())
                out += "0";
            else
                out += number->negative ? "-1.7976931348623157e308" : "1.7976931348623157e308";
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

} // namespace

QJsonDocument readIncomingFrame(const QByteArray &utf8, QJsonParseError *error)
{
    QJsonDocument document = QJsonDocument::fromJson(utf8, error);
    if (error->error == QJsonParseError::IllegalNumber) {
        QJsonParseError secondError;
        const QJsonDocument clamped = QJsonDocument::fromJson(clampOutOfRangeNumbers(utf8), &secondError);
        if (secondError.error == QJsonParseError::NoError) {
            *error = secondError;
            return clamped;
        }
    }
    return document;
}
