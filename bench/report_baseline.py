#!/usr/bin/env python3
"""The monthly product sales report and the stock and reorder report of a store, read with sqlite3
and worked out in plain python: the baseline of the report benchmark. It reads the same rows the
server reads, applies the same rules and writes the report as JSON (members in key order, no white
space) to a file. Prints "<milliseconds>". Times are written in UTC: run it with TZ=UTC.

  report_baseline.py DB STORE products OUT START_NS END_NS FROM_TEXT TO_TEXT MONTH
  report_baseline.py DB STORE stock OUT DAYS COVER NOW_NS SINCE_TEXT
"""
import json
import math
import re
import sqlite3
import sys
import time
from datetime import datetime, timezone

STORED = re.compile(r"(\d{4})-(\d\d)-(\d\d)[ T](\d\d):(\d\d):(\d\d)(?:\.(\d+))?(Z|z|[+-]\d\d:\d\d)$")


def instant_ns(text):
    """A stored time as nanoseconds since the epoch; None when it is not one."""
    if not isinstance(text, str):
        return None
    m = STORED.match(text)
    if not m:
        return None
    y, mo, d, h, mi, s, frac, zone = m.groups()
    days = (datetime(int(y), int(mo), int(d)) - datetime(1970, 1, 1)).days
    secs = days * 86400 + int(h) * 3600 + int(mi) * 60 + int(s)
    if zone not in ("Z", "z"):
        off = int(zone[1:3]) * 3600 + int(zone[4:6]) * 60
        secs -= off if zone[0] == "+" else -off
    return secs * 1000000000 + (int((frac + "000000000")[:9]) if frac else 0)


def wire_time(text):
    """A stored time as the server writes it in UTC."""
    ns = instant_ns(text)
    if ns is None:
        return text
    out = datetime.fromtimestamp(ns // 1000000000, timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")
    frac = ns % 1000000000
    if frac:
        out += ("." + "%09d" % frac).rstrip("0")
    return out + "Z"


def tracks_rule(db):
    row = db.execute("SELECT value FROM configs WHERE key = 'inventory_enabled_by_default'").fetchone()
    value = (row[0] if row else "").strip().lower()
    inherited = value in ("1", "yes", "true")

    def tracks(mode, flag):
        if mode == "track":
            return True
        if mode == "ignore":
            return False
        if mode == "inherit":
            return inherited
        return bool(flag)

    return tracks


def catalogue(db, store):
    """Live products in stored order, each with its live category name and live variants (stored
    order), each variant with its first live inventory row."""
    categories = {r[0]: r[1] for r in db.execute("SELECT id, name FROM categories WHERE deleted_at IS NULL")}
    products, by_id = [], {}
    for pid, name, mode, track, category in db.execute(
            "SELECT id, name, inventory_mode, track_inventory, category_id FROM products "
            "WHERE license_id = ? AND deleted_at IS NULL ORDER BY rowid", (store,)):
        p = {"id": pid, "name": name or "", "mode": mode or "", "track": track,
             "category": categories.get(category, "") or "", "variants": []}
        products.append(p)
        by_id[pid] = p
    variants = {}
    for pid, vid, name, barcode, cost, default in db.execute(
            "SELECT product_id, id, name, barcode, cost_price, is_default FROM product_variants "
            "WHERE license_id = ? AND deleted_at IS NULL ORDER BY rowid", (store,)):
        p = by_id.get(pid)
        if p is None:
            continue
        v = {"id": vid, "name": name or "", "barcode": barcode or "", "cost": cost or 0, "default": bool(default),
             "inventory": None, "stock": 0, "alert": 0, "created": None}
        p["variants"].append(v)
        variants[vid] = v
    for vid, iid, stock, alert, created in db.execute(
            "SELECT variant_id, id, stock, min_stock_alert, created_at FROM inventories "
            "WHERE license_id = ? AND deleted_at IS NULL ORDER BY rowid", (store,)):
        v = variants.get(vid)
        if v is None or v["inventory"] is not None:
            continue
        v.update(inventory=iid, stock=stock or 0, alert=alert or 0, created=instant_ns(created))
    return products


def share_out(amount, weights):
    out = [0] * len(weights)
    total = sum(weights)
    if total <= 0 or amount == 0:
        return out
    running = previous = 0
    for i, w in enumerate(weights):
        running += w
        upto = amount * running // total
        out[i] = upto - previous
        previous = upto
    return out


def product_sales(db, store, start, end, from_text, to_text, month):
    tracks = tracks_rule(db)
    products = catalogue(db, store)
    report = {"month": month, "totalProducts": 0, "totalQuantity": 0, "totalSales": 0, "items": []}
    if not products:
        return report
    period = ("o.license_id = ? AND o.status = 'completed' AND o.deleted_at IS NULL AND o.created_at >= ? "
              "AND o.created_at < ? AND instant_ns(o.created_at) BETWEEN ? AND ?")
    args = (store, from_text, to_text, start, end)
    orders, order_ids = [], {}
    for oid, grand in db.execute("SELECT o.id, o.grand_total FROM orders o WHERE " + period +
                                 " ORDER BY instant_ns(o.created_at), o.id", args):
        order_ids[oid] = len(orders)
        orders.append({"grand": grand or 0, "items": [], "refunds": [], "line_of": {}})
    for iid, oid, pid, qty, total, discount in db.execute(
            "SELECT i.id, i.order_id, i.product_id, i.quantity, i.total, i.discount_amount FROM order_items i "
            "JOIN orders o ON o.id = i.order_id WHERE i.license_id = ? AND " + period + " ORDER BY i.rowid",
            (store,) + args):
        o = orders[order_ids[oid]]
        o["line_of"][iid] = len(o["items"])
        o["items"].append([pid or "", qty or 0, max(0, (total or 0) - (discount or 0)), 0, 0])
    refunds = {}
    for rid, oid, mode, total in db.execute(
            "SELECT r.id, r.order_id, r.mode, r.total_amount FROM order_refunds r JOIN orders o ON o.id = r.order_id "
            "WHERE r.license_id = ? AND r.status = 'completed' AND " + period +
            " ORDER BY instant_ns(r.created_at), r.rowid", (store,) + args):
        refund = {"mode": mode, "total": total or 0, "lines": []}
        orders[order_ids[oid]]["refunds"].append(refund)
        refunds[rid] = refund
    if refunds:
        for rid, item, qty, subtotal, discount in db.execute(
                "SELECT l.refund_id, l.order_item_id, l.quantity, l.subtotal_amount, l.discount_amount "
                "FROM order_refund_lines l JOIN order_refunds r ON r.id = l.refund_id JOIN orders o ON o.id = r.order_id "
                "WHERE l.license_id = ? AND r.license_id = ? AND r.status = 'completed' AND " + period +
                " ORDER BY l.rowid", (store, store) + args):
            refunds[rid]["lines"].append((item or "", qty or 0, subtotal or 0, discount or 0))

    sold = {}
    for o in orders:
        items = o["items"]
        whole = sum(i[2] for i in items)
        unassigned = 0
        for refund in o["refunds"]:
            if refund["mode"] == "order_void":
                continue
            if not refund["lines"]:
                if o["grand"] > 0:
                    share = whole * refund["total"]
                    unassigned += abs(share) // o["grand"] * (1 if share >= 0 else -1)
                continue
            for item, qty, subtotal, discount in refund["lines"]:
                at = o["line_of"].get(item)
                if not item or at is None:
                    continue
                items[at][3] += qty
                items[at][4] += max(0, subtotal - discount)
        kept = [max(0, i[2] - i[4]) for i in items]
        shares = share_out(unassigned, kept)
        for i, item in enumerate(items):
            entry = sold.setdefault(item[0], [0, 0])
            entry[0] += item[1] - min(item[3], item[1])
            entry[1] += max(0, kept[i] - shares[i])

    movements = {}
    for iid, since_start, since_end in db.execute(
            "SELECT inventory_id, SUM(quantity), SUM(CASE WHEN instant_ns(created_at) >= ? THEN quantity ELSE 0 END) "
            "FROM inventory_movements WHERE license_id = ? AND created_at >= ? AND instant_ns(created_at) >= ? "
            "GROUP BY inventory_id", (end + 1, store, from_text, start)):
        movements[iid] = (since_start or 0, since_end or 0)

    items = []
    for p in products:
        qty, sales = sold.get(p["id"], (0, 0))
        item = {"productId": p["id"], "productName": p["name"], "totalQuantity": qty, "salesTotal": sales,
                "openingStock": 0, "closingStock": 0}
        tracked = tracks(p["mode"], p["track"])
        for v in p["variants"]:
            if v["inventory"] is None:
                continue
            since_start, since_end = movements.get(v["inventory"], (0, 0))
            created = v["created"] if v["created"] is not None else -(1 << 63)
            if created < start:
                item["openingStock"] += v["stock"] - since_start
            if created < end + 1:
                closing = v["stock"] - since_end
                item["closingStock"] += closing
                if tracked and v["alert"] > 0 and v["alert"] >= closing:
                    item["lowStock"] = True
        items.append(item)
    items.sort(key=lambda i: (-i["totalQuantity"], i["productName"].encode("utf-8").lower(), i["productId"].encode("utf-8")))
    report["items"] = items
    report["totalProducts"] = len(items)
    report["totalQuantity"] = sum(i["totalQuantity"] for i in items)
    report["totalSales"] = sum(i["salesTotal"] for i in items)
    return report


def stock(db, store, days, cover, since, since_text):
    tracks = tracks_rule(db)
    products = catalogue(db, store)
    sold = {}
    for key, units in db.execute(
            "SELECT CASE WHEN COALESCE(oi.variant_id, '') <> '' THEN oi.variant_id ELSE oi.product_id || '|' END AS k, "
            "SUM(MAX(oi.quantity - COALESCE(rq.units, 0), 0)) FROM orders o JOIN order_items oi ON oi.order_id = o.id "
            "LEFT JOIN (SELECT rl.order_item_id AS item, SUM(rl.quantity) AS units FROM order_refund_lines rl "
            "JOIN order_refunds r ON r.id = rl.refund_id WHERE r.license_id = ? AND r.status = 'completed' "
            "AND instant_ns(r.created_at) >= ? AND rl.order_item_id IS NOT NULL GROUP BY rl.order_item_id) rq "
            "ON rq.item = oi.id WHERE o.license_id = ? AND o.deleted_at IS NULL AND o.status NOT IN "
            "('cancelled', 'voided') AND o.created_at >= ? AND instant_ns(o.created_at) >= ? GROUP BY k",
            (store, since, store, since_text, since)):
        sold[key] = units or 0
    last = {}
    for pid, price, vendor, at in db.execute(
            "SELECT pi.product_id, pi.unit_price, pu.vendor_name, COALESCE(pu.received_at, pu.created_at) "
            "FROM purchase_items pi JOIN purchases pu ON pu.id = pi.purchase_id WHERE pu.license_id = ? "
            "AND pu.status = 'received' AND pu.deleted_at IS NULL AND pi.product_id IS NOT NULL "
            "ORDER BY pu.rowid, pi.rowid", (store,)):
        ns = instant_ns(at)
        if ns is None or (pid in last and ns <= last[pid][2]):
            continue
        last[pid] = (price or 0, vendor or "", ns, at)
    on_order = {pid: qty for pid, qty in db.execute(
        "SELECT pi.product_id, SUM(pi.quantity) FROM purchase_items pi JOIN purchases pu ON pu.id = pi.purchase_id "
        "WHERE pu.license_id = ? AND pu.status = 'pending' AND pu.deleted_at IS NULL AND pi.product_id IS NOT NULL "
        "GROUP BY pi.product_id", (store,))}

    items, value = [], 0
    for p in products:
        if not tracks(p["mode"], p["track"]):
            continue
        for v in p["variants"]:
            item = {"productId": p["id"], "variantId": v["id"], "name": p["name"],
                    "category": p["category"] or "Uncategorized", "costPrice": v["cost"],
                    "stock": v["stock"], "minStockAlert": v["alert"], "soldInPeriod": sold.get(v["id"], 0),
                    "onOrder": 0}
            if len(p["variants"]) > 1 and v["name"]:
                item["variantName"] = v["name"]
            if v["barcode"]:
                item["barcode"] = v["barcode"]
            if v["default"]:
                item["soldInPeriod"] += sold.get(p["id"] + "|", 0)
                if p["id"] in on_order:
                    q = float(on_order[p["id"]] or 0)
                    item["onOrder"] = int(math.floor(abs(q) + 0.5)) * (1 if q >= 0 else -1)
                if p["id"] in last:
                    price, vendor, _, at = last[p["id"]]
                    item["lastPurchaseCost"] = price
                    if vendor:
                        item["lastVendor"] = vendor
                    item["lastPurchasedAt"] = wire_time(at)
            average = item["soldInPeriod"] / days
            item["dailyAverage"] = average
            left = max(0, item["stock"])
            if average > 0:
                item["daysLeft"] = math.floor(left / average * 10.0 + 0.5) / 10.0
            if item["stock"] <= 0:
                item["status"] = "out"
            elif item["minStockAlert"] > 0 and item["stock"] <= item["minStockAlert"]:
                item["status"] = "low"
            else:
                item["status"] = "ok"
            target = math.ceil(cover * average) + item["minStockAlert"]
            if item["status"] != "ok" and target == 0:
                target = max(1, item["minStockAlert"] + 1)
            item["suggestedReorder"] = max(0, target - item["onOrder"] - left)
            if item["stock"] > 0:
                value += item["stock"] * item["costPrice"]
            items.append(item)
    rank = {"out": 0, "low": 1}
    items.sort(key=lambda i: (rank.get(i["status"], 2), i.get("daysLeft", math.inf), -i["suggestedReorder"],
                              i["name"].encode("utf-8")))
    summary = {"tracked": len(items), "outOfStock": sum(1 for i in items if i["status"] == "out"),
               "lowStock": sum(1 for i in items if i["status"] == "low"),
               "needsReorder": sum(1 for i in items if i["suggestedReorder"] > 0), "stockValue": value}
    return {"days": days, "coverDays": cover, "summary": summary, "items": items}


def main():
    path, store, kind, out = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    started = time.perf_counter()
    db = sqlite3.connect("file:" + path + "?mode=ro", uri=True)
    db.create_function("instant_ns", 1, instant_ns, deterministic=True)
    if kind == "products":
        start, end = int(sys.argv[5]), int(sys.argv[6])
        report = product_sales(db, store, start, end, sys.argv[7], sys.argv[8], sys.argv[9])
    else:
        report = stock(db, store, int(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7]), sys.argv[8])
    body = json.dumps({"success": True, "data": report}, sort_keys=True, separators=(",", ":"),
                      ensure_ascii=False).encode("utf-8")
    elapsed = (time.perf_counter() - started) * 1000.0
    with open(out, "wb") as f:
        f.write(body)
    print("%.1f" % elapsed)


if __name__ == "__main__":
    main()
