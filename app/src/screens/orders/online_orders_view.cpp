#include "screens/orders/online_orders_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "components/common/glossy_button.h"
#include "components/common/spinner.h"
#include "screens/orders/online_order_details.h"
#include "screens/orders/order_widgets.h"
#include "services/online_order_notification_service.h"
#include "services/pos_online_orders.h"
#include "services/pos_orders.h"
#include "theme/theme.h"

namespace kelvora::app {
namespace {

using online_order_rules::Action;

constexpr int kColumnStretch[] = {2, 3, 4, 2, 2, 3, 2};
const QColor kFailureRed(0xD3, 0x2F, 0x2F);
const QColor kMuted(0x68, 0x73, 0x6E);

QString failureText(const std::exception& e) {
    if (const auto* user = dynamic_cast<const UserFacingError*>(&e)) return user->message();
    return QString::fromUtf8(e.what());
}

QLabel* cellText(const QString& text, QWidget* parent, int size = 14, int weight = QFont::Normal, const QColor& color = QColor(0x21, 0x21, 0x21)) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(theme::appFont(size, weight));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

QWidget* stacked(QLabel* top, QLabel* bottom, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    top->setParent(w);
    v->addWidget(top);
    if (bottom) {
        bottom->setParent(w);
        v->addWidget(bottom);
    }
    v->addStretch();
    v->insertStretch(0);
    return w;
}

// The seven columns in their parts and the fixed actions column, on a row's layout.
void addCells(QHBoxLayout* h, const QList<QWidget*>& cells) {
    for (int i = 0; i < cells.size(); ++i) {
        if (i < 7) {
            // Widths by the parts alone, so that the header and every row line up.
            cells[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            h->addWidget(cells[i], kColumnStretch[i]);
        } else {
            cells[i]->setFixedWidth(OnlineOrdersView::kActionsWidth);
            h->addWidget(cells[i]);
        }
    }
}

// A row: a tap anywhere but on its buttons opens the details.
class OnlineOrderRow : public QFrame {
  public:
    OnlineOrderRow(std::function<void()> onTap, QWidget* parent) : QFrame(parent), onTap_(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
        QFrame::mouseReleaseEvent(event);
    }

  private:
    std::function<void()> onTap_;
};

}  // namespace

OnlineOrdersView::OnlineOrdersView(OnlineOrdersViewDeps deps, std::function<void(const OrderModel&)> onBillOrder, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), onBillOrder_(std::move(onBillOrder)) {
    Q_ASSERT(deps_.online);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    count_ = cellText(QString(), this, 15, QFont::DemiBold, kMuted);
    top->addWidget(count_);
    top->addSpacing(12);
    for (const auto& t : online_order_rules::tabs()) {
        auto* chip = new GlossyButton(t.chip, this);
        chip->setButtonHeight(36 - 2 * GlossyButton::kMargin);
        chip->setHorizontalInset(14);
        const QString status = t.status;
        chip->setAction([this, status] { selectTab(status); });
        top->addWidget(chip);
        chips_ << std::pair{t.status, chip};
    }
    top->addStretch();
    refresh_ = new QToolButton(this);
    refresh_->setText(QStringLiteral("\u21BB"));
    refresh_->setToolTip(QStringLiteral("Refresh online orders"));
    refresh_->setAccessibleName(QStringLiteral("Refresh online orders"));
    refresh_->setFixedSize(36, 36);
    refresh_->setStyleSheet(QStringLiteral(
        "QToolButton { border: 1px solid #E0E0E0; border-radius: 18px; background: white; font-size: 18px; color: #0D6646; }"));
    connect(refresh_, &QToolButton::clicked, this, &OnlineOrdersView::refresh);
    top->addWidget(refresh_);
    v->addLayout(top);

    errorLabel_ = cellText(QString(), this, 14, QFont::DemiBold, kFailureRed);
    errorLabel_->setWordWrap(true);
    errorLabel_->hide();
    v->addWidget(errorLabel_);

    // The table keeps its width and scrolls sideways in a narrower space.
    hscroll_ = new QScrollArea(this);
    hscroll_->setFrameShape(QFrame::NoFrame);
    hscroll_->setWidgetResizable(true);
    hscroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    hscroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("onlinePanel"));
    panel->setMinimumWidth(kMinTableWidth);
    panel->setStyleSheet(QStringLiteral("QFrame#onlinePanel { background: white; border: 1px solid #E5EAE7; border-radius: 12px; }"));
    auto* pv = new QVBoxLayout(panel);
    pv->setContentsMargins(1, 1, 1, 1);
    pv->setSpacing(0);
    auto* header = new QFrame(panel);
    header->setObjectName(QStringLiteral("onlineHeader"));
    header->setFixedHeight(48);
    header->setStyleSheet(QStringLiteral("QFrame#onlineHeader { background: #F4F7F5; border: none; border-top-left-radius: 11px;"
                                         " border-top-right-radius: 11px; }"));
    auto* hh = new QHBoxLayout(header);
    hh->setContentsMargins(16, 0, 16, 0);
    hh->setSpacing(12);
    QList<QWidget*> titles;
    for (const char* t : {"Order", "Customer", "Items", "Status", "Payment", "Date & time", "Total", "Actions"})
        titles << cellText(QString::fromUtf8(t), header, 13, QFont::Bold, kMuted);
    addCells(hh, titles);
    pv->addWidget(header);
    auto* bodyHolder = new QWidget(panel);
    body_ = new QVBoxLayout(bodyHolder);
    body_->setContentsMargins(0, 0, 0, 0);
    pv->addWidget(bodyHolder, 1);
    hscroll_->setWidget(panel);
    v->addWidget(hscroll_, 1);

    reloadTimer_.setSingleShot(true);
    reloadTimer_.setInterval(deps_.reloadDelay);
    connect(&reloadTimer_, &QTimer::timeout, this, [this] { load(true); });
    if (deps_.notifier) connect(deps_.notifier, &OnlineOrderNotificationService::revisionChanged, this, &OnlineOrdersView::onOrderChange);

    styleChips();
    render();
    load(false);
}

OnlineOrdersView::~OnlineOrdersView() { reloadTimer_.stop(); }

std::optional<OrderModel> OnlineOrdersView::linkedOrder(const QString& id) const {
    auto it = linked_.constFind(id);
    if (it == linked_.constEnd()) return std::nullopt;
    return *it;
}

QString OnlineOrdersView::countText() const { return count_->text(); }

GlossyButton* OnlineOrdersView::tabChip(const QString& status) const {
    for (const auto& [s, chip] : chips_) {
        if (s == status) return chip;
    }
    return nullptr;
}

OnlineOrdersView::RowParts OnlineOrdersView::rowParts(const QString& id) const { return rows_.value(id); }

void OnlineOrdersView::selectTab(const QString& status) {
    tab_ = online_order_rules::tabOf(status).status;
    orders_.clear();
    linked_.clear();
    styleChips();
    load(false);
}

void OnlineOrdersView::refresh() { load(false); }

void OnlineOrdersView::onOrderChange() {
    // A burst of changes gives one reload, after the last of them.
    reloadTimer_.start();
}

void OnlineOrdersView::styleChips() {
    for (const auto& [status, chip] : chips_) {
        if (status == tab_) {
            chip->setVariant(GlossyButtonVariant::primary);
            chip->setBackgroundColor(theme::kBrand);
            chip->setForegroundColor(Qt::white);
        } else {
            chip->setVariant(GlossyButtonVariant::outline);
            chip->setBackgroundColor(Qt::white);
            chip->setForegroundColor(theme::kGrey700);
        }
    }
}

QCoro::Task<void> OnlineOrdersView::load(bool silent) {
    QPointer<OnlineOrdersView> self(this);
    const QString tab = tab_;
    const int number = ++loadNumber_;
    if (!silent) {
        loading_ = true;
        render();
    }
    std::optional<QList<OnlineOrder>> listed;
    QHash<QString, OrderModel> linked;
    std::optional<QString> failure;
    try {
        QCoro::Task<QList<OnlineOrder>> listing = deps_.online->list(tab);
        listed = co_await listing;
        if (!self) co_return;
        // The linked POS orders of the rows that may be completed, asked for all at once.
        QList<QString> ids;
        std::vector<QCoro::Task<std::optional<OrderModel>>> fetches;
        for (const OnlineOrder& o : *listed) {
            if (!o.availableActions.contains(QStringLiteral("complete")) || !o.posOrderId || !PosOnlineOrders::isSafeId(*o.posOrderId))
                continue;
            ids << o.onlineOrderId;
            fetches.push_back(deps_.orders.getOrder(*o.posOrderId));
        }
        for (size_t i = 0; i < fetches.size(); ++i) {
            std::optional<OrderModel> found = co_await fetches[i];
            if (!self) co_return;
            if (found) linked.insert(ids[static_cast<qsizetype>(i)], *found);
        }
    } catch (const std::exception& e) {
        failure = failureText(e);
    }
    if (!self) co_return;
    if (tab != tab_ || number != loadNumber_) {
        ++dropped_;
        co_return;
    }
    if (failure) {
        error_ = failure;
    } else {
        orders_ = std::move(*listed);
        linked_ = std::move(linked);
        error_.reset();
    }
    loading_ = false;
    render();
    emit loaded();
}

QCoro::Task<void> OnlineOrdersView::act(OnlineOrder order, Action action) {
    QPointer<OnlineOrdersView> self(this);
    busy_ = order.onlineOrderId;
    error_.reset();
    render();
    try {
        bool reload = true;
        switch (action) {
            case Action::accept: {
                QCoro::Task<OrderModel> accepting = deps_.online->accept(order);
                co_await accepting;
                break;
            }
            case Action::reject:
            case Action::ready: {
                QCoro::Task<OnlineOrder> updating =
                    deps_.online->update(order.onlineOrderId, action == Action::reject ? QStringLiteral("rejected") : QStringLiteral("ready"));
                co_await updating;
                break;
            }
            case Action::complete:
            case Action::bill: {
                std::optional<OrderModel> pos;
                if (order.posOrderId && PosOnlineOrders::isSafeId(*order.posOrderId)) {
                    QCoro::Task<std::optional<OrderModel>> fetching = deps_.orders.getOrder(*order.posOrderId);
                    pos = co_await fetching;
                    if (!self) co_return;
                }
                if (!pos) throw PosApiException(QStringLiteral("Could not load the linked POS order"));
                if (pos->paymentStatus != QStringLiteral("paid")) {
                    // Payment is taken in the billing screen; this list stays as it is.
                    busy_.reset();
                    render();
                    if (onBillOrder_) onBillOrder_(*pos);
                    if (self) emit actionFinished();
                    co_return;
                }
                if (action == Action::complete) {
                    QCoro::Task<OnlineOrder> completing = deps_.online->complete(order);
                    co_await completing;
                }
                break;
            }
            case Action::none:
                reload = false;
                break;
        }
        if (!self) co_return;
        if (reload) {
            QCoro::Task<void> reloading = load(true);
            co_await reloading;
        }
    } catch (const std::exception& e) {
        if (self) error_ = failureText(e);
    }
    if (!self) co_return;
    busy_.reset();
    render();
    emit actionFinished();
}

QWidget* OnlineOrdersView::openDetails(const QString& id) {
    for (const OnlineOrder& o : orders_) {
        if (o.onlineOrderId != id) continue;
        auto* dialog = new OnlineOrderDetailsDialog(this, o);
        dialog->present();
        connect(dialog, &ModalCard::finished, dialog, &QObject::deleteLater);
        return dialog;
    }
    return nullptr;
}

void OnlineOrdersView::render() {
    const auto& tab = online_order_rules::tabOf(tab_);
    count_->setText(online_order_rules::countText(static_cast<int>(orders_.size()), tab));
    errorLabel_->setText(error_.value_or(QString()));
    errorLabel_->setVisible(error_.has_value() && !orders_.isEmpty());

    if (bodyContent_) {
        body_->removeWidget(bodyContent_);
        bodyContent_->hide();
        bodyContent_->deleteLater();
    }
    rows_.clear();
    stateTitle_.clear();
    QWidget* content = nullptr;
    if (loading_ && orders_.isEmpty()) {
        content = new QWidget;
        auto* h = new QVBoxLayout(content);
        auto* spinner = new Spinner(28, 3, content);
        spinner->setColor(theme::kBrand);
        h->addWidget(spinner, 0, Qt::AlignCenter);
    } else if (error_ && orders_.isEmpty()) {
        stateTitle_ = QStringLiteral("Failed to load online orders");
        content = new OrdersMessageState(errorIcon(), stateTitle_, *error_, QStringLiteral("Retry"), [this] { load(false); });
    } else if (orders_.isEmpty()) {
        stateTitle_ = online_order_rules::emptyTitle(tab);
        content = new OrdersMessageState(inboxIcon(), stateTitle_, QStringLiteral("There is nothing to show for this section."));
    } else {
        auto* scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* list = new QWidget;
        list->setObjectName(QStringLiteral("onlineRows"));
        list->setStyleSheet(QStringLiteral("QWidget#onlineRows { background: white; }"));
        auto* lv = new QVBoxLayout(list);
        lv->setContentsMargins(0, 0, 0, 0);
        lv->setSpacing(0);
        for (int i = 0; i < orders_.size(); ++i) lv->addWidget(buildRow(orders_[i], i, list));
        lv->addStretch();
        scroll->setWidget(list);
        content = scroll;
    }
    content->setParent(body_->parentWidget());
    bodyContent_ = content;
    body_->addWidget(content, 1);
    content->show();
}

QWidget* OnlineOrdersView::buildRow(const OnlineOrder& o, int index, QWidget* parent) {
    namespace rules = online_order_rules;
    const QString id = o.onlineOrderId;
    auto* row = new OnlineOrderRow([this, id] { openDetails(id); }, parent);
    row->setObjectName(QStringLiteral("onlineRow"));
    row->setFixedHeight(72);
    row->setStyleSheet(QStringLiteral("QFrame#onlineRow { background: %1; border: none; border-top: 1px solid #EEF2EF; }")
                           .arg(index % 2 == 1 ? QStringLiteral("#FBFCFB") : QStringLiteral("white")));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(16, 0, 16, 0);
    h->setSpacing(12);

    const bool paid = rules::isPaid(o, linkedOrder(id));
    const bool busy = busy_ && *busy_ == id;
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QDateTime local = o.createdAt.toLocalTime();

    RowParts parts;
    parts.row = row;
    parts.items = cellText(rules::itemsText(o), row);
    parts.statusChip = rules::statusLabel(o);
    parts.paymentChip = rules::paymentLabel(o, paid);
    parts.total = o.formattedTotal();

    QList<QWidget*> cells;
    cells << stacked(cellText(QStringLiteral("#") + QString::number(o.orderNumber), nullptr, 14, QFont::Bold),
                     cellText(rules::isDelivery(o) ? QStringLiteral("Delivery") : QStringLiteral("Pickup"), nullptr, 12, QFont::Normal, kMuted),
                     row);
    auto* name = cellText(o.customerName, nullptr, 14, QFont::DemiBold);
    QLabel* phone = o.customerPhone && !o.customerPhone->isEmpty() ? cellText(*o.customerPhone, nullptr, 12, QFont::Normal, kMuted) : nullptr;
    cells << stacked(name, phone, row);
    cells << parts.items;
    auto chipCell = [row](OrderChip* chip) {
        auto* w = new QWidget(row);
        auto* l = new QHBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        chip->setParent(w);
        l->addWidget(chip);
        l->addStretch();
        return w;
    };
    cells << chipCell(new OrderChip(parts.statusChip, rules::statusColor(o.status)));
    cells << chipCell(new OrderChip(parts.paymentChip, rules::paymentColor(paid)));
    cells << stacked(cellText(english.toString(local, QStringLiteral("dd MMM yyyy")), nullptr, 13),
                     cellText(english.toString(local, QStringLiteral("hh:mm AP")), nullptr, 12, QFont::Normal, kMuted), row);
    cells << cellText(parts.total, row, 14, QFont::Bold);

    auto* actions = new QWidget(row);
    auto* ah = new QHBoxLayout(actions);
    ah->setContentsMargins(0, 0, 0, 0);
    ah->setSpacing(2);
    ah->addStretch();
    const Action main = rules::mainAction(o, paid);
    if (rules::canDecline(o)) {
        parts.decline = new GlossyButton(QStringLiteral("Decline"), actions);
        parts.decline->setVariant(GlossyButtonVariant::ghost);
        parts.decline->setForegroundColor(QColor(0xA3, 0x42, 0x35));
        parts.decline->setButtonHeight(34);
        parts.decline->setHorizontalInset(4);
        parts.decline->setEnabled(!busy);
        const OnlineOrder order = o;
        if (!busy) parts.decline->setAction([this, order] { act(order, Action::reject); });
        ah->addWidget(parts.decline);
    }
    if (main != Action::none) {
        parts.main = new GlossyButton(rules::mainLabel(o, paid, busy), actions);
        parts.main->setVariant(GlossyButtonVariant::primary);
        parts.main->setBackgroundColor(theme::kBrand);
        parts.main->setForegroundColor(Qt::white);
        parts.main->setButtonHeight(34);
        parts.main->setHorizontalInset(8);
        parts.main->setEnabled(!busy);
        const OnlineOrder order = o;
        if (!busy) parts.main->setAction([this, order, main] { act(order, main); });
        ah->addWidget(parts.main);
    }
    if (!parts.decline && !parts.main) {
        parts.idle = cellText(rules::idleText(o), actions, 13, QFont::Normal, kMuted);
        ah->addWidget(parts.idle);
    }
    cells << actions;
    addCells(h, cells);
    rows_.insert(id, parts);
    return row;
}

}  // namespace kelvora::app
