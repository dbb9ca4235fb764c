#pragma once

#include <QColor>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <optional>

class QLabel;

namespace kelvora::app {

class Box;

// The sign of a currency code: a glyph of the icon font "Currency" for "AED" (U+E002), "OMR"
// (U+E003) and "SAR" (U+E001), with 3, 15 and 0 pixels of space after it; the code itself in
// "Manrope" for every other code. Where the icon font is not installed the three signs are drawn
// as shapes of the same size.
class CurrencySign : public QWidget {
    Q_OBJECT
public:
    explicit CurrencySign(QWidget* parent = nullptr);

    void setCode(const QString& code);
    QString code() const { return code_; }
    void setColor(const QColor& color);
    void setSignSize(int size);

    bool isGlyph() const;            // one of the three icon-font signs
    QChar glyph() const;             // its code point, or a null char
    int spaceAfter() const;          // pixels after the sign
    static bool iconFontInstalled();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString code_ = QStringLiteral("AED");
    QColor color_;
    int size_ = 12;
};

// An amount of minor units with the store currency's sign: the sign (1 pixel below the top),
// a gap of 3, then the amount as display text (weight 600 unless given). No amount (none or the
// empty text) shows the sign alone. The code and multiplier come from the configuration box
// ("branch_currency", default "AED"; "currency_multiplier", default 100) at every refresh, or
// from the setters when no box is given.
class Currency : public QWidget {
    Q_OBJECT
public:
    explicit Currency(const Box* configs = nullptr, QWidget* parent = nullptr);

    // An amount given as a number (qint64 or double) or as text; an invalid QVariant is none.
    void setAmount(const QVariant& amount);
    void setColor(const QColor& color);
    void setFontSize(int size);
    void setSignSize(int size);
    void setFontWeight(std::optional<int> weight);
    void setCurrencyCode(const QString& code);  // used without a configuration box
    void setMultiplier(qint64 multiplier);      // used without a configuration box

    // Reads the settings again and redraws (call when the configuration changed).
    void refresh();

    QString amountText() const;
    CurrencySign* sign() const { return sign_; }

    // "" for none or the empty text, else the display amount of the minor units.
    static QString formatCurrency(const QVariant& amount, qint64 multiplier);

private:
    const Box* configs_;
    QVariant amount_;
    QColor color_;
    int fontSize_ = 14;
    std::optional<int> fontWeight_;
    QString code_ = QStringLiteral("AED");
    qint64 multiplier_ = 100;
    CurrencySign* sign_;
    QWidget* signSpace_;
    QLabel* amountLabel_;
};

}  // namespace kelvora::app
