/*
 * Lets the user choose, find and save printers, with the config store deps_.main holding what is
 * saved. Buttons and forms write to it through PrintDB and PrintConfigs and leave the redrawing of
 * the printer lists to the listeners set up in the constructor, which call the refresh methods. A
 * scan runs the other way: the service hands devices to a callback, discovered_ takes them, and a
 * click on a row saves one and makes it the default. Printer type, connection kind and scan
 * results are kept in members and not written to the store.
 */
#include "screens/settings/print_settings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtDebug>

#include "components/common/glossy_button.h"
#include "components/common/line_icons.h"
#include "components/common/toast.h"
#include "core/storage/box.h"
#include "services/bluetooth_service.h"
#include "services/print_db.h"
#include "services/printer_service.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

// The first entry of each list is the fallback when the current size belongs to the other type, so
// the order matters.
const QStringList kThermalSizes{QStringLiteral("58mm"), QStringLiteral("72mm"), QStringLiteral("80mm")};
const QStringList kInkjetSizes{QStringLiteral("A4"), QStringLiteral("A5")};

// Any type other than inkjet counts as thermal. The reference stays valid because both lists last
// as long as the program.
const QStringList& sizesOf(const QString& type) {
    return type == QLatin1String("inkjet") ? kInkjetSizes : kThermalSizes;
}

// Gives the spelling that saveDiscovered() stores as connection type. There is no default label,
// so a compiler can warn about a new enumerator; the final return then covers it along with
// Network.
QString kindText(PrinterConnectionType kind) {
    switch (kind) {
        case PrinterConnectionType::Ble: return QStringLiteral("BLE");
        case PrinterConnectionType::Usb: return QStringLiteral("USB");
        case PrinterConnectionType::Network: break;
    }
    return QStringLiteral("NETWORK");
}

QString issueMessage(BluetoothIssueType issue) {
    switch (issue) {
        case BluetoothIssueType::NotSupported:
            return QStringLiteral("Your device does not support Bluetooth. Please use a USB printer instead.");
        case BluetoothIssueType::Disabled: return QStringLiteral("Please enable Bluetooth in System Settings > Bluetooth.");
        case BluetoothIssueType::PermissionDenied:
            return QStringLiteral("Please grant Bluetooth permission in System Settings > Privacy & Security > Bluetooth.");
        case BluetoothIssueType::Unknown: break;
    }
    return QStringLiteral("An unknown error occurred. Please try restarting the app or your device.");
}

// The address a saved entry is shown and matched by: the first non-empty of address, deviceId,
// macAddress, else ipAddress.
QString shownAddress(const QJsonObject& entry) {
    // The default-printer button stores this same text as the address, and refreshPrinterLists()
    // compares it with the stored default, so a changed key order can lose the Default badge on
    // saved cards.
    for (const char* key : {"address", "deviceId", "macAddress"}) {
        const QString text = PrintConfigs::textOf(entry.value(QLatin1String(key)));
        if (!text.isEmpty()) return text;
    }
    return PrintConfigs::textOf(entry.value(QLatin1String("ipAddress")));
}

std::optional<QString> optionalText(const QJsonObject& entry, const char* key) {
    if (!entry.contains(QLatin1String(key))) return std::nullopt;
    const QString text = PrintConfigs::textOf(entry.value(QLatin1String(key)));
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// Trims as well: " 12 " becomes "12", and a text of spaces alone becomes nullopt.
std::optional<QString> nonEmpty(const QString& text) {
    if (text.trimmed().isEmpty()) return std::nullopt;
    return text.trimmed();
}

// Printer names and addresses end up in these labels, and a QLabel left on automatic would render
// text that looks like HTML. PlainText shows the characters as they are.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QLabel* heading(const QString& text, int size = 15) {
    QLabel* label = plainLabel(text);
    label->setFont(theme::appFont(size, QFont::Bold));
    return label;
}

QLabel* iconLabel(LineIcon icon, const QColor& colour, int size = 22) {
    auto* label = new QLabel;
    label->setPixmap(lineIconPixmap(icon, colour, size));
    label->setFixedSize(size, size);
    return label;
}

// A QButtonGroup is exclusive by default, so joining the group is what makes checking one button
// uncheck the others.
QPushButton* choice(const QString& text, QButtonGroup* group) {
    auto* button = new QPushButton(text);
    button->setCheckable(true);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(34);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { border: 1px solid #C8CCCA; border-radius: 8px; padding: 4px 18px; background: white; color: #1A1C1B;"
        " font-weight: 600; min-width: 48px; }"
        "QPushButton:checked { background: #0D6646; border-color: #0D6646; color: white; }"));
    group->addButton(button);
    return button;
}

// takeAt() hands over the layout item, and deleting that does not delete its widget, so the two
// are disposed of separately. hide() takes effect at once, whereas deleteLater() waits for the
// event loop; without it the old cards would be seen beside the new ones until then.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();  // a card's own button may be the one being clicked
        }
        delete item;
    }
}

QFrame* card(bool highlighted = false) {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("printerCard"));
    frame->setStyleSheet(highlighted ? QStringLiteral("#printerCard { border: 2px solid #0D6646; border-radius: 10px; "
                                                      "background: #E8F3EE; }")
                                     : QStringLiteral("#printerCard { border: 1px solid #E0E0E0; border-radius: 10px; "
                                                      "background: white; }"));
    return frame;
}

}  // namespace

PrintSettings::PrintSettings(PrintSettingsDeps deps, QWidget* parent)
    : QWidget(parent), deps_(deps), service_(std::make_unique<PrinterService>(deps.printers)) {
    // Read before buildChoices(), which needs paper_ to check the right size button.
    paper_ = PrintConfigs::paperSize(deps_.main);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("printSettingsContent"));
    if (deps_.scrollsItself) {
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        outer->addWidget(scroll);
        scroll->setWidget(content);
    } else {
        outer->addWidget(content);
    }
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(12);

    column->addWidget(heading(QStringLiteral("Printer Setup"), 20));

    currentCard_ = card();
    auto* currentRow = new QHBoxLayout(currentCard_);
    currentRow->setContentsMargins(16, 12, 16, 12);
    currentRow->addWidget(iconLabel(LineIcon::Print, theme::kBrand, 28), 0, Qt::AlignTop);
    currentText_ = new QLabel;
    // Rich text, so refreshCurrentPrinter() has to escape whatever it takes from the store.
    currentText_->setTextFormat(Qt::RichText);
    currentText_->setWordWrap(true);
    currentRow->addWidget(currentText_, 1);
    column->addWidget(currentCard_);

    auto* drawerRow = new QHBoxLayout;
    auto* drawerTexts = new QVBoxLayout;
    drawerTexts->setSpacing(2);
    drawerTexts->addWidget(heading(QStringLiteral("Open Cash Drawer After Print"), 14));
    QLabel* drawerHint = plainLabel(QStringLiteral("Automatically open drawer when printing receipt"));
    drawerHint->setStyleSheet(QStringLiteral("color: #616161;"));
    drawerTexts->addWidget(drawerHint);
    drawerRow->addLayout(drawerTexts, 1);
    drawer_ = new QCheckBox;
    drawer_->setAccessibleName(QStringLiteral("Open Cash Drawer After Print"));
    drawer_->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: 22px; height: 22px; }"));
    drawerRow->addWidget(drawer_);
    column->addLayout(drawerRow);
    connect(drawer_, &QCheckBox::toggled, this, [this](bool on) { PrintDB::saveOpenDrawerAfterPrint(deps_.main, on); });

    buildChoices(column);

    column->addWidget(heading(QStringLiteral("Saved Printers")));
    auto* saved = new QWidget;
    savedList_ = new QVBoxLayout(saved);
    savedList_->setContentsMargins(0, 0, 0, 0);
    savedList_->setSpacing(8);
    column->addWidget(saved);

    // A network printer by its address: discovery does not find those.
    column->addWidget(heading(QStringLiteral("Add Network Printer"), 14));
    auto* networkForm = new QHBoxLayout;
    networkName_ = new QLineEdit;
    networkName_->setPlaceholderText(QStringLiteral("Printer name"));
    networkName_->setAccessibleName(QStringLiteral("Printer name"));
    networkAddress_ = new QLineEdit;
    networkAddress_->setPlaceholderText(QStringLiteral("host or host:port"));
    networkAddress_->setAccessibleName(QStringLiteral("Printer address"));
    addNetwork_ = new GlossyButton(QStringLiteral("Add Network Printer"));
    addNetwork_->setBackgroundColor(theme::kBrand);
    addNetwork_->setForegroundColor(Qt::white);
    addNetwork_->setIcon(lineIcon(LineIcon::Plus, Qt::white, 18));
    addNetwork_->setAction([this] { addNetworkPrinter(); });
    networkForm->addWidget(networkName_, 2);
    networkForm->addWidget(networkAddress_, 2);
    networkForm->addWidget(addNetwork_);
    column->addLayout(networkForm);
    connect(networkAddress_, &QLineEdit::returnPressed, this, [this] { addNetworkPrinter(); });

    discoveredBlock_ = new QWidget;
    auto* discoveredColumn = new QVBoxLayout(discoveredBlock_);
    discoveredColumn->setContentsMargins(0, 0, 0, 0);
    discoveredColumn->addWidget(heading(QStringLiteral("Printers")));
    auto* discoveredRows = new QWidget;
    discoveredList_ = new QVBoxLayout(discoveredRows);
    discoveredList_->setContentsMargins(0, 0, 0, 0);
    discoveredList_->setSpacing(6);
    discoveredColumn->addWidget(discoveredRows);
    column->addWidget(discoveredBlock_);
    column->addStretch(1);

    // First fill by hand; later changes arrive through the listeners. refreshScanButton() needs
    // scan_, which buildChoices() has created by now.
    refreshCurrentPrinter();
    refreshDrawer();
    refreshPrinterLists();
    refreshScanButton();

    // A new default changes the badge on the saved cards and the check mark on the discovered rows
    // as well as the text at the top, so both refreshes run.
    listeners_ << deps_.main.listen({QString::fromLatin1(PrintConfigs::kDefaultPrinterKey)}, [this](const QString&) {
        refreshCurrentPrinter();
        refreshPrinterLists();
    });
    listeners_ << deps_.main.listen({QString::fromLatin1(PrintDB::kOpenDrawerKey)}, [this](const QString&) { refreshDrawer(); });
    listeners_ << deps_.main.listen({QString::fromLatin1(PrintConfigs::kPrinterListKey)},
                                    [this](const QString&) { refreshPrinterLists(); });
}

// The listeners capture this as a bare pointer, so they must be taken off the store before the
// widget is gone. The ids collected in listeners_ are what unlisten() needs for that. The scan is
// stopped as well, so that it does not go on without a page to show its results.
PrintSettings::~PrintSettings() {
    for (int id : listeners_) deps_.main.unlisten(id);
    service_->stopScan();
}

void PrintSettings::buildChoices(QVBoxLayout* column) {
    column->addWidget(heading(QStringLiteral("Printer Type")));
    auto* typeRow = new QHBoxLayout;
    typeGroup_ = new QButtonGroup(this);
    for (const auto& [label, type] : {std::pair{"Thermal", "thermal"}, std::pair{"Inkjet", "inkjet"}}) {
        QPushButton* button = choice(QString::fromLatin1(label), typeGroup_);
        button->setChecked(printerType_ == QLatin1String(type));
        const QString value = QString::fromLatin1(type);
        connect(button, &QPushButton::clicked, this, [this, value] { setPrinterType(value); });
        typeRow->addWidget(button);
    }
    typeRow->addStretch(1);
    column->addLayout(typeRow);

    column->addWidget(heading(QStringLiteral("Page Size")));
    paperRow_ = new QWidget;
    auto* paperLayout = new QHBoxLayout(paperRow_);
    paperLayout->setContentsMargins(0, 0, 0, 0);
    paperGroup_ = new QButtonGroup(this);
    column->addWidget(paperRow_);
    // Called with the type already set, just to fill the paper row and to bring paper_ into the
    // list of that type. It needs paperGroup_ and the row's layout, so it stands after both.
    setPrinterType(printerType_);

    column->addWidget(heading(QStringLiteral("Connection Type")));
    auto* chips = new QHBoxLayout;
    connectionGroup_ = new QButtonGroup(this);
    for (const auto& [label, kind] : {std::pair{"USB", PrinterConnectionType::Usb},
                                      std::pair{"Bluetooth", PrinterConnectionType::Ble},
                                      std::pair{"Network", PrinterConnectionType::Network}}) {
        QPushButton* chip = choice(QString::fromLatin1(label), connectionGroup_);
        chip->setChecked(kind == connectionKind_);
        const PrinterConnectionType value = kind;
        connect(chip, &QPushButton::clicked, this, [this, value] { setConnectionKind(value); });
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);

    scan_ = new GlossyButton;
    scan_->setAction([this] { runScan(); });
    auto* scanRow = new QHBoxLayout;
    scanRow->addWidget(scan_);
    scanRow->addStretch(1);
    column->addLayout(scanRow);
}

// Finds a button by its visible label and returns the first match, so labels must differ across
// the three groups. Paper sizes exist only for the current type: with thermal chosen, A4 gives
// nullptr.
QAbstractButton* PrintSettings::choiceButton(const QString& text) const {
    for (QButtonGroup* group : {typeGroup_, paperGroup_, connectionGroup_}) {
        for (QAbstractButton* button : group->buttons()) {
            if (button->text() == text) return button;
        }
    }
    return nullptr;
}

// With 80mm stored and showing, a switch to inkjet shows A4. Switching back then shows 58mm, the
// first thermal size, because paper_ holds A4 by that time; the store still says 80mm throughout.
void PrintSettings::setPrinterType(const QString& type) {
    printerType_ = type;
    const QStringList& sizes = sizesOf(type);
    // Shown only: a stored size of the other type stays stored until a size is pressed.
    if (!sizes.contains(paper_)) paper_ = sizes.first();
    refreshPaperButtons();
}

// Replaces the row's buttons. The old ones leave the group right away, or choiceButton() could
// still find them and the group's exclusive check would involve them until deleteLater() runs.
// buttons() returns a copy of the list, so removing inside the loop does not disturb it.
void PrintSettings::refreshPaperButtons() {
    for (QAbstractButton* button : paperGroup_->buttons()) {
        paperGroup_->removeButton(button);
        button->hide();
        button->deleteLater();
    }
    auto* layout = static_cast<QHBoxLayout*>(paperRow_->layout());
    while (QLayoutItem* item = layout->takeAt(0)) delete item;
    for (const QString& size : sizesOf(printerType_)) {
        QPushButton* button = choice(size, paperGroup_);
        button->setChecked(size == paper_);
        // clicked also fires on a button that is already checked, so pressing the size shown as a
        // fallback is enough to store it.
        connect(button, &QPushButton::clicked, this, [this, size] {
            PrintDB::savePaperSize(deps_.main, size);
            paper_ = size;
        });
        layout->addWidget(button);
    }
    layout->addStretch(1);
}

// Takes effect at the next scan; a running one keeps the kind it started with.
void PrintSettings::setConnectionKind(PrinterConnectionType kind) { connectionKind_ = kind; }

// Builds the text twice, as HTML for the label and as plain text for currentPrinterText(). A
// stored value that is not an object means no default printer.
void PrintSettings::refreshCurrentPrinter() {
    const QJsonValue stored = PrintDB::getDefaultPrinter(deps_.main);
    if (!stored.isObject()) {
        currentText_->setText(QStringLiteral("<span style='color:#9E9E9E'>No printer selected</span>"));
        currentPlain_ = QStringLiteral("No printer selected");
        return;
    }
    const QJsonObject printer = stored.toObject();
    const auto shown = [&printer](const char* key) {
        const QJsonValue value = printer.value(QLatin1String(key));
        return value.isUndefined() || value.isNull() ? QStringLiteral("Unknown") : PrintConfigs::textOf(value);
    };
    // The two-argument arg() fills both places in one pass. With two chained calls, a %2 inside a
    // printer name would be replaced by the address.
    currentText_->setText(QStringLiteral("<b>Current Printer</b><br>Name: <b>%1</b><br>Address: <b>%2</b>")
                              .arg(shown("name").toHtmlEscaped(), shown("address").toHtmlEscaped()));
    currentPlain_ = QStringLiteral("Current Printer\nName: %1\nAddress: %2").arg(shown("name"), shown("address"));
}

QString PrintSettings::currentPrinterText() const { return currentPlain_; }

void PrintSettings::refreshDrawer() {
    // setChecked() would otherwise emit toggled, whose handler writes the value back to the store
    // it was just read from.
    const QSignalBlocker quiet(drawer_);
    drawer_->setChecked(PrintDB::getOpenDrawerAfterPrint(deps_.main));
}

void PrintSettings::refreshScanButton() {
    scan_->setLabel(scanning_ ? QStringLiteral("Stop Scanning") : QStringLiteral("Scan for Printers"));
    scan_->setIcon(lineIcon(scanning_ ? LineIcon::Close : LineIcon::Refresh, Qt::white, 18));
}

// Rebuilds both lists from scratch out of the store and discovered_. Since the marks depend on the
// default printer too, it runs after a change of the default, a change of the saved list and new
// scan results.
void PrintSettings::refreshPrinterLists() {
    const QJsonValue stored = PrintDB::getDefaultPrinter(deps_.main);
    const QJsonObject defaultPrinter = stored.toObject();
    const QString defaultName = PrintConfigs::textOf(defaultPrinter.value(QLatin1String("name")));
    const QString defaultAddress = PrintConfigs::textOf(defaultPrinter.value(QLatin1String("address")));
    // toObject() turns a missing default into an empty object with empty name and address; without
    // this flag a saved entry lacking both would pass as the default.
    const bool hasDefault = stored.isObject();

    clearLayout(savedList_);
    // The cards hold bare pointers to the widgets just scheduled for deletion, so they are cleared
    // in the same step.
    savedCards_.clear();
    const QList<QJsonObject> entries = PrintConfigs::printerList(deps_.main);
    if (entries.isEmpty()) {
        QLabel* note = plainLabel(QStringLiteral("Scan and tap a printer to save it for receipts and kitchen routing."));
        note->setStyleSheet(QStringLiteral("border: 1px solid #E0E0E0; border-radius: 8px; padding: 12px; color: #616161;"));
        savedList_->addWidget(note);
    }
    for (const QJsonObject& entry : entries) {
        const QJsonValue nameValue = entry.value(QLatin1String("name"));
        const QString name = PrintConfigs::textOf(nameValue);
        const QString shownName = nameValue.isUndefined() || nameValue.isNull() ? QStringLiteral("Unknown") : name;
        const QString address = shownAddress(entry);
        // Only a stored false disables a printer. An entry without the key, or with null, counts
        // as enabled.
        const bool enabled = entry.value(QLatin1String("isEnabled")) != QJsonValue(false);
        // Name and address must both match, as two printers may share either one. name is the
        // stored text here, not the Unknown shown in its place.
        const bool isDefault = hasDefault && defaultAddress == address && defaultName == name;

        QFrame* frame = card(isDefault);
        auto* row = new QHBoxLayout(frame);
        row->setContentsMargins(14, 10, 10, 10);
        row->addWidget(iconLabel(LineIcon::Print, enabled ? theme::kBrand : theme::kGrey500));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel* nameLabel = plainLabel(shownName);
        nameLabel->setFont(theme::appFont(14, QFont::Bold));
        texts->addWidget(nameLabel);
        QStringList cardTexts{shownName};
        if (!address.isEmpty()) {
            QLabel* addressLabel = plainLabel(address);
            addressLabel->setStyleSheet(QStringLiteral("color: #757575;"));
            texts->addWidget(addressLabel);
            cardTexts << address;
        }
        row->addLayout(texts, 1);
        if (isDefault) {
            QLabel* badge = plainLabel(QStringLiteral("Default"));
            badge->setStyleSheet(QStringLiteral("background: #0D6646; color: white; border-radius: 9px; padding: 2px 10px;"
                                                " font-weight: bold;"));
            badge->setWordWrap(false);
            row->addWidget(badge);
            cardTexts << QStringLiteral("Default");
        }
        auto* makeDefault = new QToolButton;
        makeDefault->setIcon(lineIcon(LineIcon::CheckCircle, enabled ? theme::kBrand : theme::kGrey300, 22));
        makeDefault->setToolTip(QStringLiteral("Set default printer"));
        makeDefault->setAccessibleName(QStringLiteral("Set default printer"));
        makeDefault->setAutoRaise(true);
        makeDefault->setEnabled(enabled);
        const QString kind = PrintConfigs::textOf(entry.value(QLatin1String("connectionType")));
        const std::optional<QString> productId = optionalText(entry, "productId");
        const std::optional<QString> vendorId = optionalText(entry, "vendorId");
        // Everything is captured by value, since entry is gone when the click comes. An entry with
        // no connection type is saved as usb.
        connect(makeDefault, &QToolButton::clicked, this, [this, name, kind, address, productId, vendorId] {
            PrintDB::saveDefaultPrinter(deps_.main, name, kind.isEmpty() ? QStringLiteral("usb") : kind, address,
                                        productId, vendorId);
            tell(QStringLiteral("Default printer updated"), theme::kSuccess);
        });
        row->addWidget(makeDefault);
        auto* remove = new QToolButton;
        remove->setIcon(lineIcon(LineIcon::Close, theme::kFailure, 22));
        remove->setToolTip(QStringLiteral("Remove saved printer"));
        remove->setAccessibleName(QStringLiteral("Remove saved printer"));
        remove->setAutoRaise(true);
        // The name is the key for removal, which is why addNetworkPrinter() refuses a name already
        // in use.
        connect(remove, &QToolButton::clicked, this, [this, name] {
            PrintConfigs::removePrinter(deps_.main, name);
            tell(QStringLiteral("Printer removed"), theme::kWarning);
        });
        row->addWidget(remove);
        savedList_->addWidget(frame);
        savedCards_ << SavedCard{frame, cardTexts, makeDefault, remove};
    }

    clearLayout(discoveredList_);
    discoveredRows_.clear();
    for (const PrinterDevice& printer : discovered_) {
        // Trimmed because saveDiscovered() stores trimmed texts: a device reporting "Kitchen " is
        // saved as "Kitchen" and would not match itself otherwise.
        const bool checked = hasDefault && defaultAddress == printer.address.trimmed() && defaultName == printer.name.trimmed();
        auto* row = new QPushButton;
        row->setObjectName(QStringLiteral("discoveredPrinter"));
        row->setCursor(Qt::PointingHandCursor);
        row->setMinimumHeight(44);
        row->setStyleSheet(QStringLiteral("#discoveredPrinter { border: 1px solid #E0E0E0; border-radius: 8px; "
                                          "background: white; text-align: left; }"
                                          "#discoveredPrinter:hover { background: #F5F5F5; }"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(12, 6, 12, 6);
        layout->addWidget(iconLabel(LineIcon::Print, theme::kGrey700, 20));
        // Names come from the devices themselves: shown as plain text, never as markup.
        const QString shownName = printer.name.isEmpty() ? QStringLiteral("Unknown Printer") : printer.name;
        QLabel* name = plainLabel(shownName);
        name->setWordWrap(false);
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(name, 1);
        if (checked) layout->addWidget(iconLabel(LineIcon::CheckCircle, theme::kSuccess, 20));
        row->setAccessibleName(shownName);
        // Copies the device, because the next scan callback replaces discovered_ while older rows
        // may still exist.
        connect(row, &QPushButton::clicked, this, [this, printer] { saveDiscovered(printer); });
        discoveredList_->addWidget(row);
        discoveredRows_ << DiscoveredRow{row, checked};
    }
    discoveredBlock_->setVisible(!discovered_.isEmpty());
}

QStringList PrintSettings::savedPrinterTexts() const {
    QStringList out;
    for (const SavedCard& c : savedCards_) out << c.texts.join(QStringLiteral(" | "));
    return out;
}

// The pointer is good only until the next refreshPrinterLists(), which replaces the cards; an
// index out of range gives nullptr.
QAbstractButton* PrintSettings::setDefaultButton(int index) const {
    return index >= 0 && index < savedCards_.size() ? savedCards_[index].setDefault : nullptr;
}

QAbstractButton* PrintSettings::removeButton(int index) const {
    return index >= 0 && index < savedCards_.size() ? savedCards_[index].remove : nullptr;
}

QAbstractButton* PrintSettings::discoveredRow(int index) const {
    return index >= 0 && index < discoveredRows_.size() ? discoveredRows_[index].row : nullptr;
}

bool PrintSettings::discoveredRowChecked(int index) const {
    return index >= 0 && index < discoveredRows_.size() && discoveredRows_[index].checked;
}

QAbstractButton* PrintSettings::addNetworkButton() const { return addNetwork_; }

void PrintSettings::tell(const QString& message, const QColor& color) {
    snack(message, color, std::nullopt, this);
    emit messageShown(message, color);
}

// A service passed in deps_ wins. Otherwise one is made on first need and kept, so a page not used
// for a Bluetooth scan creates none.
BluetoothService& PrintSettings::bluetooth() {
    if (deps_.bluetooth) return *deps_.bluetooth;
    if (!ownBluetooth_) ownBluetooth_ = BluetoothService::forThisMachine();
    return *ownBluetooth_;
}

// One button starts and stops. Stopping leaves discovered_ alone, so the printers found so far can
// still be clicked. A start passes the checks in order, type first and then Bluetooth, before
// scanning_ is set.
QCoro::Task<void> PrintSettings::runScan() {
    if (scanning_) {
        service_->stopScan();
        scanning_ = false;
        refreshScanButton();
        co_return;
    }
    // During the Bluetooth check scanning_ is still false, so this flag is what keeps a second
    // press from starting another check.
    if (checking_) co_return;
    if (printerType_ == QLatin1String("inkjet")) {
        tell(QStringLiteral("Inkjet print option coming soon"), theme::kWarning);
        co_return;
    }
    // Copied because the user may pick another connection during the co_await; the scan has to use
    // the kind that was checked.
    const PrinterConnectionType kind = connectionKind_;
    if (kind == PrinterConnectionType::Ble) {
        QPointer<PrintSettings> self(this);
        checking_ = true;
        QCoro::Task<BluetoothCheckResult> check = bluetooth().checkBluetoothAvailability();
        const BluetoothCheckResult result = co_await std::move(check);
        // The page may have been closed during the check, so no member may be used before this
        // line.
        if (!self) co_return;
        checking_ = false;
        if (!result.isAvailable) {
            tell(QStringLiteral("Bluetooth is not available"), theme::kFailure);
            if (result.issue) tell(issueMessage(*result.issue), theme::kWarning);
            co_return;
        }
    }
    // Set before startScan(), so an error reported during that call can put it back to false and
    // not be overwritten afterwards.
    scanning_ = true;
    refreshScanButton();
    qInfo().noquote() << QStringLiteral("Scanning for printers (") + platform::linkName(kind) + QStringLiteral(")");
    // The callbacks may come after the page is gone, hence the guarded pointer in place of this.
    QPointer<PrintSettings> self(this);
    service_->startScan(
        [self](const QString& error) {
            if (!self) return;
            self->scanning_ = false;
            self->service_->stopScan();
            self->refreshScanButton();
            self->tell(QStringLiteral("Error scanning for printers: ") + error, theme::kFailure);
        },
        [self](const QList<PrinterDevice>& devices) {
            if (!self) return;
            // Replaces the list instead of adding to it, so each call has to bring all the devices
            // that should stay listed.
            self->discovered_ = devices;
            self->refreshPrinterLists();
        },
        {kind});
}

// Saves the device and makes it the default printer. An empty name is reported as an unknown
// printer, while a name of spaces passes that test, is trimmed to nothing and ends up as
// incomplete details.
void PrintSettings::saveDiscovered(const PrinterDevice& printer) {
    if (printer.name.isEmpty()) {
        tell(QStringLiteral("Unknown printer"), theme::kFailure);
        return;
    }
    const QString name = printer.name.trimmed();
    const QString address = printer.address.trimmed();
    const QString kind = kindText(printer.link);
    if (name.isEmpty() || address.isEmpty() || kind.isEmpty()) {
        // Nothing could be saved: the default printer stays what it was.
        tell(QStringLiteral("Printer details are incomplete"), theme::kFailure);
        return;
    }
    const std::optional<QString> productId = nonEmpty(printer.productId);
    const std::optional<QString> vendorId = nonEmpty(printer.vendorId);
    // The two calls take name, kind and address in different orders, and all three are QString, so
    // a mix-up would compile. The saved list is written first, then the default.
    PrintConfigs::saveDiscoveredPrinter(deps_.main, address, kind, name, productId, vendorId);
    PrintDB::saveDefaultPrinter(deps_.main, name, kind, address, productId, vendorId);
    tell(QStringLiteral("Printer saved to list"), theme::kSuccess);
}

// Unlike saveDiscovered(), this adds to the list without calling saveDefaultPrinter(). The checks
// run from missing fields to address format to duplicate name, and the fields are cleared only
// after a save, so a rejected entry can be corrected.
void PrintSettings::addNetworkPrinter() {
    const QString name = networkName_->text().trimmed();
    const QString address = networkAddress_->text().trimmed();
    if (name.isEmpty() || address.isEmpty()) {
        tell(QStringLiteral("Printer details are incomplete"), theme::kFailure);
        return;
    }
    // Only whether the address parses counts here; it is stored as typed, apart from the outer
    // spaces.
    if (!platform::parseNetworkAddress(address)) {
        tell(QStringLiteral("The network printer address is invalid"), theme::kFailure);
        return;
    }
    if (PrintConfigs::getPrinterDetails(deps_.main, name)) {
        tell(QStringLiteral("A printer with this name is already saved"), theme::kFailure);
        return;
    }
    PrinterEntryInput input;
    input.name = name;
    input.connectionType = QStringLiteral("network");
    input.address = address;
    input.ipAddress = address;
    PrintConfigs::addNewPrinter(deps_.main, input);
    networkName_->clear();
    networkAddress_->clear();
    tell(QStringLiteral("Printer saved to list"), theme::kSuccess);
}

}  // namespace kelvora::app
