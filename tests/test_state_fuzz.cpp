// The state file reader takes whatever lies on disk: seeded random and mutated
// inputs never crash it, never hang it and never make it read without bound;
// a state written while the disk is full never replaces the good one.
#include "collection_window.h"
#include "fault_support.h"
#include "state_file.h"
#include "test_support.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <random>
#include <sys/stat.h>

using namespace gps;
using namespace gps::collector;
using namespace gps::test;

namespace {

constexpr int kFuzzInputs = 30000;

QByteArray mutate(QByteArray bytes, std::mt19937& rng) {
    static const char* pieces[] = {"\r\n",
                                   "\n",
                                   "\r",
                                   "",
                                   "\xEF\xBB\xBF",
                                   "\xFF\xFE",
                                   "\xC3",
                                   "\xF0\x9F\x98\x80",
                                   "-1",
                                   "99999999999999999999",
                                   "  ",
                                   "\t",
                                   "0x10",
                                   "１２",
                                   ","};
    const int edits = std::uniform_int_distribution<int>(1, 8)(rng);
    for (int e = 0; e < edits; ++e) {
        const int at = bytes.isEmpty() ? 0 : int(rng() % (bytes.size() + 1));
        switch (rng() % 4) {
            case 0:
                bytes.insert(at, pieces[rng() % std::size(pieces)]);
                break;
            case 1:
                if (at < bytes.size()) bytes[at] = char(rng());
                break;
            case 2:
                bytes.remove(at, int(rng() % 16));
                break;
            case 3:
                bytes.insert(at, QByteArray(int(rng() % 64), char(rng())));
                break;
        }
    }
    return bytes;
}

QString randomValue(std::mt19937& rng) {
    static const QStringList parts = {"凯立德", "a",  "B 1",   ",",  "'",   "\"", "\\",     "%",     "_",
                                      "😀",      "𠀋", "4.3寸", "\t", "x y", " ",  "\u3000", "\uFEFF"};
    QString v;
    const int n = int(rng() % 5);
    for (int i = 0; i < n; ++i) v += parts[int(rng() % parts.size())];
    return v;
}

}  // namespace

class StateFuzzTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Whatever the bytes, the reader gives 16 single-line values (blanks kept, as
    // typed) and a count of zero or more.
    void anyBytesGiveAUsableState() {
        std::mt19937 rng(5150);
        const QByteArray good = formatState(CollectionState{sampleRecord("凯立德,导航", "K 1"), 7});
        for (int n = 0; n < kFuzzInputs; ++n) {
            QByteArray input;
            if (n % 3 == 0) {
                input.resize(int(rng() % 2048));
                for (char& c : input) c = char(rng());
            } else {
                input = mutate(good, rng);
            }
            const CollectionState s = parseState(input);
            QVERIFY(s.submitCount >= 0);
            for (const QString& v : s.inputs) {
                if (v.contains(QLatin1Char('\n')) || v.endsWith(QLatin1Char('\r')))
                    QFAIL(qPrintable(QStringLiteral("input %1: value %2").arg(n).arg(v)));
            }
        }
        qInfo("%d inputs parsed", kFuzzInputs);
    }

    // What is saved is read back as it was, for random states the window can hold.
    void savedStatesReadBack() {
        std::mt19937 rng(77);
        for (int n = 0; n < 3000; ++n) {
            CollectionState s;
            for (QString& v : s.inputs) v = randomValue(rng);
            s.submitCount = std::uniform_int_distribution<int64_t>(0, INT64_MAX)(rng);
            QCOMPARE(parseState(formatState(s)), s);
        }
    }

    // Files that are not a small regular file: bounded reading, no blocking.
    void oddFilesAtThePath() {
        QTemporaryDir dir;
        const QString path = stateFilePath(dir.path());
        // A huge file without line breaks is read only in part.
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            const QByteArray block(1 << 20, 'x');
            for (int i = 0; i < 64; ++i) f.write(block);
        }
        const auto huge = readStateFile(path);
        QVERIFY(huge);
        QVERIFY(huge->inputs[0].size() <= (1 << 20));
        QFile::remove(path);
        // A named pipe with no writer would block an open for reading.
        QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        QVERIFY(!readStateFile(path));
        QFile::remove(path);
        QVERIFY(QDir(dir.path()).mkdir(stateFileName()));
        QVERIFY(!readStateFile(path));
    }

    // 保存退出 on a full disk: a clear box, the program goes on, the previous
    // state file stays as it was and nothing half-written is left beside it.
    void fullDiskKeepsTheGoodState() {
        Sandbox box;
        const CollectionState previous{sampleRecord("旧的", "K0"), 4};
        QString why;
        QVERIFY(writeStateFile(stateFilePath(box.folder()), previous, &why));
        const QByteArray good = fileBytes(stateFilePath(box.folder()));
        CollectionWindow window(box.context());
        window.findChild<QLineEdit*>("Sbpp")->setText(QString(400, QChar(u'新')));
        const QStringList entries = QDir(box.folder()).entryList(QDir::Files);
        {
            fault::FileSizeLimit limit(64);
            QVERIFY(limit.ok());
            window.findChild<QPushButton*>("Lstc")->click();
        }
        QCOMPARE(box.endCalls, 0);
        QCOMPARE(box.dialogs.shown.size(), 1);
        QCOMPARE(box.dialogs.shown[0].style, MessageStyle::Critical);
        QVERIFY(box.dialogs.shown[0].text.startsWith("错误："));
        QVERIFY(box.dialogs.shown[0].text.contains("磁盘"));
        QCOMPARE(fileBytes(stateFilePath(box.folder())), good);
        QCOMPARE(QDir(box.folder()).entryList(QDir::Files), entries);
        // With room again the save goes through.
        window.findChild<QPushButton*>("Lstc")->click();
        QCOMPARE(box.endCalls, 1);
        QCOMPARE(parseState(fileBytes(stateFilePath(box.folder()))).inputs[0], QString(400, QChar(u'新')));
    }
};

QTEST_MAIN(StateFuzzTest)
#include "test_state_fuzz.moc"
