#pragma once

// Reads a workbook with openpyxl (the Debian package python3-openpyxl), a reader no one here
// wrote: runs the Python snippet with the workbook's path as sys.argv[1] and gives what it
// printed, or none when openpyxl is not there.
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>

namespace kelvora::app::test {

inline std::optional<QString> readWithOpenpyxl(const QString& snippet, const QString& workbookPath) {
    // The system's interpreter, where the Debian package puts the module.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                              : QStringLiteral("python3");
    QProcess probe;
    probe.start(python, {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0) return std::nullopt;
    QProcess run;
    run.start(python, {QStringLiteral("-c"), QStringLiteral("import sys, openpyxl\n") + snippet, workbookPath});
    if (!run.waitForFinished(30000)) return QStringLiteral("(openpyxl did not finish)");
    if (run.exitCode() != 0) return QString::fromUtf8(run.readAllStandardError());
    return QString::fromUtf8(run.readAllStandardOutput());
}

}  // namespace kelvora::app::test
