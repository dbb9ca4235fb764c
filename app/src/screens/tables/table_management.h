#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "screens/tables/table_panel.h"

class QGridLayout;
class QLabel;
class QVBoxLayout;

namespace kelvora::app {

class AuthRepository;
class GlossyButton;
class PosOrders;
class SectionChip;
class TableCard;
class TableDB;
class TableOrderDB;

// The Tables tab: the floor one section at a time (section chips above a grid of table cards),
// a panel per table with its held orders, and for staff with the table right an editing mode
// in which sections and tables are added, edited and deleted. Everything it reads and changes
// goes through the app-wide floor stores; it keeps only its own view state.
class TableManagement : public QWidget {
    Q_OBJECT
  public:
    struct Deps {
        TableDB& tables;
        TableOrderDB& orders;
        PosOrders& orderClient;      // the server's copy of a held order, before it goes to billing
        AuthRepository& auth;        // the table right of the signed-in staff member
        FloorHandoffs handoffs;      // to billing: a held TableOrder or the server's OrderModel
    };

    static constexpr int kChipStripHeight = 60;
    static constexpr int kGridGap = 20;
    static constexpr int kGridMargin = 16;

    // Starts both store refreshes without waiting for them (their failures are not shown).
    explicit TableManagement(Deps deps, QWidget* parent = nullptr);

    std::optional<QString> selectedSectionId() const { return selected_; }
    bool isEditing() const { return editing_; }
    bool isAllowed() const;
    int columnCount() const;

    // The title bar's actions (null when not shown).
    GlossyButton* editAction() const { return editAction_; }
    GlossyButton* addSectionAction() const { return addSectionAction_; }
    GlossyButton* addTableAction() const { return addTableAction_; }
    // The body as it stands.
    QList<SectionChip*> sectionChips() const { return chips_; }
    QList<TableCard*> tableCards() const { return cards_; }
    QString emptyText() const;                       // the centred text, empty when the floor shows
    GlossyButton* createSectionButton() const { return createSection_; }
    // The last table panel opened while it is open, else null.
    TablePanel* panel() const { return panel_; }
    // The last layout dialog opened while it is open, else null.
    FloorDialog* layoutDialog() const { return dialog_; }

    void selectSection(const std::optional<QString>& sectionId);
    void setEditing(bool editing);
    void openAddSection();
    void openAddTable();
    void openEditSection(const QString& sectionId);
    void openTable(const RestaurantTable& table);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void rebuild();
    void rebuildTitleBar();
    void rebuildBody();
    void rebuildGrid();
    void clearLayout(QLayout* layout);
    int activeOrdersOn(const QString& tableId) const;
    void watchWindow();

    Deps deps_;
    std::optional<QString> selected_;
    bool editing_ = false;
    int columns_ = 0;

    QLabel* title_;
    QWidget* actionsBox_;
    QVBoxLayout* bodyLayout_;
    QWidget* gridHost_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QLabel* empty_ = nullptr;
    QPointer<GlossyButton> editAction_;
    QPointer<GlossyButton> addSectionAction_;
    QPointer<GlossyButton> addTableAction_;
    QPointer<GlossyButton> createSection_;
    QList<SectionChip*> chips_;
    QList<TableCard*> cards_;
    QPointer<TablePanel> panel_;
    QPointer<FloorDialog> dialog_;
    QPointer<QWidget> watchedWindow_;
};

}  // namespace kelvora::app
