/*
 * Turns the layout and shop type settings into a layout id and the functions that build its
 * widgets. resolveId makes the choice, and resolve wraps it in a definition whose builders create
 * nothing until they are called. The overloads taking a box read both settings first and then
 * follow the same path. Nothing is cached, so a changed setting counts from the next call.
 */
#include "screens/billing/layout/billing_layout_resolver.h"

#include "core/storage/box.h"
#include "screens/billing/cafeteria/cafeteria_layout.h"
#include "screens/billing/classic/default_layout.h"
#include "screens/billing/layout/cart_stand_in.h"
#include "screens/billing/retail/retail_layout.h"
#include "screens/billing/order_kind_terms.h"

namespace kelvora::app {

QString billingLayoutIdText(BillingLayoutId id) {
    switch (id) {
        case BillingLayoutId::Classic: return QStringLiteral("BillingLayoutId.classic");
        case BillingLayoutId::CafeteriaDrawer: return QStringLiteral("BillingLayoutId.cafeteriaDrawer");
        case BillingLayoutId::Retail: return QStringLiteral("BillingLayoutId.retail");
    }
    // Reached only by a value outside the enum, which gives an empty text.
    return {};
}

BillingLayoutId BillingLayoutResolver::resolveId(const QString& layoutType, const QString& shopType) {
    // The layout type is tested before the shop type, so an explicit choice wins: "classic" with
    // "grocery" gives Classic, while "default" with "grocery" falls through to Retail.
    if (layoutType == QLatin1String("cafeteria") || layoutType == QLatin1String("cafeteria_drawer")) {
        return BillingLayoutId::CafeteriaDrawer;
    }
    if (layoutType == QLatin1String("retail")) return BillingLayoutId::Retail;
    if (layoutType == QLatin1String("classic")) return BillingLayoutId::Classic;
    if (isEateryShopType(shopType)) return BillingLayoutId::CafeteriaDrawer;
    if (shopType == QLatin1String("retail") || shopType == QLatin1String("grocery")) return BillingLayoutId::Retail;
    return BillingLayoutId::Classic;
}

BillingLayoutDefinition BillingLayoutResolver::resolve(const QString& layoutType, const QString& shopType) {
    BillingLayoutDefinition d;
    d.id = resolveId(layoutType, shopType);
    switch (d.id) {
        case BillingLayoutId::Classic:
            // Builders take the scope first, whereas the layouts' constructors take the
            // environment first. The new widget belongs to the parent passed in, if there is one.
            d.buildBody = [](const BillingLayoutScope& s, const BillingLayoutEnvironment& env, QWidget* parent) -> BillingLayoutView* {
                return new DefaultLayout(env, s, parent);
            };
            break;
        case BillingLayoutId::CafeteriaDrawer:
            // Set together with buildOverlay below. In the other cases the flag stays false and
            // buildOverlay empty, and calling an empty builder would throw.
            d.hasOverlay = true;
            d.buildBody = [](const BillingLayoutScope& s, const BillingLayoutEnvironment& env, QWidget* parent) -> BillingLayoutView* {
                return new CafeteriaLayout(env, s, parent);
            };
            d.buildOverlay = [](const BillingLayoutScope& s, const BillingLayoutEnvironment& env, QWidget* parent) -> BillingLayoutView* {
                return new CafeteriaCartDrawer(env, s, parent);
            };
            break;
        case BillingLayoutId::Retail:
            d.buildBody = [](const BillingLayoutScope& s, const BillingLayoutEnvironment& env, QWidget* parent) -> BillingLayoutView* {
                return new RetailLayout(env, s, parent);
            };
            break;
    }
    return d;
}

namespace {

// A setting read on every redraw: anything but text counts as absent, so a bad value shows the
// default layout instead of failing the sale screen.
QString textSetting(const Box& configs, const QString& key, const QString& fallback) {
    const QJsonValue v = configs.value(key);
    return v.isString() ? v.toString() : fallback;
}

}  // namespace

QString BillingLayoutResolver::layoutTypeOf(const Box& configs) {
    return textSetting(configs, QStringLiteral("layout_type"), QStringLiteral("default"));
}

QString BillingLayoutResolver::shopTypeOf(const Box& configs) {
    // With both settings absent, "default" matches no layout name and "grocery" then selects
    // Retail.
    return textSetting(configs, QStringLiteral("shop_type"), QStringLiteral("grocery"));
}

BillingLayoutDefinition BillingLayoutResolver::resolve(const Box& configs) {
    return resolve(layoutTypeOf(configs), shopTypeOf(configs));
}

// Goes through the full resolve, so the answer cannot differ from the definition used to build the
// layout.
bool BillingLayoutResolver::hasOverlay(const Box& configs) { return resolve(configs).hasOverlay; }

}  // namespace kelvora::app
