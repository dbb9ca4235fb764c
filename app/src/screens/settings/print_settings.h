#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <QCoroTask>
#include <memory>

#include "services/print_configs.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kelvora::app {

class Box;
class BluetoothService;
class GlossyButton;
class PrinterHub;
class PrinterService;

// What the print settings panel works with.
struct PrintSettingsDeps {
    Box& main;             // bMain: printerList, defaultPrinter, paperSize, openDrawerAfterPrint
    PrinterHub& printers;  // the run's printer transports and discovery
    // Checks the adapter before a Bluetooth scan. Null: one over this machine's adapter, made
    // at the first Bluetooth scan and owned by the panel.
    BluetoothService* bluetooth = nullptr;
    // False where a page around the panel scrolls it.
    bool scrollsItself = true;
};

// "Printer Setup": the current default printer, the drawer-kick switch, printer type and page
// size, printer discovery over USB or Bluetooth, the saved printers (make default, remove) and
// a small form that saves a network printer by its address. Every choice is stored at once in
// bMain; the parts that show stored values redraw whenever those keys change, whoever wrote
// them. Messages go out as toasts (red failures, orange warnings, green success).
class PrintSettings : public QWidget {
    Q_OBJECT
public:
    explicit PrintSettings(PrintSettingsDeps deps, QWidget* parent = nullptr);
    ~PrintSettings() override;

    // The panel's own state.
    QString printerType() const { return printerType_; }  // "thermal" or "inkjet"
    QString paper() const { return paper_; }              // the highlighted page size
    PrinterConnectionType connectionKind() const { return connectionKind_; }
    bool isScanning() const { return scanning_; }
    const QList<PrinterDevice>& discoveredPrinters() const { return discovered_; }

    // The parts, for the tests and the review program.
    QAbstractButton* choiceButton(const QString& text) const;  // "Thermal", "58mm", "Bluetooth", ...
    GlossyButton* scanButton() const { return scan_; }
    QCheckBox* drawerSwitch() const { return drawer_; }
    QString currentPrinterText() const;  // the card's texts, one per line
    QStringList savedPrinterTexts() const;  // per saved card: name, shown address, "Default"
    QAbstractButton* setDefaultButton(int savedIndex) const;
    QAbstractButton* removeButton(int savedIndex) const;
    QAbstractButton* discoveredRow(int index) const;
    bool discoveredRowChecked(int index) const;
    QLineEdit* networkNameField() const { return networkName_; }
    QLineEdit* networkAddressField() const { return networkAddress_; }
    QAbstractButton* addNetworkButton() const;

signals:
    // Every toast the panel shows.
    void messageShown(const QString& message, const QColor& color);

private:
    void buildChoices(QVBoxLayout* column);
    void refreshCurrentPrinter();
    void refreshDrawer();
    void refreshPaperButtons();
    void refreshPrinterLists();
    void setPrinterType(const QString& type);
    void setConnectionKind(PrinterConnectionType kind);
    void refreshScanButton();
    QCoro::Task<void> runScan();
    void saveDiscovered(const PrinterDevice& printer);
    void addNetworkPrinter();
    void tell(const QString& message, const QColor& color);
    BluetoothService& bluetooth();

    PrintSettingsDeps deps_;
    std::unique_ptr<BluetoothService> ownBluetooth_;
    std::unique_ptr<PrinterService> service_;
    QList<int> listeners_;

    bool scanning_ = false;
    bool checking_ = false;
    QString printerType_ = QStringLiteral("thermal");
    PrinterConnectionType connectionKind_ = PrinterConnectionType::Usb;
    QString paper_;
    QList<PrinterDevice> discovered_;

    QWidget* currentCard_ = nullptr;
    QLabel* currentText_ = nullptr;
    QString currentPlain_;
    QCheckBox* drawer_ = nullptr;
    QButtonGroup* typeGroup_ = nullptr;
    QButtonGroup* paperGroup_ = nullptr;
    QButtonGroup* connectionGroup_ = nullptr;
    QWidget* paperRow_ = nullptr;
    GlossyButton* scan_ = nullptr;
    QVBoxLayout* savedList_ = nullptr;
    QVBoxLayout* discoveredList_ = nullptr;
    QWidget* discoveredBlock_ = nullptr;
    QLineEdit* networkName_ = nullptr;
    QLineEdit* networkAddress_ = nullptr;
    GlossyButton* addNetwork_ = nullptr;

    struct SavedCard {
        QWidget* card;
        QStringList texts;
        QAbstractButton* setDefault;
        QAbstractButton* remove;
    };
    QList<SavedCard> savedCards_;
    struct DiscoveredRow {
        QAbstractButton* row;
        bool checked;
    };
    QList<DiscoveredRow> discoveredRows_;
};

}  // namespace kelvora::app
