/*
 * Supplies a fixed list of awkward strings for data-driven export tests, each paired with a name
 * for the test's row. repeatTo builds the one long value from a repeated piece.
 */
#pragma once

// Values that trip up files and the programs that read them: separators, quotes,
// line breaks, formula starts, numbers that are text, escapes, control characters
// and code points beyond U+FFFF. Each with a name for a test's row.

#include <QList>
#include <QString>
#include <utility>

namespace gps::test {

// Appends whole copies until the string is at least `length` UTF-16 code units, then cuts it to
// exactly `length`, so the end can fall mid-piece. For example, "ab" to 5 gives "ababa". The
// 8-unit piece below (the emoji takes 2) fits 10000 exactly 1250 times, so no surrogate pair is
// split.
inline QString repeatTo(const QString& piece, int length) {
    QString s;
    while (s.size() < length) s += piece;
    s.truncate(length);
    return s;
}

// Names are string literals, so they live for the whole run and can label test rows.
inline QList<std::pair<const char*, QString>> oddExportValues() {
    // The values starting with = + - @, tab or CR are the ones csvValue prefixes with a quote,
    // while "a=b" shows that = later on is left alone. "0800" and "1E5" are text that a
    // spreadsheet could take for numbers.
    return {
        {"Chinese", QStringLiteral("凯立德导航仪")},
        {"comma", QStringLiteral("a,b")},
        {"quotes", QStringLiteral("say \"hi\", \"\"")},
        {"a quote alone", QStringLiteral("\"")},
        {"tab inside", QStringLiteral("a\tb")},
        {"semicolon", QStringLiteral("a;b")},
        {"semicolon and tab", QStringLiteral("1;2\t3;")},
        {"LF inside", QStringLiteral("line1\nline2")},
        {"CRLF inside", QStringLiteral("line1\r\nline2")},
        {"CR inside", QStringLiteral("a\rb")},
        {"line break at the end", QStringLiteral("end\n")},
        {"10000 characters", repeatTo(QStringLiteral("北京,\"\n😀x"), 10000)},
        {"emoji", QStringLiteral("😀 GPS 🛰")},
        {"non-BMP only", QStringLiteral("𠀀😀")},
        {"leading =", QStringLiteral("=1+2")},
        {"leading +", QStringLiteral("+8613800000000")},
        {"leading -", QStringLiteral("-5")},
        {"leading @", QStringLiteral("@SUM(A1)")},
        {"leading tab", QStringLiteral("\tx")},
        {"leading CR", QStringLiteral("\rx")},
        {"= later on", QStringLiteral("a=b")},
        {"empty", QStringLiteral("")},
        {"0800", QStringLiteral("0800")},
        {"1E5", QStringLiteral("1E5")},
        {"surrounding blanks", QStringLiteral("  padded ")},
        {"markup", QStringLiteral("<a href=\"x\">&amp;</a>")},
        {"escape look-alike", QStringLiteral("_x0041_ and _x005F_")},
        {"look-alike then CR", QStringLiteral("_x0041\r")},
        {"control characters", QString::fromUtf8("bell\x07 esc\x1b del\x7f")},
        {"NUL", QStringLiteral("a") + QChar(0) + QStringLiteral("b")},
        {"non-characters", QStringLiteral("x") + QChar(0xFFFE) + QChar(0xFFFF)},
    };
}

}  // namespace gps::test
