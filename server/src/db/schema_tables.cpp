/*
 * Describes the server's SQLite schema as plain data: each entry pairs a table name with its
 * CREATE TABLE statement and the CREATE INDEX statements that belong to it. Nothing here runs SQL;
 * a caller walks the list and executes the text. Entries are ordered so that a table comes after
 * the other tables its foreign keys name, for example categories and tax_groups before products,
 * and orders and product_variants before order_items. Creating or filling tables in list order
 * therefore meets each parent first, and dropping or emptying them needs the reverse order.
 * Soft-deleted tables carry a deleted_at column, while ledgers such as balance_entries and
 * inventory_movements have none.
 */
#include "db/schema_tables.h"

namespace kelvora::server::db {

// Hands out one shared, read-only list: every call returns a reference to the same vector, so a
// caller may keep references to its entries while the program runs, but must not count on them
// during static destruction at exit. The name in an entry and the name inside its SQL are separate
// strings that nothing here compares, so a rename has to touch both, along with the index
// statements and the REFERENCES clauses of other tables. Index names share one namespace across a
// SQLite database, so a new index needs a name that no other table's index or table uses.
const std::vector<TableSpec>& SchemaTables() {
    // Built once, on the first call; C++ makes that initialisation thread-safe, and the const list
    // can then be read from several threads without a lock. Adjacent string literals join into one
    // statement, so the comma between index strings matters: without it two CREATE INDEX texts
    // become a single one, and a statement split over two lines needs the space before its first
    // closing quote. SQLite treats NULLs as distinct in a unique index and lets a CHECK pass on
    // NULL: many customers may have no phone, and guest_count may be NULL but not 0. It does not
    // enforce varchar lengths, so varchar(20) limits nothing by itself.
    static const std::vector<TableSpec> tables = {
        // Server-wide settings, one row per key (no account number, no soft delete).
        {"configs",
         R"sql(CREATE TABLE configs (
    key         varchar(100) PRIMARY KEY,
    value       text,
    created_at  datetime,
    updated_at  datetime
))sql",
         {}},

        // Catalogue categories, a tree through parent_id.
        {"categories",
         R"sql(CREATE TABLE categories (
    id              text PRIMARY KEY,
    license_id      integer NOT NULL,
    parent_id       text,
    name            varchar(100) NOT NULL,
    image_url       varchar(500),
    description     text,
    is_active       numeric DEFAULT 1,
    display_order   integer DEFAULT 0,
    usage_count     integer DEFAULT 0 CHECK (usage_count >= 0),
    products_count  integer DEFAULT 0,
    printer         varchar(100),
    metadata        text DEFAULT '{}',
    created_at      datetime,
    updated_at      datetime,
    deleted_at      datetime,
    FOREIGN KEY (parent_id) REFERENCES categories(id)
))sql",
         {
             "CREATE INDEX idx_license_parent ON categories(license_id, parent_id)",
             "CREATE UNIQUE INDEX idx_unique_category ON categories(license_id, parent_id, name)",
             "CREATE INDEX idx_categories_is_active ON categories(is_active)",
             "CREATE INDEX idx_categories_deleted_at ON categories(deleted_at)",
         }},

        // Tax groups of a branch, synced from the cloud (products point at them).
        {"tax_groups",
         R"sql(CREATE TABLE tax_groups (
    id          text PRIMARY KEY,
    branch_id   text NOT NULL,
    name        varchar(100) NOT NULL,
    is_active   numeric DEFAULT 1,
    created_at  datetime,
    updated_at  datetime,
    deleted_at  datetime
))sql",
         {
             "CREATE INDEX idx_tax_groups_branch_id ON tax_groups(branch_id)",
             "CREATE UNIQUE INDEX idx_tax_group_branch_name ON tax_groups(branch_id, name)",
             "CREATE INDEX idx_tax_groups_is_active ON tax_groups(is_active)",
             "CREATE INDEX idx_tax_groups_deleted_at ON tax_groups(deleted_at)",
         }},

        // Catalogue products; the sellable units are their variants.
        {"products",
         R"sql(CREATE TABLE products (
    id               text PRIMARY KEY,
    license_id       integer NOT NULL,
    category_id      text,
    name             varchar(200) NOT NULL,
    description      text,
    image_url        varchar(500),
    base_price       integer NOT NULL,
    is_active        numeric DEFAULT 1,
    is_favorite      numeric DEFAULT 0,
    usage_count      integer DEFAULT 0 CHECK (usage_count >= 0),
    is_veg           numeric DEFAULT 0,
    track_inventory  numeric DEFAULT 0,
    inventory_mode   varchar(20) DEFAULT 'inherit',
    tax_group_id     text,
    metadata         text DEFAULT '{}',
    tags             text,
    allergens        text,
    created_at       datetime,
    updated_at       datetime,
    deleted_at       datetime,
    FOREIGN KEY (category_id) REFERENCES categories(id),
    FOREIGN KEY (tax_group_id) REFERENCES tax_groups(id)
))sql",
         {
             "CREATE INDEX idx_license_category ON products(license_id, category_id)",
             "CREATE UNIQUE INDEX idx_unique_product ON products(license_id, category_id, name)",
             "CREATE INDEX idx_products_is_active ON products(is_active)",
             "CREATE INDEX idx_products_inventory_mode ON products(inventory_mode)",
             "CREATE INDEX idx_products_tax_group_id ON products(tax_group_id)",
             "CREATE INDEX idx_products_deleted_at ON products(deleted_at)",
             // Name search over a store's live products reads this index, not the rows.
             "CREATE INDEX idx_products_license_name ON products(license_id, deleted_at, name)",
             // Reports that group sold lines by category find each line's product category here,
             // without reading the product rows.
             "CREATE INDEX idx_products_license_id_category ON products(license_id, id, category_id)",
         }},

        // Customers of a store with their wallet balance (negative balances are allowed).
        {"customers",
         R"sql(CREATE TABLE customers (
    id              text PRIMARY KEY,
    customer_code   varchar(100),
    license_id      integer NOT NULL,
    name            varchar(100) NOT NULL,
    address         text,
    phone           varchar(20),
    email           varchar(100),
    tax_number      varchar(100),
    balance         integer DEFAULT 0,
    customer_type   varchar(20) DEFAULT 'regular',
    loyalty_points  integer DEFAULT 0,
    tags            text,
    created_at      datetime,
    updated_at      datetime,
    deleted_at      datetime
))sql",
         {
             "CREATE INDEX idx_license_customer ON customers(license_id)",
             "CREATE UNIQUE INDEX idx_license_phone ON customers(phone)",
             "CREATE UNIQUE INDEX idx_customer_email ON customers(email)",
             "CREATE INDEX idx_customers_deleted_at ON customers(deleted_at)",
         }},

        // Customer wallet ledger; lines are never changed and outlive their customer.
        {"balance_entries",
         R"sql(CREATE TABLE balance_entries (
    id             text PRIMARY KEY,
    license_id     integer NOT NULL,
    customer_id    text NOT NULL,
    amount         integer NOT NULL,
    kind           varchar(20) NOT NULL DEFAULT '',
    balance_after  integer NOT NULL,
    created_at     datetime NOT NULL
))sql",
         {
             "CREATE INDEX idx_customer_balance_entries ON balance_entries(license_id, customer_id)",
             "CREATE INDEX idx_balance_entries_created_at ON balance_entries(created_at)",
         }},

        // Floor-plan sections that group restaurant tables.
        {"table_sections",
         R"sql(CREATE TABLE table_sections (
    id             text PRIMARY KEY,
    license_id     integer NOT NULL,
    name           varchar(100) NOT NULL,
    description    text,
    is_active      numeric DEFAULT 1,
    display_order  integer DEFAULT 0,
    color          varchar(20),
    created_at     datetime,
    updated_at     datetime,
    deleted_at     datetime
))sql",
         {
             "CREATE INDEX idx_table_sections_license_id ON table_sections(license_id)",
             "CREATE UNIQUE INDEX idx_license_section_name ON table_sections(license_id, name) "
             "WHERE deleted_at IS NULL",
             "CREATE INDEX idx_table_sections_is_active ON table_sections(is_active)",
             "CREATE INDEX idx_table_sections_deleted_at ON table_sections(deleted_at)",
         }},

        // Restaurant tables with their floor position and current occupancy.
        {"tables",
         R"sql(CREATE TABLE tables (
    id                text PRIMARY KEY,
    license_id        integer NOT NULL,
    section_id        text,
    table_number      varchar(50) NOT NULL,
    capacity          integer NOT NULL CHECK (capacity > 0),
    status            text NOT NULL,
    is_active         numeric DEFAULT 1,
    x                 real DEFAULT 0,
    y                 real DEFAULT 0,
    shape             varchar(50) DEFAULT 'rectangle',
    name              varchar(100),
    current_order_id  text,
    occupied_at       datetime,
    occupied_by       varchar(50),
    created_at        datetime,
    updated_at        datetime,
    deleted_at        datetime,
    FOREIGN KEY (section_id) REFERENCES table_sections(id)
))sql",
         {
             "CREATE INDEX idx_tables_license_id ON tables(license_id)",
             "CREATE INDEX idx_tables_section_id ON tables(section_id)",
             "CREATE UNIQUE INDEX idx_license_table_number ON tables(license_id, table_number) "
             "WHERE deleted_at IS NULL",
             "CREATE INDEX idx_tables_status ON tables(status)",
             "CREATE INDEX idx_tables_is_active ON tables(is_active)",
             "CREATE UNIQUE INDEX idx_tables_current_order_id ON tables(current_order_id)",
             "CREATE INDEX idx_tables_deleted_at ON tables(deleted_at)",
         }},

        // Staff members of a store: sign-in identity, role and PIN check value.
        {"staffs",
         R"sql(CREATE TABLE staffs (
    id            text PRIMARY KEY,
    license_id    integer NOT NULL,
    name          varchar(100) NOT NULL,
    phone         varchar(20),
    email         varchar(100),
    password      varchar(255) NOT NULL,
    role          text NOT NULL,
    status        text NOT NULL,
    vehicle_type  varchar(50),
    vehicle_no    varchar(50),
    pin           varchar(255),
    permissions   text DEFAULT '[]',
    created_at    datetime,
    updated_at    datetime,
    deleted_at    datetime
))sql",
         {
             "CREATE INDEX idx_staffs_license_id ON staffs(license_id)",
             "CREATE UNIQUE INDEX idx_staff_license_phone ON staffs(license_id, phone)",
             "CREATE UNIQUE INDEX idx_staff_license_email ON staffs(license_id, email)",
             "CREATE INDEX idx_staffs_role ON staffs(role)",
             "CREATE INDEX idx_staffs_status ON staffs(status)",
             "CREATE INDEX idx_staffs_deleted_at ON staffs(deleted_at)",
         }},

        // Orders (bills) with their totals, state and the staff who handled them; soft-deleted.
        {"orders",
         R"sql(CREATE TABLE orders (
    id                        text PRIMARY KEY,
    order_number              integer NOT NULL,
    token_number              integer,
    token_id                  varchar(50),
    business_date             varchar(10),
    customer_id               text,
    order_type                text NOT NULL,
    order_channel             text NOT NULL,
    order_context             text NOT NULL,
    table_id                  text,
    status                    text NOT NULL,
    payment_status            text NOT NULL,
    guest_count               integer CHECK (guest_count > 0),
    tax_amount                integer DEFAULT 0 CHECK (tax_amount >= 0),
    discount_amount           integer DEFAULT 0 CHECK (discount_amount >= 0),
    rounding_amount           integer DEFAULT 0,
    delivery_fee              integer DEFAULT 0 CHECK (delivery_fee >= 0),
    subtotal_amount           integer NOT NULL CHECK (subtotal_amount >= 0),
    grand_total               integer NOT NULL CHECK (grand_total >= 0),
    refund_status             text NOT NULL DEFAULT 'none',
    refunded_amount           integer DEFAULT 0 CHECK (refunded_amount >= 0),
    net_total_amount          integer DEFAULT 0 CHECK (net_total_amount >= 0),
    paid_amount               integer DEFAULT 0 CHECK (paid_amount >= 0),
    balance_amount            integer DEFAULT 0 CHECK (balance_amount >= 0),
    change_amount             integer DEFAULT 0 CHECK (change_amount >= 0),
    start_time                datetime NOT NULL,
    end_time                  datetime,
    license_id                integer NOT NULL,
    shift_id                  text NOT NULL,
    device_id                 varchar(50),
    source_bill_number        varchar(100),
    financial_commit_id       varchar(64),
    revision                  integer NOT NULL DEFAULT 1,
    companion_license_id      integer,
    creation_device_id        varchar(64),
    creation_idempotency_key  varchar(128),
    creation_request_hash     varchar(64),
    opened_by_user_id         text NOT NULL,
    closed_by_user_id         text,
    order_notes               text,
    delivery_person_id        varchar(50),
    cancelled_at              datetime,
    cancelled_by_user_id      text,
    cancellation_reason       text,
    voided_at                 datetime,
    voided_by_user_id         text,
    void_reason               text,
    created_at                datetime,
    updated_at                datetime,
    deleted_at                datetime,
    FOREIGN KEY (customer_id) REFERENCES customers(id),
    FOREIGN KEY (table_id) REFERENCES tables(id),
    FOREIGN KEY (opened_by_user_id) REFERENCES staffs(id),
    FOREIGN KEY (closed_by_user_id) REFERENCES staffs(id),
    FOREIGN KEY (delivery_person_id) REFERENCES staffs(id)
))sql",
         // Columns that most orders leave empty (customer, table, closing and cancelling members,
         // outside references) are indexed over the rows that carry a value: every lookup names one,
         // and a new order then writes no entry into them.
         {
             "CREATE UNIQUE INDEX idx_license_order_number ON orders(order_number, license_id)",
             "CREATE UNIQUE INDEX idx_license_date_token_number "
             "ON orders(token_number, business_date, license_id)",
             "CREATE INDEX idx_orders_token_id ON orders(token_id)",
             "CREATE INDEX idx_orders_business_date ON orders(business_date)",
             "CREATE INDEX idx_orders_customer_id ON orders(customer_id) WHERE customer_id IS NOT NULL",
             "CREATE INDEX idx_orders_order_type ON orders(order_type)",
             "CREATE INDEX idx_orders_table_id ON orders(table_id) WHERE table_id IS NOT NULL",
             "CREATE INDEX idx_orders_status ON orders(status)",
             "CREATE INDEX idx_orders_payment_status ON orders(payment_status)",
             "CREATE INDEX idx_orders_refund_status ON orders(refund_status)",
             "CREATE INDEX idx_orders_start_time ON orders(start_time)",
             "CREATE INDEX idx_license_shift ON orders(license_id, shift_id)",
             "CREATE INDEX idx_orders_source_bill_number ON orders(source_bill_number) "
             "WHERE source_bill_number IS NOT NULL",
             "CREATE UNIQUE INDEX idx_orders_financial_commit_id ON orders(financial_commit_id) "
             "WHERE financial_commit_id IS NOT NULL",
             "CREATE INDEX idx_orders_companion_license_id ON orders(companion_license_id) "
             "WHERE companion_license_id IS NOT NULL",
             "CREATE UNIQUE INDEX idx_order_creation_idem "
             "ON orders(license_id, creation_device_id, creation_idempotency_key) "
             "WHERE creation_device_id IS NOT NULL AND creation_idempotency_key IS NOT NULL",
             "CREATE INDEX idx_orders_opened_by_user_id ON orders(opened_by_user_id)",
             "CREATE INDEX idx_orders_closed_by_user_id ON orders(closed_by_user_id) "
             "WHERE closed_by_user_id IS NOT NULL",
             "CREATE INDEX idx_orders_delivery_person_id ON orders(delivery_person_id) "
             "WHERE delivery_person_id IS NOT NULL",
             "CREATE INDEX idx_orders_cancelled_by_user_id ON orders(cancelled_by_user_id) "
             "WHERE cancelled_by_user_id IS NOT NULL",
             "CREATE INDEX idx_orders_voided_by_user_id ON orders(voided_by_user_id) "
             "WHERE voided_by_user_id IS NOT NULL",
             "CREATE INDEX idx_orders_deleted_at ON orders(deleted_at)",
             "CREATE INDEX idx_orders_license_created_at ON orders(license_id, created_at)",
         }},

        // Variants of a product: the sellable unit with its prices, SKU and barcode.
        {"product_variants",
         R"sql(CREATE TABLE product_variants (
    id               text PRIMARY KEY,
    license_id       integer NOT NULL,
    product_id       text NOT NULL,
    name             varchar(100) NOT NULL,
    sku              varchar(50),
    barcode          varchar(50),
    image_url        varchar(500),
    selling_price    integer CHECK (selling_price >= 0),
    cost_price       integer CHECK (cost_price >= 0),
    wholesale_price  integer CHECK (wholesale_price >= 0),
    discount_price   integer CHECK (discount_price >= 0),
    is_active        numeric DEFAULT 1,
    is_default       numeric DEFAULT 0,
    unit             varchar(20) DEFAULT 'pcs',
    unit_value       integer CHECK (unit_value > 0),
    created_at       datetime,
    updated_at       datetime,
    deleted_at       datetime,
    FOREIGN KEY (product_id) REFERENCES products(id)
))sql",
         {
             "CREATE INDEX idx_variant_license_product ON product_variants(license_id, product_id)",
             "CREATE UNIQUE INDEX idx_license_sku ON product_variants(sku)",
             "CREATE UNIQUE INDEX idx_license_barcode ON product_variants(barcode)",
             "CREATE INDEX idx_product_variants_is_active ON product_variants(is_active)",
             "CREATE INDEX idx_product_variants_deleted_at ON product_variants(deleted_at)",
         }},

        // Lines of an order, with the names and prices at the time of the sale.
        {"order_items",
         R"sql(CREATE TABLE order_items (
    id               text PRIMARY KEY,
    order_id         text NOT NULL,
    product_id       text NOT NULL,
    variant_id       text,
    quantity         integer NOT NULL DEFAULT 1 CHECK (quantity > 0),
    price            integer NOT NULL CHECK (price >= 0),
    sale_price       integer NOT NULL CHECK (sale_price >= 0),
    unit_cost        integer CHECK (unit_cost >= 0),
    total            integer NOT NULL CHECK (total >= 0),
    tax_amount       integer DEFAULT 0 CHECK (tax_amount >= 0),
    discount_amount  integer DEFAULT 0 CHECK (discount_amount >= 0),
    item_notes       text,
    product_name     varchar(200) NOT NULL,
    variant_name     varchar(100),
    license_id       integer NOT NULL,
    created_at       datetime,
    FOREIGN KEY (order_id) REFERENCES orders(id),
    FOREIGN KEY (product_id) REFERENCES products(id),
    FOREIGN KEY (variant_id) REFERENCES product_variants(id)
))sql",
         {
             "CREATE INDEX idx_order_product ON order_items(order_id, product_id)",
             "CREATE INDEX idx_order_items_variant_id ON order_items(variant_id) "
             "WHERE variant_id IS NOT NULL",
             "CREATE INDEX idx_order_items_license_id ON order_items(license_id)",
             "CREATE INDEX idx_order_items_product_order ON order_items(product_id, order_id)",
         }},

        // Taxes applied to an order line, one row per tax.
        {"order_item_taxes",
         R"sql(CREATE TABLE order_item_taxes (
    id             text PRIMARY KEY,
    order_item_id  text NOT NULL,
    tax_id         text,
    tax_name       varchar(100) NOT NULL,
    rate           real NOT NULL,
    amount         integer NOT NULL CHECK (amount >= 0),
    sort_order     integer NOT NULL DEFAULT 0,
    license_id     integer NOT NULL,
    created_at     datetime,
    FOREIGN KEY (order_item_id) REFERENCES order_items(id)
))sql",
         {
             "CREATE INDEX idx_order_item_tax ON order_item_taxes(order_item_id)",
             "CREATE INDEX idx_order_item_taxes_tax_id ON order_item_taxes(tax_id)",
             "CREATE INDEX idx_order_item_taxes_license_id ON order_item_taxes(license_id)",
         }},

        // Payments, refunds and payment voids booked against an order and a shift's drawer.
        {"payments",
         R"sql(CREATE TABLE payments (
    id                   text PRIMARY KEY,
    order_id             text NOT NULL,
    amount               integer NOT NULL CHECK (amount > 0),
    tender_amount        integer CHECK (tender_amount >= 0),
    change_amount        integer DEFAULT 0 CHECK (change_amount >= 0),
    payment_method       text NOT NULL,
    status               text NOT NULL,
    kind                 text NOT NULL,
    transaction_ref      varchar(100),
    reversed_payment_id  text,
    idempotency_key      varchar(100),
    paid_at              datetime NOT NULL,
    refunded_amount      integer DEFAULT 0 CHECK (refunded_amount >= 0),
    refunded_at          datetime,
    refund_reason        text,
    reason               text,
    currency             varchar(3) DEFAULT 'AED',
    exchange_rate        real,
    gateway_response     text,
    taken_by_user_id     text,
    license_id           integer NOT NULL,
    shift_id             text NOT NULL,
    note                 text,
    created_at           datetime,
    updated_at           datetime,
    FOREIGN KEY (order_id) REFERENCES orders(id)
))sql",
         {
             "CREATE INDEX idx_order_payment ON payments(order_id)",
             "CREATE INDEX idx_payments_payment_method ON payments(payment_method)",
             "CREATE INDEX idx_payments_status ON payments(status)",
             "CREATE INDEX idx_payments_kind ON payments(kind)",
             "CREATE UNIQUE INDEX idx_payments_transaction_ref ON payments(transaction_ref)",
             "CREATE INDEX idx_payments_reversed_payment_id ON payments(reversed_payment_id)",
             "CREATE UNIQUE INDEX idx_payment_idempotency ON payments(idempotency_key)",
             "CREATE INDEX idx_payments_paid_at ON payments(paid_at)",
             "CREATE INDEX idx_payments_taken_by_user_id ON payments(taken_by_user_id)",
             "CREATE INDEX idx_payment_license_shift ON payments(license_id, shift_id)",
         }},

        // Refund records of an order (amount-only, item return or void) with their totals.
        {"order_refunds",
         R"sql(CREATE TABLE order_refunds (
    id                  text PRIMARY KEY,
    order_id            text NOT NULL,
    license_id          integer NOT NULL,
    shift_id            text NOT NULL,
    created_by_user_id  text NOT NULL,
    mode                text NOT NULL,
    status              text NOT NULL DEFAULT 'completed',
    reason              text NOT NULL,
    note                text,
    idempotency_key     varchar(100) NOT NULL,
    subtotal_amount     integer DEFAULT 0 CHECK (subtotal_amount >= 0),
    tax_amount          integer DEFAULT 0 CHECK (tax_amount >= 0),
    discount_amount     integer DEFAULT 0 CHECK (discount_amount >= 0),
    total_amount        integer NOT NULL CHECK (total_amount >= 0),
    created_at          datetime,
    updated_at          datetime,
    FOREIGN KEY (order_id) REFERENCES orders(id)
))sql",
         {
             "CREATE INDEX idx_order_refund_order ON order_refunds(order_id)",
             "CREATE INDEX idx_order_refunds_license_id ON order_refunds(license_id)",
             "CREATE UNIQUE INDEX idx_order_refund_idempotency "
             "ON order_refunds(license_id, idempotency_key)",
             "CREATE INDEX idx_order_refunds_shift_id ON order_refunds(shift_id)",
             "CREATE INDEX idx_order_refunds_created_by_user_id ON order_refunds(created_by_user_id)",
             "CREATE INDEX idx_order_refunds_mode ON order_refunds(mode)",
             "CREATE INDEX idx_order_refunds_status ON order_refunds(status)",
         }},

        // Lines of a refund; they keep no foreign key to the order line they return.
        {"order_refund_lines",
         R"sql(CREATE TABLE order_refund_lines (
    id               text PRIMARY KEY,
    refund_id        text NOT NULL,
    order_item_id    text,
    license_id       integer NOT NULL,
    quantity         integer DEFAULT 0 CHECK (quantity >= 0),
    subtotal_amount  integer DEFAULT 0 CHECK (subtotal_amount >= 0),
    tax_amount       integer DEFAULT 0 CHECK (tax_amount >= 0),
    discount_amount  integer DEFAULT 0 CHECK (discount_amount >= 0),
    total_amount     integer NOT NULL CHECK (total_amount >= 0),
    product_name     varchar(200),
    variant_name     varchar(100),
    created_at       datetime,
    FOREIGN KEY (refund_id) REFERENCES order_refunds(id)
))sql",
         {
             "CREATE INDEX idx_refund_line_refund ON order_refund_lines(refund_id)",
             "CREATE INDEX idx_order_refund_lines_order_item_id ON order_refund_lines(order_item_id)",
             "CREATE INDEX idx_order_refund_lines_license_id ON order_refund_lines(license_id)",
         }},

        // Number sequences per store: order numbers ("GLOBAL") and token numbers per business date.
        {"order_counters",
         R"sql(CREATE TABLE order_counters (
    id             text PRIMARY KEY,
    license_id     integer NOT NULL,
    business_date  varchar(10) NOT NULL,
    next_number    integer NOT NULL CHECK (next_number > 0),
    created_at     datetime,
    updated_at     datetime
))sql",
         {
             "CREATE INDEX idx_order_counters_license_id ON order_counters(license_id)",
             "CREATE UNIQUE INDEX idx_license_date ON order_counters(license_id, business_date)",
         }},

        // Staff assignments to an order (kept in the schema; not used by any operation yet).
        {"order_assignments",
         R"sql(CREATE TABLE order_assignments (
    id             text PRIMARY KEY,
    order_id       text NOT NULL,
    staff_id       text NOT NULL,
    purpose        text NOT NULL,
    status         text NOT NULL,
    license_id     integer NOT NULL,
    shift_id       text,
    assigned_at    datetime NOT NULL,
    accepted_at    datetime,
    started_at     datetime,
    completed_at   datetime,
    cancelled_at   datetime,
    cancelled_by   varchar(50),
    cancel_reason  text,
    created_at     datetime,
    updated_at     datetime
))sql",
         {
             "CREATE INDEX idx_user_assignments ON order_assignments(staff_id)",
             "CREATE INDEX idx_order_assignments_status ON order_assignments(status)",
             "CREATE INDEX idx_order_assignments_license_id ON order_assignments(license_id)",
             "CREATE INDEX idx_order_assignments_shift_id ON order_assignments(shift_id)",
             "CREATE INDEX idx_order_purpose ON order_assignments(order_id, purpose)",
         }},

        // Delivery details of an order (kept in the schema; not used by any operation yet).
        {"order_deliveries",
         R"sql(CREATE TABLE order_deliveries (
    id               text PRIMARY KEY,
    order_id         text,
    license_id       integer NOT NULL,
    shift_id         text NOT NULL,
    driver_id        text,
    address          text NOT NULL,
    phone            varchar(20) NOT NULL,
    latitude         real,
    longitude        real,
    status           text NOT NULL,
    cash_to_collect  integer CHECK (cash_to_collect >= 0),
    cash_collected   integer CHECK (cash_collected >= 0),
    assigned_at      datetime,
    picked_up_at     datetime,
    delivered_at     datetime,
    settled_at       datetime,
    settled_by       varchar(50),
    settled_amount   integer CHECK (settled_amount >= 0),
    delivery_notes   text,
    created_at       datetime,
    updated_at       datetime
))sql",
         {
             "CREATE UNIQUE INDEX idx_license_order_delivery ON order_deliveries(order_id, license_id)",
             "CREATE INDEX idx_delivery_license_shift ON order_deliveries(license_id, shift_id)",
             "CREATE INDEX idx_order_deliveries_driver_id ON order_deliveries(driver_id)",
             "CREATE INDEX idx_order_deliveries_status ON order_deliveries(status)",
         }},

        // Priced extras of a product.
        {"product_addons",
         R"sql(CREATE TABLE product_addons (
    id             text PRIMARY KEY,
    license_id     integer NOT NULL,
    product_id     text NOT NULL,
    name           varchar(100) NOT NULL,
    description    varchar(500),
    price          integer DEFAULT 0 CHECK (price >= 0),
    is_active      numeric DEFAULT 1,
    display_order  integer DEFAULT 0,
    created_at     datetime,
    updated_at     datetime,
    deleted_at     datetime,
    FOREIGN KEY (product_id) REFERENCES products(id)
))sql",
         {
             "CREATE INDEX idx_addon_license_product ON product_addons(license_id, product_id)",
             "CREATE INDEX idx_product_addons_deleted_at ON product_addons(deleted_at)",
         }},

        // Add-ons chosen on an order line, with name and price at the time of the sale.
        {"order_item_addons",
         R"sql(CREATE TABLE order_item_addons (
    id             text PRIMARY KEY,
    order_item_id  text NOT NULL,
    addon_id       text NOT NULL,
    quantity       integer NOT NULL DEFAULT 1 CHECK (quantity > 0),
    price          integer NOT NULL CHECK (price >= 0),
    total          integer NOT NULL CHECK (total >= 0),
    addon_name     varchar(100) NOT NULL,
    license_id     integer NOT NULL,
    created_at     datetime,
    FOREIGN KEY (order_item_id) REFERENCES order_items(id),
    FOREIGN KEY (addon_id) REFERENCES product_addons(id)
))sql",
         {
             "CREATE INDEX idx_item_addon ON order_item_addons(order_item_id, addon_id)",
             "CREATE INDEX idx_order_item_addons_license_id ON order_item_addons(license_id)",
         }},

        // Order changes requested from waiter devices, kept for idempotent replays.
        {"companion_order_mutations",
         R"sql(CREATE TABLE companion_order_mutations (
    id                    text PRIMARY KEY,
    license_id            integer NOT NULL,
    device_id             varchar(64) NOT NULL,
    idempotency_key       varchar(128) NOT NULL,
    request_hash          varchar(64) NOT NULL,
    mutation_type         varchar(32) NOT NULL,
    order_id              varchar(64) NOT NULL,
    staff_id              varchar(64),
    companion_license_id  integer,
    reason                text,
    expected_revision     integer NOT NULL,
    result_revision       integer NOT NULL,
    created_at            datetime
))sql",
         {
             "CREATE INDEX idx_companion_order_mutations_license_id "
             "ON companion_order_mutations(license_id)",
             "CREATE UNIQUE INDEX idx_companion_order_mutation_idem "
             "ON companion_order_mutations(license_id, device_id, idempotency_key)",
             "CREATE INDEX idx_companion_order_mutations_order_id "
             "ON companion_order_mutations(order_id)",
             "CREATE INDEX idx_companion_order_mutations_staff_id "
             "ON companion_order_mutations(staff_id)",
             "CREATE INDEX idx_companion_order_mutations_companion_license_id "
             "ON companion_order_mutations(companion_license_id)",
         }},

        // Taxes of a branch, synced from the cloud; rate in percent.
        {"taxes",
         R"sql(CREATE TABLE taxes (
    id          text PRIMARY KEY,
    branch_id   text NOT NULL,
    name        varchar(100) NOT NULL,
    rate        real NOT NULL,
    is_active   numeric DEFAULT 1,
    created_at  datetime,
    updated_at  datetime,
    deleted_at  datetime
))sql",
         {
             "CREATE INDEX idx_taxes_branch_id ON taxes(branch_id)",
             "CREATE UNIQUE INDEX idx_tax_branch_name ON taxes(branch_id, name)",
             "CREATE INDEX idx_taxes_is_active ON taxes(is_active)",
             "CREATE INDEX idx_taxes_deleted_at ON taxes(deleted_at)",
         }},

        // Membership of a tax in a tax group, with its position in the group.
        {"tax_group_taxes",
         R"sql(CREATE TABLE tax_group_taxes (
    tax_group_id  text,
    tax_id        text,
    sort_order    integer NOT NULL DEFAULT 0,
    PRIMARY KEY (tax_group_id, tax_id),
    FOREIGN KEY (tax_group_id) REFERENCES tax_groups(id),
    FOREIGN KEY (tax_id) REFERENCES taxes(id)
))sql",
         {}},

        // Stock record of one variant in one store.
        {"inventories",
         R"sql(CREATE TABLE inventories (
    id               text PRIMARY KEY,
    license_id       integer NOT NULL,
    variant_id       text NOT NULL,
    stock            integer DEFAULT 0,
    reserved_stock   integer DEFAULT 0 CHECK (reserved_stock >= 0),
    min_stock_alert  integer DEFAULT 0 CHECK (min_stock_alert >= 0),
    track_inventory  numeric DEFAULT 1,
    location_id      varchar(50),
    created_at       datetime,
    updated_at       datetime,
    deleted_at       datetime,
    FOREIGN KEY (variant_id) REFERENCES product_variants(id)
))sql",
         {
             "CREATE UNIQUE INDEX idx_license_variant ON inventories(license_id, variant_id)",
             "CREATE INDEX idx_inventories_location_id ON inventories(location_id)",
             "CREATE INDEX idx_inventories_deleted_at ON inventories(deleted_at)",
         }},

        // Stock ledger: one row per stock change, never updated or deleted.
        {"inventory_movements",
         R"sql(CREATE TABLE inventory_movements (
    id            text PRIMARY KEY,
    inventory_id  text NOT NULL,
    license_id    integer NOT NULL,
    type          text NOT NULL,
    quantity      integer NOT NULL,
    reference     varchar(100),
    note          text,
    reason        varchar(40),
    created_by    varchar(50),
    created_at    datetime,
    stock_after   integer,
    FOREIGN KEY (inventory_id) REFERENCES inventories(id)
))sql",
         {
             "CREATE INDEX idx_inventory_type ON inventory_movements(inventory_id, type)",
             "CREATE INDEX idx_inventory_movements_license_id ON inventory_movements(license_id)",
             "CREATE INDEX idx_inventory_movements_reference ON inventory_movements(reference)",
             "CREATE INDEX idx_inventory_movements_reason ON inventory_movements(reason)",
             "CREATE INDEX idx_inventory_movements_created_at ON inventory_movements(created_at)",
         }},

        // Staff sign-in sessions; only hashes of the tokens are kept.
        {"sessions",
         R"sql(CREATE TABLE sessions (
    id                    text PRIMARY KEY,
    license_id            integer NOT NULL,
    staff_id              text NOT NULL,
    client_kind           varchar(32) NOT NULL DEFAULT 'pos',
    device_id             varchar(64),
    device_name           varchar(100),
    companion_license_id  integer,
    access_token_hash     text NOT NULL,
    refresh_token_hash    text NOT NULL,
    access_expires_at     datetime NOT NULL,
    refresh_expires_at    datetime NOT NULL,
    last_seen_at          datetime,
    revoked_at            datetime,
    created_at            datetime,
    updated_at            datetime
))sql",
         {
             "CREATE INDEX idx_auth_sessions_license_staff ON sessions(license_id, staff_id)",
             "CREATE INDEX idx_sessions_staff_id ON sessions(staff_id)",
             "CREATE INDEX idx_sessions_device_id ON sessions(device_id)",
             "CREATE INDEX idx_sessions_companion_license_id ON sessions(companion_license_id)",
             "CREATE UNIQUE INDEX idx_sessions_access_token_hash ON sessions(access_token_hash)",
             "CREATE UNIQUE INDEX idx_sessions_refresh_token_hash ON sessions(refresh_token_hash)",
             "CREATE INDEX idx_sessions_access_expires_at ON sessions(access_expires_at)",
             "CREATE INDEX idx_sessions_refresh_expires_at ON sessions(refresh_expires_at)",
             "CREATE INDEX idx_sessions_revoked_at ON sessions(revoked_at)",
         }},

        // Audit trail of authenticated write requests.
        {"audit_logs",
         R"sql(CREATE TABLE audit_logs (
    id           text PRIMARY KEY,
    license_id   integer NOT NULL,
    staff_id     text NOT NULL,
    action       varchar(120) NOT NULL,
    resource     varchar(80) NOT NULL,
    resource_id  varchar(120),
    route        varchar(255) NOT NULL,
    method       varchar(10) NOT NULL,
    status_code  integer NOT NULL,
    success      numeric NOT NULL,
    metadata     json,
    created_at   datetime
))sql",
         {
             "CREATE INDEX idx_audit_logs_license_id ON audit_logs(license_id)",
             // The audit list pages a store's trail newest first.
             "CREATE INDEX idx_audit_logs_license_created ON audit_logs(license_id, created_at)",
             "CREATE INDEX idx_audit_logs_staff_id ON audit_logs(staff_id)",
             "CREATE INDEX idx_audit_logs_action ON audit_logs(action)",
             "CREATE INDEX idx_audit_logs_resource ON audit_logs(resource)",
             "CREATE INDEX idx_audit_logs_resource_id ON audit_logs(resource_id) "
             "WHERE resource_id IS NOT NULL",
             "CREATE INDEX idx_audit_logs_method ON audit_logs(method)",
             "CREATE INDEX idx_audit_logs_status_code ON audit_logs(status_code)",
             "CREATE INDEX idx_audit_logs_success ON audit_logs(success)",
         }},

        // Permission rules per role or staff member: allow or deny one permission key.
        {"permission_policies",
         R"sql(CREATE TABLE permission_policies (
    id              text PRIMARY KEY,
    license_id      integer NOT NULL,
    subject_type    varchar(20) NOT NULL,
    subject_id      varchar(100) NOT NULL,
    permission_key  varchar(120) NOT NULL,
    effect          varchar(10) NOT NULL,
    created_at      datetime,
    updated_at      datetime
))sql",
         {
             "CREATE INDEX idx_permission_license_subject "
             "ON permission_policies(license_id, subject_type, subject_id)",
             "CREATE UNIQUE INDEX idx_permission_unique "
             "ON permission_policies(license_id, subject_type, subject_id, permission_key)",
         }},

        // Cash-drawer shifts of a staff member with running and closing totals.
        {"shifts",
         R"sql(CREATE TABLE shifts (
    id                   text PRIMARY KEY,
    staff_id             text NOT NULL,
    license_id           integer NOT NULL,
    device_id            varchar(50),
    opened_at            datetime NOT NULL,
    closed_at            datetime,
    opening_cash         integer DEFAULT 0 CHECK (opening_cash >= 0),
    closing_cash         integer CHECK (closing_cash >= 0),
    expected_cash        integer,
    difference           integer,
    total_sales          integer DEFAULT 0,
    total_refunds        integer DEFAULT 0,
    total_expenses       integer DEFAULT 0,
    total_cash_in        integer DEFAULT 0,
    total_cash_out       integer DEFAULT 0,
    total_card_payments  integer DEFAULT 0,
    status               text NOT NULL,
    total_break_minutes  integer CHECK (total_break_minutes >= 0),
    opening_notes        text,
    closing_notes        text,
    created_at           datetime,
    updated_at           datetime,
    FOREIGN KEY (staff_id) REFERENCES staffs(id)
))sql",
         {
             "CREATE INDEX idx_staff_license ON shifts(staff_id, license_id)",
             "CREATE INDEX idx_shifts_device_id ON shifts(device_id)",
             "CREATE INDEX idx_shifts_opened_at ON shifts(opened_at)",
             "CREATE INDEX idx_shifts_status ON shifts(status)",
             // A staff member has at most one open shift.
             "CREATE UNIQUE INDEX idx_shifts_one_open_per_staff ON shifts(license_id, staff_id) "
             "WHERE status = 'open'",
         }},

        // Cash put into or taken out of a shift's drawer.
        {"cash_movements",
         R"sql(CREATE TABLE cash_movements (
    id             text PRIMARY KEY,
    shift_id       text NOT NULL,
    license_id     integer NOT NULL,
    type           text NOT NULL,
    purpose        text NOT NULL DEFAULT 'general',
    amount         integer NOT NULL CHECK (amount >= 0),
    reference_id   varchar(100),
    note           text,
    created_by_id  text NOT NULL,
    created_at     datetime,
    FOREIGN KEY (shift_id) REFERENCES shifts(id)
))sql",
         {
             "CREATE INDEX idx_shift_movement ON cash_movements(shift_id)",
             "CREATE INDEX idx_cash_movements_license_id ON cash_movements(license_id)",
             "CREATE INDEX idx_cash_movements_type ON cash_movements(type)",
             "CREATE INDEX idx_cash_movements_purpose ON cash_movements(purpose)",
             "CREATE INDEX idx_cash_movements_reference_id ON cash_movements(reference_id)",
             "CREATE INDEX idx_cash_movements_created_by_id ON cash_movements(created_by_id)",
             "CREATE INDEX idx_cash_movements_license_created_at ON cash_movements(license_id, created_at)",
         }},

        // Suppliers (vendors) of a store.
        {"suppliers",
         R"sql(CREATE TABLE suppliers (
    id             text PRIMARY KEY,
    license_id     integer NOT NULL,
    name           varchar(200) NOT NULL,
    contact_name   varchar(100),
    phone          varchar(20),
    email          varchar(100),
    address        text,
    tax_number     varchar(50),
    payment_terms  text,
    notes          text,
    is_active      numeric DEFAULT 1,
    created_at     datetime,
    updated_at     datetime,
    deleted_at     datetime
))sql",
         {
             "CREATE INDEX idx_suppliers_license_id ON suppliers(license_id)",
             "CREATE INDEX idx_suppliers_is_active ON suppliers(is_active)",
             "CREATE INDEX idx_suppliers_deleted_at ON suppliers(deleted_at)",
         }},

        // Purchases of stock from a supplier, with whole-unit money totals.
        {"purchases",
         R"sql(CREATE TABLE purchases (
    id            text PRIMARY KEY,
    license_id    integer NOT NULL,
    purchase_no   text NOT NULL,
    vendor_id     text NOT NULL,
    vendor_name   varchar(200) NOT NULL,
    subtotal      integer NOT NULL DEFAULT 0,
    tax_rate      real NOT NULL DEFAULT 0,
    tax_amount    integer NOT NULL DEFAULT 0,
    total_amount  integer NOT NULL DEFAULT 0,
    notes         text,
    status        text NOT NULL DEFAULT 'pending',
    received_at   datetime,
    created_by    varchar(100),
    created_at    datetime,
    updated_at    datetime,
    deleted_at    datetime,
    FOREIGN KEY (vendor_id) REFERENCES suppliers(id)
))sql",
         {
             "CREATE INDEX idx_purchases_license_id ON purchases(license_id)",
             "CREATE UNIQUE INDEX idx_license_purchase_no ON purchases(license_id, purchase_no)",
             "CREATE INDEX idx_purchases_vendor_id ON purchases(vendor_id)",
             "CREATE INDEX idx_purchases_status ON purchases(status)",
             "CREATE INDEX idx_purchases_deleted_at ON purchases(deleted_at)",
             "CREATE INDEX idx_purchases_license_created_at ON purchases(license_id, created_at)",
         }},

        // Lines of a purchase; replaced as a whole on every update.
        {"purchase_items",
         R"sql(CREATE TABLE purchase_items (
    id            text PRIMARY KEY,
    purchase_id   text NOT NULL,
    product_id    text,
    product_name  varchar(200) NOT NULL,
    quantity      real NOT NULL DEFAULT 0,
    unit_price    integer NOT NULL DEFAULT 0,
    tax_rate      real NOT NULL DEFAULT 0,
    tax_amount    integer NOT NULL DEFAULT 0,
    total         integer NOT NULL DEFAULT 0,
    created_at    datetime,
    updated_at    datetime,
    FOREIGN KEY (purchase_id) REFERENCES purchases(id)
))sql",
         {
             "CREATE INDEX idx_purchase_items_purchase_id ON purchase_items(purchase_id)",
             "CREATE INDEX idx_purchase_items_product_id ON purchase_items(product_id)",
         }},

        // Expenses paid from the drawer or owed to a supplier.
        {"expenses",
         R"sql(CREATE TABLE expenses (
    id              text PRIMARY KEY,
    license_id      integer NOT NULL,
    shift_id        text,
    category        text NOT NULL,
    description     text NOT NULL,
    amount          integer NOT NULL CHECK (amount >= 0),
    supplier_id     text,
    invoice_ref     varchar(100),
    expense_date    datetime NOT NULL,
    payment_source  text NOT NULL DEFAULT 'cash',
    paid_at         datetime,
    paid_by         varchar(50),
    attachments     text,
    created_at      datetime,
    updated_at      datetime,
    FOREIGN KEY (shift_id) REFERENCES shifts(id),
    FOREIGN KEY (supplier_id) REFERENCES suppliers(id),
    FOREIGN KEY (paid_by) REFERENCES staffs(id)
))sql",
         {
             "CREATE INDEX idx_expense_license_date ON expenses(license_id, expense_date)",
             "CREATE INDEX idx_expenses_shift_id ON expenses(shift_id)",
             "CREATE INDEX idx_expenses_category ON expenses(category)",
             "CREATE INDEX idx_expenses_supplier_id ON expenses(supplier_id)",
             "CREATE INDEX idx_expenses_payment_source ON expenses(payment_source)",
         }},

        // Kitchen preparation points (grill, bar, ...).
        {"kitchen_stations",
         R"sql(CREATE TABLE kitchen_stations (
    id             text PRIMARY KEY,
    license_id     integer NOT NULL,
    name           varchar(120) NOT NULL,
    description    text,
    color          varchar(30),
    display_order  integer DEFAULT 0,
    is_active      numeric DEFAULT 1,
    created_at     datetime,
    updated_at     datetime,
    deleted_at     datetime
))sql",
         {
             "CREATE INDEX idx_kitchen_stations_license_id ON kitchen_stations(license_id)",
             "CREATE INDEX idx_kitchen_stations_is_active ON kitchen_stations(is_active)",
             "CREATE INDEX idx_kitchen_stations_deleted_at ON kitchen_stations(deleted_at)",
         }},

        // Rules that send a product, or a category's products, to a kitchen station.
        {"kitchen_routing_rules",
         R"sql(CREATE TABLE kitchen_routing_rules (
    id           text PRIMARY KEY,
    license_id   integer NOT NULL,
    station_id   text NOT NULL,
    product_id   text,
    category_id  text,
    priority     integer DEFAULT 100,
    is_active    numeric DEFAULT 1,
    created_at   datetime,
    updated_at   datetime,
    deleted_at   datetime,
    FOREIGN KEY (station_id) REFERENCES kitchen_stations(id)
))sql",
         {
             "CREATE INDEX idx_kitchen_routing_rules_license_id ON kitchen_routing_rules(license_id)",
             "CREATE INDEX idx_kitchen_routing_rules_station_id ON kitchen_routing_rules(station_id)",
             "CREATE INDEX idx_kitchen_routing_rules_product_id ON kitchen_routing_rules(product_id)",
             "CREATE INDEX idx_kitchen_routing_rules_category_id "
             "ON kitchen_routing_rules(category_id)",
             "CREATE INDEX idx_kitchen_routing_rules_is_active ON kitchen_routing_rules(is_active)",
             "CREATE INDEX idx_kitchen_routing_rules_deleted_at ON kitchen_routing_rules(deleted_at)",
         }},

        // Kitchen tickets: one per order item, as the kitchen display sees it.
        {"kitchen_tickets",
         R"sql(CREATE TABLE kitchen_tickets (
    id             text PRIMARY KEY,
    license_id     integer NOT NULL,
    station_id     text NOT NULL,
    order_id       text NOT NULL,
    order_item_id  text NOT NULL,
    status         text NOT NULL,
    quantity       integer NOT NULL DEFAULT 1,
    product_id     text NOT NULL,
    product_name   varchar(200) NOT NULL,
    variant_name   varchar(120),
    order_type     varchar(40),
    table_id       text,
    order_notes    text,
    item_notes     text,
    fired_at       datetime,
    started_at     datetime,
    ready_at       datetime,
    served_at      datetime,
    cancelled_at   datetime,
    created_at     datetime,
    updated_at     datetime,
    deleted_at     datetime,
    FOREIGN KEY (station_id) REFERENCES kitchen_stations(id)
))sql",
         {
             "CREATE INDEX idx_kitchen_tickets_license_id ON kitchen_tickets(license_id)",
             "CREATE INDEX idx_kitchen_tickets_station_id ON kitchen_tickets(station_id)",
             "CREATE INDEX idx_kitchen_tickets_order_id ON kitchen_tickets(order_id)",
             "CREATE UNIQUE INDEX idx_kitchen_ticket_order_item ON kitchen_tickets(order_item_id)",
             "CREATE INDEX idx_kitchen_tickets_status ON kitchen_tickets(status)",
             "CREATE INDEX idx_kitchen_tickets_product_id ON kitchen_tickets(product_id)",
             "CREATE INDEX idx_kitchen_tickets_table_id ON kitchen_tickets(table_id)",
             "CREATE INDEX idx_kitchen_tickets_deleted_at ON kitchen_tickets(deleted_at)",
         }},

        // Catalogue sync watermarks per store and entity type.
        {"sync_states",
         R"sql(CREATE TABLE sync_states (
    license_id           integer,
    entity_type          varchar(50),
    last_pulled_version  integer NOT NULL DEFAULT 0,
    last_pushed_at       datetime,
    last_synced_at       datetime,
    last_error           text,
    PRIMARY KEY (license_id, entity_type)
))sql",
         {}},

        // Financial commits that originated on this store's devices, numbered locally.
        {"financial_origin_ledgers",
         R"sql(CREATE TABLE financial_origin_ledgers (
    id                        integer PRIMARY KEY AUTOINCREMENT,
    commit_id                 varchar(64) NOT NULL,
    license_id                integer NOT NULL,
    origin_device_id          varchar(64) NOT NULL,
    origin_device_sequence    integer NOT NULL,
    idempotency_key           varchar(128) NOT NULL,
    previous_commit_hash      varchar(64),
    payload_hash              varchar(64) NOT NULL,
    schema_version            integer NOT NULL,
    event_type                varchar(32) NOT NULL,
    business_date             varchar(10) NOT NULL,
    occurred_at               datetime,
    envelope_json             text NOT NULL,
    companion_license_id      integer NOT NULL DEFAULT 0,
    first_accepted_transport  varchar(16) NOT NULL,
    applied_at                datetime,
    cloud_published_at        datetime,
    cloud_accepted_at         datetime,
    cloud_server_sequence     integer,
    cloud_publish_attempts    integer NOT NULL DEFAULT 0,
    cloud_publish_last_error  text,
    created_at                datetime
))sql",
         {
             "CREATE UNIQUE INDEX idx_financial_origin_ledgers_commit_id "
             "ON financial_origin_ledgers(commit_id)",
             "CREATE INDEX idx_financial_origin_ledgers_license_id "
             "ON financial_origin_ledgers(license_id)",
             "CREATE UNIQUE INDEX idx_fin_origin_sequence "
             "ON financial_origin_ledgers(license_id, origin_device_id, origin_device_sequence)",
             "CREATE UNIQUE INDEX idx_fin_origin_idempotency "
             "ON financial_origin_ledgers(license_id, origin_device_id, idempotency_key)",
             "CREATE INDEX idx_financial_origin_ledgers_event_type "
             "ON financial_origin_ledgers(event_type)",
             "CREATE INDEX idx_financial_origin_ledgers_business_date "
             "ON financial_origin_ledgers(business_date)",
             "CREATE INDEX idx_financial_origin_ledgers_companion_license_id "
             "ON financial_origin_ledgers(companion_license_id)",
             "CREATE INDEX idx_financial_origin_ledgers_cloud_published_at "
             "ON financial_origin_ledgers(cloud_published_at)",
         }},

        // Position of the financial import from the cloud, one row per store.
        {"financial_import_states",
         R"sql(CREATE TABLE financial_import_states (
    license_id            integer PRIMARY KEY,
    consumer_device_id    varchar(64) NOT NULL,
    last_server_sequence  integer NOT NULL DEFAULT 0,
    last_commit_id        varchar(64),
    last_payload_hash     varchar(64),
    last_synced_at        datetime,
    last_acked_at         datetime,
    last_error            text,
    created_at            datetime,
    updated_at            datetime
))sql",
         {}},

        // Financial commits imported from the cloud, in server sequence.
        {"financial_import_ledgers",
         R"sql(CREATE TABLE financial_import_ledgers (
    commit_id               varchar(64) PRIMARY KEY,
    license_id              integer NOT NULL,
    server_sequence         integer NOT NULL,
    origin_device_id        varchar(64) NOT NULL,
    origin_device_sequence  integer NOT NULL,
    idempotency_key         varchar(128) NOT NULL,
    previous_commit_hash    varchar(64),
    payload_hash            varchar(64) NOT NULL,
    schema_version          integer NOT NULL,
    event_type              varchar(32) NOT NULL,
    business_date           varchar(10) NOT NULL,
    occurred_at             datetime,
    envelope_json           text NOT NULL,
    imported_at             datetime,
    created_at              datetime
))sql",
         {
             "CREATE INDEX idx_financial_import_ledgers_license_id "
             "ON financial_import_ledgers(license_id)",
             "CREATE UNIQUE INDEX idx_fin_import_server_seq "
             "ON financial_import_ledgers(license_id, server_sequence)",
             "CREATE UNIQUE INDEX idx_fin_import_origin_seq "
             "ON financial_import_ledgers(license_id, origin_device_id, origin_device_sequence)",
             "CREATE INDEX idx_financial_import_ledgers_event_type "
             "ON financial_import_ledgers(event_type)",
             "CREATE INDEX idx_financial_import_ledgers_business_date "
             "ON financial_import_ledgers(business_date)",
         }},

        // Where a bill was taken, as the selling device reported it.
        {"financial_sale_locations",
         R"sql(CREATE TABLE financial_sale_locations (
    bill_id              varchar(64) PRIMARY KEY,
    license_id           integer NOT NULL,
    origin_device_id     varchar(64) NOT NULL,
    latitude             real NOT NULL,
    longitude            real NOT NULL,
    accuracy_meters      real NOT NULL,
    captured_at          datetime,
    permission_state     varchar(32) NOT NULL,
    provider             varchar(32) NOT NULL,
    financial_commit_id  varchar(64) NOT NULL,
    created_at           datetime
))sql",
         {
             "CREATE INDEX idx_financial_sale_locations_license_id "
             "ON financial_sale_locations(license_id)",
             "CREATE INDEX idx_financial_sale_locations_origin_device_id "
             "ON financial_sale_locations(origin_device_id)",
             "CREATE UNIQUE INDEX idx_financial_sale_locations_financial_commit_id "
             "ON financial_sale_locations(financial_commit_id)",
         }},

        // Where a bill correction (refund, void) was made, as the device reported it.
        {"financial_correction_locations",
         R"sql(CREATE TABLE financial_correction_locations (
    correction_id        varchar(64) PRIMARY KEY,
    original_bill_id     varchar(64) NOT NULL,
    license_id           integer NOT NULL,
    origin_device_id     varchar(64) NOT NULL,
    event_type           varchar(32) NOT NULL,
    latitude             real NOT NULL,
    longitude            real NOT NULL,
    accuracy_meters      real NOT NULL,
    captured_at          datetime,
    permission_state     varchar(32) NOT NULL,
    provider             varchar(32) NOT NULL,
    financial_commit_id  varchar(64) NOT NULL,
    created_at           datetime
))sql",
         {
             "CREATE INDEX idx_financial_correction_locations_original_bill_id "
             "ON financial_correction_locations(original_bill_id)",
             "CREATE INDEX idx_financial_correction_locations_license_id "
             "ON financial_correction_locations(license_id)",
             "CREATE INDEX idx_financial_correction_locations_origin_device_id "
             "ON financial_correction_locations(origin_device_id)",
             "CREATE INDEX idx_financial_correction_locations_event_type "
             "ON financial_correction_locations(event_type)",
             "CREATE UNIQUE INDEX idx_financial_correction_locations_financial_commit_id "
             "ON financial_correction_locations(financial_commit_id)",
         }},

        // Daily sales report push state per store and business date.
        {"sales_report_states",
         R"sql(CREATE TABLE sales_report_states (
    license_id        integer,
    business_date     varchar(10),
    payload_hash      varchar(64) NOT NULL DEFAULT '',
    last_pushed_hash  varchar(64) NOT NULL DEFAULT '',
    last_attempt_at   datetime,
    last_pushed_at    datetime,
    last_error        text,
    updated_at        datetime,
    PRIMARY KEY (license_id, business_date)
))sql",
         {}},
    };
    // Returning the static by reference avoids copying all the SQL text and stays valid after the
    // call. A partial unique index in the list binds only the rows its WHERE selects: one staff
    // member may have three shifts with status 'closed' and one 'open', but a second 'open' row
    // for the same store fails. In the same way, a table number 12 whose row has deleted_at set
    // can be given to a new table. SQLite uses a partial index for a query only when the query's
    // own conditions imply that WHERE, so changing either side can turn a lookup into a scan.
    return tables;
}

}  // namespace kelvora::server::db
