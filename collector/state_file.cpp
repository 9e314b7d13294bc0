#include "state_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

namespace gps::collector {

namespace {

constexpr int kLineCount = kFieldCount + 1;

QString oneLine(QString value) {
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return value;
}

}  // namespace

QString stateFilePath(const QString& programFolder) {
    QString folder = programFolder;
    if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\'))) {
        folder += QLatin1Char('/');
    }
    return folder + stateFileName();
}

QByteArray formatState(const CollectionState& state) {
    QString text;
    // A first value that itself begins with U+FEFF would be read back as a
    // byte-order mark and lost: a mark in front keeps it.
    if (state.inputs[0].startsWith(QChar(0xFEFF))) text += QChar(0xFEFF);
    for (const QString& value : state.inputs) {
        text += oneLine(value);
        text += QStringLiteral("\r\n");
    }
    text += QString::number(state.submitCount);
    text += QStringLiteral("\r\n");
    return text.toUtf8();
}

CollectionState parseState(const QByteArray& bytes) {
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);  // a BOM from a text editor
    QStringList lines = textFromUtf8(data).split(QLatin1Char('\n'));
    CollectionState state;
    for (int i = 0; i < kLineCount && i < lines.size(); ++i) {
        QString value = lines[i];
        // The CR of CR LF; a value itself never ends in one (formatState() writes
        // its line breaks as blanks).
        while (value.endsWith(QLatin1Char('\r'))) value.chop(1);
        if (i < kFieldCount) {
            // As typed, blanks included: the next submission stores what was on screen.
            state.inputs[i] = value;
        } else {
            bool ok = false;
            const qlonglong count = value.trimmed().toLongLong(&ok);
            state.submitCount = ok && count >= 0 ? count : 0;
        }
    }
    return state;
}

bool writeStateFile(const QString& path, const CollectionState& state, QString* why) {
    QSaveFile file(path);
    const QByteArray bytes = formatState(state);
    QString problem;
    // Unbuffered, so a write that the disk cuts short is seen here: Qt's buffered
    // flush counts a partial write as done and the cut file would replace the good one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        problem = file.errorString();
    } else if (file.write(bytes) != bytes.size()) {
        problem = QStringLiteral("磁盘空间不足，未能写完，原有状态文件保持不变");
    } else if (!file.commit()) {
        problem = file.errorString();
    }
    if (problem.isEmpty()) return true;
    if (why) *why = QStringLiteral("无法保存状态文件 %1：%2").arg(path, problem);
    return false;
}

std::optional<CollectionState> readStateFile(const QString& path) {
    if (!QFileInfo(path).isFile()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // Far more than 17 lines of any real state; a huge file is not one of ours.
    return parseState(file.read(1 << 20));
}

}  // namespace gps::collector
