/*
 * Builds the export screen's action tiles and runs the work behind them: cloud backups,
 * spreadsheet exports and the local backup file. A click starts a coroutine that opens the
 * progress card, waits for PosBackupService or ExportLogic, closes the card and reports the
 * outcome in a snack or, for the cloud list, in a sheet. The handlers share progress_, which
 * refers to one card at most. The screen can be destroyed during a wait, so each handler keeps a
 * QPointer to it and tests that before using a member again.
 */
#include "screens/more/export/export_data_addon.h"

#include <QAbstractButton>
#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtDebug>

#include "components/common/modal_card.h"
#include "components/common/modal_sheet.h"
#include "components/common/spinner.h"
#include "components/common/toast.h"
#include "controllers/session_controller.h"
#include "core/session/auth_repository.h"
#include "core/formats/json_reader.h"
#include "screens/more/export/export_logic.h"
#include "services/main_db.h"
#include "theme/theme.h"
#include "utils/backup_error.h"

namespace kelvora::app {

namespace {

// Tile tints, except for kIndigoLight and kIndigoBorder, which are the fill and border of the
// highlighted backup card.
const QColor kIndigo{0x39, 0x49, 0xAB};
const QColor kIndigoLight{0xE8, 0xEA, 0xF6};
const QColor kIndigoBorder{0x9F, 0xA8, 0xDA};
const QColor kTeal{0x00, 0x89, 0x7B};
const QColor kBlue{0x1E, 0x88, 0xE5};
const QColor kPurple{0x8E, 0x24, 0xAA};
const QColor kAmber{0xF5, 0x7C, 0x00};

// What a tile shows. The texts point to string literals, which ExportTile copies into QStrings.
struct TileSpec {
    const char* title;
    const char* subtitle;
    QColor color;
};

// The tile's icon, drawn in a 24-unit square.
void drawIcon(QPainter& p, ExportDataAddon::Tile kind, const QColor& color) {
    // Clears the brush as well as setting the pen, because the tile has just painted with its wash
    // colour and the outlines would otherwise be filled. Nothing is scaled: one unit is one
    // logical pixel, and the caller moves the origin.
    QPen pen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    auto cloud = [&p] {
        QPainterPath path;
        path.moveTo(6.5, 18);
        path.cubicTo(3, 18, 2, 14, 4.5, 12.5);
        path.cubicTo(4.5, 8, 9, 6, 12, 8.5);
        path.cubicTo(14, 5, 20, 6, 19.5, 11);
        path.cubicTo(22.5, 11.5, 22.5, 18, 18.5, 18);
        path.closeSubpath();
        p.drawPath(path);
    };
    // There is no default branch, so a kind without a case draws nothing and its tile keeps an
    // empty tinted square.
    switch (kind) {
        case ExportDataAddon::RunCloudBackup:
            cloud();
            p.drawLine(QPointF(12, 16), QPointF(12, 11));
            p.drawLine(QPointF(9.8, 13), QPointF(12, 10.8));
            p.drawLine(QPointF(14.2, 13), QPointF(12, 10.8));
            break;
        case ExportDataAddon::ViewCloudBackups:
            cloud();
            p.drawPolyline(QPolygonF({QPointF(9, 13.5), QPointF(11.2, 15.5), QPointF(15, 11.5)}));
            break;
        case ExportDataAddon::ExportProducts:
            p.drawPolygon(QPolygonF({QPointF(12, 3.5), QPointF(20, 7.5), QPointF(20, 16.5), QPointF(12, 20.5),
                                     QPointF(4, 16.5), QPointF(4, 7.5)}));
            p.drawPolyline(QPolygonF({QPointF(4, 7.5), QPointF(12, 11.5), QPointF(20, 7.5)}));
            p.drawLine(QPointF(12, 11.5), QPointF(12, 20.5));
            break;
        case ExportDataAddon::ExportCategories:
            p.drawPolygon(QPolygonF({QPointF(8, 3.5), QPointF(12.5, 10.5), QPointF(3.5, 10.5)}));
            p.drawEllipse(QPointF(17, 7), 3.6, 3.6);
            p.drawRect(QRectF(4, 13.5, 7, 7));
            p.drawEllipse(QPointF(17, 17), 3.6, 3.6);
            break;
        case ExportDataAddon::ExportSales:
            // The bottom edge alternates between y 21 and 19.5, which gives the torn edge of a
            // receipt; the loop below adds three text lines.
            p.drawPolygon(QPolygonF({QPointF(6, 3), QPointF(18, 3), QPointF(18, 21), QPointF(16, 19.5), QPointF(14, 21),
                                     QPointF(12, 19.5), QPointF(10, 21), QPointF(8, 19.5), QPointF(6, 21)}));
            for (qreal y : {7.5, 11.0, 14.5}) p.drawLine(QPointF(9, y), QPointF(15, y));
            break;
        case ExportDataAddon::ExportLocalBackup:
            p.drawRoundedRect(QRectF(4, 4, 16, 16), 2.5, 2.5);
            p.drawLine(QPointF(12, 7.5), QPointF(12, 15));
            p.drawPolyline(QPolygonF({QPointF(8.8, 12), QPointF(12, 15.2), QPointF(15.2, 12)}));
            p.drawLine(QPointF(8, 17.5), QPointF(16, 17.5));
            break;
        case ExportDataAddon::RestoreLocalBackup:
            // One stroke draws the page and its folded corner: it runs round the outline back to
            // (14, 3.5), then down and across to (18, 7.5).
            p.drawPolyline(QPolygonF({QPointF(14, 3.5), QPointF(6, 3.5), QPointF(6, 20.5), QPointF(18, 20.5), QPointF(18, 7.5),
                                      QPointF(14, 3.5), QPointF(14, 7.5), QPointF(18, 7.5)}));
            // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
            // This arc starts at the top and turns 270 degrees, leaving the upper right quarter
            // open; its start, (12, 9.5), is the tip of the arrowhead drawn next.
            p.drawArc(QRectF(8.5, 9.5, 7, 7), 90 * 16, 270 * 16);
            p.drawPolyline(QPolygonF({QPointF(10.2, 9.2), QPointF(12, 9.5), QPointF(11.2, 11.3)}));
            break;
    }
}

// One action tile: the icon in a small rounded square tinted with the tile's colour, the title,
// the subtitle in smaller grey text, and a forward arrow; the whole tile reacts to a tap.
class ExportTile : public QAbstractButton {
  public:
    // The title is stored as the button's own text, which paintEvent and the accessible name read
    // back; the subtitle needs a field because a button has one text only.
    ExportTile(ExportDataAddon::Tile kind, const TileSpec& spec, QWidget* parent)
        : QAbstractButton(parent), kind_(kind), color_(spec.color), subtitle_(QString::fromUtf8(spec.subtitle)) {
        setText(QString::fromUtf8(spec.title));
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(76);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(text());
    }
    const QString& subtitle() const { return subtitle_; }
    QSize sizeHint() const override { return {520, 76}; }

  protected:
    // The background depends on underMouse(), so entering and leaving must each ask for a repaint
    // or the hover colour would lag behind the pointer.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the centre of the 1-pixel border on pixel centres; on whole
        // coordinates antialiasing would smear it over two pixels and cut it at the edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const bool enabled = isEnabled();
        p.setPen(QPen(theme::kGrey300, 1));
        p.setBrush(underMouse() && enabled ? theme::kGrey50 : QColor(Qt::white));
        p.drawRoundedRect(box, 12, 12);

        // A disabled tile loses its own colour: icon, wash and texts turn grey, and the hover fill
        // above is skipped too.
        const QColor tint = enabled ? color_ : theme::kGrey500;
        const QRectF iconBox(16, (height() - 44) / 2.0, 44, 44);
        // A copy of the tint at alpha 30 of 255, about 12%, so the icon drawn in the full tint
        // stands out on it.
        QColor wash = tint;
        wash.setAlpha(30);
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        p.drawRoundedRect(iconBox, 10, 10);
        // The 24-unit icon sits in the middle of the 44-pixel box: 10 + 24 + 10 = 44. Saving and
        // restoring keeps the shifted origin from moving the texts and the arrow.
        p.save();
        p.translate(iconBox.topLeft() + QPointF(10, 10));
        drawIcon(p, kind_, tint);
        p.restore();

        // The text starts at 16 + 44 + 16 = 76. The 48 pixels taken off at the right hold the
        // arrow, so at a width of 520 the texts get 520 - 76 - 48 = 396 and are elided beyond
        // that.
        const qreal textLeft = iconBox.right() + 16;
        const qreal textWidth = width() - textLeft - 48;
        QFont titleFont = font();
        titleFont.setPointSizeF(11.5);
        titleFont.setWeight(QFont::DemiBold);
        p.setFont(titleFont);
        p.setPen(enabled ? theme::kInk : theme::kGrey500);
        // The title is aligned to the bottom of a box ending at the middle of the tile, and the
        // subtitle to the top of one starting 2 pixels below it. At height 76 they meet around y
        // 38 and 40.
        const QRectF titleRect(textLeft, height() / 2.0 - 22, textWidth, 22);
        p.drawText(titleRect, Qt::AlignLeft | Qt::AlignBottom,
                   QFontMetrics(titleFont).elidedText(text(), Qt::ElideRight, int(textWidth)));
        QFont subFont = font();
        subFont.setPointSizeF(9.5);
        p.setFont(subFont);
        p.setPen(theme::kGrey700);
        if (!enabled) p.setPen(theme::kGrey500);
        const QRectF subRect(textLeft, height() / 2.0 + 2, textWidth, 20);
        p.drawText(subRect, Qt::AlignLeft | Qt::AlignTop,
                   QFontMetrics(subFont).elidedText(subtitle_, Qt::ElideRight, int(textWidth)));

        // The forward arrow.
        p.setPen(QPen(enabled ? theme::kGrey700 : theme::kGrey300, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const qreal cx = width() - 26, cy = height() / 2.0;
        p.drawPolyline(QPolygonF({QPointF(cx - 3, cy - 6), QPointF(cx + 3, cy), QPointF(cx - 3, cy + 6)}));
    }

  private:
    ExportDataAddon::Tile kind_;
    QColor color_;
    QString subtitle_;
};

// The blocking progress dialog: a spinner with the text under it; a tap outside does not close it.
class ProgressCard : public ModalCard {
  public:
    // The text is fixed for the card's life; openProgress makes a new card for another text.
    ProgressCard(QWidget* anyWidget, const QString& text) : ModalCard(anyWidget, 320, false) {
        auto* spinner = new Spinner(36, 3.5, this);
        spinner->setColor(theme::kBrand);
        content()->addWidget(spinner, 0, Qt::AlignHCenter);
        content()->addSpacing(14);
        auto* label = new QLabel(text, this);
        label->setObjectName(QStringLiteral("progressText"));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        content()->addWidget(label);
    }
};

QLabel* heading(const QString& text, qreal size, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPointSizeF(size);
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    return label;
}

// Makes one card from a backup row, used both for the latest backup, highlighted, and for the rows
// of the recent list. The style rules are bound to the object name, and the second rule takes
// border and background off the labels inside.
QWidget* backupCard(const QJsonObject& row, bool highlighted, QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("backupCard"));
    card->setStyleSheet(QStringLiteral("QFrame#backupCard { background: %1; border: 1px solid %2; border-radius: 10px; }"
                                       "QFrame#backupCard QLabel { background: transparent; border: none; }")
                            .arg((highlighted ? kIndigoLight : theme::kGrey100).name(),
                                 (highlighted ? kIndigoBorder : theme::kGrey300).name()));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(3);
    const QStringList lines = ExportDataAddon::backupCardLines(row);
    for (int i = 0; i < lines.size(); ++i) {
        auto* label = new QLabel(lines[i], card);
        // Lets the user select and copy values such as the backup id.
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (i == 0) {
            QFont f = label->font();
            f.setWeight(QFont::Bold);
            label->setFont(f);
        } else {
            label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kGrey700.name()));
        }
        layout->addWidget(label);
    }
    return card;
}

// Separates a missing or null member, which gives nullopt, from an empty text, which is returned
// as it is. Callers choose the substitute.
std::optional<QString> textMember(const QJsonObject& row, const char* key) {
    const QJsonValue v = row.value(QLatin1String(key));
    if (v.isNull() || v.isUndefined()) return std::nullopt;
    return json::textOf(v);
}

}  // namespace

ExportDataAddon::ExportDataAddon(ExportScreenDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("exportTopBar"));
    bar->setStyleSheet(QStringLiteral("QFrame#exportTopBar { background: white; border-bottom: 1px solid %1; }")
                           .arg(theme::kGrey300.name()));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(24, 14, 24, 14);
    barLayout->addWidget(heading(QStringLiteral("Export Data"), 15, bar));
    barLayout->addStretch();
    root->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("exportBody"));
    body->setStyleSheet(QStringLiteral("QWidget#exportBody { background: %1; }").arg(theme::kGrey50.name()));
    auto* list = new QVBoxLayout(body);
    list->setContentsMargins(24, 20, 24, 20);
    list->setSpacing(12);

    // The order must follow the Tile enum: the loop casts i to Tile for the icon, and the
    // connections below index tiles_ by the same values. A swapped entry would put a title on
    // another tile's action.
    const TileSpec specs[] = {
        {"Run Cloud Backup", "Create and upload a POS ZIP backup to the backup server", kIndigo},
        {"View Cloud Backups", "See the latest backup and recent backup history", kTeal},
        {"Export Products", "Download products list as Excel", kBlue},
        {"Export Categories", "Download categories list as Excel", kPurple},
        {"Export Sales", "Download sales history as Excel", theme::kBrand},
        {"Export Local Backup File",
         "Save a local JSON backup file from this device (holds this device's credentials)", kAmber},
        {"Restore Local Backup File", "Replace this device data with a saved local backup file", theme::kFailure},
    };
    for (int i = 0; i < 7; ++i) {
        auto* tile = new ExportTile(static_cast<Tile>(i), specs[i], body);
        tiles_.append(tile);
        list->addWidget(tile);
    }
    list->addStretch();
    scroll->setWidget(body);
    root->addWidget(scroll, 1);

    connect(tiles_[RunCloudBackup], &QAbstractButton::clicked, this, [this] { handleCloudBackup(); });
    connect(tiles_[ViewCloudBackups], &QAbstractButton::clicked, this, [this] { showCloudBackups(); });
    // t is captured by value, so each of the three tiles hands its own kind to handleExport after
    // the loop has ended.
    for (Tile t : {ExportProducts, ExportCategories, ExportSales})
        connect(tiles_[t], &QAbstractButton::clicked, this, [this, t] { handleExport(t); });
    connect(tiles_[ExportLocalBackup], &QAbstractButton::clicked, this, [this] { handleExportBackup(); });
    connect(tiles_[RestoreLocalBackup], &QAbstractButton::clicked, this, [this] { handleRestoreBackup(); });

    // The signal covers later changes of user only; the direct call below sets the state for the
    // user already signed in.
    connect(&deps_.session, &SessionController::currentUserChanged, this, &ExportDataAddon::refreshPermissions);
    refreshPermissions();
}

// A handler still waiting finds its QPointer null and can't reach progress_ any more, so the card
// has to be closed here or it would go on blocking the window.
ExportDataAddon::~ExportDataAddon() { closeProgress(); }

ModalCard* ExportDataAddon::progressDialog() const { return progress_.data(); }

// Exporting and restoring the local file both need the manage permission; the other tiles are left
// enabled for everyone who can open the screen.
void ExportDataAddon::refreshPermissions() {
    const bool manage = deps_.session.hasPermission(QString::fromLatin1(PosBackupService::kManagePermission));
    tiles_[ExportLocalBackup]->setEnabled(manage);
    tiles_[RestoreLocalBackup]->setEnabled(manage);
}

// Each operation gets a fresh service. The permission check captures the session pointer and not
// this, so it still works when the screen is destroyed while the service is running; the session
// itself must outlive the operation.
PosBackupService ExportDataAddon::backupService() const {
    SessionController* session = &deps_.session;
    return PosBackupService({deps_.server, deps_.serverManager, deps_.fileDialogs, deps_.supportDirectory,
                             [session](const QString& key) { return session->hasPermission(key); }, deps_.portAnswers,
                             deps_.restartLimit, deps_.restoreStepHook});
}

// Closes an earlier card first, since progress_ can refer to just one and the other would be left
// with nothing to close it.
void ExportDataAddon::openProgress(const QString& text) {
    closeProgress();
    auto* card = new ProgressCard(this, text);
    progress_ = card;
    card->present();
}

void ExportDataAddon::closeProgress() {
    if (!progress_) return;
    ModalCard* card = progress_;
    // Cleared before done(), so that a closeProgress reached from the card's closing code returns
    // at once instead of closing it twice. deleteLater then lets events in progress on the card
    // finish first.
    progress_.clear();
    card->done(ModalCard::Rejected);
    card->deleteLater();
}

// Turns a server row into the four texts of a card, with substitutes for missing members: an empty
// object gives "Unknown backup", "Created: -", "Size: - bytes" and "Object: -". An empty createdAt
// is also shown as "-".
QStringList ExportDataAddon::backupCardLines(const QJsonObject& row) {
    const QString none = QStringLiteral("-");
    const std::optional<QString> created = textMember(row, "createdAt");
    const std::optional<QString> size = textMember(row, "archiveSize");
    const std::optional<QString> object = textMember(row, "trelviObjectKey");
    return {textMember(row, "id").value_or(QStringLiteral("Unknown backup")),
            QStringLiteral("Created: ") + (created && !created->isEmpty() ? *created : none),
            QStringLiteral("Size: ") + size.value_or(none) + QStringLiteral(" bytes"),
            QStringLiteral("Object: ") + object.value_or(none)};
}

QCoro::Task<void> ExportDataAddon::handleCloudBackup() {
    QPointer<ExportDataAddon> self(this);
    openProgress(QStringLiteral("Creating cloud backup..."));
    // Empty after an exception, filled after any answer, even an unsuccessful one. The code after
    // the wait uses this to pick the error text from reply->message or from failure.
    std::optional<CloudBackupReply> reply;
    QString failure;
    try {
        PosBackupService service = backupService();
        reply = co_await service.runCloudBackup();
    } catch (const std::exception& e) {
        // UserFacingError carries its own message, which is preferred; other exceptions give
        // what().
        failure = dynamic_cast<const UserFacingError*>(&e) ? static_cast<const UserFacingError&>(e).message()
                                                          : QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    closeProgress();
    if (reply && reply->success) {
        // toObject() gives an empty object for data of another kind, so a success without a
        // backupId falls through to the plain success text.
        const QJsonObject data = reply->data.toObject();
        const QString id = data.contains(QStringLiteral("backupId")) ? json::textOf(data.value(QStringLiteral("backupId"))) : QString();
        snack(id.isEmpty() ? QStringLiteral("Cloud backup completed successfully") : QStringLiteral("Cloud backup completed: ") + id,
              std::nullopt, std::nullopt, this);
        co_return;
    }
    // The raw text goes to the log, while the user gets what backupFailureMessage makes of it.
    const QString raw = reply ? reply->message : failure;
    qDebug().noquote() << "[backup] cloud backup failed: " + raw;
    snack(backupFailureMessage(raw), theme::kFailure, std::nullopt, this);
}

QCoro::Task<void> ExportDataAddon::showCloudBackups() {
    QPointer<ExportDataAddon> self(this);
    openProgress(QStringLiteral("Loading cloud backups..."));
    CloudBackupReply latest, list;
    std::optional<QString> failure;
    try {
        PosBackupService service = backupService();
        latest = co_await service.latestCloudBackup();
        // The second request follows the first and is skipped if the screen has gone meanwhile, as
        // nobody would see the list.
        if (self) list = co_await service.listCloudBackups();
    } catch (const std::exception& e) {
        failure = dynamic_cast<const UserFacingError*>(&e) ? static_cast<const UserFacingError&>(e).message()
                                                          : QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    closeProgress();
    // One successful reply is enough to open the sheet; the section of the other is left out or
    // stays without rows. An exception ends it in any case, even if the latest backup had already
    // arrived.
    if (failure || (!latest.success && !list.success)) {
        QString raw = failure.value_or(QString());
        // Takes the first text that isn't empty: the latest reply's, then the list's, then a fixed
        // one.
        if (!failure) raw = !latest.message.isEmpty() ? latest.message : (!list.message.isEmpty() ? list.message : QStringLiteral("Failed to load backups"));
        qDebug().noquote() << "[backup] loading cloud backups failed: " + raw;
        snack(backupFailureMessage(raw), theme::kFailure, std::nullopt, this);
        co_return;
    }

    // Has no parent yet, so this function owns it until showModalSheet takes it over.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("cloudBackupsSheet"));
    content->setMinimumWidth(520);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 20, 24, 24);
    layout->setSpacing(10);
    layout->addWidget(heading(QStringLiteral("Cloud Backups"), 15, content));
    layout->addSpacing(4);
    if (latest.success && latest.data.isObject()) {
        layout->addWidget(heading(QStringLiteral("Latest Backup"), 11.5, content));
        layout->addWidget(backupCard(latest.data.toObject(), true, content));
    }
    layout->addWidget(heading(QStringLiteral("Recent Backups"), 11.5, content));
    // Stays empty unless the reply holds an object with an "items" array; elements that aren't
    // objects are passed over.
    QList<QJsonObject> rows;
    if (list.success && list.data.isObject() && list.data.toObject().value(QStringLiteral("items")).isArray()) {
        for (const QJsonValue& v : list.data.toObject().value(QStringLiteral("items")).toArray())
            if (v.isObject()) rows.append(v.toObject());
    }
    auto* scroll = new QScrollArea(content);
    scroll->setFixedHeight(320);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* rowsBox = new QWidget(scroll);
    rowsBox->setObjectName(QStringLiteral("recentBackups"));
    rowsBox->setStyleSheet(QStringLiteral("QWidget#recentBackups { background: white; }"));
    scroll->viewport()->setStyleSheet(QStringLiteral("background: white;"));
    auto* rowsLayout = new QVBoxLayout(rowsBox);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(8);
    if (rows.isEmpty()) {
        auto* empty = new QLabel(QStringLiteral("No completed cloud backups found."), rowsBox);
        empty->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kGrey700.name()));
        rowsLayout->addWidget(empty);
    }
    for (const QJsonObject& row : rows) rowsLayout->addWidget(backupCard(row, false, rowsBox));
    // The stretch keeps a few cards at the top of the 320-pixel area instead of spreading them
    // over it.
    rowsLayout->addStretch();
    scroll->setWidget(rowsBox);
    layout->addWidget(scroll);
    ModalSheet* sheet = showModalSheet(content, this);
    // No sheet means nobody took the content, so it is freed here.
    if (!sheet) delete content;
}

QCoro::Task<void> ExportDataAddon::handleExport(Tile which) {
    QPointer<ExportDataAddon> self(this);
    openProgress(QStringLiteral("Exporting..."));
    // Without configs the default ExportMoney is used; otherwise multiplier and currency are read
    // once, before the wait, and the export works with those values.
    ExportMoney money;
    if (deps_.configs) {
        const MainDB branch(*deps_.configs);
        money = ExportMoney{branch.priceMultiplier(), branch.currency()};
    }
    // Lives in the coroutine's frame for the whole export, so the awaited call can rely on it. The
    // three calls share one result form: nullopt for success, otherwise a text.
    ExportLogic logic(deps_.server, deps_.fileDialogs, window(), deps_.licenseNumber, money);
    std::optional<QString> result;
    if (which == ExportProducts) {
        result = co_await logic.exportProducts();
    } else if (which == ExportCategories) {
        result = co_await logic.exportCategories();
    } else {
        result = co_await logic.exportSales();
    }
    if (!self) co_return;
    closeProgress();
    // A cancelled export comes back as the text kCancelled and ends without a message, because the
    // user chose it.
    if (!result)
        snack(QStringLiteral("Export successful!"), std::nullopt, std::nullopt, this);
    else if (*result != PosBackupService::kCancelled)
        snack(*result, theme::kFailure, std::nullopt, this);
}

// Uses the same result form as handleExport: nullopt is success, kCancelled stays silent and any
// other text is shown as the error.
QCoro::Task<void> ExportDataAddon::handleExportBackup() {
    QPointer<ExportDataAddon> self(this);
    openProgress(QStringLiteral("Processing backup..."));
    PosBackupService service = backupService();
    const std::optional<QString> result = co_await service.exportBackup(window());
    if (!self) co_return;
    closeProgress();
    if (!result)
        snack(QStringLiteral("Operation completed successfully"), std::nullopt, std::nullopt, this);
    else if (*result != PosBackupService::kCancelled)
        snack(*result, theme::kFailure, std::nullopt, this);
}

QCoro::Task<void> ExportDataAddon::handleRestoreBackup() {
    QPointer<ExportDataAddon> self(this);
    openProgress(QStringLiteral("Processing backup..."));
    PosBackupService service = backupService();
    // Copied into the coroutine's frame because a restore can outlast the screen, and deps_ goes
    // with it. The steps after a success use these pointers and never this.
    AuthRepository* auth = &deps_.auth;
    SessionController* session = &deps_.session;
    QWidget* window = this->window();
    const std::optional<QString> result = co_await service.restoreBackup(window);
    // The dialog closes before anything else happens, also when the screen is gone.
    if (self) closeProgress();
    // A success is completed even when the screen is gone, since the stored data has been replaced
    // and the old session must not go on over it.
    if (!result) {
        // The app returns to its sign-in screen on the restored data.
        snack(QStringLiteral("Operation completed successfully"), std::nullopt, std::nullopt, self ? self.data() : nullptr);
        // The session is cleared before bootstrap runs, so the restart doesn't pick up the user
        // signed in before the restore. No member of the screen is used from here on.
        auth->clearSession();
        session->bootstrap(true);
        co_return;
    }
    // A failure needs no follow-up beyond its message, so without a screen there is nothing left
    // to do.
    if (!self) co_return;
    if (*result != PosBackupService::kCancelled) snack(*result, theme::kFailure, std::nullopt, this);
}

}  // namespace kelvora::app
