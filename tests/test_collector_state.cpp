/*
 * Tests the collector's state file, GpsData.ini in the catalogue's folder, which holds one
 * record's inputs and a submission count. formatState writes seventeen UTF-8 lines, each ended
 * with CR LF: one per field value, then the count. parseState reads those bytes back and tolerates
 * short files, LF endings, a byte order mark and a count it cannot read, which becomes 0.
 * readStateFile and writeStateFile carry the same bytes to and from disk, and a failed write
 * returns false with a reason.
 */
#include "state_file.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace gps;
using namespace gps::collector;
using namespace gps::test;

namespace {

// Fills the fields in order; values past kFieldCount are dropped and fields without a value stay
// empty.
DeviceRecord recordOf(const QStringList& values) {
    DeviceRecord r;
    for (int i = 0; i < kFieldCount && i < values.size(); ++i) r[i] = values[i];
    return r;
}

// Turns a record into a list so that QCOMPARE can show which field differs.
QStringList valuesOf(const DeviceRecord& r) {
    return QStringList(r.begin(), r.end());
}

QStringList emptyValues() {
    return QStringList(kFieldCount, QString());
}

// The brand holds a comma, so the round trips show that only line ends, not commas, separate
// values.
QStringList fullValues() {
    return valuesOf(sampleRecord(QStringLiteral("凯立德,导航"), QStringLiteral("K100 Pro")));
}

// Ends every line with CR LF, the last one included, as formatState does.
QByteArray linesOf(const QStringList& lines) {
    QByteArray out;
    for (const QString& l : lines) out += l.toUtf8() + "\r\n";
    return out;
}

}  // namespace

class CollectorStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // When the folder already ends in a separator, as "/" and "C:\\" do, no second separator is
    // added.
    void pathIsBesideTheCatalogue_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "/opt/app"
                               << "/opt/app/GpsData.ini";
        QTest::newRow("root") << "/"
                              << "/GpsData.ini";
        QTest::newRow("drive root") << "C:\\"
                                    << "C:\\GpsData.ini";
    }
    void pathIsBesideTheCatalogue() {
        QFETCH(QString, folder);
        QFETCH(QString, path);
        QCOMPARE(stateFilePath(folder), path);
        // The state file must sit in the same folder as the catalogue file.
        QCOMPARE(QFileInfo(stateFilePath(folder)).dir(), QFileInfo(databasePathIn(folder)).dir());
    }

    void formatIsSeventeenCrLfLinesOfUtf8() {
        DeviceRecord r;
        r[0] = QStringLiteral("凯立德");
        r[1] = QStringLiteral("K 100");
        r[4] = QStringLiteral("4.3寸");
        r[15] = QStringLiteral("TF卡");
        // Empty fields still take a line of their own: r[15] is the sixteenth line and the count
        // 12 the seventeenth.
        const QByteArray expected =
            "\xE5\x87\xAF\xE7\xAB\x8B\xE5\xBE\xB7\r\n"  // 凯立德
            "K 100\r\n\r\n\r\n"
            "4.3\xE5\xAF\xB8\r\n"  // 4.3寸
            "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n"
            "TF\xE5\x8D\xA1\r\n"  // TF卡
            "12\r\n";
        QCOMPARE(formatState(CollectionState{r, 12}), expected);
    }

    void lineBreakInValueCannotShiftLines() {
        DeviceRecord r = sampleRecord(QStringLiteral("甲\r\n乙"), QStringLiteral("型\n号"));
        const QByteArray bytes = formatState(CollectionState{r, 5});
        QCOMPARE(bytes.count('\n'), 17);
        const CollectionState back = parseState(bytes);
        // A CR LF pair becomes two spaces and a lone LF one space, so the file keeps exactly
        // seventeen line breaks and the later fields stay on their own lines.
        QCOMPARE(back.inputs[0], QStringLiteral("甲  乙"));
        QCOMPARE(back.inputs[1], QStringLiteral("型 号"));
        QCOMPARE(back.inputs[2], r[2]);
        QCOMPARE(back.submitCount, 5);
    }

    void roundTrip() {
        // The count 4000000000 is past the 32-bit range and must still come back unchanged.
        const CollectionState state{recordOf(fullValues()), 4000000000LL};
        QCOMPARE(parseState(formatState(state)), state);
        // Every code point as typed: blanks of either width, a leading U+FEFF (also
        // at the very start of the file), controls and characters beyond U+FFFF.
        DeviceRecord odd = recordOf(fullValues());
        odd[0] = QStringLiteral("\uFEFF凯立德 ");
        odd[1] = QStringLiteral("\u3000K100\u3000");
        odd[2] = QStringLiteral("\uFEFF");
        odd[3] = QStringLiteral("a\tb\x01") + QString::fromUcs4(U"\U0002A6A5");
        const CollectionState oddState{odd, 1};
        QCOMPARE(parseState(formatState(oddState)), oddState);
        // Even a value made only of two U+FEFF marks, at the very start of the file, must come
        // back with both marks.
        odd[0] = QStringLiteral("\uFEFF\uFEFF");
        QCOMPARE(parseState(formatState(CollectionState{odd, 1})).inputs[0], odd[0]);
        // With every field empty, the sixteen lines are blank and the count 3 is still read from
        // the seventeenth.
        const CollectionState empty{DeviceRecord{}, 3};
        QCOMPARE(parseState(formatState(empty)), empty);
    }

    void tolerantParse_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<qlonglong>("count");

        const QStringList full = fullValues();
        QStringList twoOnly = emptyValues();
        twoOnly[0] = QStringLiteral("凯立德");
        twoOnly[1] = QStringLiteral("K100");

        // Lines that are missing read as empty fields, and a missing count reads as 0.
        QTest::newRow("empty file") << QByteArray() << emptyValues() << 0LL;
        QTest::newRow("two lines") << QByteArray("\xE5\x87\xAF\xE7\xAB\x8B\xE5\xBE\xB7\r\nK100\r\n")
                                   << twoOnly << 0LL;
        QTest::newRow("sixteen lines, no count") << linesOf(full) << full << 0LL;
        QTest::newRow("count with blanks") << linesOf(full + QStringList{"  42 \t"}) << full << 42LL;
        QTest::newRow("count not a number")
            << linesOf(full + QStringList{QStringLiteral("三条")}) << full << 0LL;
        // A negative count reads as 0 and is not kept as written.
        QTest::newRow("negative count") << linesOf(full + QStringList{"-7"}) << full << 0LL;
        QTest::newRow("count beyond 16 bits") << linesOf(full + QStringList{"40000"}) << full << 40000LL;
        // A count that does not fit in 64 bits reads as 0, while 40000 in the row above is kept.
        QTest::newRow("count beyond 64 bits")
            << linesOf(full + QStringList{"99999999999999999999999"}) << full << 0LL;
        // Only the seventeenth line is read as the count; anything after it is ignored.
        QTest::newRow("lines after the count ignored")
            << linesOf(full + QStringList{"2", "junk", "more"}) << full << 2LL;
        QTest::newRow("LF only") << linesOf(full + QStringList{"9"}).replace("\r\n", "\n") << full << 9LL;
        QTest::newRow("byte order mark")
            << QByteArray("\xEF\xBB\xBF") + linesOf(full + QStringList{"1"}) << full << 1LL;

        // Values come back as typed, blanks and all; only the count may be padded.
        QStringList padded = full;
        // Blanks around a value are kept, while the count line " 6 " is trimmed to 6.
        for (QString& v : padded) v = QStringLiteral("  ") + v + QStringLiteral(" \t");
        QTest::newRow("blanks around values") << linesOf(padded + QStringList{" 6 "}) << padded << 6LL;
        QStringList wide = emptyValues();
        wide[0] = QStringLiteral("  凯立德  ");
        wide[1] = QStringLiteral("\u3000K100\u3000");
        QTest::newRow("ideographic blanks") << linesOf(wide + QStringList{"2"}) << wide << 2LL;

        QStringList blanksOnly = emptyValues();
        blanksOnly[0] = QStringLiteral("   ");
        QTest::newRow("value of blanks only") << linesOf(blanksOnly + QStringList{"0"}) << blanksOnly << 0LL;
    }
    void tolerantParse() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, inputs);
        QFETCH(qlonglong, count);
        const CollectionState s = parseState(bytes);
        QCOMPARE(valuesOf(s.inputs), inputs);
        QCOMPARE(s.submitCount, count);
    }

    void writeReplacesAndReadsBack() {
        QTemporaryDir dir;
        const QString path = stateFilePath(dir.path());
        QVERIFY(!readStateFile(path));
        // 4096 bytes is longer than the formatted state, so the exact byte comparison below fails
        // if any of the old file is left at the end.
        writeBytes(path, QByteArray(4096, 'x'));  // a longer old file must not leave a tail
        const CollectionState state{recordOf(fullValues()), 7};
        QString why;
        QVERIFY(writeStateFile(path, state, &why));
        QCOMPARE(fileBytes(path), formatState(state));
        const auto back = readStateFile(path);
        QVERIFY(back);
        QCOMPARE(*back, state);
        // Only the state file is left in the folder: nothing temporary behind it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("GpsData.ini")});
    }

    void failedWriteReportsWhy() {
        QTemporaryDir dir;
        const QString path = stateFilePath(dir.path());
        // A folder that has the state file's name cannot be replaced by a file, so the write must
        // fail.
        QVERIFY(QDir(dir.path()).mkdir(stateFileName()));  // cannot be replaced by a file
        QString why;
        QVERIFY(!writeStateFile(path, CollectionState{recordOf(fullValues()), 1}, &why));
        QVERIFY(!why.isEmpty());
        QVERIFY(QFileInfo(path).isDir());
        QVERIFY(!readStateFile(path));
        // The failed write must leave no partial or temporary file in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
};

QTEST_GUILESS_MAIN(CollectorStateTest)
#include "test_collector_state.moc"
