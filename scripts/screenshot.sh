#!/usr/bin/env bash
# scripts/screenshot.sh --list prints this catalogue of screens.
# Runs the desktop app under Xvfb with a throw-away home, screenshots its window once the start-up
# sequence has ended, quits it and checks that the server it started is gone.
#   scripts/screenshot.sh [output.png]              (default: build/kelvora-window.png)
# One start-up screen at a time, through the review program startup_review:
#   scripts/screenshot.sh splash|error|login|login-compact|login-wrong-pin|login-reclick [output.png]
#     splash         the splash, 1400 x 900
#     error          the start-up error card: a foreign program answers on the server's port
#     login          the login page, 1400 x 900, with the cloud stand-in's demo staff
#     login-compact  the stacked login page, 800 x 900 (narrower than the app's window may get)
#     login-wrong-pin  the login page after the demo cashier typed a wrong PIN
#     login-reclick  the login page after a click on the chosen staff card and "12" typed
# The Tables tab through the review program tables_review, over the real local server seeded
# through its API (two sections, tables in all four statuses, held orders):
#   scripts/screenshot.sh tables-1366|tables-1600|tables-editing|tables-panel|tables-add-error [output.png]
#     tables-1366, tables-1600  the floor at 1366 and 1600 px
#     tables-editing            editing mode
#     tables-panel              the panel of a table with three orders
#     tables-add-error          Add Table refusing a capacity of 0
# The main window and the shift dialogs, the demo cashier signed in, through main_window_review:
#   scripts/screenshot.sh main|open-shift|shift-sheet|shift-summary [output.png]
#     main           the main window (top bar, side menu) with a shift of 100 open, 1400 x 900
#     open-shift     the open-shift form as the main window first shows it (empty, the hint 0, the keyboard on it)
#     shift-sheet    the shift sheet after a cash in of 25
#     shift-summary  the summary after a close 5 short
# The checkout and the sale pickers on a real local server, through the review program
# checkout_review (built with the tests):
#   scripts/screenshot.sh checkout-cash|checkout-typed|checkout-wallet|checkout-partial|table-picker|customer-picker [output.png]
#     checkout-cash     cash at a table, 50 received with the change shown and the keypad open
#     checkout-typed    "50" typed on the keyboard as the dialog opens, replacing the amount due
#     checkout-wallet   paying from a customer's wallet
#     checkout-partial  part in cash, the rest on the wallet, with the wallet figures
#     table-picker      the table picker with held orders and a reservation
#     customer-picker   the customer picker with the chosen customer marked
# The Orders tab with the real local server and a few orders, through the review program orders_review:
#   scripts/screenshot.sh orders-tab|order-details|refund-dialog [output.png]
#     orders-tab     the tab in a 1366 px window beside a navigation rail (the whole row shows, a named customer among walk-ins)
#     order-details  an order with two payments and a partial refund
#     refund-dialog  the refund dialog over it, one line chosen
# The Products tab on the real local server with 200 products, through products_review:
#   scripts/screenshot.sh products-retail|products-cafe|category-form|import-uploading|import-done|
#                         products-pictures|product-details [output.png]
#     products-pictures  the grid and the category rail with pictures from a loopback image host
#     product-details    the details sidebar of a product with its picture
# The Customers tab, through the review program customers_review, against the real server with
# the cloud stand-in's demo store:
#   scripts/screenshot.sh customers-wide|customers-narrow|customers-details|customers-orders|customers-import [output.png]
#     customers-wide     the Customers tab, 1400 x 860
#     customers-narrow   the Customers tab, 1000 x 860 (buttons under the filters, table scrolls sideways)
#     customers-details  the customer details dialog, Details tab
#     customers-orders   the customer details dialog, Orders tab
#     customers-import   the import dialog with the result of a small CSV
# Any tab of the main window, and any module of the More tab, as the demo owner with a shift open:
#   scripts/screenshot.sh tab-<Label>[-<module id>] [output.png]
#     e.g. tab-Wallet, tab-Settings, tab-More-expenses, tab-More-addon-delivery
# The Wallet tab, through wallet_review, against the real server with the demo customers:
#   scripts/screenshot.sh wallet-balances|wallet-balances-narrow|wallet-transactions|
#                         wallet-transactions-narrow|wallet-add|wallet-use [output.png]
#     wallet-balances(-narrow)      Balances, 1400 (900) x 860
#     wallet-transactions(-narrow)  Transactions, 1400 (900) x 860
#     wallet-add                    the update dialog for a customer who owes (Receive payment)
#     wallet-use                    the update dialog on "Use wallet"
# The Orders tab's Online view with the real local server relaying the devcloud's online orders,
# through the review program online_review:
#   scripts/screenshot.sh online-orders|online-popup [output.png]
#     online-orders  the Online view with rows in every status, one of them busy
#     online-popup   the details popup of a delivery order with add-ons
# The print settings panel (two saved printers, a loopback network printer the default, a USB
# scan listing two printers), through the review program print_settings_review:
#   scripts/screenshot.sh print-settings [output.png]
# The stock purchase screens, through the review program purchases_review, against the real server
# with the cloud stand-in's demo store (demo vendors are added when the store has none):
#   scripts/screenshot.sh vendors-list|vendors-form|vendor-dialog|purchase-lines|product-picker [output.png]
#     vendors-list    the Vendors side panel, list mode
#     vendors-form    the Vendors side panel editing the first vendor
#     vendor-dialog   the vendor picker with a vendor chosen
#     purchase-lines  the purchase line editor with three lines
#     product-picker  the stock product picker, pictures from a loopback image host
#   scripts/screenshot.sh editor-new|editor-new-narrow|editor-received [output.png]
#     editor-new         the purchase editor of a new purchase, 1400 wide (lines beside the summary)
#     editor-new-narrow  the same at 760 wide (one column)
#     editor-received    the editor of a received purchase
# The Export screen through the review program export_review, on the real local server with the
# devcloud as its backup server:
#   scripts/screenshot.sh export-owner|export-cashier|cloud-backups [output.png]
#     export-owner    the Export screen for an owner (every tile enabled)
#     export-cashier  the Export screen for a cashier (local backup and restore disabled)
#     cloud-backups   the cloud backups panel after two backup runs
# The sale screen on a real local server with a few lines rung up, through billing_review:
#   scripts/screenshot.sh variant-chooser|order-notes|active-orders|retail-sale [output.png]
#     variant-chooser  the variant chooser of a product with three variants
#     order-notes      the "Order Notes" dialog with two lines of notes
#     active-orders    the "Active Orders" window with a held delivery and a pickup order
#     retail-sale      the retail layout at 1400 x 900 with three lines rung up, one of them taxed
# The Reports tab as the owner sees it, on the real local server with a month of sales, through
# the review program reports_review (built with the tests):
#   scripts/screenshot.sh reports-day|reports-month|reports-sales|reports-profit|reports-stock [output.png]
#     reports-day     Overview for today (sales by hour)
#     reports-month   Overview for this month (sales by day)
#     reports-sales   Sales for this month: top products, payment methods, categories, staff
#     reports-profit  Profit & Loss for this month, a net loss after rent and salaries
#     reports-stock   the Stock tab's reorder worklist
# The product sidebar and the add form on the real local server, through product_sidebar_review:
#   scripts/screenshot.sh sidebar-details|sidebar-basic-info|sidebar-basic-info-narrow|sidebar-variants|sidebar-addons|add-product-retail|add-product-cafe [output.png]
#     sidebar-details            the Details tab of a product with variants and add-ons, 1366 px
#     sidebar-basic-info         the editor's Basic Info tab, 1366 px
#     sidebar-basic-info-narrow  the same in a 620 px window (one column, buttons stacked)
#     sidebar-variants           the Variants tab
#     sidebar-addons             the Addons tab
#     add-product-retail         the Add Product form of a grocery
#     add-product-cafe           the Add Product form of a cafe (no stock fields)
# The local sales overview and the printable reports on the real local server with six weeks of
# orders, through the review program sales_reports_review (built with the tests):
#   scripts/screenshot.sh sales-overview-cashier|printable-grid|report-preview [output.png]
#     sales-overview-cashier  the cashier Ana's own overview: cards, trend, monthly comparison, day's orders
#     printable-grid          the owner's Printable tab with all five report tiles
#     report-preview          the preview of today's shift report
#   scripts/screenshot.sh purchases|purchases-narrow [output.png]
#     purchases          the stock purchases screen of this month (demo purchases added when it has none)
#     purchases-narrow   the same at 760 wide (cards two by two, the table scrolling sideways)
# The cafeteria layout of a cafe on a real local server at 1920 x 1080, through cafeteria_review:
#   scripts/screenshot.sh cafe-cart|cafe-addons|cafe-driver|cafe-tables [output.png]
#     cafe-cart    three lines rung up, two burgers with cheese and sauce
#     cafe-addons  the add-on picker of the three flat whites, with the split switch
#     cafe-driver  the delivery-person dialog after "Save Order" on a delivery
#     cafe-tables  the table picker opened from the cart on a fresh start
# The sale screen on the real local server with the demo catalogue and its opening stock, through
# classic_review (test build):
#   scripts/screenshot.sh classic-sale|quantity-dialog|sale-screen|stock-refusal|typed-sku [output.png]
#     classic-sale     the classic layout at 1400 x 900: Most Ordered, three lines and the summary of a pickup
#     quantity-dialog  the same with the "Update Quantity" dialog open on the first line
#     sale-screen      the demo store's own (retail) layout with three lines rung up (docs/sale-screen.png)
#     stock-refusal    the same, refusing more almonds than the shelf holds
#     typed-sku        the same after "demo-04" (Cola's SKU) was typed into the scan field with Enter
# The barcode screens on the real local server with a small catalogue, through barcodes_review:
#   scripts/screenshot.sh bulk-edit|label-options|label-page|barcode-preview [output.png]
#     bulk-edit        Bulk Actions with bulk edit on, three products ticked, a name being edited
#     label-options    the "Generate barcodes" options with the sticker size open
#     label-page       the first A4 page of a label sheet, drawn by pdftoppm
#     barcode-preview  the barcode generator's preview of one product
# Uses the release build (BUILD overrides, e.g. BUILD=build/dev); build it first.
# The report files on the real local server, through report_files_review (test build):
#   scripts/screenshot.sh product-report-preview|product-stats|vat-report|report-pdf [output]
#     product-report-preview  the preview of a product report over a window
#     product-stats   a product's "Stats & Reports" tab (last 30 days)
#     vat-report      the VAT report screen of this month with a tax number
#     report-pdf      a 300-row report PDF (output.pdf) and its first pages as PNGs via pdftoppm
set -euo pipefail
if [[ "${1:-}" == --list ]]; then
  sed -n '3,/^[^#]/s/^# \{0,1\}//p' "$0"
  exit 0
fi
cd "$(dirname "$0")/.."
root="$(pwd)"
export BUILD="${BUILD:-$root/build/release}"
# Review programs (one screen each) share these steps.
pids=()
# Stops what the run started and drops its data files (databases, pictures); the logs stay.
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [[ -n "${RUN:-}" && -d "$RUN" ]] && find "$RUN" -type f ! -name '*.log' -delete 2>/dev/null
  return 0
}
trap cleanup EXIT
# A throw-away run directory (RUN) with a private runtime directory and the given subdirectories.
# The dev build carries the leak checker; the desktop bridges keep buffers for the life of the
# process, which are no leaks of ours.
new_run() {
  RUN=$(mktemp -d)
  mkdir -p "$RUN/runtime"
  for sub in "$@"; do mkdir -p "$RUN/$sub"; done
  chmod 700 "$RUN/runtime"
  export XDG_RUNTIME_DIR="$RUN/runtime" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
}
# The cloud stand-in with the demo store, as scripts/run.sh starts it; sets cloud_url.
start_demo_cloud() {
  local port_file="$RUN/devcloud.port"
  "$BUILD/tools/devcloud/kelvora-devcloud" --port 0 --fixture "$root/tools/devcloud/fixtures/demo_store.json" \
    --port-file "$port_file" 2>"$RUN/devcloud.log" &
  pids+=($!)
  for _ in $(seq 1 100); do [[ -s "$port_file" ]] && break; sleep 0.05; done
  cloud_url="http://127.0.0.1:$(cat "$port_file")"
}
# What a server needs to reach the demo store.
export_demo_cloud() {
  export CLOUD_API_URL="$cloud_url" POS_LICENSE_ID=42 POS_DEVICE_TOKEN=demo-device-token CLOUD_API_KEY=demo-api-key
}
# start_demo_server <port>: the real server in $RUN/server against the demo cloud, healthy, with
# one catalogue sync pass done (the demo products) and the demo stock booked as the run command does.
start_demo_server() {
  (cd "$RUN/server" && export_demo_cloud && PORT="$1" \
     exec "$BUILD/server/kelvora-pos-server-macos" >"$RUN/server.log" 2>&1) &
  local server=$!
  pids+=($server)
  for _ in $(seq 1 100); do curl -fs "http://127.0.0.1:$1/health" >/dev/null 2>&1 && break; sleep 0.1; done
  kill -USR1 "$server" 2>/dev/null || true
  python3 "$root/scripts/demo_stock.py" "http://127.0.0.1:$1" "$root/tools/devcloud/fixtures/demo_store.json" \
    >"$RUN/demo_stock.log" 2>&1 || { cat "$RUN/demo_stock.log" >&2; exit 1; }
}
# Review programs are not built with the rest of a tree: each is built when it is first run.
build_review() {
  cmake --build "$BUILD" --target "$1" >"${RUN:-/tmp}/build-$1.log" 2>&1 || { cat "${RUN:-/tmp}/build-$1.log" >&2; exit 1; }
}
# run_review <program> <screen size> <arguments...>: runs the review program under Xvfb, prints
# its own lines and where its log is, and ends the script.
run_review() {
  local program="$1" size="$2"
  shift 2
  build_review "$program"
  xvfb-run -a -s "-screen 0 ${size}x24" "$BUILD/app/$program" "$@" \
    >"$RUN/review.log" 2>&1 || { cat "$RUN/review.log" >&2; exit 1; }
  grep -h "$program:" "$RUN/review.log" || true
  echo "log: $RUN/review.log"
  exit 0
}
case "${1:-}" in
  splash|error|login|login-compact|login-wrong-pin|login-reclick)
    SHOT="${2:-$root/build/kelvora-$1.png}"
    new_run support
    export PORT="${PORT:-3392}"
    if [[ "$1" == error ]]; then
      # Something that is not the app's server answers healthy on the port.
      python3 -c '
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"{\"success\":true,\"data\":{\"status\":\"ok\"}}"
        self.send_response(200); self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body))); self.end_headers(); self.wfile.write(body)
    def log_message(self, *a): pass
http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), H).serve_forever()' "$PORT" &
      pids+=($!)
      sleep 0.5
      export CLOUD_API_URL="http://127.0.0.1:9"
    else
      start_demo_cloud
      export_demo_cloud
    fi
    run_review startup_review 1440x900 "$1" "$SHOT" "$RUN/support"
    ;;
  tables-1366|tables-1600|tables-editing|tables-panel|tables-add-error)
    new_run
    run_review tables_review 1600x900 "$1" "${2:-$root/build/kelvora-$1.png}"
    ;;
  main|open-shift|shift-sheet|shift-summary|tab-*)
    new_run support
    export PORT="${PORT:-3393}"
    start_demo_cloud
    export_demo_cloud
    run_review main_window_review 1440x900 "$1" "${2:-$root/build/kelvora-$1.png}" "$RUN/support"
    ;;
  checkout-cash|checkout-typed|checkout-wallet|checkout-partial|table-picker|customer-picker)
    new_run
    run_review checkout_review 1440x900 "$1" "${2:-$root/build/kelvora-$1.png}"
    ;;
  orders-tab|order-details|refund-dialog)
    new_run
    run_review orders_review 1440x900 "$1" "${2:-$root/build/kelvora-$1.png}"
    ;;
  products-retail|products-cafe|category-form|import-uploading|import-done|products-pictures|product-details)
    new_run
    run_review products_review 1440x900 "$1" "${2:-$root/build/kelvora-$1.png}"
    ;;
  customers-wide|customers-narrow|customers-details|customers-orders|customers-import)
    screen="${1#customers-}"
    [[ "$screen" == orders ]] && screen=details-orders
    new_run server review
    port="${PORT:-3393}"
    start_demo_cloud
    start_demo_server "$port"
    run_review customers_review 1440x900 "$screen" "${2:-$root/build/kelvora-$1.png}" \
      "http://127.0.0.1:$port" "$RUN/review"
    ;;
  wallet-balances|wallet-balances-narrow|wallet-transactions|wallet-transactions-narrow|wallet-add|wallet-use)
    view="${1#wallet-}"
    width=wide
    [[ "$view" == *-narrow ]] && { width=narrow; view="${view%-narrow}"; }
    new_run server review
    port="${PORT:-3393}"
    start_demo_cloud
    start_demo_server "$port"
    run_review wallet_review 1440x900 "$view" "$width" "${2:-$root/build/kelvora-$1.png}" \
      "http://127.0.0.1:$port" "$RUN/review"
    ;;
  online-orders|online-popup)
    new_run
    run_review online_review 1440x900 "$1" "${2:-$root/build/kelvora-$1.png}"
    ;;
  print-settings)
    new_run
    run_review print_settings_review 1440x1200 "${2:-$root/build/kelvora-$1.png}"
    ;;
  vendors-list|vendors-form|vendor-dialog|purchase-lines|product-picker|editor-new|editor-new-narrow|editor-received|purchases|purchases-narrow)
    new_run server review
    port="${PORT:-3394}"
    start_demo_cloud
    start_demo_server "$port"
    run_review purchases_review 1440x900 "$1" "${2:-$root/build/kelvora-$1.png}" "http://127.0.0.1:$port" "$RUN/review"
    ;;
  export-owner|export-cashier|cloud-backups)
    new_run
    run_review export_review 1440x900 "$1" "${2:-$root/build/kelvora-$1.png}"
    ;;
  variant-chooser|order-notes|active-orders|retail-sale)
    new_run
    run_review billing_review 1440x900 "$1" "${2:-$root/build/kelvora-$1.png}"
    ;;
  reports-day|reports-month|reports-sales|reports-profit|reports-stock)
    new_run
    run_review reports_review 1440x900 "$1" "${2:-$root/build/kelvora-$1.png}"
    ;;
  sidebar-details|sidebar-basic-info|sidebar-basic-info-narrow|sidebar-variants|sidebar-addons|add-product-retail|add-product-cafe)
    new_run
    run_review product_sidebar_review 1440x900 "$1" "${2:-$root/build/kelvora-$1.png}"
    ;;
  cafe-cart|cafe-addons|cafe-driver|cafe-tables)
    new_run
    run_review cafeteria_review 1920x1080 "$1" "${2:-$root/build/kelvora-$1.png}"
    ;;
  classic-sale|quantity-dialog|sale-screen|stock-refusal|typed-sku)
    new_run server review
    port="${PORT:-3395}"
    start_demo_cloud
    start_demo_server "$port"
    run_review classic_review 1440x900 "$1" "${2:-$root/build/kelvora-$1.png}" "http://127.0.0.1:$port" "$RUN/review"
    ;;
  sales-overview-cashier|printable-grid|report-preview)
    new_run
    run_review sales_reports_review 1440x900 "$1" "${2:-$root/build/kelvora-$1.png}"
    ;;
  product-report-preview)
    new_run
    run_review report_files_review 1440x900 report-preview "${2:-$root/build/kelvora-$1.png}"
    ;;
  product-stats|vat-report)
    new_run
    run_review report_files_review 1440x900 "$1" "${2:-$root/build/kelvora-$1.png}"
    ;;
  report-pdf)
    new_run
    pdf="${2:-$root/build/kelvora-report.pdf}"
    build_review report_files_review
    xvfb-run -a -s "-screen 0 1440x900x24" "$BUILD/app/report_files_review" report-pdf "$pdf" \
      >"$RUN/review.log" 2>&1 || { cat "$RUN/review.log" >&2; exit 1; }
    pdftoppm -r 70 -png -f 1 -l 3 "$pdf" "${pdf%.pdf}-page"
    echo "pages: ${pdf%.pdf}-page-*.png"
    exit 0
    ;;
  bulk-edit|label-options|label-page|barcode-preview)
    new_run
    run_review barcodes_review 1440x900 "$1" "${2:-$root/build/kelvora-$1.png}"
    ;;
esac
export SHOT="${1:-$root/build/kelvora-window.png}"
RUN=$(mktemp -d)
mkdir -p "$RUN/home" "$RUN/runtime"
chmod 700 "$RUN/runtime"
export HOME="$RUN/home" XDG_DATA_HOME="$RUN/home/.local/share" XDG_CONFIG_HOME="$RUN/home/.config" \
       XDG_CACHE_HOME="$RUN/home/.cache" XDG_RUNTIME_DIR="$RUN/runtime"
export PORT="${PORT:-3391}"                                  # the app and its server both use it
export CLOUD_API_URL="${CLOUD_API_URL:-http://127.0.0.1:9}"  # nothing leaves the machine
export RUN

xvfb-run -a -s "-screen 0 1440x900x24" bash -c '
  set -u
  "$BUILD/runner/kelvora" >"$RUN/kelvora.log" 2>&1 &
  app=$!
  for _ in $(seq 1 150); do
    grep -q "Start-up phase: ready" "$RUN/kelvora.log" && break
    sleep 0.2
  done
  sleep 2.5  # the splash holds for 2 s
  import -window root "$SHOT"
  kill -TERM "$app"
  wait "$app"; echo "kelvora exit status: $?"
'
server_pid=$(sed -n "s/.*POS server started with PID: \([0-9]*\).*/\1/p" "$RUN/kelvora.log" | tail -n1)
echo "screenshot: $SHOT"
echo "log: $RUN/kelvora.log"
if [[ -n "$server_pid" ]] && kill -0 "$server_pid" 2>/dev/null; then
  echo "server $server_pid still running" >&2
  exit 1
fi
echo "server ${server_pid:-?} is gone"
