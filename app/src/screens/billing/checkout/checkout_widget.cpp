#include "screens/billing/checkout/checkout_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "components/common/modal_sheet.h"
#include "components/common/toast.h"
#include "components/widgets/currency.h"
#include "core/errors/user_facing_error.h"
#include "receipts/receipt_controller.h"
#include "screens/billing/checkout/checkout_controls.h"
#include "screens/billing/discount/discount_dialogs.h"
#include "screens/billing/order_kind_terms.h"
#include "screens/billing/pickers/select_customer.h"
#include "services/app_user_db.h"
#include "services/kitchen_print_service.h"
#include "services/main_db.h"
#include "services/order_submission_service.h"
#include "services/pos_orders.h"
#include "services/pos_taxes.h"
#include "services/print_db.h"
#include "services/printer_service.h"
#include "services/receipt_configs.h"
#include "services/tax_configs.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {
namespace {

const QColor kGreenToast = theme::kSuccess;
const QColor kRedToast = theme::kFailure;
const QColor kOrangeToast = theme::kWarning;

bool chosen(const std::optional<POSCustomer>& c) { return c && c->id && !c->id->trimmed().isEmpty(); }

// Whether the server booked the order with part of its total still to pay.
bool stillOwes(const OrderModel& order) {
    return order.balanceAmount > 0 && order.paymentStatus != QLatin1String("paid");
}

// The totals of an order as the server booked them.
OrderTotals bookedTotals(const OrderModel& order) {
    OrderTotals t;
    t.subtotal = order.subtotal();
    t.tax = order.taxAmount;
    t.total = order.netTotal();
    t.rounding = order.roundingAmount;
    return t;
}

QString failureText(const std::exception& e) {
    if (const auto* shown = dynamic_cast<const UserFacingError*>(&e)) return shown->message();
    return QString::fromUtf8(e.what());
}

QIcon errorIcon() {
    QPixmap pm(36, 36);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 3));
    p.drawEllipse(QRectF(4, 4, 28, 28));
    p.drawLine(QPointF(18, 10), QPointF(18, 21));
    p.drawPoint(QPointF(18, 26));
    return QIcon(pm);
}

}  // namespace

CheckoutWidget::CheckoutWidget(CheckoutServices services, CheckoutRequest request, QWidget* parent)
    : QWidget(parent), services_(services), request_(std::move(request)) {
    setObjectName(QStringLiteral("checkoutWidget"));
    setFixedSize(1000, 700);
    sums_ = checkoutSums(request_.items, services_.taxes.isInclusive());
    taxLines_ = checkoutTaxLines(request_.items, services_.taxes.isInclusive());
    online_ = OnlineOrderCheckoutDetails::parse(request_.notes);
    customer_ = request_.customer;
    discount_ = request_.discount;
    if (request_.discount != 0) discountText_ = toDisplayPrice(request_.discount, multiplier());

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    summary_ = new CheckoutSummary(services_.configs,
                                   {[this] { showDiscountDialog(); }, [this](bool on) { setRounding(on); },
                                    [this] { chooseCustomer(); }});
    row->addWidget(summary_, 4);

    right_ = new QWidget;
    auto* rightColumn = new QVBoxLayout(right_);
    rightColumn->setContentsMargins(24, 24, 24, 24);
    rightColumn->setSpacing(16);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("checkoutScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("checkoutControls"));
    content->setStyleSheet(QStringLiteral("#checkoutControls { background: white; }"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(14);
    amountInput_ = new AmountReceivedInput(services_.configs, [this](QString t) { setAmountReceivedText(t); },
                                           [this] { toggleKeypad(); });
    column->addWidget(amountInput_);
    keypad_ = new CheckoutKeypad([this](QString t) { setAmountReceivedText(t); });
    column->addWidget(keypad_);
    methods_ = new PaymentMethodSelector([this](PaymentMethod m) { setPaymentMethod(m); });
    column->addWidget(methods_);
    statuses_ = new PaymentStatusSelector([this](QString s) { setPaymentStatus(s); });
    column->addWidget(statuses_);
    paidBox_ = new QWidget;
    auto* paidColumn = new QVBoxLayout(paidBox_);
    paidColumn->setContentsMargins(0, 0, 0, 0);
    paidColumn->setSpacing(6);
    auto* paidLabel = new QLabel(QStringLiteral("Paid Amount"));
    paidLabel->setStyleSheet(QStringLiteral("color: #616161; font-size: 14px;"));
    paidColumn->addWidget(paidLabel);
    auto* paidRow = new QHBoxLayout;
    auto* sign = new CurrencySign;
    sign->setCode(MainDB(services_.configs).currency());
    sign->setSignSize(18);
    paidRow->addWidget(sign);
    paidField_ = new QLineEdit;
    paidField_->setObjectName(QStringLiteral("paidAmount"));
    paidField_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*\\.?[0-9]*")), paidField_));
    paidField_->setMinimumHeight(42);
    paidField_->setAccessibleName(QStringLiteral("Paid Amount"));
    connect(paidField_, &QLineEdit::textEdited, this, [this](const QString& t) { setPaidAmountText(t); });
    paidRow->addWidget(paidField_, 1);
    paidColumn->addLayout(paidRow);
    column->addWidget(paidBox_);
    wallet_ = new WalletPaymentSummary(services_.configs);
    column->addWidget(wallet_);
    column->addStretch(1);
    scroll->setWidget(content);
    rightColumn->addWidget(scroll, 1);
    actions_ = new CheckoutActionButtons([this] { completeCheckout(true); }, [this] { completeCheckout(false); },
                                         [this] {
                                             if (sheet_ && !busy_) sheet_->close();
                                         });
    rightColumn->addWidget(actions_);
    row->addWidget(right_, 7);

    // The first build fills the amount received with the amount due.
    followAmountDue(derive().amountDueNow);
    refresh();
}

void CheckoutWidget::focusAmountReceived() {
    QLineEdit* field = amountInput_->field();
    if (!field->isVisibleTo(this)) return;  // paying from the wallet takes no amount
    field->setFocus(Qt::TabFocusReason);
    field->selectAll();
}

CheckoutWidget::~CheckoutWidget() {
    if (customerPicker_) customerPicker_->close();
}

void CheckoutWidget::setSheet(ModalSheet* sheet) {
    sheet_ = sheet;
    // A running completion holds the dialog open: Escape and the barrier do nothing then.
    QPointer<CheckoutWidget> self(this);
    sheet->setDismissible([self] { return self && !self->busy_; });
}

qint64 CheckoutWidget::multiplier() const { return MainDB(services_.configs).priceMultiplier(); }

bool CheckoutWidget::isOnlineOrder() const { return request_.orderChannel == QLatin1String("online") || online_.has_value(); }

CheckoutWidget::Derived CheckoutWidget::derive() const {
    Derived d;
    d.walletMode = method_ == PaymentMethod::Credit;
    d.hasCustomer = chosen(customer_);
    if (booked_) {
        // Only the rest of the saved order is taken now, in one payment.
        d.totals = bookedTotals(*booked_);
        d.owed = booked_->balanceAmount;
        d.wallet.walletBalance = d.hasCustomer ? customer_->creditBalance : 0;
        d.wallet.amountDue = *d.owed;
        d.wallet.allowCredit = MainDB(services_.configs).allowCreditSales();
        d.canComplete = !d.walletMode || (d.hasCustomer && d.wallet.canPay());
        d.amountDueNow = *d.owed;
        return d;
    }
    d.totals = checkoutTotals(sums_, discount_, OrderRounding{rounding_, multiplier()});
    d.partial = !d.walletMode && status_ == kStatusPartial;
    d.paid = double(parseDisplayAmountToMinorUnits(paidText_, multiplier()));
    d.paidValid = d.paid > 0 && d.paid < d.totals.total;
    d.wallet.walletBalance = d.hasCustomer ? customer_->creditBalance : 0;
    d.wallet.amountDue = d.partial ? d.totals.total - d.paid : d.totals.total;
    d.wallet.allowCredit = MainDB(services_.configs).allowCreditSales();
    if (d.walletMode) {
        d.canComplete = d.hasCustomer && d.wallet.canPay();
    } else if (d.partial) {
        d.canComplete = d.paidValid && d.hasCustomer && d.wallet.canPay();
    } else {
        d.canComplete = true;
    }
    d.amountDueNow = d.partial ? d.paid : d.totals.total;
    return d;
}

bool CheckoutWidget::canComplete() const { return derive().canComplete; }
double CheckoutWidget::total() const { return derive().totals.total; }
double CheckoutWidget::roundingAmount() const { return derive().totals.rounding; }
WalletCheckout CheckoutWidget::walletCheckout() const { return derive().wallet; }
std::optional<double> CheckoutWidget::owedAmount() const { return derive().owed; }

void CheckoutWidget::followAmountDue(double due) {
    if (followedDue_ && *followedDue_ == due) return;
    followedDue_ = due;
    const double received = double(parseDisplayAmountToMinorUnits(amountText_, multiplier()));
    const auto same = [this](double a, double b) {
        return parseDisplayAmountToMinorUnits(toDisplayPrice(a, multiplier()), multiplier()) ==
               parseDisplayAmountToMinorUnits(toDisplayPrice(b, multiplier()), multiplier());
    };
    // An amount of the cashier's own stays; an empty field or the last filled amount follows.
    if (!amountText_.trimmed().isEmpty() && lastAutoFilled_ && !same(received, *lastAutoFilled_)) return;
    amountText_ = toDisplayPrice(due, multiplier());
    lastAutoFilled_ = due;
}

void CheckoutWidget::refresh() {
    const Derived d = derive();
    followAmountDue(d.amountDueNow);
    const double received = double(parseDisplayAmountToMinorUnits(amountText_, multiplier()));
    change_ = received > d.amountDueNow ? received - d.amountDueNow : 0;

    CheckoutSummary::Inputs s;
    s.subtotal = d.totals.subtotal;
    s.tax = d.totals.tax;
    s.taxLines = booked_ ? checkoutTaxLines(booked_->items, booked_->pricedInclusive.value_or(services_.taxes.isInclusive()))
                         : taxLines_;
    s.taxDisplayLabel = services_.taxes.taxDisplayLabel();
    s.discount = booked_ ? booked_->totalDiscount() : cappedDiscount(discount_, sums_.gross());
    s.roundingAmount = d.totals.rounding;
    s.total = d.totals.total;
    if (booked_) {
        s.paid = booked_->paidAmount;
        s.owed = d.owed;
    }
    if (!d.walletMode) s.change = change_;
    s.rounding = rounding_;
    s.orderTypeLabel = orderKindLabel(orderTypeName(request_.orderType), services_.configs);
    s.customerLabel = d.hasCustomer || (customer_ && !customer_->fullName.isEmpty()) ? customer_->fullName
                      : online_                                                      ? online_->customerName
                                                                                     : QString();
    s.canChooseCustomer = !busy_ && !booked_ && !isOnlineOrder();
    s.notes = online_ ? online_->note : request_.notes.value_or(QString());
    s.onlineTitle = online_ ? online_->title : QString();
    s.deliveryAddress = online_ ? online_->deliveryAddress : QString();
    s.tableName = request_.selectedTable ? request_.selectedTable->name.value_or(request_.selectedTable->tableNumber)
                                         : QString();
    summary_->setInputs(s);

    amountInput_->setVisible(!d.walletMode);
    amountInput_->setInputs(amountText_, keypadShown_);
    keypad_->setVisible(!d.walletMode && keypadShown_);
    keypad_->setInputs(amountText_, toDisplayPrice(d.amountDueNow, multiplier()));
    methods_->setSelected(method_);
    statuses_->setVisible(!d.walletMode && !booked_);
    statuses_->setSelected(status_);
    paidBox_->setVisible(d.partial);
    if (paidField_->text() != paidText_) paidField_->setText(paidText_);
    wallet_->setVisible(d.walletMode || d.partial);
    wallet_->setInputs(customer_, d.wallet, d.walletMode || d.paidValid);
    actions_->setInputs(d.canComplete, d.walletMode, busy_);
    right_->setEnabled(!busy_);
    summary_->setEnabled(!busy_);
}

void CheckoutWidget::setPaymentMethod(PaymentMethod method) {
    if (busy_) return;
    method_ = method;
    refresh();
}

void CheckoutWidget::setPaymentStatus(const QString& status) {
    if (busy_ || booked_) return;
    status_ = status;
    refresh();
}

void CheckoutWidget::setRounding(bool on) {
    if (busy_ || booked_) return;
    rounding_ = on;
    refresh();
}

void CheckoutWidget::setAmountReceivedText(const QString& t) {
    if (busy_) return;
    amountText_ = t;
    refresh();
}

void CheckoutWidget::setPaidAmountText(const QString& t) {
    if (busy_) return;
    paidText_ = t;
    refresh();
}

void CheckoutWidget::setDiscountText(const QString& t) {
    if (busy_ || booked_) return;
    if (t == discountText_) return;
    discountText_ = t;
    discount_ = cappedDiscount(double(parseDisplayAmountToMinorUnits(t, multiplier())), sums_.gross());
    refresh();
}

void CheckoutWidget::setCustomer(std::optional<POSCustomer> customer) {
    if (busy_ || booked_) return;
    customer_ = std::move(customer);
    refresh();
}

void CheckoutWidget::toggleKeypad() {
    keypadShown_ = !keypadShown_;
    refresh();
}

void CheckoutWidget::chooseCustomer() {
    if (busy_ || booked_ || isOnlineOrder()) return;
    QPointer<CheckoutWidget> self(this);
    customerPicker_ = selectCustomer(
        this, services_.cache, services_.customers,
        [self](POSCustomer picked, ModalSheet* picker) {
            if (self) self->setCustomer(picked);
            if (picker) picker->close();
        },
        customer_ ? customer_->id : std::nullopt);
}

void CheckoutWidget::showDiscountDialog() {
    if (busy_ || booked_) return;
    QPointer<CheckoutWidget> self(this);
    showCheckoutDiscountDialog(this, services_.configs, sums_.gross(), discountText_, [self](QString t) {
        if (self) self->setDiscountText(t);
    });
}

void CheckoutWidget::notify(const QString& t, const QColor& color) {
    emit message(t, color);
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    snack(t, color, color == kRedToast ? std::optional<QIcon>(errorIcon()) : std::nullopt, window);
}

QCoro::Task<void> CheckoutWidget::completeCheckout(bool print) {
    if (busy_ || !canComplete()) co_return;
    QPointer<CheckoutWidget> self(this);
    // The outcome message reads the figures on screen now, not the re-priced ones.
    const Derived shown = derive();
    const bool settling = booked_.has_value();
    busy_ = true;
    refresh();
    OrderModel order;
    QList<OrderItemModel> lines;
    OrderTotals totals;
    double discount = 0;
    try {
        if (settling) {
            const double tender = double(parseDisplayAmountToMinorUnits(amountText_, multiplier()));
            order = co_await services_.submission.payBalance(booked_->id, method_, *shown.owed, tender);
            lines = order.items;
            totals = bookedTotals(order);
            discount = order.totalDiscount();
        } else {
            lines = co_await pricedLines();
            if (!self) co_return;
            const CheckoutSums sums = checkoutSums(lines, services_.taxes.isInclusive());
            totals = checkoutTotals(sums, discount_, OrderRounding{rounding_, multiplier()});
            discount = cappedDiscount(discount_, sums.gross());
            if (std::llround(totals.total) != std::llround(shown.totals.total)) {
                // The catalogue or its taxes changed since the cart was priced: the cashier sees
                // the new total before any money is taken.
                request_.items = lines;
                sums_ = sums;
                taxLines_ = checkoutTaxLines(lines, services_.taxes.isInclusive());
                busy_ = false;
                refresh();
                notify(QStringLiteral("Prices were brought up to date: the total is now %1. Check the amount and complete "
                                      "the checkout again.")
                           .arg(toDisplayPrice(totals.total, multiplier(), false)),
                       kOrangeToast);
                co_return;
            }
            order = co_await saveOrder(lines, totals);
        }
    } catch (const std::exception& e) {
        if (!self) co_return;
        busy_ = false;
        refresh();
        notify(failureText(e), kRedToast);
        co_return;
    }
    if (!self) co_return;
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    if (!settling) {
        // The order is saved: the sale screen is done with its cart.
        if (request_.onComplete) request_.onComplete();
        if (!self) co_return;
        // The server priced the sale otherwise: its taxes are not the ones the till holds.
        PosTaxes* taxCatalogue = services_.taxCatalogue;
        if (taxCatalogue && std::llround(order.grandTotalAmount) != std::llround(totals.total)) {
            co_await taxCatalogue->reload();
            if (!self) co_return;
        }
    }
    const bool meantInFull = settling || shown.walletMode || status_ != kStatusUnpaid;
    if (meantInFull && stillOwes(order)) {
        booked_ = order;
        busy_ = false;
        // The amount received follows what is owed.
        amountText_.clear();
        lastAutoFilled_.reset();
        followedDue_.reset();
        change_ = 0;
        refresh();
        const QString owed = toDisplayPrice(order.balanceAmount, multiplier(), false);
        notify(QStringLiteral("Not fully paid: %1 is still owed on this order. Take the rest to complete the checkout.").arg(owed),
               kOrangeToast);
        co_return;
    }
    std::optional<QString> printFailure;
    if (print) {
        printFailure = co_await printReceipt(order, lines, totals, discount);
        if (!self) co_return;
    }
    emit completed();
    QString outcome;
    QColor colour = kGreenToast;
    if (printFailure) {
        outcome = QStringLiteral("Checkout completed. Receipt printing failed: ") + *printFailure;
        colour = kRedToast;
    } else if (shown.walletMode || shown.partial) {
        outcome = shown.wallet.newCredit() > 0 ? QStringLiteral("Checkout completed with credit")
                                               : QStringLiteral("Paid from wallet");
    } else if (status_ == kStatusUnpaid && !settling) {
        outcome = QStringLiteral("Checkout completed. You can find it in Active Orders.");
    } else {
        outcome = QStringLiteral("Checkout completed. You can find it in Paid Orders.");
    }
    emit message(outcome, colour);
    ModalSheet* sheet = sheet_;
    busy_ = false;
    if (sheet) sheet->close(QStringLiteral("completed"));
    snack(outcome, colour, colour == kRedToast ? std::optional<QIcon>(errorIcon()) : std::nullopt, window);
}

QCoro::Task<QList<OrderItemModel>> CheckoutWidget::pricedLines() {
    QPointer<CheckoutWidget> self(this);
    // A tax catalogue that failed to load is read again first, so that the lines are priced
    // with the server's taxes.
    PosTaxes* taxCatalogue = services_.taxCatalogue;
    if (taxCatalogue && !taxCatalogue->loaded()) {
        co_await taxCatalogue->reload();
        if (!self) co_return QList<OrderItemModel>{};
    }
    co_return co_await services_.submission.resolveLatestPricedItems(request_.items);
}

QCoro::Task<OrderModel> CheckoutWidget::saveOrder(QList<OrderItemModel> lines, OrderTotals totals) {
    QPointer<CheckoutWidget> self(this);
    // A save that has started runs to its end without the dialog, not without the service.
    OrderSubmissionService& submission = services_.submission;
    const OwnerAlive service = submission.alive();
    const CheckoutSums sums = checkoutSums(lines, services_.taxes.isInclusive());
    const bool walletMode = method_ == PaymentMethod::Credit;
    const bool partial = !walletMode && status_ == kStatusPartial;

    SubmitOrderRequest r;
    r.deliveryPersonId = request_.deliveryPersonId;
    r.lines = lines;
    r.orderType = request_.orderType;
    r.customer = customer_;
    // The discount goes as the totals use it.
    r.discount = cappedDiscount(discount_, sums.gross());
    r.apiOrderId = request_.apiOrderId;
    r.selectedTable = request_.selectedTable;
    r.notes = request_.notes;
    r.roundingAmount = totals.rounding;
    if (walletMode || status_ == kStatusPaid) {
        r.paidAmount = totals.total;
    } else if (partial) {
        const double p = double(parseDisplayAmountToMinorUnits(paidText_, multiplier()));
        if (!(p > 0) || p >= totals.total) throw PosApiException(QStringLiteral("Enter a paid amount below the order total."));
        r.paidAmount = p;
        r.creditAmount = totals.total - p;
    }
    if (walletMode || status_ != kStatusUnpaid) r.paymentMethod = method_;
    r.tenderAmount = double(parseDisplayAmountToMinorUnits(amountText_, multiplier()));

    // Taken now: the dialog may be gone when the save answers, and its held copy is released still.
    const std::optional<QString> localOrderId = request_.orderId;
    const std::optional<QString> apiOrderId = request_.apiOrderId;
    const auto selectedTable = request_.selectedTable;
    const OrderModel order = co_await submission.submitOrder(r);
    // From here on the order is saved: what follows only warns.
    if (!service) co_return order;
    const QString orderId = localOrderId && !localOrderId->trimmed().isEmpty() ? *localOrderId
                            : apiOrderId && !apiOrderId->trimmed().isEmpty()   ? *apiOrderId
                                                                               : order.id;
    try {
        co_await submission.finalizeLocalShadow(localOrderId, selectedTable, orderId);
    } catch (const std::exception& e) {
        if (self) self->notify(QStringLiteral("Order saved. Table update failed: ") + failureText(e), kOrangeToast);
    }
    if (!self) co_return order;
    const bool isUpdate = request_.apiOrderId && !request_.apiOrderId->trimmed().isEmpty();
    co_await dispatchKitchenPrint(order, lines, isUpdate);
    co_return order;
}

QCoro::Task<void> CheckoutWidget::dispatchKitchenPrint(OrderModel order, QList<OrderItemModel> effectiveItems,
                                                       bool isUpdate) {
    QPointer<CheckoutWidget> self(this);
    KitchenOrder ticket;
    if (chosen(customer_) || (customer_ && !customer_->fullName.isEmpty())) ticket.customerName = customer_->fullName;
    ticket.isUpdate = isUpdate;
    ticket.items = std::move(effectiveItems);
    ticket.notes = request_.notes;
    ticket.orderLabel = order.orderLabel();  // the bill number the receipt prints
    ticket.orderType = request_.orderType;
    ticket.table = request_.selectedTable;
    try {
        const KitchenPrintResult result = co_await services_.kitchen.printKitchenTickets(ticket);
        if (!self) co_return;
        if (auto missing = result.missingWarning()) notify(*missing, kOrangeToast);
        if (auto failed = result.failureWarning()) notify(*failed, kOrangeToast);
    } catch (const std::exception& e) {
        if (self) self->notify(QStringLiteral("Kitchen print failed: ") + failureText(e), kOrangeToast);
    }
}

QCoro::Task<std::optional<QString>> CheckoutWidget::printReceipt(OrderModel order, QList<OrderItemModel> lines,
                                                                 OrderTotals totals, double discount) {
    try {
        const std::optional<PrinterDevice> printer = ReceiptConfigs::getDefaultPrinterDevice(services_.main);
        if (!printer) co_return QStringLiteral("No printer configured. Select a printer in Print Settings.");
        const bool walletMode = method_ == PaymentMethod::Credit;
        const bool partial = !walletMode && status_ == kStatusPartial && !booked_;
        WalletCheckout remainder;
        remainder.walletBalance = chosen(customer_) ? customer_->creditBalance : 0;
        const double paid = double(parseDisplayAmountToMinorUnits(paidText_, multiplier()));
        remainder.amountDue = partial ? totals.total - paid : totals.total;
        remainder.allowCredit = MainDB(services_.configs).allowCreditSales();

        ReceiptInput in;
        const std::optional<AppUser> cashier = services_.staff.get(order.cashierId);
        in.cashierName = ReceiptController::cashierName(cashier ? std::optional<QString>(cashier->name) : std::nullopt, order);
        if (customer_ && !customer_->fullName.isEmpty()) in.customerName = customer_->fullName;
        in.items = lines;
        in.openDrawer = PrintDB::getOpenDrawerAfterPrint(services_.main);
        in.subtotal = totals.subtotal;
        in.netTotal = totals.total;
        in.taxTotal = totals.tax;
        if (!order.notes.isEmpty()) in.notes = order.notes;
        in.orderType = request_.orderType;
        in.invoiceNumber = order.orderLabel();
        in.discount = discount;
        in.rounding = totals.rounding;
        in.paymentMethod = receiptPaymentLabel(method_, booked_ ? kStatusPaid : status_, remainder);
        ReceiptController::takeCashPayments(in, order);
        const QByteArray bytes = services_.receipts.generateReceiptBytes(in);
        PrinterService printing(services_.printers);
        co_await printing.printUSB(bytes, *printer);
    } catch (const std::exception& e) {
        co_return failureText(e);
    }
    co_return std::nullopt;
}

CheckoutWidget* checkout(QWidget* from, CheckoutServices services, CheckoutRequest request) {
    auto* widget = new CheckoutWidget(services, std::move(request));
    ModalSheet::Options options;
    options.barrierOpacity = 0.5;
    options.cornerRadius = 12;
    ModalSheet* sheet = showModalSheet(widget, from, options);
    if (!sheet) {
        delete widget;
        return nullptr;
    }
    widget->setSheet(sheet);
    widget->focusAmountReceived();
    // The services and the completion step belong to the sale screen that opened it (they go at
    // sign-out): the sheet closes with that screen rather than outlive what it works with.
    if (from) QObject::connect(from, &QObject::destroyed, sheet, [sheet] { sheet->close(); });
    return widget;
}

}  // namespace kelvora::app
