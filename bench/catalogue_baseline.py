#!/usr/bin/env python3
"""The product list of a store, read with sqlite3 and written with json: the baseline of the
catalogue benchmark. Reads the same rows the server lists (live products of the store with their
category, variants with their first stock row, and add-ons), each table once in stored order, and
writes the same envelope: members in key order, no white space, times as RFC 3339 in UTC with the
stored fraction of a second (to the nanosecond), a missing number as 0 and a missing text as "". Writes the body to OUT when given. Run it with
TZ=UTC. Prints "<milliseconds> <bytes>".

  catalogue_baseline.py DB STORE [OUT]
"""
import json
import re
import sqlite3
import sys
import time
from datetime import datetime, timedelta

STORED = re.compile(r"(\d{4}-\d\d-\d\d)[ T](\d\d:\d\d:\d\d)(?:\.(\d+))?(Z|z|[+-]\d\d:\d\d)$")


def wire_time(stored):
    if stored is None:
        return ""
    m = STORED.match(stored)
    if not m:
        return stored
    day, clock, frac, zone = m.groups()
    frac = (frac or "")[:9].rstrip("0")
    if zone not in ("Z", "z", "+00:00", "-00:00"):
        try:
            t = datetime.fromisoformat(day + "T" + clock)
        except ValueError:
            return stored
        off = timedelta(hours=int(zone[1:3]), minutes=int(zone[4:6]))
        t = t - off if zone[0] == "+" else t + off
        day, clock = t.strftime("%Y-%m-%d"), t.strftime("%H:%M:%S")
    return day + "T" + clock + ("." + frac if frac else "") + "Z"


def main():
    path, store = sys.argv[1], int(sys.argv[2])
    started = time.perf_counter()
    db = sqlite3.connect("file:" + path + "?mode=ro", uri=True)

    categories = {}
    for r in db.execute(
            "SELECT id, license_id, parent_id, name, image_url, description, is_active, display_order, usage_count, "
            "products_count, printer, metadata, created_at, updated_at FROM categories WHERE license_id = ? AND "
            "deleted_at IS NULL", (store,)):
        c = {"id": r[0] or "", "licenseId": r[1] or 0, "name": r[3] or "", "isActive": bool(r[6]),
             "displayOrder": r[7] or 0, "usageCount": r[8] or 0, "productsCount": r[9] or 0, "createdAt": wire_time(r[12]), "updatedAt": wire_time(r[13])}
        if r[2] is not None:
            c["parentId"] = r[2]
        if r[4] is not None:
            c["imageUrl"] = r[4]
        if r[5] is not None:
            c["description"] = r[5]
        if r[10] is not None:
            c["printer"] = r[10]
        try:
            c["metadata"] = json.loads(r[11] or "{}")
        except ValueError:
            c["metadata"] = {}
        categories[r[0]] = c

    stock = {}
    for r in db.execute(
            "SELECT id, license_id, variant_id, stock, reserved_stock, min_stock_alert, track_inventory, location_id, "
            "created_at, updated_at FROM inventories WHERE license_id = ? AND deleted_at IS NULL ORDER BY rowid",
            (store,)):
        if r[2] in stock:
            continue
        i = {"id": r[0] or "", "licenseId": r[1] or 0, "variantId": r[2] or "", "stock": r[3] or 0,
             "reservedStock": r[4] or 0, "minStockAlert": r[5] or 0, "trackInventory": bool(r[6]), "createdAt": wire_time(r[8]),
             "updatedAt": wire_time(r[9])}
        if r[7] is not None:
            i["locationId"] = r[7]
        stock[r[2]] = i

    variants = {}
    for r in db.execute(
            "SELECT id, license_id, product_id, name, sku, barcode, image_url, selling_price, cost_price, "
            "wholesale_price, discount_price, is_active, is_default, unit, unit_value, created_at, updated_at FROM "
            "product_variants WHERE license_id = ? AND deleted_at IS NULL ORDER BY rowid", (store,)):
        v = {"id": r[0] or "", "licenseId": r[1] or 0, "productId": r[2] or "", "name": r[3] or "",
             "sellingPrice": r[7] or 0, "costPrice": r[8] or 0, "wholesalePrice": r[9] or 0, "discountPrice": r[10],
             "isActive": bool(r[11]), "isDefault": bool(r[12]), "unit": r[13] or "", "createdAt": wire_time(r[15]), "updatedAt": wire_time(r[16])}
        if r[4] is not None:
            v["sku"] = r[4]
        if r[5] is not None:
            v["barcode"] = r[5]
        if r[6] is not None:
            v["imageUrl"] = r[6]
        if r[14] is not None:
            v["unitValue"] = r[14]
        if r[0] in stock:
            v["inventory"] = stock[r[0]]
        variants.setdefault(r[2], []).append(v)

    addons = {}
    for r in db.execute(
            "SELECT id, license_id, product_id, name, description, price, is_active, display_order, created_at, "
            "updated_at FROM product_addons WHERE license_id = ? AND deleted_at IS NULL ORDER BY rowid", (store,)):
        a = {"id": r[0] or "", "licenseId": r[1] or 0, "productId": r[2] or "", "name": r[3] or "",
             "price": r[5] or 0, "isActive": bool(r[6]), "displayOrder": r[7] or 0, "createdAt": wire_time(r[8]), "updatedAt": wire_time(r[9])}
        if r[4] is not None:
            a["description"] = r[4]
        addons.setdefault(r[2], []).append(a)

    products = []
    for r in db.execute(
            "SELECT id, license_id, category_id, name, description, image_url, base_price, is_active, is_favorite, "
            "usage_count, is_veg, track_inventory, inventory_mode, tax_group_id, metadata, tags, allergens, created_at, "
            "updated_at FROM products WHERE license_id = ? AND deleted_at IS NULL ORDER BY rowid", (store,)):
        p = {"id": r[0] or "", "licenseId": r[1] or 0, "categoryId": r[2], "name": r[3] or "", "basePrice": r[6] or 0,
             "isActive": bool(r[7]), "isFavorite": bool(r[8]), "usageCount": r[9] or 0, "isVeg": bool(r[10]),
             "trackInventory": bool(r[11]), "inventoryMode": r[12] or "", "createdAt": wire_time(r[17]),
             "updatedAt": wire_time(r[18]), "productVariants": variants.get(r[0], []),
             "productAddons": addons.get(r[0], [])}
        if r[4] is not None:
            p["description"] = r[4]
        if r[5] is not None:
            p["imageUrl"] = r[5]
        if r[13] is not None:
            p["taxGroupId"] = r[13]
        if r[14]:
            p["metadata"] = r[14]
        if r[15]:
            p["tags"] = r[15]
        if r[16] is not None:
            p["allergens"] = r[16]
        if r[2] in categories:
            p["category"] = categories[r[2]]
        products.append(p)

    body = json.dumps({"success": True, "data": products}, sort_keys=True, separators=(",", ":"),
                      ensure_ascii=False).encode("utf-8")
    elapsed = (time.perf_counter() - started) * 1000.0
    if len(sys.argv) > 3:
        with open(sys.argv[3], "wb") as f:
            f.write(body)
    print("%.1f %d" % (elapsed, len(body)))


if __name__ == "__main__":
    main()
