#pragma once

#include <QString>
#include <functional>

#include "screens/billing/layout/billing_layout.h"

namespace kelvora::app {

class Box;

enum class BillingLayoutId { Classic, CafeteriaDrawer, Retail };

// "BillingLayoutId.classic", "BillingLayoutId.cafeteriaDrawer", "BillingLayoutId.retail".
QString billingLayoutIdText(BillingLayoutId id);

using BillingLayoutBuilder =
    std::function<BillingLayoutView*(const BillingLayoutScope&, const BillingLayoutEnvironment&, QWidget* parent)>;

struct BillingLayoutDefinition {
    BillingLayoutId id = BillingLayoutId::Retail;
    bool hasOverlay = false;
    BillingLayoutBuilder buildBody;
    BillingLayoutBuilder buildOverlay;  // empty when the layout has none
};

// Which layout the sale screen shows for the settings "layout_type" and "shop_type" (exact
// comparisons): "cafeteria"/"cafeteria_drawer", "retail" and "classic" choose directly; any other
// layout type goes by shop type: an eatery gets the cafeteria layout, "retail" and "grocery" the
// retail one, anything else the classic one.
class BillingLayoutResolver {
public:
    static BillingLayoutId resolveId(const QString& layoutType, const QString& shopType);
    static BillingLayoutDefinition resolve(const QString& layoutType, const QString& shopType);

    // The settings as the configs box holds them ("default" and "grocery" when absent).
    static QString layoutTypeOf(const Box& configs);
    static QString shopTypeOf(const Box& configs);
    static BillingLayoutDefinition resolve(const Box& configs);
    // Whether the configured layout stacks an overlay over its body (the Billing tab then fills
    // the content area edge to edge).
    static bool hasOverlay(const Box& configs);
};

}  // namespace kelvora::app
