#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "screens/more/module_catalogue.h"

class QStackedWidget;
class QTabBar;

namespace kelvora::app {

class AuthRepository;
class Box;

// Makes the screen of one back-office module inside `parent`.
using ModuleFactory = std::function<QWidget*(QWidget* parent)>;
// The module screens by module id ("addon-purchase", "expenses", ...).
using ModuleFactories = QHash<QString, ModuleFactory>;

struct MoreIndexDeps {
    AuthRepository& auth;  // the signed-in staff member (VAT report right), watched
    const Box& configs;    // "shop_type": the barcode generator only in retail shops
    ModuleFactories modules;
};

// The More tab: every back-office module as one tab in a scrolling row, the chosen module's
// screen below it. A module's screen is built the first time its tab is chosen and then kept,
// with its state, until a rebuild (a sign-in, a change of shop kind) no longer lists it.
class MoreIndex : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* kExpensesId = "expenses";

    explicit MoreIndex(MoreIndexDeps deps, QWidget* parent = nullptr);

    // The listed entries for the staff member and shop kind read now; Expenses last.
    QList<ModuleEntry> entries() const;
    QStringList entryIds() const;
    // The module's screen from its factory, else the centred "Module not implemented yet for <id>".
    QWidget* getWidget(const QString& id, QWidget* parent) const;

    void select(const QString& id);
    const std::optional<QString>& selectedId() const { return selected_; }
    QString activeId() const;
    // The module's screen when it has been built, else null.
    QWidget* moduleWidget(const QString& id) const;
    QTabBar* tabBar() const { return tabBar_; }

  public slots:
    // Lists the entries again and shows the active one (run at every session change).
    void rebuild();

  private:
    MoreIndexDeps deps_;
    std::optional<QString> selected_;
    QStringList ids_;
    QStringList opened_;
    QHash<QString, QWidget*> slots_;    // one holder per listed entry
    QHash<QString, QWidget*> screens_;  // the built module screens
    QTabBar* tabBar_;
    QStackedWidget* stack_;
};

}  // namespace kelvora::app
