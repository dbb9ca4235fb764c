#pragma once

#include <QString>
#include <optional>

namespace kelvora::app {

class Box;

// The receipt's payment-line switch and footer text, read as found (nothing in the app writes
// the main-box keys; the configuration keys come from the branch's settings).
class InvoiceConfigs {
public:
    InvoiceConfigs(const Box& configs, const Box& main) : configs_(configs), main_(main) {}

    // The configuration's "show_pay_method" when present, else bMain "showPaymentMethod", else
    // bMain "licenseShowPayMethod"; on when that text, lower-cased, is "true".
    bool showPaymentMethod() const;
    // The configuration's "invoice_footer" (the store's footer) when present, else bMain
    // "invoiceFooterText" when present (an empty text included), else bMain
    // "licenseFooterText", else none.
    std::optional<QString> invoiceFooterText() const;

private:
    const Box& configs_;
    const Box& main_;
};

}  // namespace kelvora::app
