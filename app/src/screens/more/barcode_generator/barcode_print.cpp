/*
 * Prepares a barcode for saving and printing: a file name, the printer bytes of one label and the
 * network target. The functions keep no state of their own, and a PNG or an address that cannot be
 * read is thrown as UserFacingError.
 */
#include "screens/more/barcode_generator/barcode_print.h"

#include <QImage>
#include <QRegularExpression>

#include "core/errors/user_facing_error.h"

namespace kelvora::app {

QString suggestedBarcodePngName(const QString& productName) {
    static const QRegularExpression others(QStringLiteral("[^A-Za-z0-9_-]+"));
    QString name = productName;
    // "Tea & Milk!" becomes "Tea_Milk_" here and "Tea_Milk" once the ends are trimmed.
    name.replace(others, QStringLiteral("_"));
    while (name.startsWith(QLatin1Char('_'))) name.remove(0, 1);
    while (name.endsWith(QLatin1Char('_'))) name.chop(1);
    name = name.left(80);
    if (name.isEmpty()) name = QStringLiteral("barcode");
    return name + QStringLiteral(".png");
}

int barcodePrintWidthDots(PaperSize paper) { return EscPosEncoder::printableDotsOf(paper) - 32; }

QByteArray buildBarcodePrintBytes(const QByteArray& png, EscPosEncoder& generator, PaperSize paper) {
    QImage image;
    if (png.isEmpty() || !image.loadFromData(png, "PNG") || image.isNull())
        throw UserFacingError(QStringLiteral("Barcode image could not be decoded"));
    const QImage scaled = image.scaledToWidth(barcodePrintWidthDots(paper), Qt::FastTransformation);
    QByteArray out = generator.init();
    out += generator.image(scaled);
    out += generator.feed(2);
    out += generator.emptyLines(5);
    // The length is passed because the command ends in a zero byte, which would otherwise be taken
    // as the end of the string and dropped.
    out += QByteArray("\x1d\x56\x00", 3);
    return out;
}

platform::NetworkAddress networkPrinterTarget(const QString& address) {
    const std::optional<platform::NetworkAddress> parsed = platform::parseNetworkAddress(address);
    if (!parsed) throw UserFacingError(QStringLiteral("The network printer address is invalid"));
    return *parsed;
}

}  // namespace kelvora::app
