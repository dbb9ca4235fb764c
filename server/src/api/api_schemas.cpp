/*
 * Turns two compact text tables, one of record shapes and one of routes, into the JSON schema
 * pieces of an API document. Each type text goes through TypeSchema, which either builds a schema
 * or throws std::logic_error, so a mistake in a table surfaces when the document is built and not
 * at compile time. DefinitionSchema splits one record's member list and calls TypeSchema per
 * member, and ApiDefinitions gathers the results under the names that "$ref" links point to.
 * SchemaRef and QueryParameters put route texts through the same type parser. The tables are
 * constant and the functions keep no other state, so calls need no order between them.
 */
#include "api/api_schemas.h"

#include <stdexcept>
#include <string_view>

namespace kelvora::server::api {
namespace {

using nlohmann::json;

// One record or request body. `fields` lists its members as "key:type", separated by blanks:
//   key?     the member may be absent (left out of "required")
//   |null    the member may be JSON null ("x-nullable")
//   type     string, integer, number, boolean, object, date-time, date, flexint (a whole number or
//            its digits as text), string(a,b,c) (one of those texts), a definition's name,
//            [type] (a list) or {type} (an object of that type's values by key)
// Records are closed: the server sends no member they do not list. Request bodies are open: the
// server ignores members it does not read.
struct Definition {
    // The key of this record in the object ApiDefinitions returns, and the exact text by which
    // other entries and routes refer to it. It has to be unique, because a second entry with the
    // same name would replace the first there without an error. It must also differ from the
    // built-in type words, which TypeSchema tests before it looks for a record.
    const char* name;
    // Decides whether the record is open, and nothing else: true leaves "additionalProperties"
    // out, false sets it to false. It therefore does not simply tell bodies from replies. The
    // strictly read companion bodies, such as LanCancelRequest, carry false to be closed, and
    // CloudRecord carries true although the online order routes answer with it.
    bool request;
    // Long lists are written as several adjacent string literals that the compiler joins with
    // nothing between them, so each piece but the last must end in a blank. Without it
    // "name:string" followed by "role:string" becomes "name:stringrole:string", which parses as
    // the member "name" of the unknown type "stringrole:string" and throws. The pointer must not
    // be null, since it is read as a C string.
    const char* fields;
};

// clang-format off
const Definition kDefinitions[] = {
    // The envelope and the shapes several families share.
    {"ErrorInfo", false, "message:string code?:string details?:object"},
    {"ErrorResponse", false, "success:boolean error:ErrorInfo"},
    {"Envelope", false, "success:boolean data?:any error?:ErrorInfo"},
    {"MessageResponse", false, "message:string"},

    // Authentication and the staff directory.
    {"LoginRequest", true, "staffId:string pin:string clientKind?:string(pos,companion_lan) deviceId?:string "
                           "deviceName?:string companionLicenseId?:integer coreDeviceToken?:string"},
    {"RefreshTokenRequest", true, "refreshToken:string"},
    {"PermissionAssignment", false, "permissionKey:string effect:string(allow,deny) source?:string(staff,role,default)"},
    {"StaffItem", false, "id:string name:string role:string status:string permissions?:[PermissionAssignment]"},
    {"AuthTokenResponse", false, "accessToken:string refreshToken:string accessExpiresAt:date-time "
                                 "refreshExpiresAt:date-time staff:StaffItem"},
    {"AuthMeResponse", false, "staff:StaffItem licenseId:integer accessExpiresAt:date-time refreshExpiresAt:date-time"},
    {"Staff", false, "id:string licenseId:integer name:string phone?:string email?:string role:string status:string "
                     "vehicleType?:string vehicleNo?:string permissions?:string createdAt:date-time updatedAt:date-time"},

    // Configuration.
    {"SyncStatusInfo", false, "active:boolean lastAttemptAt?:date-time lastSuccessAt?:date-time lastError?:string "
                              "refreshInFlight:boolean"},
    {"GlobalConfigResponse", false, "configs:{string} sync:SyncStatusInfo"},
    {"ConfigRefreshResponse", false, "success:boolean message:string"},
    {"StaffResponse", false, "staff:[StaffItem]"},
    {"StaffPinRequest", true, "staffId:string pin:string"},
    {"StaffPinResponse", false, "valid:boolean staff?:StaffItem"},

    // Categories.
    {"Category", false, "id:string licenseId:integer parentId?:string name:string imageUrl?:string description?:string "
                        "isActive:boolean displayOrder:integer usageCount:integer productsCount:integer "
                        "printer?:string metadata:object createdAt:date-time updatedAt:date-time parent?:Category "
                        "categories?:[Category]"},
    {"CreateCategoryRequest", true, "name:string parentId?:string imageUrl?:string description?:string "
                                    "isActive?:boolean displayOrder?:integer printer?:string|null metadata?:object"},
    {"UpdateCategoryRequest", true, "name?:string parentId?:string imageUrl?:string description?:string "
                                    "isActive?:boolean displayOrder?:integer printer?:string|null metadata?:object"},

    // Products.
    {"Inventory", false, "id:string licenseId:integer variantId:string stock:integer reservedStock:integer "
                         "minStockAlert:integer trackInventory:boolean locationId?:string createdAt:date-time "
                         "updatedAt:date-time"},
    {"ProductVariant", false, "id:string licenseId:integer productId:string name:string sku?:string barcode?:string "
                              "imageUrl?:string sellingPrice:integer costPrice:integer wholesalePrice:integer "
                              "discountPrice:integer|null isActive:boolean isDefault:boolean unit:string "
                              "unitValue?:integer createdAt:date-time updatedAt:date-time inventory?:Inventory"},
    {"ProductAddon", false, "id:string licenseId:integer productId:string name:string description?:string "
                            "price:integer isActive:boolean displayOrder:integer createdAt:date-time updatedAt:date-time"},
    {"Product", false, "id:string licenseId:integer categoryId:string|null name:string description?:string "
                       "imageUrl?:string basePrice:integer isActive:boolean isFavorite:boolean usageCount:integer "
                       "isVeg:boolean trackInventory:boolean inventoryMode:string(track,inherit,ignore) "
                       "taxGroupId?:string metadata?:string tags?:string allergens?:string createdAt:date-time "
                       "updatedAt:date-time category?:Category productVariants:[ProductVariant] "
                       "productAddons:[ProductAddon]|null"},
    {"StockMovement", false, "id:string type:string quantity:integer stockAfter:integer reason?:string note?:string "
                             "reference?:string createdBy?:string staffName?:string variantName?:string "
                             "createdAt:date-time"},
    {"ProductBarcodeAssignment", false, "productId:string barcode:string generated:boolean"},
    {"InventoryModeUpdated", false, "updated:integer"},
    {"ProductImportResponse", false, "success:integer failed:integer"},
    {"CreateProductRequest", true, "name:string categoryId?:string price?:integer basePrice?:integer "
                                   "trackInventory?:boolean inventoryMode?:string(track,inherit,ignore) stock?:integer "
                                   "minStockAlert?:integer barcode?:string costPrice?:integer unit?:string "
                                   "imageUrl?:string taxGroupId?:string metadata?:object"},
    {"UpdateProductRequest", true, "name?:string categoryId?:string price?:integer basePrice?:integer "
                                   "isActive?:boolean trackInventory?:boolean inventoryMode?:string(track,inherit,ignore) "
                                   "stock?:integer minStockAlert?:integer barcode?:string costPrice?:integer "
                                   "unit?:string imageUrl?:string taxGroupId?:string|null metadata?:object "
                                   "stockReason?:string stockNote?:string"},
    {"CreateVariantRequest", true, "name:string sku?:string barcode?:string imageUrl?:string sellingPrice?:integer "
                                   "costPrice?:integer wholesalePrice?:integer discountPrice?:integer "
                                   "isActive?:boolean isDefault?:boolean unit?:string unitValue?:integer stock?:integer"},
    {"UpdateVariantRequest", true, "name?:string sku?:string barcode?:string imageUrl?:string sellingPrice?:integer "
                                   "costPrice?:integer wholesalePrice?:integer discountPrice?:integer "
                                   "isActive?:boolean isDefault?:boolean unit?:string unitValue?:integer stock?:integer"},
    {"CreateAddonRequest", true, "name:string description?:string price?:integer isActive?:boolean displayOrder?:integer"},
    {"UpdateAddonRequest", true, "name?:string description?:string price?:integer isActive?:boolean "
                                 "displayOrder?:integer"},
    {"generateProductBarcodesRequest", true, "productIds?:[string]"},
    {"setInventoryModeRequest", true, "productIds:[string] inventoryMode:string(track,inherit,ignore)"},

    // Customers.
    {"Customer", false, "id:string customerId?:string licenseId:integer name:string address?:string phone?:string "
                        "email?:string taxNumber?:string balance:integer customerType?:string loyaltyPoints:integer "
                        "tags?:string createdAt:date-time updatedAt:date-time"},
    {"CustomerPage", false, "items:[Customer] total:integer page:integer pageSize:integer"},
    {"CustomerBalanceSummary", false, "addedToday:integer collectedToday:integer"},
    {"BalanceEntry", false, "id:string customerId:string customerName:string phone:string amount:integer kind:string "
                            "balanceAfter:integer createdAt:date-time"},
    {"BalanceEntriesPage", false, "items:[BalanceEntry] total:integer page:integer pageSize:integer"},
    {"ImportRowError", false, "row:integer message:string"},
    {"CustomerImportResponse", false, "success:integer failed:integer errors:[ImportRowError]"},
    {"CreateCustomerRequest", true, "customerId?:string name:string address?:string phone?:string email?:string "
                                    "taxNumber?:string customerType?:string tags?:string"},
    {"UpdateCustomerRequest", true, "customerId?:string name?:string address?:string phone?:string email?:string "
                                    "taxNumber?:string customerType?:string tags?:string"},
    {"AdjustCustomerBalanceRequest", true, "type:string(credit,payment) amount:integer"},

    // Restaurant tables.
    {"Table", false, "id:string licenseId:integer sectionId?:string tableNumber:string capacity:integer status:string "
                     "isActive:boolean x:number y:number shape:string name:string currentOrderId?:string "
                     "occupiedAt?:date-time occupiedBy?:string section?:TableSection createdAt:date-time "
                     "updatedAt:date-time"},
    {"TableSection", false, "id:string licenseId:integer name:string description?:string isActive:boolean "
                            "displayOrder:integer color?:string tables?:[Table] createdAt:date-time updatedAt:date-time"},
    {"CreateTableRequest", true, "tableNumber:string name?:string sectionId?:string|null capacity?:flexint "
                                 "status?:string isActive?:boolean x?:number y?:number shape?:string"},
    {"UpdateTableRequest", true, "tableNumber?:string name?:string sectionId?:string|null capacity?:flexint "
                                 "status?:string isActive?:boolean x?:number y?:number shape?:string"},
    {"CreateTableSectionRequest", true, "name:string description?:string|null displayOrder?:flexint isActive?:boolean "
                                        "color?:string|null"},
    {"UpdateTableSectionRequest", true, "name?:string description?:string|null displayOrder?:flexint "
                                        "isActive?:boolean color?:string|null"},

    // Orders, payments and refunds.
    {"OrderItemAddon", false, "id:string orderItemId:string addonId:string quantity:integer price:integer total:integer "
                              "addonName:string licenseId:integer createdAt:date-time"},
    {"OrderItemTax", false, "id:string orderItemId:string taxId:string taxName:string rate:number amount:integer "
                            "sortOrder:integer licenseId:integer createdAt:date-time"},
    {"OrderItem", false, "id:string orderId:string productId:string variantId?:string quantity:integer price:integer "
                         "salePrice:integer total:integer taxAmount:integer discountAmount:integer itemNotes?:string "
                         "productName:string variantName?:string licenseId:integer addons?:[OrderItemAddon] "
                         "taxLines?:[OrderItemTax] createdAt:date-time"},
    {"Payment", false, "id:string orderId:string amount:integer tenderAmount?:integer changeAmount:integer "
                       "paymentMethod:string status:string kind:string transactionRef?:string "
                       "reversedPaymentId?:string idempotencyKey?:string paidAt:date-time refundedAmount:integer "
                       "refundedAt?:date-time refundReason?:string reason?:string currency:string "
                       "exchangeRate?:number gatewayResponse?:string takenByUserId?:string licenseId:integer "
                       "shiftId:string note?:string createdAt:date-time updatedAt:date-time"},
    {"OrderRefundLine", false, "id:string refundId:string orderItemId?:string licenseId:integer quantity:integer "
                               "subtotalAmount:integer taxAmount:integer discountAmount:integer totalAmount:integer "
                               "productName?:string variantName?:string createdAt:date-time"},
    {"OrderRefund", false, "id:string orderId:string licenseId:integer shiftId:string createdByUserId:string "
                           "mode:string status:string reason:string note?:string idempotencyKey:string "
                           "subtotalAmount:integer taxAmount:integer discountAmount:integer totalAmount:integer "
                           "lines?:[OrderRefundLine] createdAt:date-time updatedAt:date-time"},
    {"Order", false, "id:string orderNumber:integer tokenNumber:integer tokenId:string businessDate:date "
                     "customerId:string|null orderType:string orderChannel:string orderContext:string tableId?:string "
                     "table?:Table status:string paymentStatus:string guestCount?:integer taxAmount:integer "
                     "discountAmount:integer roundingAmount:integer deliveryFee:integer subtotalAmount:integer "
                     "grandTotal:integer refundStatus:string refundedAmount:integer netTotalAmount:integer "
                     "paidAmount:integer balanceAmount:integer changeAmount:integer startTime:date-time "
                     "endTime:date-time|null items:[OrderItem] payments:[Payment] refunds?:[OrderRefund] "
                     "licenseId:integer shiftId:string deviceId?:string sourceBillNumber?:string "
                     "financialCommitId?:string revision:integer companionLicenseId?:integer openedByUserId:string "
                     "openedByUser?:Staff closedByUserId:string|null closedByUser?:Staff orderNotes?:string "
                     "deliveryPersonId?:string deliveryPerson?:Staff cancelledAt?:date-time "
                     "cancelledByUserId?:string cancellationReason?:string voidedAt?:date-time "
                     "voidedByUserId?:string voidReason?:string createdAt:date-time updatedAt:date-time"},
    {"MostOrderedItem", false, "productId:string productName:string totalQuantity:integer"},
    {"CustomerOrderSummary", false, "id:string orderNumber:integer createdAt:date-time status:string "
                                    "paymentStatus:string grandTotal:integer"},
    {"CustomerOrderPage", false, "items:[CustomerOrderSummary] total:integer page:integer pageSize:integer"},
    {"CreateOrderAddon", true, "id?:string addonId?:string quantity?:integer"},
    {"CreateOrderItem", true, "productId:string variantId?:string quantity:integer price?:integer "
                              "addons?:[CreateOrderAddon]"},
    {"CreateOrderPayment", true, "amount:integer tenderAmount?:integer "
                                 "paymentMethod:string(cash,card,wallet,bank,gift_card,third_party,credit) "
                                 "transactionRef?:string takenByUserId?:string shiftId?:string note?:string"},
    {"CreatePaymentRequest", true, "amount:integer tenderAmount?:integer "
                                   "paymentMethod:string(cash,card,wallet,bank,gift_card,third_party,credit) "
                                   "transactionRef?:string takenByUserId?:string shiftId:string note?:string"},
    {"CreateOrderRequest", true, "onlineOrderId?:string idempotencyKey?:string customerId?:string "
                                 "orderType:string(in_shop,pickup,delivery) "
                                 "orderChannel:string(pos,waiter,online,qr,kiosk,third_party) "
                                 "orderContext:string(table,counter,curbside) tableId?:string guestCount?:flexint "
                                 "openedByUserId:string shiftId:string orderNotes?:string licenseId?:flexint "
                                 "deliveryPersonId?:string discountAmount?:integer roundingAmount?:integer "
                                 "deliveryFee?:integer items:[CreateOrderItem] payments?:[CreateOrderPayment]"},
    {"UpdateOrderRequest", true, "customerId?:string orderType?:string(in_shop,pickup,delivery) "
                                 "orderChannel?:string(pos,waiter,online,qr,kiosk,third_party) "
                                 "orderContext?:string(table,counter,curbside) tableId?:string guestCount?:flexint "
                                 "orderNotes?:string deliveryPersonId?:string discountAmount?:integer "
                                 "roundingAmount?:integer items?:[CreateOrderItem] payments?:[CreateOrderPayment]"},
    {"UpdateOrderStatusRequest", true, "status:string(open,in_progress,completed,cancelled)"},
    {"RefundOrderItemLine", true, "orderItemId:string quantity:integer"},
    {"RefundOrderRequest", true, "mode:string(amount_only,item_return) shiftId:string createdByUserId:string "
                                 "reason:string note?:string idempotencyKey:string amount?:integer "
                                 "items?:[RefundOrderItemLine]"},
    {"VoidOrderRequest", true, "reason:string voidedByUserId?:string shiftId:string note?:string idempotencyKey:string"},
    {"VoidPaymentRequest", true, "shiftId:string voidedByUserId:string reason:string note?:string "
                                 "idempotencyKey:string"},

    // Shifts and the cash drawer.
    {"CashMovement", false, "id:string shiftId:string licenseId:integer type:string purpose:string amount:integer "
                            "referenceId?:string note?:string createdById:string createdAt:date-time"},
    {"ShiftPaymentTotal", false, "paymentMethod:string(card,wallet,bank,gift_card,third_party,credit) "
                                 "netTotal:integer"},
    {"Shift", false, "id:string staffId:string staff?:Staff licenseId:integer deviceId?:string openedAt:date-time "
                     "closedAt?:date-time openingCash:integer closingCash?:integer expectedCash?:integer "
                     "difference?:integer totalSales:integer totalRefunds:integer totalExpenses:integer "
                     "totalCashIn:integer totalCashOut:integer totalCardPayments:integer "
                     "paymentTotals:[ShiftPaymentTotal] status:string(open,closed) "
                     "totalBreakMinutes?:integer openingNotes?:string closingNotes?:string "
                     "cashMovements?:[CashMovement] createdAt:date-time updatedAt:date-time"},
    {"OpenShiftRequest", true, "staffId:string openingCash?:flexint deviceId?:string openingNotes?:string"},
    {"CloseShiftRequest", true, "closingCash?:flexint closingNotes?:string"},
    {"CashMovementRequest", true, "type:string purpose?:string amount?:flexint referenceId?:string note?:string "
                                  "createdById?:string"},

    // Reports.
    {"PaymentBreakdownEntry", false, "paymentMethod:string paymentsTotal:integer refundsTotal:integer netTotal:integer"},
    {"DailySalesReportResponse", false, "businessDate:date staffId?:string orderCount:integer grossSales:integer "
                                        "netSales:integer taxAmount:integer discountAmount:integer "
                                        "roundingAmount:integer refundAmount:integer "
                                        "paymentBreakdown:[PaymentBreakdownEntry]"},
    {"DashboardSummary", false, "orders:integer grossSales:integer discounts:integer refunds:integer netSales:integer "
                                "tax:integer averageSale:integer"},
    {"DashboardPoint", false, "start:date-time netSales:integer orders:integer"},
    {"DashboardBucket", false, "key:string label:string amount:integer count:integer quantity?:integer"},
    {"DashboardStaff", false, "staffId:string name:string orders:integer netSales:integer discounts:integer "
                              "refunds:integer"},
    {"SalesDashboard", false, "from:date-time to:date-time hourly:boolean current:DashboardSummary "
                              "previous:DashboardSummary series:[DashboardPoint] byPayment:[DashboardBucket]|null "
                              "topProducts:[DashboardBucket]|null topCategories:[DashboardBucket]|null "
                              "byStaff:[DashboardStaff]|null"},
    {"MonthWeek", false, "label:string startDate:date endDate:date orderCount:integer salesTotal:integer"},
    {"MonthlySalesReport", false, "month:string orderCount:integer grossSales:integer netSales:integer "
                                  "taxAmount:integer discountAmount:integer roundingAmount:integer "
                                  "refundAmount:integer paymentBreakdown:[PaymentBreakdownEntry] "
                                  "weeklySales:[MonthWeek]"},
    {"ReportStaff", false, "id:string name:string role?:string"},
    {"WeekDay", false, "date:date label:string orderCount:integer salesTotal:integer"},
    {"WeeklySalesReport", false, "startDate:date endDate:date staff:ReportStaff orderCount:integer "
                                 "grossSales:integer netSales:integer taxAmount:integer discountAmount:integer "
                                 "roundingAmount:integer refundAmount:integer paymentBreakdown:[PaymentBreakdownEntry] "
                                 "orderTypeBreakdown:[DashboardBucket] dailySales:[WeekDay]"},
    {"ProductSalesLine", false, "productId:string productName:string totalQuantity:number salesTotal:integer "
                                "openingStock:number closingStock:number"},
    {"ProductSalesReport", false, "month:string totalProducts:integer totalQuantity:number totalSales:integer "
                                  "items:[ProductSalesLine]"},
    {"ProductStatsFigures", false, "unitsSold:number returnedUnits:number netUnits:number netSales:integer "
                                   "costOfGoods:integer grossProfit:integer profitMargin:number|null "
                                   "orderCount:integer estimatedCostUnits:number missingCostUnits:number "
                                   "date?:date variantId?:string variantName?:string"},
    {"ProductStatsReport", false, "productId:string productName:string startDate:date endDate:date "
                                  "trendInterval:string totals:ProductStatsFigures trend:[ProductStatsFigures] "
                                  "variants:[ProductStatsFigures]"},
    {"ExpenseCategoryAmount", false, "category:string amount:integer"},
    {"ProfitAndLoss", false, "from:date-time to:date-time revenue:integer costOfGoods:integer grossProfit:integer "
                             "grossMargin:number|null expenses:integer expensesByCategory:[ExpenseCategoryAmount]|null "
                             "netProfit:integer estimatedCostLines:integer missingCostLines:integer"},
    {"StockReportSummary", false, "tracked:integer lowStock:integer outOfStock:integer needsReorder:integer "
                                  "stockValue:integer"},
    {"StockReport", false, "days:integer coverDays:integer summary:StockReportSummary items:[object]"},
    {"ShiftCashMovements", false, "sales:integer refunds:integer expenses:integer cashIn:integer cashOut:integer"},
    {"ExpenseBucket", false, "key:string label:string amount:integer count:integer"},
    {"ShiftExpenseSummary", false, "available:boolean totalCount?:integer totalAmount?:integer cashAmount?:integer "
                                   "creditAmount?:integer byCategory?:[ExpenseBucket]|null"},
    {"ShiftSalesReport", false, "businessDate:date shiftCount:integer staff:[ReportStaff] orderCount:integer "
                                "grossSales:integer netSales:integer taxAmount:integer discountAmount:integer "
                                "roundingAmount:integer refundAmount:integer paymentBreakdown:[PaymentBreakdownEntry] "
                                "openingCash:integer expectedCash:integer cashMovements:ShiftCashMovements "
                                "expenseSummary?:ShiftExpenseSummary"},
    {"ShiftExpenseLine", false, "id:string shiftId:string shiftStaff:string category:string description:string "
                                "amount:integer paymentSource:string expenseDate:date-time"},
    {"ShiftExpenseReport", false, "businessDate:date shiftCount:integer staff:[ReportStaff] totalCount:integer "
                                  "totalAmount:integer cashAmount:integer creditAmount:integer "
                                  "byCategory:[ExpenseBucket]|null items:[ShiftExpenseLine]|null"},

    // Kitchen display.
    {"KitchenStation", false, "id:string licenseId:integer name:string description?:string color?:string "
                              "displayOrder:integer isActive:boolean createdAt:date-time updatedAt:date-time"},
    {"KitchenRoutingRule", false, "id:string licenseId:integer stationId:string productId?:string "
                                  "categoryId?:string priority:integer isActive:boolean createdAt:date-time "
                                  "updatedAt:date-time station?:KitchenStation"},
    {"KitchenTicket", false, "id:string licenseId:integer stationId:string orderId:string orderItemId:string "
                             "status:string(new,preparing,ready,served,cancelled) quantity:integer productId:string "
                             "productName:string variantName?:string orderType:string tableId?:string "
                             "orderNotes?:string itemNotes?:string firedAt:date-time startedAt?:date-time "
                             "readyAt?:date-time servedAt?:date-time cancelledAt?:date-time createdAt:date-time "
                             "updatedAt:date-time station?:KitchenStation"},
    {"KitchenStationRequest", true, "name?:string description?:string color?:string displayOrder?:integer "
                                    "isActive?:boolean"},
    {"KitchenRoutingRuleRequest", true, "stationId?:string productId?:string categoryId?:string priority?:integer "
                                        "isActive?:boolean"},
    {"KitchenTicketStatusRequest", true, "status:string actorId?:string"},

    // Vendors and expenses.
    {"Vendor", false, "id:string name:string contactPerson:string phone:string email:string address:string "
                      "taxNumber:string notes:string isActive:boolean createdAt:date-time"},
    {"VendorRequest", true, "id?:string name:string contactPerson?:string phone?:string email?:string "
                            "address?:string taxNumber?:string notes?:string isActive?:boolean"},
    {"ExpenseStaff", false, "id:string name:string role?:string"},
    {"ExpenseShift", false, "id:string openedAt?:date-time closedAt?:date-time status?:string staff?:ExpenseStaff"},
    {"Expense", false, "id:string entryType:string shiftId:string|null category:string description:string "
                       "amount:integer paymentSource:string paymentStatus:string supplierId:string|null "
                       "invoiceRef:string|null expenseDate:date-time paidAt:date-time|null paidBy:string|null "
                       "paidByStaff?:ExpenseStaff shift?:ExpenseShift attachments:[string] createdAt:date-time "
                       "updatedAt:date-time"},
    {"ExpenseSummary", false, "totalCount:integer totalAmount:integer cashAmount:integer creditAmount:integer "
                              "expenseAmount:integer withdrawalAmount:integer byCategory:[ExpenseBucket] "
                              "byEntryType:[ExpenseBucket] byShift:[ExpenseBucket] byStaff:[ExpenseBucket] "
                              "byDay:[ExpenseBucket]"},
    {"ExpenseReport", false, "items:[Expense] summary:ExpenseSummary"},
    {"ExpenseRequest", true, "id?:string shiftId?:string category:string description?:string amount:integer "
                             "paymentSource?:string(cash,credit) supplierId?:string invoiceRef?:string "
                             "expenseDate?:date-time paidAt?:date-time paidBy?:string attachments?:[string]"},
    {"PurchaseItemRequest", true, "productId:string productName?:string quantity:number unitPrice?:integer "
                                  "taxRate?:number taxAmount?:integer total?:integer"},
    {"PurchaseRequest", true, "id?:string purchaseNo:string vendorId:string vendorName?:string subtotal?:integer "
                              "taxRate?:number taxAmount?:integer totalAmount?:integer notes?:string status?:string "
                              "createdBy?:string createdAt?:date-time receivedAt?:date-time|null "
                              "items?:[PurchaseItemRequest]"},

    // Permissions and the audit trail.
    {"PermissionCatalogEntry", false, "permissionKey:string module:string label:string description:string"},
    {"PermissionCatalog", false, "catalog:[PermissionCatalogEntry]|null"},
    {"RolePolicies", false, "role:string policies:[PermissionAssignment]|null"},
    {"RolePoliciesList", false, "catalog:[PermissionCatalogEntry]|null roles:[RolePolicies]"},
    {"StaffPolicies", false, "staffId:string role:string policies:[PermissionAssignment]|null "
                             "catalog?:[PermissionCatalogEntry]|null"},
    {"PolicyInput", true, "permissionKey:string effect:string(allow,deny,inherit)"},
    {"PoliciesRequest", true, "policies:[PolicyInput]"},
    {"AuditLog", false, "id:string licenseId:integer staffId:string action:string resource:string "
                        "resourceId?:string method:string route:string statusCode:integer success:boolean "
                        "metadata:object createdAt:date-time"},
    {"AuditLogPage", false, "items:[AuditLog] total:integer limit:integer offset:integer"},

    // Purchases, taxes and the remaining reports.
    {"PurchaseItem", false, "productId:string productName:string quantity:number unitPrice:integer taxRate:number "
                            "taxAmount:integer total:integer"},
    {"Purchase", false, "id:string purchaseNo:string vendorId:string vendorName:string items:[PurchaseItem] "
                        "subtotal:integer taxRate:number taxAmount:integer totalAmount:integer notes:string "
                        "status:string createdAt:date-time receivedAt:date-time|null createdBy:string|null"},
    {"Tax", false, "id:string branchId:string name:string rate:number isActive:boolean createdAt:date-time "
                   "updatedAt:date-time"},
    {"TaxGroupTax", false, "taxGroupId:string taxId:string sortOrder:integer tax?:Tax"},
    {"TaxGroup", false, "id:string branchId:string name:string isActive:boolean createdAt:date-time "
                        "updatedAt:date-time taxes?:[TaxGroupTax]"},
    {"VatReport", false, "salesAmount:integer salesVAT:integer salesTotal:integer purchasesAmount:integer "
                         "purchasesVAT:integer purchasesTotal:integer netSalesAmount:integer netVAT:integer "
                         "netTotal:integer"},
    {"ReconciliationReport", false, "startDate:date-time endDate:date-time orderCount:integer grossSales:integer "
                                    "netSales:integer refundAmount:integer expensesTotal:integer "
                                    "purchasesTotal:integer cashSales:integer cashRefunds:integer "
                                    "cashExpenses:integer cashIn:integer cashOut:integer expectedCash:integer "
                                    "paymentBreakdown:[PaymentBreakdownEntry]"},

    // Backups (answered from the backup server).
    {"BackupArtifact", false, "id:string backupSessionId:string licenseId:integer deviceId:string "
                              "trelviObjectKey:string archiveChecksum:string archiveSize:integer createdAt?:string"},
    {"BackupList", false, "items:[BackupArtifact]"},
    {"LatestBackup", false, "item?:object|null id?:string backupSessionId?:string licenseId?:integer "
                            "deviceId?:string trelviObjectKey?:string archiveChecksum?:string archiveSize?:integer "
                            "createdAt?:string"},
    {"BackupRun", false, "backupId:string sessionId:string objectKey:string archiveSize:integer "
                         "archiveChecksum:string status:string"},

    // Companion devices. Their bodies are read strictly: a member not listed is refused. Their
    // refusals answer the flat error, not the envelope.
    {"CompanionError", false, "success:boolean code:string error:string message:string currentRevision?:integer"},
    {"LanOrderAddon", false, "addonId:string quantity:integer"},
    {"LanOrderItem", false, "productId:string variantId?:string quantity:integer addons?:[LanOrderAddon] "
                            "itemNotes?:string"},
    {"LanCreateOrderRequest", false, "idempotencyKey:string tableId:string guestCount:integer shiftId:string "
                                     "orderNotes?:string items:[LanOrderItem]"},
    {"LanUpdateOrderRequest", false, "idempotencyKey:string expectedRevision:integer guestCount?:integer "
                                     "orderNotes?:string tableId?:string"},
    {"LanAddItemsRequest", false, "idempotencyKey:string expectedRevision:integer items:[LanOrderItem]"},
    {"LanUpdateItemRequest", false, "idempotencyKey:string expectedRevision:integer quantity?:integer "
                                    "itemNotes?:string remove?:boolean reason?:string"},
    {"LanCancelRequest", false, "idempotencyKey:string expectedRevision:integer reason:string"},
    {"LanOrderReceipt", false, "status:string order:Order"},
    {"FinancialCommitRequest", false, "schemaVersion:integer commitId:string idempotencyKey:string "
                                      "originDeviceSequence:integer payloadHash:string eventType:string "
                                      "previousCommitHash?:string|null businessDate:date occurredAt:date-time "
                                      "payload:object"},
    {"FinancialCommitReceipt", false, "status:string commitId:string idempotencyKey:string payloadHash:string "
                                      "originDeviceSequence:integer serverSequence:integer acceptedAt:date-time"},

    // The frame.
    {"Health", false, "status:string serverVersion:string schemaVersion:integer database:string(connected,busy)"},
    {"OnlineOrderStatusRequest", true, "status:string posOrderId?:string"},
    {"CloudRecord", true, ""},
};

// Which route reads and answers which record (the routes of the families the document describes).
const std::vector<RouteSchema> kRouteSchemas = {
    {"POST", "/v1/auth/login", "LoginRequest", "AuthTokenResponse", "", {429}},
    {"POST", "/v1/auth/refresh", "RefreshTokenRequest", "AuthTokenResponse"},
    {"POST", "/v1/auth/logout", "", "MessageResponse"},
    {"GET", "/v1/auth/me", "", "AuthMeResponse"},

    {"GET", "/v1/configs", "", "GlobalConfigResponse"},
    {"POST", "/v1/configs/refresh", "", "ConfigRefreshResponse"},
    {"GET", "/v1/staff", "", "StaffResponse"},
    {"POST", "/v1/staff/refresh", "", "StaffResponse"},
    {"POST", "/v1/staff/validate-pin", "StaffPinRequest", "StaffPinResponse", "", {429}},
    {"GET", "/v1/staff/delivery", "", "[Staff]"},

    {"GET", "/v1/products", "", "[Product]"},
    {"GET", "/v1/products/search", "", "[Product]", "q:string categoryId:string"},
    {"GET", "/v1/products/:id", "", "Product"},
    {"GET", "/v1/products/:id/stock-movements", "", "[StockMovement]"},
    {"POST", "/v1/products", "CreateProductRequest", "Product"},
    {"POST", "/v1/products/barcodes/generate", "generateProductBarcodesRequest", "[ProductBarcodeAssignment]"},
    {"POST", "/v1/products/bulk/inventory-mode", "setInventoryModeRequest", "InventoryModeUpdated"},
    {"PUT", "/v1/products/:id", "UpdateProductRequest", "Product"},
    {"DELETE", "/v1/products/:id", "", "MessageResponse"},
    {"GET", "/v1/products/category/:categoryId", "", "[Product]"},
    {"POST", "/v1/products/import", "", "ProductImportResponse"},
    {"POST", "/v1/products/:productId/variants", "CreateVariantRequest", "ProductVariant"},
    {"PUT", "/v1/products/variants/:id", "UpdateVariantRequest", "ProductVariant"},
    {"DELETE", "/v1/products/variants/:id", "", "MessageResponse"},
    {"POST", "/v1/products/:productId/addons", "CreateAddonRequest", "ProductAddon"},
    {"PUT", "/v1/products/addons/:id", "UpdateAddonRequest", "ProductAddon"},
    {"DELETE", "/v1/products/addons/:id", "", "MessageResponse"},

    {"GET", "/v1/categories", "", "[Category]"},
    {"GET", "/v1/categories/:id", "", "Category"},
    {"POST", "/v1/categories", "CreateCategoryRequest", "Category"},
    {"PUT", "/v1/categories/:id", "UpdateCategoryRequest", "Category"},
    {"DELETE", "/v1/categories/:id", "", "MessageResponse"},
    {"GET", "/v1/categories/:id/products", "", "[Product]"},

    {"GET", "/v1/customers", "", "[Customer]"},
    {"GET", "/v1/customers/page", "", "CustomerPage", "page:integer pageSize:integer search:string type:string balance:string"},
    {"GET", "/v1/customers/credit-summary", "", "CustomerBalanceSummary", "from:date-time to:date-time"},
    {"GET", "/v1/customers/balance-entries", "", "BalanceEntriesPage", "page:integer pageSize:integer kind:string customerId:string"},
    {"GET", "/v1/customers/search", "", "Customer", "phone:string email:string"},
    {"GET", "/v1/customers/:id", "", "Customer"},
    {"POST", "/v1/customers", "CreateCustomerRequest", "Customer"},
    {"POST", "/v1/customers/import", "", "CustomerImportResponse"},
    {"PUT", "/v1/customers/:id", "UpdateCustomerRequest", "Customer"},
    {"POST", "/v1/customers/:id/balance", "AdjustCustomerBalanceRequest", "Customer"},
    {"DELETE", "/v1/customers/:id", "", "MessageResponse"},

    {"GET", "/v1/orders", "", "[Order]", "status:string startDate:date-time endDate:date-time"},
    {"GET", "/v1/orders/active", "", "[Order]"},
    {"GET", "/v1/orders/delivery", "", "[Order]"},
    {"GET", "/v1/orders/takeaway", "", "[Order]"},
    {"GET", "/v1/orders/table", "", "[Order]"},
    {"GET", "/v1/orders/sales", "", "[Order]"},
    {"GET", "/v1/orders/most-ordered", "", "[MostOrderedItem]", "limit:integer"},
    {"GET", "/v1/orders/customer/:id/page", "", "CustomerOrderPage", "page:integer pageSize:integer from:date-time to:date-time"},
    {"GET", "/v1/orders/:id", "", "Order"},
    {"POST", "/v1/orders", "CreateOrderRequest", "Order"},
    {"POST", "/v1/orders/:id/payments", "CreatePaymentRequest", "Order"},
    {"PUT", "/v1/orders/:id", "UpdateOrderRequest", "Order"},
    {"PATCH", "/v1/orders/:id", "UpdateOrderRequest", "Order"},
    {"PATCH", "/v1/orders/:id/status", "UpdateOrderStatusRequest", "MessageResponse"},
    {"POST", "/v1/orders/:id/items", "[CreateOrderItem]", "MessageResponse"},
    {"POST", "/v1/orders/:id/payments/:paymentId/void", "VoidPaymentRequest", "Order"},
    {"POST", "/v1/orders/:id/refunds", "RefundOrderRequest", "Order"},
    {"POST", "/v1/orders/:id/void", "VoidOrderRequest", "Order"},

    {"GET", "/v1/shifts", "", "[Shift]", "status:string"},
    {"GET", "/v1/shifts/active", "", "Shift", "staffId:string"},
    {"GET", "/v1/shifts/:id", "", "Shift"},
    {"POST", "/v1/shifts/open", "OpenShiftRequest", "Shift"},
    {"POST", "/v1/shifts/:id/close", "CloseShiftRequest", "Shift"},
    {"POST", "/v1/shifts/:id/cash-movements", "CashMovementRequest", "CashMovement"},
    {"GET", "/v1/shifts/:id/cash-movements", "", "[CashMovement]"},

    {"GET", "/v1/tables/sections", "", "[TableSection]"},
    {"POST", "/v1/tables/sections", "CreateTableSectionRequest", "TableSection"},
    {"GET", "/v1/tables/sections/:id", "", "TableSection"},
    {"PUT", "/v1/tables/sections/:id", "UpdateTableSectionRequest", "TableSection"},
    {"DELETE", "/v1/tables/sections/:id", "", "MessageResponse"},
    {"GET", "/v1/tables", "", "[Table]", "sectionId:string"},
    {"POST", "/v1/tables", "CreateTableRequest", "Table"},
    {"GET", "/v1/tables/:id", "", "Table"},
    {"PUT", "/v1/tables/:id", "UpdateTableRequest", "Table"},
    {"DELETE", "/v1/tables/:id", "", "MessageResponse"},

    {"GET", "/v1/reports/dashboard", "", "SalesDashboard", "from!:date to!:date"},
    {"GET", "/v1/reports/daily", "", "DailySalesReportResponse", "date:date staffId:string"},
    {"GET", "/v1/reports/shift", "", "ShiftSalesReport", "date:date staffId:string"},
    {"GET", "/v1/reports/shift-expenses", "", "ShiftExpenseReport", "date:date staffId:string"},
    {"GET", "/v1/reports/weekly/current-user", "", "WeeklySalesReport", "date:date"},
    {"GET", "/v1/reports/monthly", "", "MonthlySalesReport", "month:string staffId:string"},
    {"GET", "/v1/reports/products", "", "ProductSalesReport", "month:string"},
    {"GET", "/v1/reports/products/:productID/stats", "", "ProductStatsReport", "from:date to:date range:string(all)"},
    {"GET", "/v1/reports/profit-loss", "", "ProfitAndLoss", "from!:date to!:date"},
    {"GET", "/v1/reports/stock", "", "StockReport", "days:integer cover:integer"},

    {"GET", "/health", "", "Health"},

    {"GET", "/v1/kds/stations", "", "[KitchenStation]"},
    {"POST", "/v1/kds/stations", "KitchenStationRequest", "KitchenStation"},
    {"PUT", "/v1/kds/stations/:id", "KitchenStationRequest", "KitchenStation"},
    {"DELETE", "/v1/kds/stations/:id", "", "MessageResponse"},
    {"GET", "/v1/kds/routes", "", "[KitchenRoutingRule]"},
    {"POST", "/v1/kds/routes", "KitchenRoutingRuleRequest", "KitchenRoutingRule"},
    {"PUT", "/v1/kds/routes/:id", "KitchenRoutingRuleRequest", "KitchenRoutingRule"},
    {"DELETE", "/v1/kds/routes/:id", "", "MessageResponse"},
    {"GET", "/v1/kds/tickets", "", "[KitchenTicket]", "stationId:string status:string(new,preparing,ready,served,cancelled)"},
    {"PUT", "/v1/kds/tickets/:id/status", "KitchenTicketStatusRequest", "KitchenTicket"},

    {"GET", "/v1/vendors", "", "[Vendor]"},
    {"POST", "/v1/vendors", "VendorRequest", "Vendor"},
    {"GET", "/v1/vendors/:id", "", "Vendor"},
    {"PUT", "/v1/vendors/:id", "VendorRequest", "Vendor"},
    {"DELETE", "/v1/vendors/:id", "", "MessageResponse"},
    {"GET", "/v1/expenses", "", "[Expense]", "shiftId:string staffId:string category:string paymentSource:string startDate:date-time endDate:date-time"},
    {"POST", "/v1/expenses", "ExpenseRequest", "Expense"},
    {"GET", "/v1/expenses/report", "", "ExpenseReport", "shiftId:string staffId:string category:string paymentSource:string startDate:date-time endDate:date-time"},
    {"GET", "/v1/expenses/:id", "", "Expense"},

    {"GET", "/v1/permissions/catalog", "", "PermissionCatalog"},
    {"GET", "/v1/permissions/roles", "", "RolePoliciesList"},
    {"PUT", "/v1/permissions/roles/:role", "PoliciesRequest", "RolePolicies"},
    {"GET", "/v1/permissions/staff/:staffId", "", "StaffPolicies"},
    {"PUT", "/v1/permissions/staff/:staffId", "PoliciesRequest", "StaffPolicies"},
    {"GET", "/v1/permissions/staff/:staffId/effective", "", "StaffPolicies"},
    {"GET", "/v1/audit/logs", "", "AuditLogPage", "limit:integer offset:integer resource:string staffId:string"},

    {"GET", "/v1/online-orders", "", "[CloudRecord]", "status:string"},
    {"PATCH", "/v1/online-orders/:id", "OnlineOrderStatusRequest", "CloudRecord"},
    {"GET", "/v1/backups", "", "BackupList"},
    {"GET", "/v1/backups/latest", "", "LatestBackup"},
    {"POST", "/v1/backups/run", "", "BackupRun"},
    {"GET", "/v1/purchases", "", "[Purchase]"},
    {"GET", "/v1/purchases/:id", "", "Purchase"},
    {"POST", "/v1/purchases", "PurchaseRequest", "Purchase"},
    {"PUT", "/v1/purchases/:id", "PurchaseRequest", "Purchase"},
    {"DELETE", "/v1/purchases/:id", "", "MessageResponse"},
    {"GET", "/v1/taxes", "", "[Tax]"},
    {"GET", "/v1/tax-groups", "", "[TaxGroup]"},
    {"GET", "/v1/reports/vat", "", "VatReport", "year:integer month:integer startDate:date-time endDate:date-time"},
    {"GET", "/v1/reports/reconciliation", "", "ReconciliationReport", "startDate!:date-time endDate!:date-time"},

    {"GET", "/v1/companion/lan/orders", "", "[Order]"},
    {"POST", "/v1/companion/lan/orders", "LanCreateOrderRequest", "LanOrderReceipt"},
    {"POST", "/v1/companion/lan/orders/:id", "LanUpdateOrderRequest", "LanOrderReceipt"},
    {"POST", "/v1/companion/lan/orders/:id/items", "LanAddItemsRequest", "LanOrderReceipt"},
    {"POST", "/v1/companion/lan/orders/:id/items/:itemId", "LanUpdateItemRequest", "LanOrderReceipt"},
    {"POST", "/v1/companion/lan/orders/:id/cancel", "LanCancelRequest", "LanOrderReceipt"},
    {"POST", "/v1/companion/financial/commits", "FinancialCommitRequest", "FinancialCommitReceipt"},
};
// clang-format on

bool IsDefinition(std::string_view name) {
    // A plain scan from the top of the table, run for each type text that is not a built-in word,
    // a list, a map or a choice of texts. The table is small enough for this to cost little, and
    // no index has to be kept in step with it when an entry is added.
    for (const auto& d : kDefinitions) {
        // Compares the characters and not the pointers, since the left side is a string_view that
        // usually points into the middle of a member list. The match is exact and case-sensitive:
        // "Table" finds the record, "table" does not.
        if (name == d.name) return true;
    }
    // The caller, TypeSchema, turns this into an exception, so a reference to a record that does
    // not exist cannot end up in the document as a dangling link.
    return false;
}

// Parses one type text by trying its forms from the outside in: wrappers first, then built-in
// words, then a choice of texts, then record names. Wrappers call back into this function, so
// "[{string}]" gives a list of maps of strings. The text must be bare: the "?", "!" and "|null"
// marks belong to the callers, and one left on the type ends in the exception below. An empty text
// matches no form and throws as well.
json TypeSchema(std::string_view type) {
    // The size test comes first because front() and back() may not be called on an empty view. It
    // also asks for at least one character between the brackets, so "[]" does not count as a list
    // of nothing but falls through to the exception.
    if (type.size() > 2 && type.front() == '[' && type.back() == ']') {
        // Drops one character at each end and parses what is left: "[Category]" has 10 characters,
        // so substr(1, 8) yields "Category" and the items become a link to that record. Each level
        // is two characters shorter than the one before, so the recursion ends.
        return {{"type", "array"}, {"items", TypeSchema(type.substr(1, type.size() - 2))}};
    }
    // Braces describe an object whose keys are not known in advance, unlike a record, whose
    // members are listed by name. As with lists, something has to stand between the braces.
    if (type.size() > 2 && type.front() == '{' && type.back() == '}') {
        // "additionalProperties" takes a schema here and applies it to each value, whatever its
        // key. For "{string}" the inner text is "string", so the configs of GlobalConfigResponse
        // may hold any keys but text values alone. DefinitionSchema uses the same keyword with
        // false, to forbid unlisted members.
        return {{"type", "object"}, {"additionalProperties", TypeSchema(type.substr(1, type.size() - 2))}};
    }
    // A schema without "type" accepts every JSON value, which is what the data member of Envelope
    // needs because its content depends on the route. The missing "type" also matters to
    // QueryParameters, which refuses such a schema.
    if (type == "any") return {{"description", "any JSON value"}};
    // JSON has no date type, so a moment travels as a string and the format says how to read it.
    // The whole word is compared, so this test and the one for "date" cannot catch each other's
    // text and their order does not matter.
    if (type == "date-time") return {{"type", "string"}, {"format", "date-time"}};
    if (type == "date") return {{"type", "string"}, {"format", "date"}};
    // A single "type" cannot say "integer or string", so the rule is given in words and "type" is
    // left out. A tool that validates against this schema accepts any value here, so the real
    // check has to happen where the body is read. For the same reason a query parameter cannot be
    // a flexint.
    if (type == "flexint") return {{"description", "a whole number, or its digits as text"}};
    // These five words are spelled just like JSON Schema's own type names, so the text can be
    // copied through unchanged. A new word may be added here only if JSON Schema knows it too;
    // others need a branch of their own, as the dates have.
    if (type == "string" || type == "integer" || type == "number" || type == "boolean" || type == "object") {
        // A bare "object" gets no list of properties and thus says nothing about its content. The
        // metadata members and the items of StockReport use it this way, and the closed rule of
        // the record around them does not reach inside.
        return {{"type", std::string(type)}};
    }
    // rfind with position 0 can match at the very start alone, which makes it a prefix test.
    // Reading back() is allowed at this point because the prefix has already shown that the text
    // is not empty. A list that lacks its closing parenthesis fails here and ends in the
    // exception.
    if (type.rfind("string(", 0) == 0 && type.back() == ')') {
        // Started as an array explicitly, because a default json value is null and would stay null
        // if the loop added nothing. "string()" thus gives an empty "enum" list.
        json values = json::array();
        // Cuts off the 7 characters of "string(" and the closing parenthesis, 8 in all.
        // "string(allow,deny)" has 18 characters, so the view starts at 7, is 10 long and reads
        // "allow,deny".
        std::string_view list = type.substr(7, type.size() - 8);
        // Takes one value off the front per pass. For "allow,deny" the first pass finds the comma
        // at 5, stores "allow" and keeps "deny"; the second finds no comma, stores "deny" and
        // empties the view. Since the loop stops on an empty view, a comma at the very end adds no
        // empty value.
        while (!list.empty()) {
            size_t comma = list.find(',');
            // When there is no comma, npos as the length means "to the end", so the last value
            // needs no case of its own. Values are stored as they stand, untrimmed and as text, so
            // digits in such a list become strings and not numbers. The std::string gives the JSON
            // its own copy, independent of the view.
            values.push_back(std::string(list.substr(0, comma)));
            // The test for npos is needed: npos + 1 wraps round to 0, so substr would return the
            // whole remaining text again and the loop would not end.
            list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        }
        // The enum keeps the order of the table, and moving the array avoids copying it. The type
        // stays "string" beside it, so the result passes the simple-type check of QueryParameters,
        // as "range:string(all)" needs.
        return {{"type", "string"}, {"enum", std::move(values)}};
    }
    // Record names come last, after the built-in words have had their turn. The check looks at the
    // name alone and does not parse that record, so a mistake inside it shows when ApiDefinitions
    // reaches its entry.
    if (IsDefinition(type)) {
        // Links to the record instead of expanding it in place. Some records contain themselves,
        // as Category does through parent and categories, and Table and TableSection contain each
        // other, so expanding them would recurse without end. The prefix assumes that the object
        // from ApiDefinitions is placed under "definitions" at the top of the document.
        return {{"$ref", "#/definitions/" + std::string(type)}};
    }
    // A logic_error, because the text comes from the program's own tables and not from a client.
    // The message holds the type text but neither the record nor the member, so search the tables
    // for that text. A frequent cause would be a missing blank between two joined literals, or
    // "|null" written inside a list's brackets.
    throw std::logic_error("API document: unknown member type " + std::string(type));
}

// Builds the schema of one table entry. For ErrorInfo, "message:string code?:string
// details?:object", the result has three properties, "message" alone under "required", and
// "additionalProperties" false because the entry is not marked as a request. The first member with
// a bad type throws, and nothing of the record is returned.
json DefinitionSchema(const Definition& d) {
    // Created as an object rather than left null, so that a record without members still shows an
    // empty "properties" object. The default json type keeps object keys sorted, so the members
    // come out in alphabetical order and not in the order of the table.
    json properties = json::object();
    // Being an array, this keeps the order of the table, unlike the properties. A member listed
    // twice would keep its last type among the properties but stand here twice if it is not
    // optional, so each key should be listed once per record.
    json required = json::array();
    // A view over the string literal, which lives as long as the program. The pieces cut from it
    // below are views into the same characters, and nothing is copied until a key or a type name
    // is stored.
    std::string_view rest = d.fields;
    // Each pass cuts one member off the front. "id:string name:string role?:string" has its first
    // blank at 9, so "id:string" is taken and "name:string role?:string" remains; then the blank
    // is at 11; the last pass finds none and takes "role?:string" whole.
    while (!rest.empty()) {
        // The blank is the only separator and is looked for without regard to parentheses, so a
        // choice of texts must be written without blanks. "string(a, b)" would be cut after "a,"
        // and the half without its parenthesis throws.
        size_t blank = rest.find(' ');
        std::string_view field = rest.substr(0, blank);
        // Moves on before the member is looked at, so the continue below cannot leave the loop
        // standing still. Without the npos case, blank + 1 would wrap to 0 and return the same
        // text for ever. A blank at the very end is harmless: substr at the end of a view gives an
        // empty one.
        rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
        // Two blanks in a row, or one at the start, yield an empty piece. Skipping it makes
        // spacing between the joined literals forgiving in this direction: a doubled blank does no
        // harm, a missing one does.
        if (field.empty()) continue;
        // The first colon divides key and type, so a key cannot contain one. Any later colon stays
        // in the type text, which no built-in word or record name matches.
        size_t colon = field.find(':');
        // Catches a member written as a bare word. It is checked before the cuts below, since
        // colon + 1 would wrap to 0 for npos and the whole word would be taken for the type as
        // well.
        if (colon == std::string_view::npos) throw std::logic_error("API document: member without a type");
        std::string key(field.substr(0, colon));
        // A colon at the end leaves an empty view here rather than an error, and TypeSchema then
        // throws for it.
        std::string_view type = field.substr(colon + 1);
        // The mark sits on the key and speaks of presence, while "|null" sits on the type and
        // speaks of the value, so the two combine freely. "discountPrice:integer|null" must be
        // sent but may be null; "taxGroupId?:string|null" may be left out or sent as null. The
        // emptiness test guards back() for a member that starts with its colon.
        const bool optional = !key.empty() && key.back() == '?';
        // The mark has to go before the key is used, or the document would describe a member
        // called "code?".
        if (optional) key.pop_back();
        bool nullable = false;
        // Looks at the end of the whole type, so "[ProductAddon]|null" means that the list itself
        // may be null. Null elements cannot be written: "[ProductAddon|null]" ends in a bracket,
        // is not recognised here and throws further down. The size test keeps substr from starting
        // before the text and leaves at least one character of type.
        if (type.size() > 5 && type.substr(type.size() - 5) == "|null") {
            nullable = true;
            // Five characters for "|null": "integer|null" has 12, and the first 7 are "integer".
            // TypeSchema does not know the suffix, so it must be cut before the call.
            type = type.substr(0, type.size() - 5);
        }
        json schema = TypeSchema(type);
        // Written beside the type, not into it. Keys that begin with "x-" are extensions, so a
        // tool that does not know this one sees the plain type and may reject a null the server
        // sends. The mark goes on the member's outermost schema, which for a list is the list.
        if (nullable) schema["x-nullable"] = true;
        // The schema is moved because it is not needed again, while the key is copied, since the
        // next line still uses it.
        properties[key] = std::move(schema);
        // Required is the default and optional the marked case, so forgetting the "?" on a new
        // member promises clients that it is always there, or demands it of them in a body.
        if (!optional) required.push_back(key);
    }
    // The properties are moved into the result and must not be read after this point. The list of
    // required keys is still held back, because whether it appears at all depends on its content.
    json out = {{"type", "object"}, {"properties", std::move(properties)}};
    // Left out when empty because older JSON Schema drafts do not allow an empty "required" list.
    // UpdateCategoryRequest, where each member is optional, is such a case and gets no "required"
    // at all.
    if (!required.empty()) out["required"] = std::move(required);
    // Without this keyword JSON Schema allows unlisted members, so nothing has to be written for
    // open records. For closed ones it means that a member newly sent by the server must be added
    // to the table too, or a client that validates replies will refuse them. It applies to this
    // level; nested records bring their own rule through their links.
    if (!d.request) out["additionalProperties"] = false;
    return out;
}

}  // namespace

// Builds the whole object anew on each call and hands it to the caller, so a caller that needs it
// often should keep it. One bad entry anywhere in the table throws std::logic_error out of here
// and no partial result is returned, which makes a single call a full check of the record table.
// It does not check the route table.
json ApiDefinitions() {
    json out = json::object();
    // Entries may refer to records further down, as Category-like links do between Table and
    // TableSection, because a link needs the name alone and not the finished schema. The loop has
    // to finish before the success member is narrowed below, since it assigns whole records and
    // would wipe out an earlier change.
    for (const auto& d : kDefinitions) out[d.name] = DefinitionSchema(d);
    // An error reply is never a success.
    out["ErrorResponse"]["properties"]["success"]["enum"] = json::array({false});
    // The narrowing above is done by hand because the table notation can list allowed values for
    // strings but not for booleans. It depends on the table holding an ErrorResponse with a
    // success member: operator[] creates missing keys, so after a rename it would quietly add a
    // stray, nearly empty definition instead of failing.
    return out;
}

// Hands out a reference to the table itself, valid until the program ends, so no copy is made. The
// table is a vector filled at program start, so do not call this from the initialiser of a static
// object in another source file, which may run earlier. The record names and query texts in it are
// plain text at this point and are checked when SchemaRef and QueryParameters parse them.
const std::vector<RouteSchema>& ApiRouteSchemas() { return kRouteSchemas; }

// Gives outside code the type parser for the names in the route table. Despite its name the result
// is not always a link: "Order" gives {"$ref": "#/definitions/Order"}, while "[Order]" gives an
// array whose items are that link. An unknown name throws std::logic_error, and so does an empty
// one, so a caller must skip a route that names no body. "|null" is not understood here.
json SchemaRef(const std::string& name) { return TypeSchema(name); }

// Turns a route's query text into a list of parameter objects, in the order written. The splitting
// is that of DefinitionSchema, but the marks are the other way round: here a parameter is optional
// unless its name ends in "!". "from!:date to!:date" gives two required dates, "limit:integer" one
// optional number. A text without parameters gives an empty array, not null.
json QueryParameters(const std::string& query) {
    json out = json::array();
    std::string_view rest = query;
    // One parameter is cut off per pass, and the views stay valid because they point into the
    // caller's string, which outlives the call.
    while (!rest.empty()) {
        size_t blank = rest.find(' ');
        std::string_view item = rest.substr(0, blank);
        // Done before the item is examined, so that skipping an empty one still moves forward, and
        // with npos handled apart because adding 1 to it would start again from the beginning.
        rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
        if (item.empty()) continue;
        size_t colon = item.find(':');
        // A separate message from the one for records, so the text of the exception tells which
        // table holds the mistake: this one comes from the query text of a route.
        if (colon == std::string_view::npos) throw std::logic_error("API document: query parameter without a type");
        std::string name(item.substr(0, colon));
        // Only "!" is treated as a mark. A "?" carried over by habit from the record table would
        // stay in the name, and the document would then describe a parameter that no client sends
        // under that name.
        const bool required = !name.empty() && name.back() == '!';
        if (required) name.pop_back();
        // The schema becomes the parameter object itself instead of being nested in it.
        // "status:string(open)" would start as {"type": "string", "enum": ["open"]} and the lines
        // below add to it. This works because TypeSchema uses no key called "name", "in" or
        // "required". There is no "|null" here either, so such a suffix throws.
        json p = TypeSchema(item.substr(colon + 1));
        // Refuses the forms whose schema lacks "type": "any", "flexint" and links to records. A
        // query value is a piece of text in the address, so a parameter of such a form could not
        // be described in this flat layout. Lists and maps do carry a "type" and would pass, so
        // this check does not confine parameters to single values.
        if (!p.contains("type")) throw std::logic_error("API document: query parameter of no simple type");
        p["name"] = name;
        p["in"] = "query";
        // Written for optional parameters too, as false, while a record leaves an optional member
        // out of its "required" list. Here the key is a boolean on the parameter, there a list of
        // names on the record.
        p["required"] = required;
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace kelvora::server::api
