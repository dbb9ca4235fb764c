/*
 * Brings the store's settings, staff, permission rules and taxes in line with the cloud, and
 * serves them locally. Concurrent callers of RefreshConfigs share one run on a worker thread: it
 * renews the device session, fetches the configuration and hands it to SyncCloudData. The reply is
 * read into plain structs before the first write, so a malformed one changes no setting. flightMu_
 * guards the shared run and statusMu_ the status record, which the run updates from start to end.
 * The remaining methods read the stored settings and staff with secrets taken out, and check staff
 * PINs without calling the cloud.
 */
#include "service/config_service.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "config/config_store.h"
#include "db/database.h"
#include "model/permission.h"
#include "model/value_types.h"
#include "repository/staff_repository.h"
#include "repository/tax_repository.h"
#include "security/security.h"
#include "service/auth_service.h"
#include "service/permission_service.h"
#include "util/log.h"
#include "util/text.h"
#include "util/text_limits.h"
#include "util/json_parse.h"

namespace kelvora::server::service {
using text::Trim;
using text::Lower;
namespace {

using nlohmann::json;
namespace keys = config::keys;

constexpr const char* kDeviceRefreshPath = "/pos/auth/refresh";

// Writes the text as a JSON string, quotes and escapes included, for use in error messages. The
// replace handler turns invalid UTF-8 into the replacement character; the default handler would
// throw here and hide the error being reported.
std::string Quote(const std::string& s) {
    return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Settings are stored as text, so flags are written as these two words.
const char* Bool(bool v) { return v ? "true" : "false"; }

cloud::Headers CapabilityHeaders() { return {{cloud::kCapabilityHeader, cloud::kCapabilityVersion}}; }

// ---- reading the cloud's reply ------------------------------------------------------------------
// Members that are missing or null leave their field empty; a member of the wrong kind fails the
// whole reply before anything is written.

[[noreturn]] void BadMember(const std::string& path, const char* kind) {
    // The path names the exact member, as in "invalid cloud config reply:
    // data.license.branch.taxRate must be a number". Being noreturn, it lets the readers below use
    // the value right after their check.
    throw InvalidError("invalid cloud config reply: " + path + " must be " + kind);
}

// Folds three cases into a null pointer: the parent is not an object, the key is missing, or its
// value is null. Otherwise the pointer leads into obj and is valid only as long as obj lives
// unchanged.
const json* Member(const json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

// A missing member and an empty text both come back as "", so use OptText where the difference
// matters.
std::string Text(const json& obj, const char* key, const std::string& path) {
    const json* v = Member(obj, key);
    if (!v) return {};
    if (!v->is_string()) BadMember(path + "." + key, "a text");
    return v->get<std::string>();
}

// Keeps "not sent" (nullopt) apart from "sent as empty". SyncCloudData relies on this for the
// invoice footer: not sent leaves the stored footer alone, an empty text clears it.
std::optional<std::string> OptText(const json& obj, const char* key, const std::string& path) {
    const json* v = Member(obj, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) BadMember(path + "." + key, "a text");
    return v->get<std::string>();
}

bool Flag(const json& obj, const char* key, const std::string& path) {
    const json* v = Member(obj, key);
    if (!v) return false;
    if (!v->is_boolean()) BadMember(path + "." + key, "true or false");
    return v->get<bool>();
}

// Takes whole numbers as well as fractions, so both 7 and 7.5 pass; a number sent as text such as
// "7.5" fails the reply.
double Number(const json& obj, const char* key, const std::string& path) {
    const json* v = Member(obj, key);
    if (!v) return 0;
    if (!v->is_number()) BadMember(path + "." + key, "a number");
    return v->get<double>();
}

// Accepts only JSON integers: 5 passes, while 5.0 is a floating-point value to the parser and is
// refused. A missing member reads as 0.
int64_t Integer(const json& obj, const char* key, const std::string& path) {
    const json* v = Member(obj, key);
    if (!v) return 0;
    if (v->is_number_unsigned()) {
        // The parser keeps non-negative integers as unsigned 64-bit values. Without this bound
        // 9223372036854775808 would turn negative in the cast below; 9223372036854775807 is the
        // largest value that passes.
        if (v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            BadMember(path + "." + key, "a whole number");
        return static_cast<int64_t>(v->get<uint64_t>());
    }
    if (!v->is_number_integer()) BadMember(path + "." + key, "a whole number");
    return v->get<int64_t>();
}

// A missing member yields an empty object, so the caller can go on reading and finds each field
// empty. That object is static because the function returns a reference, which must outlive the
// call.
const json& Object(const json& obj, const char* key, const std::string& path) {
    static const json kEmpty = json::object();
    const json* v = Member(obj, key);
    if (!v) return kEmpty;
    if (!v->is_object()) BadMember(path + "." + key, "an object");
    return *v;
}

// Works as Object does, with an empty list for a missing member, so loops over it simply do
// nothing.
const json& Array(const json& obj, const char* key, const std::string& path) {
    static const json kEmpty = json::array();
    const json* v = Member(obj, key);
    if (!v) return kEmpty;
    if (!v->is_array()) BadMember(path + "." + key, "a list");
    return *v;
}

// Calls f(item, itemPath) for every member of an optional list of objects.
template <class F>
void EachObject(const json& obj, const char* key, const std::string& path, F&& f) {
    const json& list = Array(obj, key, path);
    for (size_t i = 0; i < list.size(); ++i) {
        // The index goes into the path, and nested calls extend it: the first tax link of the
        // third group is "data.taxGroups[2].taxes[0]".
        const std::string p = path + "." + key + "[" + std::to_string(i) + "]";
        if (!list[i].is_object()) BadMember(p, "an object");
        f(list[i], p);
    }
}

// Branch details as the reply gave them, texts untrimmed. An empty field may mean the member was
// not sent.
struct CloudBranch {
    std::string id, name, address1, address2, city, state, country, zip, phone1, phone2, whatsapp, email,
        website, logo, currency, language, openingTime, closingTime;
    bool enableTax = false;
    std::string taxName, taxNumber, taxNumberLabel;
    double taxRate = 0;
    std::string taxMethod;
    std::optional<std::string> defaultTaxGroupId;
    std::string tenantId, tenantName;
};

// Store-wide options of the reply. A currencyMultiplier of 0 means none was sent, and the stored
// one is then kept.
struct LicenseConfigs {
    int64_t currencyMultiplier = 0;
    std::string shopType, layoutType;
    bool backup = false;
    std::string invoicePrefix, invoiceTitle;
    std::optional<std::string> footerText;
    // The keys are views of the constants in config::keys, so no text is copied here.
    std::vector<std::pair<std::string_view, bool>> flags;  // settings key -> value, in table order
    std::string systemLanguage, secondaryLanguage;
    bool showSecLangInReceipt = false, showSecLangInReceiptItems = false;
};

// One staff member as sent. Either PIN form may be empty; SyncCloudData decides which one is
// stored.
struct CloudStaff {
    std::string id, username, pin, pinVerifier, role, status;
};

// Held as an optional in CloudConfig, so a reply without this member differs from one that sends
// it with empty fields.
struct CloudBackupAccess {
    bool enabled = false;
    std::string baseUrl, deviceSecret;
};

// The whole reply in typed form, complete before SyncCloudData writes its first setting. Rules,
// taxes and groups still lack their account number or branch, because those are settled only after
// the reply has been read.
struct CloudConfig {
    int64_t licenseId = 0;
    std::string licenseName, deviceId, branchId;
    CloudBranch branch;
    LicenseConfigs configs;
    std::vector<CloudStaff> staffs;
    std::vector<model::PermissionPolicy> policies;  // without account number yet
    std::vector<model::PermissionCatalogEntry> catalog;
    model::DefaultRolePolicies defaultRolePolicies;
    std::vector<repository::Tax> taxes;           // without branch yet
    std::vector<repository::TaxGroup> taxGroups;  // without branch yet
    std::string deviceToken, deviceTokenExpiresAt;
    std::optional<CloudBackupAccess> backupAccess;
};

// Reads the branch without judging it: a missing member stays empty, and a wrong kind throws with
// its path. Passing an empty object gives an empty branch.
CloudBranch ReadBranch(const json& b) {
    const std::string p = "data.license.branch";
    CloudBranch out;
    out.id = Text(b, "id", p);
    out.name = Text(b, "name", p);
    out.address1 = Text(b, "address1", p);
    out.address2 = Text(b, "address2", p);
    out.city = Text(b, "city", p);
    out.state = Text(b, "state", p);
    out.country = Text(b, "country", p);
    out.zip = Text(b, "zip", p);
    out.phone1 = Text(b, "phone1", p);
    out.phone2 = Text(b, "phone2", p);
    out.whatsapp = Text(b, "whatsapp", p);
    out.email = Text(b, "email", p);
    out.website = Text(b, "website", p);
    out.logo = Text(b, "logo", p);
    out.currency = Text(b, "currency", p);
    out.language = Text(b, "language", p);
    out.openingTime = Text(b, "openingTime", p);
    out.closingTime = Text(b, "closingTime", p);
    out.enableTax = Flag(b, "enableTax", p);
    out.taxName = Text(b, "taxName", p);
    out.taxNumber = Text(b, "taxNumber", p);
    out.taxNumberLabel = Text(b, "taxNumberLabel", p);
    out.taxRate = Number(b, "taxRate", p);
    out.taxMethod = Text(b, "taxMethod", p);
    out.defaultTaxGroupId = OptText(b, "defaultTaxGroupId", p);
    // The tenant is a nested object; when it is missing, the empty object makes both texts below
    // empty.
    const json& tenant = Object(b, "tenant", p);
    out.tenantId = Text(tenant, "id", p + ".tenant");
    out.tenantName = Text(tenant, "name", p + ".tenant");
    return out;
}

// Reads the options under data.license.licenseConfigs. The on/off options go through a table, the
// rest one by one.
LicenseConfigs ReadLicenseConfigs(const json& c) {
    const std::string p = "data.license.licenseConfigs";
    LicenseConfigs out;
    out.currencyMultiplier = Integer(c, "currencyMultiplier", p);
    out.shopType = Text(c, "shopType", p);
    out.layoutType = Text(c, "layoutType", p);
    out.backup = Flag(c, "backup", p);
    out.invoicePrefix = Text(c, "invoicePrefix", p);
    out.invoiceTitle = Text(c, "invoiceTitle", p);
    out.footerText = OptText(c, "footerText", p);
    // Pairs the reply's member name with the settings key. A new on/off option needs only a line
    // here, since SyncCloudData writes whatever flags holds.
    static constexpr std::pair<const char*, std::string_view> kFlags[] = {
        {"showItemCode", keys::kShowItemCode},
        {"showPayMethod", keys::kShowPayMethod},
        {"showBarcode", keys::kShowBarcode},
        {"showCashierName", keys::kShowCashierName},
        {"showTerminalName", keys::kShowTerminalName},
        {"showTitle", keys::kShowTitle},
        {"showLogo", keys::kShowLogo},
        {"showEmail", keys::kShowEmail},
        {"showBottomBranding", keys::kShowBottomBranding},
        {"allowManualPriceChange", keys::kAllowManualPriceChange},
        {"allowDiscount", keys::kAllowDiscount},
        {"enableProdLevelDiscount", keys::kEnableProdLevelDiscount},
        {"enableInvoiceDiscount", keys::kEnableInvoiceDiscount},
        {"inventoryEnabledByDefault", keys::kInventoryEnabledByDefault},
        {"allowNegativeInventory", keys::kAllowNegativeInventory},
        {"allowCreditSales", keys::kAllowCreditSales},
    };
    // Options missing from the reply are added too, as false, so the sync overwrites the stored
    // value with "false" rather than leaving it.
    for (const auto& [member, key] : kFlags) out.flags.emplace_back(key, Flag(c, member, p));
    out.systemLanguage = Text(c, "systemLanguage", p);
    out.secondaryLanguage = Text(c, "secondaryLanguage", p);
    out.showSecLangInReceipt = Flag(c, "showSecLangInReceipt", p);
    out.showSecLangInReceiptItems = Flag(c, "showSecLangInReceiptItems", p);
    return out;
}

// Turns the reply's data member into a CloudConfig without touching settings or database. A throw
// anywhere in here leaves the store as it was, and that is why the sync calls it first.
CloudConfig ReadCloudConfig(const json& data) {
    CloudConfig out;
    const json& license = Object(data, "license", "data");
    // The id goes through FlexibleInt instead of Integer. When it is missing, licenseId stays 0,
    // which SyncCloudData takes as "not given".
    if (const json* id = Member(license, "id")) {
        try {
            out.licenseId = model::FlexibleInt::FromJson(*id);
        } catch (const std::exception&) {
            // Replaces the converter's own error with one in the same form as the other members'
            // errors.
            BadMember("data.license.id", "a whole number");
        }
    }
    out.licenseName = Text(license, "name", "data.license");
    out.deviceId = Text(license, "deviceId", "data.license");
    out.branchId = Text(license, "branchId", "data.license");
    out.branch = ReadBranch(Object(license, "branch", "data.license"));
    out.configs = ReadLicenseConfigs(Object(license, "licenseConfigs", "data.license"));

    EachObject(data, "staffs", "data", [&](const json& item, const std::string& p) {
        CloudStaff s;
        s.id = Text(item, "id", p);
        s.username = Text(item, "username", p);
        s.pin = Text(item, "pin", p);
        s.pinVerifier = Text(item, "pinVerifier", p);
        s.role = Text(item, "role", p);
        s.status = Text(item, "status", p);
        out.staffs.push_back(std::move(s));
    });

    EachObject(data, "permissionPolicies", "data", [&](const json& item, const std::string& p) {
        model::PermissionPolicy rule;
        rule.subjectType = Text(item, "subjectType", p);
        rule.subjectId = Text(item, "subjectId", p);
        rule.permissionKey = Text(item, "permissionKey", p);
        rule.effect = Text(item, "effect", p);
        out.policies.push_back(std::move(rule));
    });
    // These two converters throw errors of their own; they are rethrown with the prefix BadMember
    // uses, so a bad reply reads alike wherever it fails.
    try {
        if (const json* c = Member(data, "permissionCatalog")) out.catalog = model::CatalogFromJson(*c);
        if (const json* d = Member(data, "defaultRolePolicies"))
            out.defaultRolePolicies = model::DefaultRolePoliciesFromJson(*d);
    } catch (const std::exception& e) {
        throw InvalidError(std::string("invalid cloud config reply: ") + e.what());
    }

    EachObject(data, "taxes", "data", [&](const json& item, const std::string& p) {
        repository::Tax t;
        t.id = Text(item, "id", p);
        t.name = Text(item, "name", p);
        t.rate = Number(item, "rate", p);
        t.isActive = Flag(item, "isActive", p);
        out.taxes.push_back(std::move(t));
    });
    EachObject(data, "taxGroups", "data", [&](const json& item, const std::string& p) {
        repository::TaxGroup g;
        g.id = Text(item, "id", p);
        g.name = Text(item, "name", p);
        g.isActive = Flag(item, "isActive", p);
        EachObject(item, "taxes", p, [&](const json& linkItem, const std::string& lp) {
            repository::TaxGroupTax link;
            // The group's id comes from the enclosing item, not from the link, so a link cannot
            // point at another group.
            link.taxGroupId = g.id;
            link.taxId = Text(linkItem, "taxId", lp);
            link.sortOrder = Integer(linkItem, "sortOrder", lp);
            g.taxes.push_back(std::move(link));
        });
        out.taxGroups.push_back(std::move(g));
    });

    out.deviceToken = Text(data, "deviceToken", "data");
    out.deviceTokenExpiresAt = Text(data, "deviceTokenExpiresAt", "data");
    // Member is used instead of Object because absence has a meaning here: no backupAccess leaves
    // the optional empty, while {} gives an access that is not enabled.
    if (const json* b = Member(data, "backupAccess")) {
        if (!b->is_object()) BadMember("data.backupAccess", "an object");
        CloudBackupAccess access;
        access.enabled = Flag(*b, "enabled", "data.backupAccess");
        access.baseUrl = Text(*b, "baseUrl", "data.backupAccess");
        access.deviceSecret = Text(*b, "deviceSecret", "data.backupAccess");
        out.backupAccess = std::move(access);
    }
    return out;
}

// One write of steps that stop the sync on failure.
void Persist(std::string_view key, const std::string& value, const char* what) {
    try {
        config::UpdateConfig(key, value);
    } catch (const std::exception& e) {
        throw Wrap(what, e);
    }
}

// One write of the branch settings, whose failures do not stop the sync.
void PersistLenient(std::string_view key, const std::string& value) {
    try {
        config::UpdateConfig(key, value);
    } catch (const std::exception& e) {
        // Only logged: the caller goes on with the next setting, and the old value of this one
        // stays in use.
        log::Line("Warning: Failed to persist setting " + std::string(key) + ": " + e.what());
    }
}

// The reply names the branch twice, on the license and in the branch itself. After trimming, two
// non-empty ids must be equal, case included: " B1 " and "B1" give "B1", "B1" and "B2" throw. If
// one is blank the other is used, and if both are, the result is empty and the tax sync is
// skipped.
std::string ResolveCloudBranchID(const std::string& licenseBranchId, const std::string& payloadBranchId) {
    std::string license = Trim(licenseBranchId);
    std::string payload = Trim(payloadBranchId);
    if (!license.empty() && !payload.empty() && license != payload) {
        throw Error("cloud branch identity mismatch: license branch " + Quote(license) +
                    " does not match branch payload " + Quote(payload));
    }
    return payload.empty() ? license : payload;
}

// Formats the tax rate for storage: 7.5 becomes "7.50" and 8.1254 becomes "8.13".
std::string TwoDecimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// An address from the options wins over the environment variable. getenv returns null for an unset
// variable, which must not reach std::string, hence the check.
std::string CloudBaseURL(const std::string& given) {
    if (!given.empty()) return given;
    const char* env = std::getenv("CLOUD_API_URL");
    return env ? env : "";
}

}  // namespace

// ---- CloudAPIError ------------------------------------------------------------------------------

CloudAPIError::CloudAPIError(int statusCode, std::string code, std::string message)
    : Error(statusCode == 401 ? ErrorKind::Unauthorized : ErrorKind::Internal, message),
      statusCode_(statusCode),
      code_(std::move(code)),
      message_(std::move(message)) {}

// Builds the error from a failed reply's body. The first non-blank text wins, in this order:
// "error" as text, "error.message", the top-level "message", the fallback, then a fixed sentence.
// So {"error":{"message":" "},"message":"Expired"} gives "Expired".
CloudAPIError ParseCloudAPIError(int statusCode, const std::string& body, const std::string& fallback) {
    std::string code;
    std::string message;
    // A blank body is not handed to the parser. It becomes a null value, fails the object test
    // below and leaves the message to the fallback.
    json parsed = Trim(body).empty() ? json() : jsonparse::Parse(body);
    if (parsed.is_object()) {
        // The code is kept apart from the message so that callers can tell refusals apart without
        // reading the text.
        if (auto it = parsed.find("code"); it != parsed.end() && it->is_string())
            code = Trim(it->get<std::string>());
        auto err = parsed.find("error");
        if (err != parsed.end() && err->is_string() && !Trim(err->get<std::string>()).empty()) {
            message = Trim(err->get<std::string>());
        } else if (err != parsed.end() && err->is_object() && err->contains("message") &&
                   (*err)["message"].is_string() && !Trim((*err)["message"].get<std::string>()).empty()) {
            message = Trim((*err)["message"].get<std::string>());
        } else if (auto m = parsed.find("message");
                   m != parsed.end() && m->is_string() && !Trim(m->get<std::string>()).empty()) {
            message = Trim(m->get<std::string>());
        }
    }
    if (message.empty()) message = Trim(fallback);
    if (message.empty()) message = "cloud request failed";
    // 0 stands for an unknown status. An invalid device token then counts as 401, which the
    // constructor turns into ErrorKind::Unauthorized; anything else becomes 500 and so Internal.
    if (statusCode == 0) statusCode = code == "POS_DEVICE_TOKEN_INVALID" ? 401 : 500;
    return CloudAPIError(statusCode, code, message);
}

// ---- construction -------------------------------------------------------------------------------

ConfigService::ConfigService(db::Database& db, repository::StaffRepository& staff,
                             PermissionServiceImpl& permissions, ConfigServiceOptions options)
    : db_(db),
      staff_(staff),
      permissions_(permissions),
      taxes_(std::make_unique<repository::SqlTaxRepository>(db)),
      runTimeout_(options.runTimeout),
      shutdown_(std::make_shared<std::atomic<bool>>(false)) {
    // The address must be settled before the client options are moved into the client on the next
    // line.
    options.client.baseURL = CloudBaseURL(options.client.baseURL);
    client_ = std::make_unique<cloud::Client>(std::move(options.client));
}

// Sets the flag that the worker's call context carries, then waits for the thread, because Run
// uses members of this object until it ends.
ConfigService::~ConfigService() {
    shutdown_->store(true);
    std::unique_lock lk(flightMu_);
    if (worker_.joinable()) {
        // The thread is moved out and the lock released before the join: Run needs flightMu_ to
        // publish its result, and joining under the lock would deadlock.
        std::thread worker = std::move(worker_);
        lk.unlock();
        worker.join();
    }
}

// ---- the shared refresh -------------------------------------------------------------------------

void ConfigService::RefreshConfigs() { RefreshConfigs(cloud::CallContext::Background()); }

// Joins the refresh already running, or starts one, and waits for its result. ctx limits only this
// caller's wait: on cancel or deadline the caller gets an error while the run goes on for the
// others and still writes what it fetched.
void ConfigService::RefreshConfigs(const cloud::CallContext& ctx) {
    // Checked before a run is started, so a store without an account gets its error at once and
    // the sync status is left alone.
    auto license = config::GetLicenseID();
    if (!license) throw Error(ErrorKind::Invalid, kNoStoreAccount);
    log::Line("[SYNC] RefreshConfigs start (licenseID=" + std::to_string(*license) + ")");

    // The outcome is kept here and thrown after the lock is released, so neither the logging nor
    // the throw happens under flightMu_.
    std::function<void()> raise;
    {
        std::unique_lock lk(flightMu_);
        // Holds a share of its own, since Run clears flight_ when it finishes and this caller
        // still has to read the result.
        std::shared_ptr<Flight> flight = flight_;
        if (!flight) {
            flight = std::make_shared<Flight>();
            flight_ = flight;
            // The previous run has finished (its flight is gone); its thread only returns now.
            if (worker_.joinable()) worker_.join();
            // The run uses the account number read by the caller that started it; callers joining
            // later share that run and do not pass their own.
            worker_ = std::thread([this, id = *license, flight] { Run(id, flight); });
        }
        while (!flight->done) {
            if (ctx.IsCancelled()) {
                raise = [] { throw Error("context canceled"); };
                break;
            }
            auto now = std::chrono::steady_clock::now();
            if (ctx.deadline && now >= *ctx.deadline) {
                raise = [] { throw Error("context deadline exceeded"); };
                break;
            }
            // Nothing wakes flightCv_ when a caller's context is cancelled, so the wait is cut
            // into slices of at most 100 ms and the context checked between them. A nearer
            // deadline shortens the slice: with 30 ms left, it waits 30 ms.
            auto until = now + std::chrono::milliseconds(100);
            if (ctx.deadline && *ctx.deadline < until) until = *ctx.deadline;
            flightCv_.wait_until(lk, until);
        }
        // raise is empty after a successful run, and the method then returns normally.
        if (flight->done) raise = flight->raise;
    }
    if (raise) {
        try {
            raise();
        } catch (const std::exception& e) {
            log::Line(std::string("[SYNC] RefreshConfigs returned error: ") + e.what());
            throw;
        }
    }
}

// Body of the worker thread. No exception may leave it, since that would end the process, so each
// failure is turned into a function that throws it anew in the waiting callers.
void ConfigService::Run(int64_t licenseId, std::shared_ptr<Flight> flight) {
    // The run has its own time limit and the service's shutdown flag instead of a caller's
    // context, so one impatient caller cannot end it for the rest.
    cloud::CallContext ctx{std::chrono::steady_clock::now() + runTimeout_, shutdown_};
    std::function<void()> raise;
    try {
        RunRefresh(licenseId, ctx);
    } catch (const cloud::ErrorResponse& e) {
        // Captures status and body by value and builds a new exception per call, so several
        // waiting threads do not share one exception object.
        raise = [status = e.StatusCode(), body = e.Body()] { throw cloud::ErrorResponse(status, body); };
    } catch (const Error& e) {
        // Keeps kind and text only. A CloudAPIError therefore reaches callers as a plain Error,
        // with a 401 still marked Unauthorized.
        raise = [kind = e.kind(), text = std::string(e.what())] { throw Error(kind, text); };
    } catch (const std::exception& e) {
        raise = [text = std::string(e.what())] { throw Error(text); };
    } catch (...) {
        raise = [] { throw Error("configuration refresh failed"); };
    }
    // Result, done flag and the clearing of flight_ change under one lock. A new caller thus finds
    // either a run it can wait for or none at all, and in that case starts a fresh one.
    std::lock_guard lk(flightMu_);
    flight->raise = std::move(raise);
    flight->done = true;
    if (flight_ == flight) flight_.reset();
    // Several callers may be waiting on the same run, so waking one would not be enough.
    flightCv_.notify_all();
}

// One complete refresh: renew the device session, fetch the configuration, store it. Each failing
// step records its message in the status before it throws, and the later steps are then not run.
void ConfigService::RunRefresh(int64_t licenseId, const cloud::CallContext& ctx) {
    RecordStart();
    // Runs RecordEnd on each way out, exceptions included. That happens before Run marks the
    // flight done, so a caller whose wait has ended no longer sees its own run as in flight.
    struct EndRecord {
        ConfigService* self;
        ~EndRecord() { self->RecordEnd(); }
    } end{this};

    try {
        // Comes first, so the new token is already stored when the configuration request is made.
        RefreshDeviceSession(ctx);
    } catch (const std::exception& e) {
        log::Line(std::string("[SYNC] refreshDeviceSession failed: ") + e.what());
        RecordFailure(e.what());
        throw;
    }

    json reply;
    try {
        client_->Get(ctx, "/pos/" + std::to_string(licenseId), &reply, CapabilityHeaders());
    } catch (const std::exception& e) {
        RecordFailure(e.what());
        throw Wrap("failed to fetch cloud configs", e);
    }

    const json* success = Member(reply, "success");
    // Only the JSON value true counts. A missing member, the text "true" or the number 1 is taken
    // as a refusal, although the request itself went through.
    if (!success || !success->is_boolean() || !success->get<bool>()) {
        std::string message;
        if (const json* m = Member(reply, "message"); m && m->is_string()) message = m->get<std::string>();
        // A refusal without a usable text gets a fixed one, so the status does not end up with a
        // blank error.
        if (Trim(message).empty()) message = kConfigRejected;
        RecordFailure(message);
        throw Error(message);
    }

    try {
        // A reply without data is read as an empty object. It holds no device id, so SyncCloudData
        // ends with kNoDeviceID, having written nothing.
        static const json kNoData = json::object();
        const json* data = Member(reply, "data");
        SyncCloudData(licenseId, data ? *data : kNoData);
    } catch (const std::exception& e) {
        log::Line(std::string("[SYNC] syncCloudData failed: ") + e.what());
        RecordFailure(e.what());
        throw;
    }

    RecordSuccess();
    log::Line("[SYNC] RefreshConfigs completed successfully");
}

// Exchanges the stored device token for a new one. The old token is overwritten only when a
// non-blank new one has arrived, so a failed exchange leaves it in place.
void ConfigService::RefreshDeviceSession(const cloud::CallContext& ctx) {
    // Without a token there is no session to renew, so the cloud is not called.
    if (Trim(config::GetPOSDeviceToken()).empty()) throw Error(kNoDeviceSession);

    json reply;
    try {
        client_->Post(ctx, kDeviceRefreshPath, json::object(), &reply, CapabilityHeaders());
    } catch (const cloud::ErrorResponse& e) {
        // Replaces the transport error with one carrying the code and message from the reply's
        // body. This handler must stand before the general one, which would otherwise catch it.
        throw ParseCloudAPIError(e.StatusCode(), e.Body(), e.Message());
    } catch (const std::exception& e) {
        throw Wrap("failed to refresh device session", e);
    }

    // The reply's success member is not consulted: a token is what counts.
    std::string token;
    // Unlike the configuration reply, a wrong kind of member is not an error of its own here: it
    // leaves the text empty, and an empty token is then refused below.
    std::string expiresAt;
    if (const json* data = Member(reply, "data"); data && data->is_object()) {
        if (const json* t = Member(*data, "deviceToken"); t && t->is_string())
            token = Trim(t->get<std::string>());
        if (const json* x = Member(*data, "deviceTokenExpiresAt"); x && x->is_string())
            expiresAt = Trim(x->get<std::string>());
    }
    if (token.empty()) throw Error("cloud refresh returned empty device token");
    Persist(keys::kPOSDeviceToken, token, "persist pos device token");
    // A reply without an expiry leaves the stored one untouched.
    if (!expiresAt.empty())
        Persist(keys::kPOSDeviceTokenExpiresAt, expiresAt, "persist pos device token expiry");
}

// Stores a configuration reply in three grades of strictness: a branch mismatch or a failed
// identity write ends the sync, a failed branch setting is logged and passed over, and staff,
// permission and tax failures are logged without failing the refresh.
void ConfigService::SyncCloudData(int64_t requestedLicenseId, const json& data) {
    // The whole reply is read first, so a malformed one writes nothing.
    CloudConfig cfg = ReadCloudConfig(data);
    // These references stay valid to the end. Further down only the catalog, role policies, taxes
    // and groups are moved out of cfg, not the branch or the options.
    const CloudBranch& branch = cfg.branch;
    const LicenseConfigs& lc = cfg.configs;

    // 1. Branch identity, before anything is written.
    const std::string branchId = ResolveCloudBranchID(cfg.branchId, branch.id);

    // 2-8. Identity and credentials; the first failure ends the sync.
    if (cfg.licenseId != 0) Persist(keys::kLicenseID, std::to_string(cfg.licenseId), "persist license id");
    if (!cfg.licenseName.empty()) Persist(keys::kLicenseName, cfg.licenseName, "persist license name");
    // A reply may leave out the token; the one stored by RefreshDeviceSession then stays.
    if (std::string token = Trim(cfg.deviceToken); !token.empty()) {
        Persist(keys::kPOSDeviceToken, token, "persist pos device token");
        if (std::string x = Trim(cfg.deviceTokenExpiresAt); !x.empty())
            Persist(keys::kPOSDeviceTokenExpiresAt, x, "persist pos device token expiry");
    }
    const std::string deviceId = Trim(cfg.deviceId);
    if (deviceId.empty()) throw Error(kNoDeviceID);
    Persist(keys::kLicenseDeviceID, deviceId, "persist license device id");

    // A reply that does not mention backup access counts as access withdrawn, so the stored
    // address and secret are blanked instead of lingering.
    if (!cfg.backupAccess || !cfg.backupAccess->enabled) {
        Persist(keys::kBackupServerURL, "", "clear backup server url");
        Persist(keys::kBackupDeviceSecret, "", "clear backup device secret");
    }
    if (cfg.backupAccess) {
        if (std::string url = Trim(cfg.backupAccess->baseUrl); !url.empty())
            Persist(keys::kBackupServerURL, url, "persist backup server url");
        if (std::string secret = Trim(cfg.backupAccess->deviceSecret); !secret.empty())
            Persist(keys::kBackupDeviceSecret, secret, "persist backup device secret");
    }
    if (!branchId.empty()) Persist(keys::kBranchID, branchId, "persist branch id");
    // Trimming serves only the blank test; the name is stored as it was sent. A blank name keeps
    // the earlier one.
    if (!Trim(branch.name).empty()) Persist(keys::kBranchName, branch.name, "persist branch name");

    // 9. Branch settings; a failed write does not stop the others.
    const std::pair<std::string_view, const std::string*> branchTexts[] = {
        {keys::kBranchAddress1, &branch.address1},
        {keys::kBranchAddress2, &branch.address2},
        {keys::kBranchCity, &branch.city},
        {keys::kBranchState, &branch.state},
        {keys::kBranchCountry, &branch.country},
        {keys::kBranchZip, &branch.zip},
        {keys::kBranchPhone1, &branch.phone1},
        {keys::kBranchPhone2, &branch.phone2},
        {keys::kBranchWhatsapp, &branch.whatsapp},
        {keys::kBranchEmail, &branch.email},
        {keys::kBranchWebsite, &branch.website},
        {keys::kBranchLogo, &branch.logo},
        {keys::kBranchCurrency, &branch.currency},
        {keys::kBranchLanguage, &branch.language},
        {keys::kBranchOpeningTime, &branch.openingTime},
        {keys::kBranchClosingTime, &branch.closingTime},
    };
    // Empty values are written too, so a detail removed in the cloud is cleared here as well.
    for (const auto& [key, value] : branchTexts) PersistLenient(key, *value);
    PersistLenient(keys::kEnableTax, Bool(branch.enableTax));
    PersistLenient(keys::kTaxName, branch.taxName);
    PersistLenient(keys::kTaxNumber, branch.taxNumber);
    PersistLenient(keys::kTaxNumberLabel, branch.taxNumberLabel);
    PersistLenient(keys::kTaxRate, TwoDecimals(branch.taxRate));
    PersistLenient(keys::kTaxMethod, branch.taxMethod);
    // No default group is stored as an empty text, replacing an earlier choice.
    PersistLenient(keys::kDefaultTaxGroupID, branch.defaultTaxGroupId.value_or(""));
    PersistLenient(keys::kTenantID, branch.tenantId);
    PersistLenient(keys::kTenantName, branch.tenantName);
    // 0 means the reply had no multiplier. Zero and negative values are not written, so the stored
    // one remains.
    if (lc.currencyMultiplier > 0)
        PersistLenient(keys::kCurrencyMultiplier, std::to_string(lc.currencyMultiplier));
    PersistLenient(keys::kShopType, lc.shopType);
    PersistLenient(keys::kLayoutType, lc.layoutType);
    PersistLenient(keys::kInvoicePrefix, lc.invoicePrefix);
    PersistLenient(keys::kInvoiceTitle, lc.invoiceTitle);
    // Written only when sent: a missing footer keeps the stored text, while an empty one clears
    // it.
    if (lc.footerText) PersistLenient(keys::kInvoiceFooter, *lc.footerText);
    for (const auto& [key, value] : lc.flags) PersistLenient(key, Bool(value));
    PersistLenient(keys::kSystemLanguage, lc.systemLanguage);
    PersistLenient(keys::kSecondaryLanguage, lc.secondaryLanguage);
    PersistLenient(keys::kShowSecLangInReceipt, Bool(lc.showSecLangInReceipt));
    PersistLenient(keys::kShowSecLangInReceiptItems, Bool(lc.showSecLangInReceiptItems));
    PersistLenient(keys::kBackupEnabled, Bool(lc.backup));

    log::Line("persisted cloud configs for license " + std::to_string(cfg.licenseId));

    // The store the staff, rules and taxes belong to: the reply's account number, else the one
    // that was asked for (never account 0).
    const int64_t licenseId = cfg.licenseId != 0 ? cfg.licenseId : requestedLicenseId;

    // 11. Staff. A plain PIN from the cloud is never stored as it came.
    std::vector<std::string> named;
    for (const CloudStaff& cs : cfg.staffs) {
        if (Trim(cs.id).empty()) {
            log::Line("Warning: Skipping a cloud staff member without an id");
            continue;
        }
        // Noted before the name check, so a member passed over for a long name still counts as
        // listed and is not deactivated below.
        named.push_back(cs.id);
        // A member whose name does not fit the staff record is passed over (a row stored earlier
        // stays as it was) rather than stored cut or past its width. A PIN verifier that reads
        // always fits its column.
        if (!textlimits::Fits(cs.username, model::kStaffNameChars)) {
            log::Line("Warning: Skipping cloud staff member " + cs.id.substr(0, 64) + ": " +
                      textlimits::TooLongText("the name", model::kStaffNameChars));
            continue;
        }
        model::Staff s;
        s.id = cs.id;
        s.licenseId = licenseId;
        s.name = cs.username;
        s.role = cs.role;
        s.status = Lower(cs.status);
        // A ready verifier is taken as it is and wins over a plain PIN, which is hashed with
        // bcrypt at cost 10. With neither, or when hashing fails, pin stays unset and the member
        // is still handed to Upsert.
        if (security::IsPortablePinVerifier(cs.pinVerifier)) {
            s.pin = cs.pinVerifier;
        } else if (!cs.pin.empty()) {
            try {
                s.pin = security::BcryptHash(cs.pin, 10);
            } catch (const std::exception& e) {
                log::Line("Warning: Failed to hash PIN for staff " + cs.id + ": " + e.what());
            }
        }
        try {
            staff_.Upsert(s);
        } catch (const std::exception& e) {
            // One member that cannot be stored does not keep the others from being stored.
            log::Line("Warning: Failed to upsert staff " + cs.id + ": " + e.what());
        }
    }
    // Without this check a reply with no staff, or with none that has an id, would make every
    // stored member look dropped and lock the whole store out.
    if (!named.empty()) DeactivateDroppedStaff(licenseId, named);

    // 12. Permission definitions and the store's rules.
    for (auto& rule : cfg.policies) rule.licenseId = licenseId;
    // Definitions go before the rules. Each has its own handler, so the rules are still synced
    // when the definitions fail.
    try {
        permissions_.SyncPermissionDefinitions(std::move(cfg.catalog), std::move(cfg.defaultRolePolicies));
    } catch (const std::exception& e) {
        log::Line("Warning: Failed to sync permission definitions for license " + std::to_string(licenseId) +
                  ": " + e.what());
    }
    try {
        permissions_.SyncLicensePolicies(licenseId, cfg.policies);
    } catch (const std::exception& e) {
        log::Line("Warning: Failed to sync permission policies for license " + std::to_string(licenseId) +
                  ": " + e.what());
    }

    // 13. Taxes of the branch.
    if (!Trim(branchId).empty()) {
        for (auto& t : cfg.taxes) t.branchId = branchId;
        for (auto& g : cfg.taxGroups) g.branchId = branchId;
        // The counts must be logged before the call below, which moves both lists away.
        log::Line("[SYNC] Cloud returned " + std::to_string(cfg.taxes.size()) + " taxes, " +
                  std::to_string(cfg.taxGroups.size()) + " tax groups for branch " + branchId);
        try {
            taxes_->SyncFromCloud(branchId, std::move(cfg.taxes), std::move(cfg.taxGroups));
        } catch (const std::exception& e) {
            log::Line("[SYNC] Failed to sync tax catalog for branch " + branchId + ": " + e.what());
        }
    } else {
        log::Line("[SYNC] Skipping tax sync: branch.ID is empty");
    }
}

// Members the cloud no longer lists lose access; all of them or none.
void ConfigService::DeactivateDroppedStaff(int64_t licenseId, const std::vector<std::string>& namedIds) {
    // A set makes the lookup per stored member quick, and repeated ids in the reply do no harm.
    const std::set<std::string, std::less<>> named(namedIds.begin(), namedIds.end());
    try {
        db::Transaction tx(db_);
        int count = 0;
        for (model::Staff& member : staff_.FindAllByLicense(licenseId)) {
            // Members already inactive are skipped, so their time stamp stays as it was and the
            // count covers only real changes.
            if (named.count(member.id) || member.status == model::kStaffInactive) continue;
            member.status = model::kStaffInactive;
            member.updatedAt.clear();  // stamped now
            staff_.Upsert(member);
            ++count;
        }
        // The count is logged only after the commit, so the log does not report changes that were
        // not kept.
        tx.commit();
        if (count > 0) {
            log::Line("[SYNC] Deactivated " + std::to_string(count) +
                      " staff members the cloud no longer lists for license " + std::to_string(licenseId));
        }
    } catch (const std::exception& e) {
        log::Line(std::string("Warning: Failed to deactivate staff the cloud no longer lists: ") + e.what());
    }
}

// ---- sync status --------------------------------------------------------------------------------

void ConfigService::RecordStart() {
    std::unique_lock lk(statusMu_);
    // active tells whether the store has an account, not whether a refresh is running. It is read
    // anew in each of these methods because a sync can change the account.
    status_.active = config::GetLicenseID().has_value();
    status_.lastAttemptAt = timetext::Clock::now();
    // lastError is left alone here, so the previous failure remains visible during a new attempt
    // until a success clears it.
    status_.refreshInFlight = true;
}

// Leaves lastSuccessAt as it is, so the status shows the failure together with the time of the
// last good refresh.
void ConfigService::RecordFailure(const std::string& message) {
    std::unique_lock lk(statusMu_);
    status_.active = config::GetLicenseID().has_value();
    status_.lastError = message;
    status_.refreshInFlight = false;
}

void ConfigService::RecordSuccess() {
    std::unique_lock lk(statusMu_);
    status_.active = config::GetLicenseID().has_value();
    status_.lastSuccessAt = timetext::Clock::now();
    status_.lastError.clear();
    status_.refreshInFlight = false;
}

void ConfigService::RecordEnd() {
    std::unique_lock lk(statusMu_);
    status_.active = config::GetLicenseID().has_value();
    // Stamped again, so once the run is over lastAttemptAt holds its end rather than its start.
    status_.lastAttemptAt = timetext::Clock::now();
    status_.refreshInFlight = false;
}

// Returns a copy made under a shared lock: readers do not block each other, and none sees a
// half-written status.
SyncStatus ConfigService::GetSyncStatus() const {
    std::shared_lock lk(statusMu_);
    return status_;
}

// ---- the configuration API ----------------------------------------------------------------------

std::map<std::string, std::string> ConfigService::GetConfigs() {
    auto all = config::GetAllConfigs(db_);
    // erase returns the iterator after the removed entry, so the loop steps forward only in the
    // other case. The key reference is not used after the erase.
    for (auto it = all.begin(); it != all.end();) {
        const std::string& key = it->first;
        bool secret = key == keys::kCloudAPIKey || key == keys::kPOSDeviceToken ||
                      key == keys::kPOSDeviceTokenExpiresAt || key == keys::kBackupDeviceSecret ||
                      config::IsSecretConfigKey(key);
        it = secret ? all.erase(it) : std::next(it);
    }
    return all;
}

// Lists the staff of the current account from the local database. PINs and their hashes are
// removed, so callers do not receive them.
std::vector<model::Staff> ConfigService::GetStaff() {
    auto license = config::GetLicenseID();
    if (!license) throw Error(ErrorKind::Invalid, kNoStoreAccount);
    auto list = staff_.FindAllByLicense(*license);
    for (auto& s : list) s.pin.reset();
    return list;
}

// Lists staff only after a successful refresh. If that fails its error goes to the caller, instead
// of a list that may be out of date.
std::vector<model::Staff> ConfigService::RefreshStaff(const cloud::CallContext& ctx) {
    RefreshConfigs(ctx);
    return GetStaff();
}

// Checks a PIN against the stored value, which may be a portable verifier, a bcrypt hash or a
// plain PIN. A wrong PIN gives an empty result; an unknown member or one without a PIN throws. The
// context is unused because nothing is asked of the cloud.
StaffPinCheck ConfigService::VerifyStaffPIN(const cloud::CallContext&, const std::string& staffId,
                                            const std::string& pin) {
    auto license = config::GetLicenseID();
    if (!license) throw Error(ErrorKind::Invalid, kNoStoreAccount);

    model::Staff member;
    try {
        // The search is bound to the current account, so an id from another store is reported as
        // not found.
        member = staff_.FindByIDAndLicense(*license, staffId);
    } catch (const std::exception& e) {
        // Only "no such record" becomes the staff message; other database errors pass through
        // unchanged, so they are not mistaken for an unknown member.
        if (IsRecordNotFound(e)) throw NotFoundError(kStaffNotFound);
        throw;
    }
    const std::string stored = member.pin.value_or("");
    if (stored.empty()) throw Error(ErrorKind::Invalid, kStaffNoPin);

    bool valid = false;
    if (security::IsPortablePinVerifier(stored)) {
        try {
            // Reports a mismatch by throwing, so getting past the call means the PIN matched.
            security::ComparePortablePin(stored, pin);
            valid = true;
        } catch (const std::exception&) {
            valid = false;
        }
    } else if (stored.rfind("$2", 0) == 0) {
        valid = security::BcryptVerify(stored, pin);
    } else {
        // Compares in a time that does not show how many leading characters were right, as an
        // ordinary comparison might.
        valid = security::ConstantTimeEquals(stored, pin);
        if (valid) {
            // A legacy plain PIN becomes a bcrypt hash; the write only happens while the stored
            // value is still the plain PIN, so a sync that changed the member meanwhile wins.
            try {
                staff_.ReplacePin(member.licenseId, member.id, stored, security::BcryptHash(pin, 10));
            } catch (const std::exception& e) {
                // The PIN was right whether or not the upgrade worked, so a failure here is only
                // logged and the next correct entry tries again.
                log::Line("Warning: could not upgrade the PIN of staff " + member.id + ": " + e.what());
            }
        }
    }
    if (!valid) return {};
    // The caller gets the member's record without the stored PIN or hash.
    member.pin.reset();
    return StaffPinCheck{true, std::move(member)};
}

}  // namespace kelvora::server::service
