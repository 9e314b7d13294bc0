#pragma once

#include "app_context.h"
#include "catalogue_file.h"
#include "dialogs.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <memory>

class QWidget;

namespace gps::test {

// Answers message boxes and file dialogs from queues and records what was shown.
class RecordingDialogs : public Dialogs {
public:
    struct Shown {
        QString text;
        MessageStyle style;
    };
    MessageAnswer message(QWidget* parent, const QString& text, MessageStyle style) override;
    QString openFileName(QWidget* parent, const QString& filter) override;
    QString saveFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix) override;

    QList<Shown> shown;
    QStringList filters;
    std::deque<MessageAnswer> answers;  // for questions; Yes when empty
    std::deque<QString> fileNames;      // "" (cancel) when empty
    // Save dialogs: the filter and default suffix each was shown with, and the
    // names chosen in them in turn ("" (cancel) when empty).
    QStringList saveFilters;
    QStringList saveSuffixes;
    std::deque<QString> saveNames;

    QStringList texts() const;
    // Each text's first line: the start-up warning gives its reason on a second.
    QStringList firstLines() const;
    void clear() { shown.clear(); }
};

// A program folder of its own, dialogs that record, and an end-of-program flag.
struct Sandbox {
    Sandbox();
    QTemporaryDir dir;
    RecordingDialogs dialogs;
    int endCalls = 0;
    AppContext context();
    QString folder() const { return dir.path(); }
    QString databasePath() const { return databasePathIn(dir.path()); }
};

inline QByteArray testKey() {
    return QByteArrayLiteral("DumoKer");
}

// A record that passes the entry rules; `seed` varies brand, model and a list field.
DeviceRecord sampleRecord(const QString& brand = QStringLiteral("凯立德"),
                          const QString& model = QStringLiteral("K100"));

// Null where the file cannot be used, as a program warns and goes on; `why` gets
// the error's detail.
std::unique_ptr<CatalogueFile> openFile(const QString& path, const QByteArray& key, QString* why = nullptr);
std::unique_ptr<CatalogueFile> openOrCreateFile(const QString& path, const QByteArray& key,
                                                QString* why = nullptr);

// Creates (or opens) a catalogue at `path` and appends the records.
std::unique_ptr<CatalogueFile> makeCatalogue(const QString& path, const QList<DeviceRecord>& records,
                                             const QByteArray& key = testKey());

// Puts a record into a window's 16 inputs, found by their names, as an operator
// would: text typed, list entries chosen exactly (letter case counts). Returns false
// when a list has no such entry; that list keeps its selection.
bool fillInputs(QWidget* window, const DeviceRecord& record);

QByteArray fileBytes(const QString& path);
void writeBytes(const QString& path, const QByteArray& bytes);

}  // namespace gps::test
