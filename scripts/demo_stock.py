#!/usr/bin/env python3
"""Books the demo store's opening stock on a POS server provisioned for it.

Usage: demo_stock.py <server url> <devcloud fixture>

The stand-in's feed brings the demo catalogue but no stock. Once the server answers and its
catalogue sync has brought the products, this signs in as the demo owner and gives every product
named under "_demo"."openingStock" of the fixture its opening stock, as a stock adjustment through
the server's own API. A product whose stock was ever booked (it has a stock movement) is left
alone, so running it again, or after sales, changes nothing. Exits non-zero when the server or
the catalogue does not come within the wait.
"""
import json
import sys
import time
import urllib.error
import urllib.request

WAIT_SECONDS = 120
OWNER_ID = "staff-owner-demo"


def call(base, method, path, body=None, token=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data, method=method)
    req.add_header("Content-Type", "application/json")
    if token:
        req.add_header("Authorization", "Bearer " + token)
    try:
        with urllib.request.urlopen(req, timeout=60) as res:
            return res.status, json.loads(res.read() or b"null")
    except urllib.error.HTTPError as e:
        try:
            return e.code, json.loads(e.read() or b"null")
        except ValueError:
            return e.code, None


def data_of(reply):
    return reply.get("data") if isinstance(reply, dict) else None


def wait_for(what, ask, deadline):
    while time.monotonic() < deadline:
        try:
            result = ask()
            if result:
                return result
        except (OSError, ValueError):
            pass
        time.sleep(0.5)
    sys.exit("demo_stock: " + what + " did not come within " + str(WAIT_SECONDS) + " s")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: demo_stock.py <server url> <devcloud fixture>")
    base = sys.argv[1].rstrip("/")
    with open(sys.argv[2], encoding="utf-8") as f:
        demo = json.load(f)["_demo"]
    opening = demo["openingStock"]
    pin = demo["pins"][OWNER_ID]["pin"]
    deadline = time.monotonic() + WAIT_SECONDS

    wait_for("the server", lambda: call(base, "GET", "/health")[0] == 200, deadline)

    def sign_in():
        status, reply = call(base, "POST", "/v1/auth/login", {"staffId": OWNER_ID, "pin": pin})
        return status == 200 and (data_of(reply) or {}).get("accessToken")

    token = wait_for("the demo owner's sign-in", sign_in, deadline)

    def catalogue():
        status, reply = call(base, "GET", "/v1/products", token=token)
        products = data_of(reply) if status == 200 else None
        if isinstance(products, dict):
            products = products.get("items") or products.get("products")
        known = {p.get("id") for p in products or []}
        return set(opening) <= known

    wait_for("the demo catalogue", catalogue, deadline)

    booked = 0
    for product_id, stock in opening.items():
        status, reply = call(base, "GET", "/v1/products/" + product_id + "/stock-movements?limit=1", token=token)
        if status != 200:
            sys.exit("demo_stock: reading the stock of " + product_id + " failed (" + str(status) + ")")
        if data_of(reply):
            continue
        status, reply = call(base, "PUT", "/v1/products/" + product_id,
                             {"stock": stock, "stockNote": "demo store opening stock"}, token=token)
        if status != 200:
            error = reply.get("error") if isinstance(reply, dict) else None
            message = error.get("message", "") if isinstance(error, dict) else ""
            sys.exit("demo_stock: booking the stock of " + product_id + " failed: " + str(message))
        booked += 1
    print("demo_stock: opening stock booked for " + str(booked) + " products")


if __name__ == "__main__":
    main()
