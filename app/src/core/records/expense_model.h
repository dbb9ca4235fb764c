#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace kelvora::app {

// The expense ledger as the server reports it: real expenses and manual drawer withdrawals in
// one list. Amounts are minor units; an integer member must be a JSON number (cut toward
// zero), and a member of the wrong JSON type is a JsonReadError naming it.

struct ExpenseStaffInfo {
    QString name;
    static ExpenseStaffInfo fromMap(const QJsonObject& map);
};

struct ExpenseShiftInfo {
    std::optional<QDateTime> openedAt;  // local time
    std::optional<ExpenseStaffInfo> staff;
    static ExpenseShiftInfo fromMap(const QJsonObject& map);
};

struct ExpenseModel {
    QString entryType = QStringLiteral("expense");  // or "drawer_withdrawal"
    std::optional<QString> shiftId;
    QString category;
    QString description;
    qint64 amount = 0;
    QString paymentSource = QStringLiteral("cash");  // or "credit"
    std::optional<QString> invoiceRef;
    QDateTime expenseDate;  // local time; required
    std::optional<QString> paidBy;
    std::optional<ExpenseStaffInfo> paidByStaff;
    std::optional<ExpenseShiftInfo> shift;

    static ExpenseModel fromMap(const QJsonObject& map);
};

struct ExpenseSummaryBucket {
    QString label;
    qint64 amount = 0;
    static ExpenseSummaryBucket fromMap(const QJsonObject& map);
};

struct ExpenseReportSummary {
    qint64 totalCount = 0, totalAmount = 0, cashAmount = 0, creditAmount = 0, expenseAmount = 0, withdrawalAmount = 0;
    QList<ExpenseSummaryBucket> byCategory, byEntryType, byStaff, byShift, byDay;
    static ExpenseReportSummary fromMap(const QJsonObject& map);
};

struct ExpenseReport {
    QList<ExpenseModel> items;  // newest expense date first, as the server sends them
    ExpenseReportSummary summary;
    static ExpenseReport fromMap(const QJsonObject& map);
};

}  // namespace kelvora::app
