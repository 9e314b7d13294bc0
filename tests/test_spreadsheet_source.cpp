// Spreadsheet files read as device records: what our own exports write comes back
// exactly, files that LibreOffice Calc wrote (tests/fixtures/spreadsheets, made from
// calc.fods with `soffice --convert-to xlsx` and to CSV in UTF-8 and GB18030) give
// the texts their cells show, and every kind of broken or foreign file is refused
// with a message naming the column or row.
#include "error_texts.h"
#include "odd_values.h"
#include "spreadsheet_source.h"
#include "table_export.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <xlsxwriter.h>
#include <zip.h>

using namespace gps;

namespace {

using Records = std::vector<DeviceRecord>;
using Parts = QList<std::pair<QString, QByteArray>>;  // zip entries by name; one unnamed: a plain file

// Looks up a field's column title by its index into fieldNames(); callers pass indexes from 0 to
// kFieldCount-1.
const QString& name(int field) {
    return fieldNames()[static_cast<size_t>(field)];
}

// Reads every record the source yields, in order, and checks the source's progress after each one.
// Any CatalogueError from opening or reading passes straight to the caller. When lastPosition is
// given, it receives position minus size after the last record, so 0 means the source reported
// reaching its end.
Records readAll(const QString& path, int64_t* lastPosition = nullptr) {
    Records out;
    auto source = openSpreadsheet(path);
    DeviceRecord r;
    // before holds the position after the previous record; starting at 0 means the first position
    // may not be negative.
    int64_t before = 0;
    while (source->next(r)) {
        out.push_back(r);
        // The position only moves on, and never past the size.
        if (source->position() < before || source->position() > source->size())
            throw std::logic_error("position out of order");
        before = source->position();
    }
    // E.g. a source of size 5000 that stopped at position 5000 stores 0; one that stopped at 4990
    // stores -10.
    if (lastPosition) *lastPosition = source->position() - source->size();
    return out;
}

// An empty result means the whole file was read without a CatalogueError. Other exceptions, such
// as readAll's logic_error on a position going back, are not caught here.
std::optional<CatalogueError> refusal(const QString& path) {
    try {
        readAll(path);
    } catch (const CatalogueError& e) {
        return e;
    }
    return std::nullopt;
}

QString shown(const QString& s) {
    QString out;
    for (const QChar c : s.left(40)) {
        out += c.unicode() < 0x20 || c.unicode() == 0xFEFF || c.isNonCharacter()
                   ? QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'))
                   : QString(c);
    }
    return out;
}

// Walks records and then fields in order and reports only the first mismatch. The report names the
// record index, the field's title, both texts and their lengths in UTF-16 units.
QString firstDifference(const Records& got, const Records& want) {
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        for (size_t k = 0; k < size_t(kFieldCount); ++k) {
            if (got[i][k] != want[i][k])
                return QStringLiteral("record %1, %2: got \"%3\" (%4), want \"%5\" (%6)")
                    .arg(i)
                    .arg(name(int(k)), shown(got[i][k]))
                    .arg(got[i][k].size())
                    .arg(shown(want[i][k]))
                    .arg(want[i][k].size());
        }
    }
    // Reached when every record both lists share is equal, so only the counts differ.
    return QStringLiteral("%1 records, want %2").arg(got.size()).arg(want.size());
}

// Copies each argument once into locals, so an expression such as readAll(...) runs only once. On
// a mismatch QVERIFY2 fails the test and returns from the calling slot. The do/while(false) lets
// the macro stand as one statement after an if.
#define COMPARE_RECORDS(got, want)                               \
    do {                                                         \
        const Records g_ = (got), w_ = (want);                   \
        QVERIFY2(g_ == w_, qPrintable(firstDifference(g_, w_))); \
    } while (false)

// Creates or truncates the file; a short write counts as failure.
bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Writes each part as a deflated zip entry, in list order. Once a step fails, ok stays false and
// the remaining zip calls are skipped by the &&, but the archive is still closed so its handle is
// released. True only if every entry and the close succeeded.
bool writeZip(const QString& path, const Parts& parts) {
    zipFile z = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!z) return false;
    bool ok = true;
    for (const auto& [entry, bytes] : parts) {
        zip_fileinfo info{};
        ok = ok && zipOpenNewFileInZip64(z, entry.toUtf8().constData(), &info, nullptr, 0, nullptr, 0,
                                         nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(z, bytes.constData(), unsigned(bytes.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(z) == ZIP_OK;
    }
    return zipClose(z, nullptr) == ZIP_OK && ok;
}

// A workbook of the sheets' <sheetData> rows, with the shared strings and styles given.
Parts workbook(const QList<QByteArray>& sheets, const QByteArray& sharedStrings = {},
               const QByteArray& styles = {}, const QByteArray& workbookPr = {}) {
    // sheetList gathers the <sheet> elements for workbook.xml and rels their relationships; sheet
    // n, counting from 1, gets id rIdn and the part xl/worksheets/sheetn.xml.
    QByteArray sheetList, rels;
    Parts parts;
    for (int i = 0; i < sheets.size(); ++i) {
        const QByteArray n = QByteArray::number(i + 1);
        // The first sheet is named 数据 and later ones 数据 2, 数据 3 and so on, the names that row
        // details such as 数据!3 carry.
        sheetList += "<sheet name=\"" + (i == 0 ? QByteArray("数据") : "数据 " + n) + "\" sheetId=\"" + n +
                     "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                "Target=\"worksheets/sheet" +
                n + ".xml\"/>";
        parts.append({"xl/worksheets/sheet" + n + ".xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
                      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
                          sheets[i] + "</sheetData></worksheet>"});
    }
    // An empty argument leaves out both the part and its relationship, so workbooks without shared
    // strings or styles can be built.
    if (!sharedStrings.isEmpty()) {
        rels +=
            "<Relationship Id=\"rS\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
            "relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>";
        parts.append({"xl/sharedStrings.xml",
                      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
                          sharedStrings + "</sst>"});
    }
    if (!styles.isEmpty()) {
        parts.append({"xl/styles.xml",
                      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
                          styles + "</styleSheet>"});
    }
    // Prepended after the sheets so the final order is workbook.xml at index 0, its relationships
    // at index 1, then the sheets. prefixedSheet edits parts[0] and parts[1] relying on this
    // order.
    parts.prepend({"xl/_rels/workbook.xml.rels",
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                       rels + "</Relationships>"});
    // workbookPr goes before <sheets>; xlsxCells puts its date1904 flag there.
    parts.prepend({"xl/workbook.xml",
                   "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                   "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
                       workbookPr + "<sheets>" + sheetList + "</sheets></workbook>"});
    return parts;
}

// An inline-string cell.
QByteArray is(const char* ref, const QByteArray& text) {
    // text is inserted raw, so callers pass XML that is already escaped.
    return QByteArray("<c r=\"") + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}
QByteArray row(int r, const QByteArray& cells) {
    // The cells come already built with their own references; this only wraps them with the row
    // number.
    return "<row r=\"" + QByteArray::number(r) + "\">" + cells + "</row>";
}
// Header with 设备品牌 in A1 and 设备型号 in B1, used as the first row of most built sheets.
const QByteArray kBrandModelHeader = row(1, is("A1", "设备品牌") + is("B1", "设备型号"));

DeviceRecord record(const QString& brand, const QString& model,
                    std::initializer_list<std::pair<int, QString>> more = {}) {
    // Fields not set keep the DeviceRecord default. Entries in more are applied after brand and
    // model, so one naming index 0 or 1 replaces them.
    DeviceRecord r;
    r[0] = brand;
    r[1] = model;
    for (const auto& [k, v] : more) r[static_cast<size_t>(k)] = v;
    return r;
}

// Values a stored text may start or consist of besides the export's odd values: a
// U+FEFF that is no byte-order mark, and apostrophes that are no formula guard.
QList<std::pair<const char*, QString>> moreOddValues() {
    // Each of these must come back unchanged from an export, so a reader may strip neither a
    // leading U+FEFF nor a leading apostrophe from a cell.
    return {
        {"leading U+FEFF", QString(QChar(0xFEFF)) + QStringLiteral("设备")},
        {"U+FEFF alone", QString(QChar(0xFEFF))},
        {"apostrophe alone", QStringLiteral("'")},
        {"apostrophe then text", QStringLiteral("'abc")},
        {"two apostrophes then =", QStringLiteral("''=1")},
        {"apostrophe then =", QStringLiteral("'=1")},
        {"apostrophe then tab", QStringLiteral("'\tx")},
    };
}

// Per odd value a record holding it in one field among plain ones, and one holding
// it in every field.
Records oddRecords() {
    // Two records per value, so the list holds twice as many records as there are odd values.
    Records out;
    auto values = gps::test::oddExportValues();
    values.append(moreOddValues());
    for (qsizetype i = 0; i < values.size(); ++i) {
        DeviceRecord alone;
        for (int k = 0; k < kFieldCount; ++k)
            alone[static_cast<size_t>(k)] = QStringLiteral("r%1f%2").arg(i).arg(k);
        // The field cycles with the value's index: value 3 lands in field 3, and once there are
        // more values than kFieldCount the fields start again from 0.
        alone[static_cast<size_t>(i % kFieldCount)] = values[i].second;
        DeviceRecord everywhere;
        // This record carries the value in every field, including those left out of an export's
        // shown columns.
        everywhere.fill(values[i].second);
        out.push_back(alone);
        out.push_back(everywhere);
    }
    return out;
}

// Directory of the Calc-made fixture files, given as a compile-time definition.
const QString kFixtures = QStringLiteral(SPREADSHEET_FIXTURES);

}  // namespace

// Qt Test runs each private slot as a test function; a slot ending in _data supplies the rows for
// the slot of the same name.
class SpreadsheetSourceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What 导出 CSV… and 导出 Excel… write reads back as the records it was written
    // from: every field's text, in the shown columns (the others empty), whatever
    // their order; a record with nothing in the shown columns is no row.
    void exportReadsBack_data() {
        // format carries an ExportFormat as int; rowsPerSheet 0 keeps the export's default.
        QTest::addColumn<int>("format");
        QTest::addColumn<QList<int>>("fields");
        QTest::addColumn<int>("rowsPerSheet");
        QList<int> all;
        for (int k = 0; k < kFieldCount; ++k) all << k;
        // Five fields out of order, with 13 before 1 and 0, so the reader has to place columns by
        // their header names rather than by position.
        const QList<int> some{13, 1, 0, 15, 4};
        QTest::newRow("CSV, every column") << int(ExportFormat::Csv) << all << 0;
        QTest::newRow("CSV, some columns in another order") << int(ExportFormat::Csv) << some << 0;
        QTest::newRow("xlsx, every column") << int(ExportFormat::Xlsx) << all << 0;
        // Seven rows a sheet spreads the records over several sheets, so the reader must go on
        // from one sheet's end into the next sheet's rows.
        QTest::newRow("xlsx, some columns, sheets of 7 rows") << int(ExportFormat::Xlsx) << some << 7;
    }
    void exportReadsBack() {
        QFETCH(int, format);
        QFETCH(QList<int>, fields);
        QFETCH(int, rowsPerSheet);
        std::vector<ExportColumn> columns;
        // Each column's title is the field's name, which is what the reader matches on import.
        for (int k : fields) columns.push_back({k, name(k)});
        std::vector<StoredRecord> stored;
        Records want;
        for (const DeviceRecord& r : oddRecords()) {
            // Stored ids count from 1 in record order.
            stored.push_back({int64_t(stored.size()) + 1, r});
            DeviceRecord shownOnly;
            bool any = false;
            // want keeps only the shown fields, left empty elsewhere; a record empty in all of
            // them is dropped.
            for (int k : fields) {
                shownOnly[static_cast<size_t>(k)] = r[static_cast<size_t>(k)];
                any = any || !r[static_cast<size_t>(k)].isEmpty();
            }
            if (any) want.push_back(shownOnly);
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(format == int(ExportFormat::Csv) ? "导出.csv" : "导出.xlsx");
        ExportOptions options;
        // Left at its default when the row gives 0.
        if (rowsPerSheet > 0) options.rowsPerSheet = rowsPerSheet;
        TableExport ex(ExportFormat(format), path, columns, options);
        // Rows go in through addRows, and finish runs before the file is read back.
        QVERIFY_THROWS_NO_EXCEPTION(ex.addRows(stored));
        QVERIFY_THROWS_NO_EXCEPTION(ex.finish());
        // Starts at -1 so the final check fails if readAll threw before setting it.
        int64_t left = -1;
        try {
            COMPARE_RECORDS(readAll(path, &left), want);
        } catch (const CatalogueError& e) {
            // A refusal becomes a test failure carrying the message the user would see.
            QFAIL(qPrintable(describe(e, ErrorSubject::ChosenFile)));
        }
        // 0 means position equals size after the last record.
        QCOMPARE(left, 0);  // the position reaches the size at the end
    }

    // Files that Calc wrote: a cell's text as Calc shows it in the CSV, and in the
    // xlsx a number in its shortest form, a date as YYYY-MM-DD (with the time when
    // it has one), TRUE / FALSE, a formula's value, shared strings in runs of
    // formatting; names with blanks around them, a 编号 column and a blank row.
    void calcFiles_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("bigNumber");
        QTest::addColumn<QString>("dateTime");
        QTest::newRow("xlsx") << "calc.xlsx"
                              << "1E+20"
                              << "2024-03-05 14:07:09";
        QTest::newRow("CSV UTF-8") << "calc-utf8.csv"
                                   << "1E+020"
                                   << "2024/3/5 14:07:09";
        QTest::newRow("CSV GB18030") << "calc-gb18030.csv"
                                     << "1E+020"
                                     << "2024/3/5 14:07:09";
    }
    void calcFiles() {
        QFETCH(QString, file);
        QFETCH(QString, bigNumber);
        QFETCH(QString, dateTime);
        // Field indexes the fixture files fill besides brand and model.
        const int size = 4, memory = 6, version = 12, port = 13;
        // The second record differs by format. From the xlsx the number and date-time come in the
        // reader's own form; from a CSV they are the text Calc displayed, such as 1E+020 and
        // 2024/3/5 14:07:09. The third record holds characters outside the BMP and an 11-digit
        // number that must stay whole.
        const Records want{
            record("凯立德", "X5", {{size, "4.3"}, {memory, "800"}, {version, "2024-03-05"}, {port, "TRUE"}}),
            record("凯立德", "X5",
                   {{size, "8.6"}, {memory, bigNumber}, {version, dateTime}, {port, "FALSE"}}),
            record("道道通", "X5-Pro",
                   {{size, "0.1"}, {memory, "13800000000"}, {version, "WinCE 6.0 😀𠀀€"}, {port, "COM1"}}),
        };
        try {
            COMPARE_RECORDS(readAll(QDir(kFixtures).filePath(file)), want);
        } catch (const CatalogueError& e) {
            QFAIL(qPrintable(describe(e, ErrorSubject::ChosenFile)));
        }
    }

    // CSV text in the encodings and with the separators and line ends it comes in.
    void csvForms_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<bool>("bom");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("lineEnd");
        QTest::newRow("UTF-8 with BOM, comma, CRLF") << "UTF-8" << true << ","
                                                     << "\r\n";
        QTest::newRow("UTF-8 without BOM, comma, LF") << "UTF-8" << false << ","
                                                      << "\n";
        QTest::newRow("UTF-16LE with BOM, tab") << "UTF-16LE" << true << "\t"
                                                << "\r\n";
        QTest::newRow("UTF-16BE with BOM, semicolon") << "UTF-16BE" << true << ";"
                                                      << "\r\n";
        QTest::newRow("GB18030, semicolon, LF") << "GB18030" << false << ";"
                                                << "\n";
        QTest::newRow("UTF-8, tab, CR") << "UTF-8" << false << "\t"
                                        << "\r";
    }
    void csvForms() {
        QFETCH(QString, encoding);
        QFETCH(bool, bom);
        QFETCH(QString, separator);
        QFETCH(QString, lineEnd);
        // Short names keep the text expression readable.
        const QString s = separator, e = lineEnd;
        const QString feff(QChar(0xFEFF));
        // Header with blanks around names (and a U+FEFF first, which after a BOM
        // is a byte-order mark written twice), 编号, and cells right of it that are
        // empty; quoted values holding the separators, quotes and line ends; a value
        // starting with U+FEFF right after a line end; blank rows, one with a 编号
        // alone; a short row.
        const QString text = feff + " " + name(1) + " " + s + "编号" + s + name(0) + s + name(15) + s + s +
                             e + "\"a,b;c\td\"" + s + "7" + s + "\"say \"\"hi\"\"\"" + s + "\"x" + e + "y\"" +
                             e + e + feff + "型号😀" + s + s + "品牌𠀀" + e + s + s + s + e + s + "9" + s + s +
                             e + "M" + s + "8" + s + "B" + e;
        // The encoding is looked up by name. WriteBom asks the encoder to put its byte-order mark
        // before the text, so with the text's own leading U+FEFF two marks stand in a row.
        QStringEncoder enc(encoding.toLatin1().constData(),
                           bom ? QStringEncoder::Flag::WriteBom : QStringEncoder::Flag::Default);
        // An encoding the Qt build cannot convert to fails here rather than producing a wrong
        // file.
        QVERIFY(enc.isValid());
        QByteArray bytes = enc(text);
        QVERIFY(!enc.hasError());
        // Makes the UTF-8 rows with a BOM begin with EF BB BF whether or not the encoder wrote it.
        if (bom && encoding == QLatin1String("UTF-8") && !bytes.startsWith("\xEF\xBB\xBF"))
            bytes.prepend("\xEF\xBB\xBF");
        QTemporaryDir dir;
        const QString path = dir.filePath("forms.csv");
        QVERIFY(writeBytes(path, bytes));
        // Traced from text: the columns are model, 编号, brand, field 15 and one without a name. Row
        // 2 gives model a,b;c\td, 编号 7, brand say "hi", and field 15 x, line end, y. A blank row
        // follows. The next row's model keeps its leading U+FEFF. The all-empty row and the row
        // holding only 9 under 编号 yield nothing. The short row M,8,B fills model and brand.
        const Records want{
            record("say \"hi\"", "a,b;c\td", {{15, "x" + e + "y"}}),
            record("品牌𠀀", feff + "型号😀"),
            record("B", "M"),
        };
        try {
            COMPARE_RECORDS(readAll(path), want);
        } catch (const CatalogueError& err) {
            QFAIL(qPrintable(describe(err, ErrorSubject::ChosenFile)));
        }
    }

    // Cells of every type in a workbook another program wrote: each value's text as
    // the sheet shows it, losing nothing.
    void xlsxCells_data() {
        QTest::addColumn<QByteArray>("cell");  // the model's cell, column B
        QTest::addColumn<QString>("want");
        QTest::addColumn<bool>("date1904");
        // Plain cells have no s, so they take cellXfs entry 0, which is General.
        QTest::newRow("integer") << QByteArray("<c r='B2'><v>800</v></c>") << "800" << false;
        // 13800000000 below stays whole, while 10^15 comes out as 1E+15, so the number text
        // switches form between those sizes.
        QTest::newRow("10^15") << QByteArray("<c r='B2'><v>1000000000000000</v></c>") << "1E+15" << false;
        QTest::newRow("big integer") << QByteArray("<c r='B2' t='n'><v>1E+20</v></c>") << "1E+20" << false;
        QTest::newRow("phone-like integer")
            << QByteArray("<c r='B2'><v>13800000000</v></c>") << "13800000000" << false;
        // 0.10000000000000001 parses to the same double as 0.1, and the shortest text naming that
        // double is 0.1.
        QTest::newRow("17 digits written")
            << QByteArray("<c r='B2'><v>0.10000000000000001</v></c>") << "0.1" << false;
        // The exponent is written with at least two digits.
        QTest::newRow("small") << QByteArray("<c r='B2'><v>1.5E-7</v></c>") << "1.5E-07" << false;
        QTest::newRow("beyond 15 digits")
            << QByteArray("<c r='B2'><v>123456789012345678</v></c>") << "123456789012345680" << false;
        QTest::newRow("negative zero") << QByteArray("<c r='B2'><v>-0</v></c>") << "0" << false;
        // s indexes cellXfs: 1 is format 14, 2 the custom 164, 3 is 31, 4 is 21, 5 the custom 165
        // and 6 the custom 166. Serial 45356 is 2024-03-05.
        QTest::newRow("date, built-in 14")
            << QByteArray("<c r='B2' s='1'><v>45356</v></c>") << "2024-03-05" << false;
        // The fraction 0.5882986111 times 86400 is about 50829 seconds, which is 14 h 7 min 9 s.
        QTest::newRow("date and time, custom")
            << QByteArray("<c r='B2' s='2'><v>45356.5882986111</v></c>") << "2024-03-05 14:07:09" << false;
        QTest::newRow("Chinese date, built-in 31")
            << QByteArray("<c r='B2' s='3'><v>1</v></c>") << "1900-01-01" << false;
        // The 1900 system counts a 29 February 1900 as serial 60, so serial 61 is 1900-03-01.
        QTest::newRow("1900's missing day")
            << QByteArray("<c r='B2' s='1'><v>60</v></c>") << "1900-02-29" << false;
        QTest::newRow("day after it") << QByteArray("<c r='B2' s='1'><v>61</v></c>") << "1900-03-01" << false;
        QTest::newRow("time alone") << QByteArray("<c r='B2' s='4'><v>0.5</v></c>") << "12:00:00" << false;
        // With date1904 set in workbookPr, serial 0 is 1904-01-01 instead of a 1900 date.
        QTest::newRow("1904 date system")
            << QByteArray("<c r='B2' s='1'><v>0</v></c>") << "1904-01-01" << true;
        // A bracketed colour section does not make 165 a date format, so the serial stays a
        // number.
        QTest::newRow("[Red] is no date")
            << QByteArray("<c r='B2' s='5'><v>45356</v></c>") << "45356" << false;
        // " day" in quotes is literal text, so its d is no day code and 7 stays a number.
        QTest::newRow("quoted \"day\" is no date")
            << QByteArray("<c r='B2' s='6'><v>7</v></c>") << "7" << false;
        QTest::newRow("ISO date cell")
            << QByteArray("<c r='B2' t='d'><v>2024-03-05T00:00:00</v></c>") << "2024-03-05" << false;
        QTest::newRow("boolean") << QByteArray("<c r='B2' t='b'><v>1</v></c>") << "TRUE" << false;
        QTest::newRow("error value") << QByteArray("<c r='B2' t='e'><f>1/0</f><v>#DIV/0!</v></c>")
                                     << "#DIV/0!" << false;
        QTest::newRow("formula, string result")
            << QByteArray("<c r='B2' t='str'><f>A2&amp;\"x\"</f><v> a_x000D_</v></c>") << " a\r" << false;
        QTest::newRow("formula, number result")
            << QByteArray("<c r='B2'><f>1+1</f><v>2</v></c>") << "2" << false;
        QTest::newRow("formula without a value") << QByteArray("<c r='B2'><f>1+1</f></c>") << "" << false;
        // Shared index 1 joins its two runs and leaves out the <rPh> phonetic text.
        QTest::newRow("shared rich text, reading aid left out")
            << QByteArray("<c r='B2' t='s'><v>1</v></c>") << "东京 Tokyo" << false;
        // In shared index 2, _x0000_ becomes U+0000, and _x005F_ becomes an underscore, so
        // _x005F_x0041_ comes out as the literal _x0041_.
        QTest::newRow("shared string, escapes")
            << QByteArray("<c r='B2' t='s'><v>2</v></c>") << QString("a\tb") + QChar(0) + "_x0041_" << false;
        QTest::newRow("inline rich text") << QByteArray(
                                                 "<c r='B2' t='inlineStr'><is><r><t xml:space='preserve'> a "
                                                 "</t></r><r><t>&lt;b&gt;</t></r></is></c>")
                                          << " a <b>" << false;
        // A cell without r takes the column after the previous cell, A2, so it lands in B.
        QTest::newRow("no reference, after A") << QByteArray("<c><v>5</v></c>") << "5" << false;
    }
    void xlsxCells() {
        QFETCH(QByteArray, cell);
        QFETCH(QString, want);
        QFETCH(bool, date1904);
        // Index 0 is a decoy, so indexes 1 and 2 have to be counted from it exactly.
        const QByteArray strings =
            "<si><t>ignored</t></si>"
            "<si><r><t>东京</t></r><r><t xml:space='preserve'> Tokyo</t></r>"
            "<rPh sb='0' eb='2'><t>トウキョウ</t></rPh></si>"
            "<si><t>a\tb_x0000__x005F_x0041_</t></si>";
        // The first cellStyleXfs entry is a date format while the first cellXfs entry is General;
        // if s were resolved through cellStyleXfs, unstyled numbers such as 800 would come out as
        // dates.
        const QByteArray styles =
            "<numFmts><numFmt numFmtId='164' formatCode='yyyy/m/d\\ hh:mm:ss'/>"
            "<numFmt numFmtId='165' formatCode='[Red]0.00'/>"
            "<numFmt numFmtId='166' formatCode='0&quot; day&quot;'/></numFmts>"
            "<cellStyleXfs><xf numFmtId='14'/></cellStyleXfs>"
            "<cellXfs><xf numFmtId='0'/><xf numFmtId='14'/><xf numFmtId='164'/>"
            "<xf numFmtId='31'/><xf numFmtId='21'/><xf numFmtId='165'/><xf numFmtId='166'/>"
            "</cellXfs>";
        // One sheet: the header, then row 2 with 品牌 in A2 and the row's cell in B2.
        const Parts parts = workbook({kBrandModelHeader + row(2, is("A2", "品牌") + cell)}, strings, styles,
                                     date1904 ? "<workbookPr date1904='1'/>" : "");
        QTemporaryDir dir;
        const QString path = dir.filePath("cells.xlsx");
        QVERIFY(writeZip(path, parts));
        try {
            const Records got = readAll(path);
            COMPARE_RECORDS(got, Records{record("品牌", want)});
        } catch (const CatalogueError& e) {
            QFAIL(qPrintable(describe(e, ErrorSubject::ChosenFile)));
        }
    }

    // A sheet written with a namespace prefix on every element (as some libraries
    // write them) reads as any other.
    void prefixedSheet() {
        // Starts from a workbook without sheets: parts[0] is workbook.xml and parts[1] its
        // relationships.
        Parts parts = workbook({});
        parts[0].second.replace("<sheets></sheets>",
                                "<sheets><sheet name='设备' sheetId='1' r:id='rId1'/></sheets>");
        // The target begins with /, so it is resolved from the package root, not relative to xl/.
        parts[1].second.replace(
            "</Relationships>",
            "<Relationship Id='rId1' Type='http://schemas.openxmlformats.org/officeDocument/2006/"
            "relationships/worksheet' Target='/xl/worksheets/s.xml'/></Relationships>");
        // %1 and %2 are filled by plain byte replacement, not by QString::arg.
        const QByteArray cell = "<x:c r='%1' t='inlineStr'><x:is><x:t>%2</x:t></x:is></x:c>";
        auto c = [&](const char* ref, const QString& text) {
            return QByteArray(cell).replace("%1", ref).replace("%2", text.toUtf8());
        };
        // Model's name heads A and brand's heads B, so the expected record has brand B and model
        // M.
        parts.append(
            {"xl/worksheets/s.xml",
             "<x:worksheet xmlns:x='http://schemas.openxmlformats.org/spreadsheetml/2006/main'><x:sheetData>"
             "<x:row r='1'>" +
                 c("A1", name(1)) + c("B1", name(0)) +
                 "</x:row>"
                 "<x:row r='2'>" +
                 c("A2", "M") + c("B2", "B") + "</x:row></x:sheetData></x:worksheet>"});
        QTemporaryDir dir;
        const QString path = dir.filePath("prefixed.xlsx");
        QVERIFY(writeZip(path, parts));
        try {
            COMPARE_RECORDS(readAll(path), Records{record("B", "M")});
        } catch (const CatalogueError& e) {
            QFAIL(qPrintable(describe(e, ErrorSubject::ChosenFile)));
        }
    }

    // Broken and foreign files: each refused with its reason, naming the column or
    // the row.
    void refused_data() {
        // A Parts holding one entry with an empty name is written as a plain file; any other is
        // written as a zip.
        QTest::addColumn<Parts>("parts");
        QTest::addColumn<int>("keepBytes");  // the file cut to this many bytes; -1 whole
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("words");  // in the message
        using K = CatalogueError::Kind;
        // The single unnamed entry holds the text as UTF-8, so refused() writes it as a plain
        // file.
        auto csv = [](const QString& text) { return Parts{{QString(), text.toUtf8()}}; };
        const QString header = name(0) + "," + name(1) + "\r\n";
        // The quote opened in row 3 runs to the end of the file; the error names the row where it
        // opened.
        QTest::newRow("CSV: a quote never closed")
            << csv(header + "A,B\r\nC,\"D\r\nE,F\r\n") << -1 << int(K::UnclosedQuote) << "3"
            << "第 3 行";
        // (17<<20)/5 copies of a 5-byte line put about 17 MiB after the open quote, yet the error
        // still names row 2 rather than a size limit.
        QTest::newRow("CSV: a quote never closed, 17 MiB after it")
            << csv(header + "A,\"B\r\n" + QString("x,y\r\n").repeated((17 << 20) / 5)) << -1
            << int(K::UnclosedQuote) << "2"
            << "第 2 行";
        // One 17 MiB cell makes row 3 longer than 16 MiB; that refusal carries no detail.
        QTest::newRow("CSV: a row over 16 MiB")
            << csv(header + "A,B\r\nC," + QString(17 << 20, u'x') + "\r\n") << -1 << int(K::NotASpreadsheet)
            << ""
            << "不是";
        QTest::newRow("CSV: more cells than the header")
            << csv(header + "A,B\r\nC,D,E\r\n") << -1 << int(K::TooManyCells) << "3"
            << "第 3 行";
        // The blanks around 颜色 are trimmed before the name is reported.
        QTest::newRow("CSV: an unknown column")
            << csv(name(0) + ", 颜色 ," + name(1) + "\r\nA,B,C\r\n") << -1 << int(K::UnknownColumn) << "颜色"
            << "“颜色”";
        // Row 2's empty cell under the unnamed column passes; row 3's x there is refused.
        QTest::newRow("CSV: a value under a column without a name")
            << csv(name(0) + ",," + name(1) + "\r\nA,,B\r\nC,x,D\r\n") << -1 << int(K::TooManyCells) << "3"
            << "第 3 行";
        // trimmed() drops the CRLF, so ", " plus name(1) extends the same header line with model a
        // second time, after a blank.
        QTest::newRow("CSV: a field named twice") << csv(header.trimmed() + ", " + name(1) + "\r\n") << -1
                                                  << int(K::DoubledColumn) << name(1) << "“" + name(1) + "”";
        QTest::newRow("CSV: no 设备品牌") << csv(name(1) + "," + name(2) + "\r\nA,B\r\n") << -1
                                          << int(K::MissingColumn) << name(0) << "“" + name(0) + "”";
        QTest::newRow("CSV: no 设备型号")
            << csv(name(0) + "\r\nA\r\n") << -1 << int(K::MissingColumn) << name(1) << "“" + name(1) + "”";
        QTest::newRow("CSV: bytes that are no UTF-8")
            << Parts{{QString(), (header + "A,B\r\n").toUtf8() + "C,\xE8\xAE\r\n"}} << -1
            << int(K::UnreadableText) << "3"
            << "第 3 行";
        QTest::newRow("CSV: another table")
            << csv("name,price\r\nA,1\r\n") << -1 << int(K::NotASpreadsheet) << ""
            << "不是";
        QTest::newRow("empty file") << csv("") << -1 << int(K::EmptyFile) << ""
                                    << "文件为空";
        // 65536 bytes from a generator seeded with 7, so the file is the same on every run;
        // fillRange writes noise.size()/4 32-bit words.
        QByteArray noise(1 << 16, '\0');
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        QTest::newRow("random bytes (as an encrypted catalogue)")
            << Parts{{QString(), noise}} << -1 << int(K::NotASpreadsheet) << ""
            << "不是";
        // A quote opened in the header makes the first row unreadable, so the file counts as no
        // spreadsheet rather than giving a row number.
        QTest::newRow("CSV: the first row's quote never closed")
            << csv("\"" + name(0) + "," + name(1) + "\r\nA,B\r\n") << -1 << int(K::NotASpreadsheet) << ""
            << "不是";
        QTest::newRow("old binary xls")
            << Parts{{QString(), QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(600, '\0')}}
            << -1 << int(K::NotASpreadsheet) << ""
            << "不是";

        // A valid workbook that the zip cases below damage or trim.
        const Parts good = workbook({kBrandModelHeader + row(2, is("A2", "A") + is("B2", "B"))});
        // The zip is cut to its first 300 bytes after writing.
        QTest::newRow("xlsx: a truncated zip") << good << 300 << int(K::NotASpreadsheet) << ""
                                               << "已损坏";
        QTest::newRow("zip without a workbook (an .ods)")
            << Parts{{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", "<x/>"}}
            << -1 << int(K::NotASpreadsheet) << ""
            << "不是";
        QTest::newRow("xlsx: a workbook without a sheet")
            << workbook({}) << -1 << int(K::NotASpreadsheet) << ""
            << "不是";
        // Removes every worksheet entry while workbook.xml and its relationships still name sheet
        // 1.
        Parts noSheetPart = good;
        noSheetPart.removeIf([](const auto& p) { return p.first.startsWith("xl/worksheets/"); });
        QTest::newRow("xlsx: the sheet's part missing") << noSheetPart << -1 << int(K::NotASpreadsheet) << ""
                                                        << "已损坏";
        // The <t> element is never closed.
        QTest::newRow("xlsx: bad XML")
            << workbook({kBrandModelHeader + "<row r='2'><c r='A2' t='inlineStr'><is><t>A</is></c></row>"})
            << -1 << int(K::NotASpreadsheet) << ""
            << "已损坏";
        // The cell points at index 5 while the table holds one string.
        QTest::newRow("xlsx: a shared string that is not there")
            << workbook({kBrandModelHeader + row(2, "<c r='A2' t='s'><v>5</v></c>")}, "<si><t>x</t></si>")
            << -1 << int(K::NotASpreadsheet) << ""
            << "已损坏";
        // 1,100,000 bytes exceeds 1 MiB, which is 1,048,576.
        QTest::newRow("xlsx: a cell over 1 MiB")
            << workbook({kBrandModelHeader + row(2, is("A2", QByteArray(1100000, 'x')))}) << -1
            << int(K::NotASpreadsheet) << ""
            << "已损坏";
        QTest::newRow("xlsx: an unknown column")
            << workbook({row(1, is("A1", name(0).toUtf8()) + is("B1", name(1).toUtf8()) + is("C1", "备注"))})
            << -1 << int(K::UnknownColumn) << "备注"
            << "“备注”";
        QTest::newRow("xlsx: a field named twice")
            << workbook({row(
                   1, is("A1", name(0).toUtf8()) + is("B1", name(1).toUtf8()) + is("D1", name(0).toUtf8()))})
            << -1 << int(K::DoubledColumn) << name(0) << "“" + name(0) + "”";
        QTest::newRow("xlsx: no 设备品牌") << workbook({row(1, is("A1", name(1).toUtf8()))}) << -1
                                           << int(K::MissingColumn) << name(0) << "“" + name(0) + "”";
        // C3 lies right of the header's two columns; the detail joins the sheet name and row as
        // 数据!3.
        QTest::newRow("xlsx: a value right of the header")
            << workbook({kBrandModelHeader + row(2, is("A2", "A") + is("B2", "B")) +
                         row(3, is("A3", "A") + is("C3", "C"))})
            << -1 << int(K::TooManyCells) << "数据!3"
            << "工作表“数据”第 3 行";
        // The second sheet, 数据 2, needs a valid header of its own; its 型号 is not a known column.
        QTest::newRow("xlsx: the second sheet's header")
            << workbook({kBrandModelHeader + row(2, is("A2", "A") + is("B2", "B")),
                         row(1, is("A1", name(0).toUtf8()) + is("B1", "型号"))})
            << -1 << int(K::UnknownColumn) << "型号"
            << "“型号”";
    }
    void refused() {
        QFETCH(Parts, parts);
        QFETCH(int, keepBytes);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        QFETCH(QString, words);
        QTemporaryDir dir;
        // The name has no extension, so the reader must tell CSV from xlsx by content.
        const QString path = dir.filePath("chosen");
        if (parts.size() == 1 && parts[0].first.isEmpty())
            QVERIFY(writeBytes(path, parts[0].second));
        else
            QVERIFY(writeZip(path, parts));
        // Cuts the written file down to keepBytes.
        if (keepBytes >= 0) QVERIFY(QFile::resize(path, keepBytes));
        const auto e = refusal(path);
        QVERIFY2(e.has_value(), "the file was read");
        // The text shown in the error box for a file the user chose.
        const QString message = errorBoxText(describe(*e, ErrorSubject::ChosenFile));
        QVERIFY2(int(e->kind()) == kind, qPrintable(message));
        // An empty detail skips this check.
        if (!detail.isEmpty()) QCOMPARE(e->detail(), detail);
        // Every message must open with 错误： and contain the row's words.
        QVERIFY2(message.startsWith("错误：") && message.contains(words), qPrintable(message));
    }

    // A workbook written with shared strings by another program can hold millions of
    // them; past the bound kept in memory they are read back from a temporary file.
    // 300,000 distinct ones, each found again in its cell.
    void manySharedStrings() {
        QTemporaryDir dir;
        const QString path = dir.filePath("shared.xlsx");
        // Two distinct strings per row make 300,000, plus the header's two.
        const int rows = 150000;
        {
            lxw_workbook* wb =
                workbook_new(QFile::encodeName(path).constData());  // shared strings, not constant memory
            lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
            worksheet_write_string(ws, 0, 0, name(0).toUtf8().constData(), nullptr);
            worksheet_write_string(ws, 0, 1, name(1).toUtf8().constData(), nullptr);
            // Row i holds 品牌i and 型号i😀, so the n-th record read must carry n.
            for (int i = 1; i <= rows; ++i) {
                worksheet_write_string(ws, lxw_row_t(i), 0,
                                       QStringLiteral("品牌%1").arg(i).toUtf8().constData(), nullptr);
                worksheet_write_string(ws, lxw_row_t(i), 1,
                                       QStringLiteral("型号%1😀").arg(i).toUtf8().constData(), nullptr);
            }
            // Closing writes the file; the block ends before reading begins.
            QCOMPARE(workbook_close(wb), LXW_NO_ERROR);
        }
        try {
            auto source = openSpreadsheet(path);
            DeviceRecord r;
            int n = 0;
            // Checks each record as it arrives instead of collecting them all.
            while (source->next(r)) {
                ++n;
                // The n-th record must be row n, so the order is checked as well as the texts.
                if (r[0] != QStringLiteral("品牌%1").arg(n) || r[1] != QStringLiteral("型号%1😀").arg(n))
                    QFAIL(qPrintable(QStringLiteral("record %1: %2 %3").arg(n).arg(r[0], r[1])));
            }
            // A read that stopped early passes the loop but fails here.
            QCOMPARE(n, rows);
        } catch (const CatalogueError& e) {
            QFAIL(qPrintable(describe(e, ErrorSubject::ChosenFile)));
        }
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(SpreadsheetSourceTest)
#include "test_spreadsheet_source.moc"
