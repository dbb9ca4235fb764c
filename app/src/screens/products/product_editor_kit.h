#pragma once

#include <QFrame>
#include <QList>
#include <QString>
#include <optional>

#include "components/common/line_icons.h"
#include "core/formats/ordered_json.h"
#include "core/records/product_model.h"
#include "core/net/server_client.h"
#include "core/records/tax_records.h"

class QBoxLayout;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace kelvora::app {

class Box;

// The retail test of the shop kind (kept here, away from the stock reasons of the shop terms).
bool shopIsRetail(const Box& configs);

// The measure units a variant can carry, in menu order: display name and stored code.
struct MeasureUnit {
    QString name;
    QString code;
};
const QList<MeasureUnit>& measureUnits();

// The product's stock tracking choice: stored value, menu label and the short closed label.
struct InventoryModeChoice {
    QString value;
    QString label;
    QString shortLabel;
};
const QList<InventoryModeChoice>& inventoryModeChoices();
// The menu label of a stored mode; "Use license default" for anything but "track" and "ignore".
QString inventoryModeLabel(const QString& mode);

// The sum of the rates of a group's active taxes (embedded ones, else looked up in `taxes`).
double taxGroupTotalRate(const TaxGroup& group, const QList<Tax>& taxes = {});
// "VAT (5%)", "VAT (7.50%)", or the name alone when the rate is 0.
QString taxGroupChoiceLabel(const TaxGroup& group, const QList<Tax>& taxes = {});
QList<TaxGroup> activeTaxGroups(const QList<TaxGroup>& groups);

// An http or https address with a host; anything else is shown as text, never opened or loaded.
bool isWebAddress(const QString& address);
// The trimmed text as a whole number; none when empty or not one ("2.5", "x").
std::optional<qint64> wholeNumber(const QString& text);

// The orange snack with a lock icon of a refused right.
void showLockedSnack(const QString& message, QWidget* from);
// The red snack of a refused request.
void showFailureSnack(const QString& message, QWidget* from);
// A reply standing in for an exception of a request (so that callers read one form).
JsonReply failureReply(const std::exception& e);

// The product as a create or update body, members in the agreed order. `metadataOrder` names
// the metadata members that lead, in that order (the rest follow sorted).
OrderedJson orderedProductBody(const POSProduct& product, const QStringList& metadataOrder = {});

// The white card of the product sidebar and editor.
class EditorSurface : public QFrame {
    Q_OBJECT
public:
    explicit EditorSurface(QWidget* parent = nullptr, int padding = 20);
};

// A section title (20, extra bold) over a grey subtitle, with an optional action at its right.
QWidget* editorSectionTitle(const QString& title, const QString& subtitle, QWidget* action, QWidget* parent);
// The centred empty state: an icon tile, a title, a message and an action button.
QWidget* editorEmptyState(LineIcon icon, const QString& title, const QString& message, QWidget* action,
                          QWidget* parent);

// The card lists of the variant and modifier tabs: emptied (widgets let go later), each card
// after the first under a thin rule; a card is a row that starts with a 44 px icon tile.
void clearEditorList(QBoxLayout* list);
void addEditorListRule(QBoxLayout* list, QWidget* parent);
QHBoxLayout* editorCardRow(QWidget* card, LineIcon icon, const QColor& iconColor, const QString& tileStyle);
// The Edit and Delete text buttons at a card's right; a destructive one is red.
QToolButton* editorCardButton(const QString& objectName, const QString& text, bool destructive, QWidget* card);

// A labelled field column: small grey label above the field.
QWidget* labelledField(const QString& label, QWidget* field, QWidget* parent, QLabel** errorOut = nullptr);
// A scroll area over the sidebar's white (its frame gone, its content white).
void whiteScrollArea(QScrollArea* scroll, QWidget* content);
// The app's brand and outline buttons of these forms.
QPushButton* brandButton(const QString& text, QWidget* parent);
QPushButton* outlineButton(const QString& text, QWidget* parent, bool destructive = false);

}  // namespace kelvora::app
