/*
 * Turns raw names, roles and server messages into the texts of the login page, and holds its PIN
 * and grid rules. The functions keep no state between calls. lockoutText and lockoutSeconds form a
 * pair: the second must be able to read what the first writes.
 */
#include "screens/login/login_texts.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

namespace kelvora::app::login {

namespace {

QString firstGrapheme(const QString& word) {
    // Cuts at a grapheme boundary, so a letter keeps its combining accent and an emoji is not
    // split.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    const qsizetype end = finder.toNextBoundary();
    return end > 0 ? word.left(end) : word.left(1);
}

}  // namespace

// Uses the first and last word: "mary ann lee" gives "ML", "mary" gives "M", and a missing or
// blank name gives "?".
QString initialsFor(const std::optional<QString>& name) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QStringList parts = name.value_or(QString()).trimmed().split(space, Qt::SkipEmptyParts);
    if (parts.isEmpty()) return QStringLiteral("?");
    QString initials = firstGrapheme(parts.first());
    if (parts.size() >= 2) initials += firstGrapheme(parts.last());
    return initials.toUpper();
}

QString roleLabel(const QString& role) {
    QStringList words;
    for (const QString& part : role.split(QLatin1Char('_'), Qt::SkipEmptyParts))
        words << part.left(1).toUpper() + part.mid(1);
    return words.join(QLatin1Char(' '));
}

QString storeLabel(const QString& branchName, const QString& licenseName) {
    QString label = branchName.trimmed();
    if (label.isEmpty()) label = QStringLiteral("Your store");
    const QString account = licenseName.trimmed();
    if (!account.isEmpty()) label += QStringLiteral(" \u00B7 ") + account;
    return label;
}

int staffGridColumns(double width, double textScale) {
    const double s = textScale > 1 ? textScale : 1;
    // n cards need 176n + 16(n - 1) px, hence the added 16: a width of 560 gives 576 / 192 = 3
    // columns, 559 gives 2.
    const int columns = static_cast<int>(std::floor((width + 16) / (176 * s + 16)));
    return std::clamp(columns, 1, 3);
}

bool isValidPin(const QString& pin) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{4,6}$"));
    return digits.match(pin).hasMatch();
}

QString signInFailureText(const QString& serverMessage) {
    if (serverMessage.trimmed() == QLatin1String("invalid credentials")) return QStringLiteral("Wrong PIN. Check it and try again.");
    // The rewritten text still holds the seconds, so the page can start its countdown from it.
    if (const auto seconds = lockoutSeconds(serverMessage)) return lockoutText(*seconds);
    return serverMessage;
}

QString lockoutText(int seconds) {
    return QStringLiteral("Too many wrong PINs. Try again in %1 %2.")
        .arg(seconds)
        .arg(seconds == 1 ? QStringLiteral("second") : QStringLiteral("seconds"));
}

std::optional<int> lockoutSeconds(const QString& message) {
    // Six digits at most always fit an int; a longer number does not match.
    static const QRegularExpression re(QStringLiteral("try again in (\\d{1,6}) seconds?"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(message);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1).toInt();
}

}  // namespace kelvora::app::login
