#pragma once
// The window's boxes and file dialogs answered without a modal loop, for the
// benchmarks that time the real window from a click to its result.

#include "dialogs.h"

#include <QString>
#include <QStringList>
#include <chrono>

namespace gps::bench {

// Answers an export's save dialog with `path`, 增加's open dialog with `openPath`,
// every box with OK, and keeps the boxes' texts and when the last one was shown.
class AnsweringDialogs : public Dialogs {
public:
    QString path;
    QString openPath;
    QStringList texts;
    std::chrono::steady_clock::time_point shownAt;
    MessageAnswer message(QWidget*, const QString& text, MessageStyle) override {
        texts << text;
        shownAt = std::chrono::steady_clock::now();
        return MessageAnswer::Ok;
    }
    QString openFileName(QWidget*, const QString&) override { return openPath; }
    QString saveFileName(QWidget*, const QString&, const QString&) override { return path; }
};

}  // namespace gps::bench
