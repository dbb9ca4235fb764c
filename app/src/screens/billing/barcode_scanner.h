#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>

class QWidget;

namespace kelvora::app {

// The keyboard barcode listener around the sale screen: an application event filter on key
// releases. Keys at most `gapMs` apart make one code, which ends at Enter or, for scanners that
// send no Enter, after `gapMs` without a key when it holds at least `minTimedLength` characters
// (so that a person typing into a field is not taken for a scan). It listens only while the
// screen is shown and no modal sheet or dialog is open on its window; the keys still reach the
// focused widget. Letters count as the scanner typed them.
class BarcodeScanner : public QObject {
    Q_OBJECT
public:
    struct Options {
        int gapMs = 100;
        int minTimedLength = 4;
        std::function<qint64()> clock;  // milliseconds; the steady clock when empty
    };

    BarcodeScanner(QWidget* screen, std::function<void(const QString&)> onCode, Options options);
    BarcodeScanner(QWidget* screen, std::function<void(const QString&)> onCode)
        : BarcodeScanner(screen, std::move(onCode), Options{}) {}
    ~BarcodeScanner() override;

    // The clock the gaps are measured by (tests).
    void setClock(std::function<qint64()> clock) { options_.clock = std::move(clock); }

    // Whether a modal sheet or a modal dialog is open over the window.
    static bool modalOpen(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool listening() const;
    void end(bool byEnter);
    qint64 now() const;

    QPointer<QWidget> screen_;
    std::function<void(const QString&)> onCode_;
    Options options_;
    QString buffer_;
    qint64 lastKeyAt_ = 0;
    QTimer idle_;
};

}  // namespace kelvora::app
