#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>

class QWidget;

namespace kelvora::app {

// The keyboard barcode listener around the sale screen: an application event filter on key
// presses. Keys at most `gapMs` apart make one code, which ends at Enter or, for scanners that
// send no Enter, after `gapMs` without a key when it holds at least `minTimedLength` characters
// (so that a person typing is not taken for a scan). It listens only while the screen is shown
// and no modal sheet or dialog is open on its window; the keys still reach the focused widget.
// Letters count as the scanner typed them, capitals included.
//
// What has the focus decides what a code is:
// - a field marked as the scan field: its whole text at Enter (typed or scanned), or a timed
//   burst; the field is emptied once the code is taken;
// - a field marked as a search field: only a burst that ends with Enter, after which the field is
//   emptied (so a scan leaves no filter behind); typing and searching in it stay its own;
// - any other text field (shift counts, notes, amounts): nothing, whatever the pace;
// - anything else (buttons, lists, the window): bursts as above.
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
    // Marks a line edit of the sale screen as its scan field or as a product search field.
    static void markScanField(QWidget* field);
    static void markSearchField(QWidget* field);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Target { Screen, ScanField, SearchField, OtherField };
    static Target targetOf(const QWidget* focus);

    bool listening() const;
    void end(bool byEnter);
    void deliver(const QString& code);
    qint64 now() const;

    QPointer<QWidget> screen_;
    std::function<void(const QString&)> onCode_;
    Options options_;
    QString buffer_;
    Target bufferTarget_ = Target::Screen;
    QPointer<QWidget> bufferField_;  // the marked field the burst was typed into
    qint64 lastKeyAt_ = 0;
    QTimer idle_;
};

}  // namespace kelvora::app
