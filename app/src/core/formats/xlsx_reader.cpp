/*
 * Reads the cells of an XLSX workbook as rows of text, with libzip unpacking the parts and
 * QXmlStreamReader walking them. The constructor first maps relationship ids to part names, then
 * lists the sheets by that map, then loads the shared strings; readSheet needs all of this to find
 * a sheet's part and resolve its text cells. The workbook's bytes stay in the object, and part
 * opens the archive anew on them at each call. Failures surface as XlsxReadError.
 */
#include "core/formats/xlsx_reader.h"

#include <zip.h>

#include <QFile>
#include <QHash>
#include <QXmlStreamReader>
#include <memory>

namespace kelvora::app {
namespace {

constexpr int kMaxRows = 1048576;   // the format's own limits
constexpr int kMaxColumns = 16384;
const QString kOfficeRelationships = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");

struct ZipCloser {
    // zip_discard closes the archive without writing anything back, which suits one opened only
    // for reading.
    void operator()(zip_t* z) const { zip_discard(z); }
};

// "A1" -> 0, "AB7" -> 27; -1 when the reference has no column letters.
int columnOf(QStringView ref) {
    int column = 0;
    int letters = 0;
    for (QChar c : ref) {
        if (c < u'A' || c > u'Z') break;
        // Letters are digits from 1 to 26, not from 0: for "AB", A gives 1, then 1 * 26 + 2 = 28,
        // and the final minus one makes it column 27.
        column = column * 26 + (c.unicode() - u'A' + 1);
        if (++letters > 3) return -1;
    }
    return letters ? column - 1 : -1;
}

// The text of an <si> or <is> element: its <t> children and those of its rich-text runs; the
// phonetic runs (<rPh>) are left out. The reader stands on the start element and ends on its end.
QString stringItem(QXmlStreamReader& xml) {
    QString text;
    const QString end = xml.name().toString();
    int phonetic = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // readElementText reads up to the closing tag of <t>, so that end never reaches the
            // branch below. The counter keeps out each <t> that lies inside an <rPh>.
            if (xml.name() == u"rPh") ++phonetic;
            else if (xml.name() == u"t" && !phonetic) text += xml.readElementText();
        } else if (xml.isEndElement()) {
            if (xml.name() == u"rPh") --phonetic;
            else if (xml.name() == end) break;
        }
    }
    return text;
}

void check(const QXmlStreamReader& xml, const QString& part) {
    // A parse error also makes atEnd() true, so the reading loops end quietly on broken XML;
    // calling this after each loop is what tells a bad part from a finished one.
    if (xml.hasError()) throw XlsxReadError(("bad XML in " + part + ": " + xml.errorString()).toStdString());
}

}  // namespace

XlsxReader::XlsxReader(QByteArray workbook) : bytes_(std::move(workbook)) {
    // The workbook's relationships: id -> part under xl/.
    QHash<QString, QString> targets;
    {
        QXmlStreamReader xml(part(QStringLiteral("xl/_rels/workbook.xml.rels")));
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == u"Relationship") {
                QString target = xml.attributes().value(QLatin1String("Target")).toString();
                // A target with a leading slash counts from the archive's root, others from xl/:
                // "/xl/worksheets/sheet1.xml" and "worksheets/sheet1.xml" both become
                // "xl/worksheets/sheet1.xml", the form in which part looks up entries.
                if (target.startsWith(u'/')) target = target.mid(1);
                else target = QStringLiteral("xl/") + target;
                targets.insert(xml.attributes().value(QLatin1String("Id")).toString(), target);
            }
        }
        check(xml, QStringLiteral("workbook relationships"));
    }
    QXmlStreamReader xml(part(QStringLiteral("xl/workbook.xml")));
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"sheet") {
            sheetNames_ << xml.attributes().value(QLatin1String("name")).toString();
            // Names and parts share one index. An id with no relationship adds an empty part name,
            // which keeps the lists in step and is refused in readSheet.
            sheetParts_ << targets.value(xml.attributes().value(kOfficeRelationships, QStringLiteral("id")).toString());
        }
    }
    check(xml, QStringLiteral("workbook"));
    // A workbook without text cells may lack this part, so its absence is no error.
    const QByteArray shared = part(QStringLiteral("xl/sharedStrings.xml"), false);
    if (!shared.isEmpty()) {
        QXmlStreamReader strings(shared);
        while (!strings.atEnd()) {
            strings.readNext();
            // Cells refer to these strings by position, so each <si> must add one entry, even an
            // empty one.
            if (strings.isStartElement() && strings.name() == u"si") sharedStrings_ << stringItem(strings);
        }
        check(strings, QStringLiteral("shared strings"));
    }
}

QByteArray XlsxReader::part(const QString& name, bool required) const {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer: it reads straight from bytes_, which must stay
    // unchanged while the archive is open.
    zip_source_t* source = zip_source_buffer_create(bytes_.constData(), static_cast<zip_uint64_t>(bytes_.size()), 0, &error);
    std::unique_ptr<zip_t, ZipCloser> archive(source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr);
    if (!archive) {
        // The archive owns the source only once opening has succeeded; after a failure it still
        // has to be freed here.
        if (source) zip_source_free(source);
        zip_error_fini(&error);
        throw XlsxReadError("not an XLSX workbook (no zip archive)");
    }
    zip_error_fini(&error);
    const QByteArray entry = name.toUtf8();
    zip_file_t* file = zip_fopen(archive.get(), entry.constData(), 0);
    if (!file) {
        if (required) throw XlsxReadError(("the workbook has no part " + name).toStdString());
        return {};
    }
    QByteArray out;
    char chunk[65536];
    zip_int64_t n;
    while ((n = zip_fread(file, chunk, sizeof chunk)) > 0) {
        // The limit is tested on the unpacked bytes before each chunk is added, so out never grows
        // past kMaxPartBytes.
        if (out.size() + n > kMaxPartBytes) {
            zip_fclose(file);
            throw XlsxReadError(("the part " + name + " is too large").toStdString());
        }
        out.append(chunk, static_cast<qsizetype>(n));
    }
    zip_fclose(file);
    // The loop ends on 0 at the end of the entry and on a negative count after an error; without
    // this test a damaged part would pass as a shorter one.
    if (n < 0) throw XlsxReadError(("the part " + name + " cannot be unpacked").toStdString());
    return out;
}

QList<QStringList> XlsxReader::readSheet(int index) const {
    if (index < 0 || index >= sheetParts_.size() || sheetParts_[index].isEmpty())
        throw XlsxReadError("the workbook has no such sheet");
    QXmlStreamReader xml(part(sheetParts_[index]));
    QList<QStringList> rows;
    int rowIndex = -1;
    int nextColumn = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        if (xml.name() == u"row") {
            const int r = xml.attributes().value(QLatin1String("r")).toInt();
            // Row numbers in the file start at 1. A row without a usable number follows the one
            // before it, and gaps in the numbering later become empty rows.
            rowIndex = r > 0 ? r - 1 : rowIndex + 1;
            nextColumn = 0;
            continue;
        }
        if (xml.name() != u"c" || rowIndex < 0) continue;
        const QString type = xml.attributes().value(QLatin1String("t")).toString();
        int column = columnOf(xml.attributes().value(QLatin1String("r")));
        // A cell without a reference takes the column after the previous cell: after C4 (column 2)
        // it lands in column 3.
        if (column < 0) column = nextColumn;
        nextColumn = column + 1;
        QString value;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isEndElement() && xml.name() == u"c") break;
            if (!xml.isStartElement()) continue;
            if (xml.name() == u"v") {
                // Only <v> and <is> supply text, so a formula cell gives its stored result and not
                // the formula.
                value = xml.readElementText();
            } else if (xml.name() == u"is") {
                value = stringItem(xml);
            }
        }
        if (type == u"s") {
            const int at = value.toInt();
            // An index outside the shared strings reads as an empty cell instead of failing the
            // sheet.
            value = at >= 0 && at < sharedStrings_.size() ? sharedStrings_[at] : QString();
        } else if (type == u"b") {
            value = value == u"1" ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        }
        // Blank cells are dropped before the lists grow, so formatted but empty areas cost
        // nothing. Rows therefore differ in length, and trailing blanks are absent from the
        // result.
        if (value.isEmpty()) continue;
        // This has to come before the padding: a single cell with a huge row number would
        // otherwise make the list grow up to it.
        if (rowIndex >= kMaxRows || column >= kMaxColumns) throw XlsxReadError("the sheet is too large");
        while (rows.size() <= rowIndex) rows.append(QStringList());
        // The reference is taken only after rows has its full length, since appending may move the
        // elements. A lone value in C5 yields five rows, the last with three entries.
        QStringList& row = rows[rowIndex];
        while (row.size() <= column) row.append(QString());
        row[column] = value;
    }
    check(xml, QStringLiteral("sheet ") + sheetNames_.value(index));
    return rows;
}

QList<QStringList> XlsxReader::readFirstSheet(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw XlsxReadError(("cannot read " + path).toStdString());
    // Sheet 0 is the first one listed in the workbook part, whatever its part is called.
    return XlsxReader(file.readAll()).readSheet(0);
}

}  // namespace kelvora::app
