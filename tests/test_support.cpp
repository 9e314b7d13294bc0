/*
 * Gives tests scripted dialogs, private program folders, sample records and catalogue helpers.
 * RecordingDialogs logs every message box and file dialog and answers each one from its own queue.
 * Sandbox hands out an AppContext that points at its dialogs and counts end-of-program calls
 * instead of quitting, so the sandbox must outlive any window built from it. The catalogue helpers
 * turn a CatalogueError into null plus a described reason, so tests check failures without
 * catching.
 */
#include "test_support.h"

#include "error_texts.h"

#include "field_catalogue.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTest>

namespace gps::test {

// Only questions draw from answers, so queued answers line up with questions alone, however many
// other boxes come between.
MessageAnswer RecordingDialogs::message(QWidget*, const QString& text, MessageStyle style) {
    shown.append({text, style});
    if (style != MessageStyle::Question) return MessageAnswer::Ok;
    if (answers.empty()) return MessageAnswer::Yes;
    const MessageAnswer a = answers.front();
    answers.pop_front();
    return a;
}

// The filter is logged even when the queue is empty and a cancel is returned.
QString RecordingDialogs::openFileName(QWidget*, const QString& filter) {
    filters << filter;
    if (fileNames.empty()) return QString();
    const QString name = fileNames.front();
    fileNames.pop_front();
    return name;
}

// The filter and suffix lists gain one entry per call, so they stay aligned index by index with
// the dialogs shown.
QString RecordingDialogs::saveFileName(QWidget*, const QString& filter, const QString& defaultSuffix) {
    saveFilters << filter;
    saveSuffixes << defaultSuffix;
    if (saveNames.empty()) return QString();
    const QString name = saveNames.front();
    saveNames.pop_front();
    return name;
}

QStringList RecordingDialogs::texts() const {
    QStringList out;
    for (const Shown& s : shown) out << s.text;
    return out;
}

QStringList RecordingDialogs::firstLines() const {
    QStringList out;
    // section keeps the text up to the first newline, or all of it when there is none. For
    // example, "A\nB" gives "A".
    for (const QString& t : texts()) out << t.section(QLatin1Char('\n'), 0, 0);
    return out;
}

Sandbox::Sandbox() {
    // QVERIFY can be used here because the constructor returns void; a failure is recorded against
    // the test that is running.
    QVERIFY(dir.isValid());
}

AppContext Sandbox::context() {
    AppContext ctx;
    ctx.programFolder = dir.path();
    ctx.password = testKey();
    ctx.dialogs = &dialogs;
    // Captures this, so the context is valid only while this sandbox lives.
    ctx.endProgram = [this] { ++endCalls; };
    return ctx;
}

DeviceRecord sampleRecord(const QString& brand, const QString& model) {
    // Only brand and model vary. The 10th and 12th fields are always empty strings.
    return DeviceRecord{brand,
                        model,
                        QStringLiteral("车机"),
                        QStringLiteral("MTK"),
                        QStringLiteral("4.3寸"),
                        QStringLiteral("480 x 272"),
                        QStringLiteral("64M"),
                        QStringLiteral("4G"),
                        QStringLiteral("ResidentFlash"),
                        QString(),
                        QStringLiteral("SDMMC"),
                        QString(),
                        QStringLiteral("WindowsCE 5.0"),
                        QStringLiteral("COM2"),
                        QStringLiteral("4800"),
                        QStringLiteral("SD卡")};
}

std::unique_ptr<CatalogueFile> openFile(const QString& path, const QByteArray& key, QString* why) {
    try {
        return CatalogueFile::openExisting(path, key);
    } catch (const CatalogueError& e) {
        // describe gives the text a program would show for the error. Exceptions of other types
        // pass through uncaught.
        if (why) *why = describe(e);
        return nullptr;
    }
}

std::unique_ptr<CatalogueFile> openOrCreateFile(const QString& path, const QByteArray& key, QString* why) {
    try {
        return CatalogueFile::openOrCreate(path, key);
    } catch (const CatalogueError& e) {
        if (why) *why = describe(e);
        return nullptr;
    }
}

std::unique_ptr<CatalogueFile> makeCatalogue(const QString& path, const QList<DeviceRecord>& records,
                                             const QByteArray& key) {
    // A file that cannot be opened returns null at once with nothing written. Otherwise all
    // records go in under one transaction, committed once.
    auto db = openOrCreateFile(path, key);
    if (!db) return db;
    Transaction tx(db->connection());
    for (const DeviceRecord& r : records) db->insert(r);
    tx.commit();
    return db;
}

bool fillInputs(QWidget* window, const DeviceRecord& record) {
    bool all = true;
    for (int k = 0; k < kFieldCount; ++k) {
        // An input name found as a line edit takes the text as is. A combo box needs an exact,
        // case-sensitive entry, and a name matching neither widget also makes the result false.
        const QString name = QString::fromLatin1(fieldCatalogue()[k].input);
        if (auto* edit = window->findChild<QLineEdit*>(name)) {
            edit->setText(record[k]);
            continue;
        }
        auto* list = window->findChild<QComboBox*>(name);
        const int index = list ? list->findText(record[k], Qt::MatchExactly | Qt::MatchCaseSensitive) : -1;
        if (index < 0) {
            all = false;
            continue;
        }
        list->setCurrentIndex(index);
    }
    return all;
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    // A missing or unreadable file reads as an empty array, the same as an empty file.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

}  // namespace gps::test
