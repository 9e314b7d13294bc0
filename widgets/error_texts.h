#pragma once

#include "catalogue_error.h"

#include <QString>

namespace gps {

// Whose failure it is: the program's own catalogue, or a file the user chose.
enum class ErrorSubject { Catalogue, ChosenFile };

// The error in the windows' words, the underlying detail following in brackets for
// whoever has to look closer. A failure of the file an export writes (one with
// place().file) is worded as that file's, whatever the subject.
QString describe(const CatalogueError& error, ErrorSubject subject = ErrorSubject::Catalogue);

// The critical box's text: "错误：" and the description.
QString errorBoxText(const QString& description);

// The warning when the catalogue cannot be opened: the one line users know, and
// why on a second line.
QString connectionErrorText(const QString& why);

// The box of a command the server refused: the login lacks the right (taken away
// while the window was open). Nothing was changed.
inline QString refusedText() {
    return QStringLiteral("错误：没有执行此操作的权限！");
}

}  // namespace gps
