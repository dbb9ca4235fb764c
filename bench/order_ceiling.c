/* The ceiling of order writes on this machine: a raw SQLite program of its own (no project code)
 * writing the 18 rows an order of three lines makes (the order, 3 lines, 1 add-on line, 3 tax lines,
 * 2 counters, 1 audit row, 1 kitchen ticket with 3 lines, 3 stock movements) in one BEGIN IMMEDIATE
 * transaction per order, WAL, synchronous=FULL, the server's page size (2048), prepared statements,
 * tables with integer primary keys only.
 * Threads share one connection behind a mutex, one order at a time.
 *
 *   bench_order_ceiling <database file> <orders> <threads>
 *
 * Prints "<orders per second> <bytes written per order> <CPU microseconds per order>" (bytes handed to
 * write calls, from /proc/self/io; user and system time of the process). */
#include <pthread.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

/* Writes orders through one SQLite connection and reports rate, bytes and CPU time per order. Main
   opens the database, creates the tables, prepares the statements and writes some orders as a
   warm-up before it takes the starting figures. The threads then call writeOrder in turn under the
   mutex, and the figures are taken again once they have ended. Any SQLite error reported through
   die ends the process. */
static sqlite3 *db;
/* Guards the connection, the shared statements and their bindings, and the key counter in newId.
   It is held for a whole transaction, since a connection can have just one open at a time. */
static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static sqlite3_stmt *counter, *order, *item, *addon, *tax, *audit, *ticket, *ticketItem, *movement;
static int perThread;

static void die(const char *what) {
    fprintf(stderr, "order_ceiling: %s: %s\n", what, db ? sqlite3_errmsg(db) : "");
    exit(1);
}

static void exec(const char *sql) {
    char *err = NULL;
    if (sqlite3_exec(db, sql, NULL, NULL, &err) != SQLITE_OK) die(err ? err : sql);
}

/* The tables named in the SQL must exist by now, or preparing fails and the process ends. */
static sqlite3_stmt *prepare(const char *sql) {
    sqlite3_stmt *st = NULL;
    if (sqlite3_prepare_v2(db, sql, -1, &st, NULL) != SQLITE_OK) die(sql);
    return st;
}

/* The next integer key, as text. */
static void newId(char out[37]) {
    /* One sequence serves all tables and starts at 1 in each process, so the database file must
       not hold rows of an earlier run: a repeated key would make step die. There is no lock here;
       callers hold mu or run before the threads start. */
    static long long next = 0;
    snprintf(out, 37, "%lld", ++next);
}

static double cpuSeconds(void) {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (double)u.ru_utime.tv_sec + (double)u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec +
           (double)u.ru_stime.tv_usec / 1e6;
}

/* Runs the statement to its end and resets it, since SQLite refuses new bindings on a statement
   that is still active. */
static void step(sqlite3_stmt *st) {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) die("step");
    sqlite3_reset(st);
}

/* SQLITE_TRANSIENT makes SQLite copy the text, so buffers such as rowId can be refilled for the
   next row. */
static void text(sqlite3_stmt *st, int at, const char *value) { sqlite3_bind_text(st, at, value, -1, SQLITE_TRANSIENT); }

static long long nextNumber(const char *key, const char *now) {
    text(counter, 1, key);
    text(counter, 2, now);
    if (sqlite3_step(counter) != SQLITE_ROW) die("counter");
    /* Read before step() below, which finishes and resets the statement and with it the current
       row. */
    long long n = sqlite3_column_int64(counter, 0);
    step(counter);
    return n;
}

static void writeOrder(void) {
    char id[37], itemId[37], rowId[37], ticketId[37], now[40];
    time_t t = time(NULL);
    strftime(now, sizeof now, "%Y-%m-%d %H:%M:%S+00:00", gmtime(&t));
    /* Takes the write lock at once instead of at the first insert, so a wait for another writer
       happens here and not halfway through the order. */
    exec("BEGIN IMMEDIATE");
    /* Both keys are fixed, so on a new database number and token run alike: 1 and 1, then 2 and 2. */
    long long number = nextNumber("GLOBAL", now), token = nextNumber("2026-03-01", now);
    newId(id);
    text(order, 1, id);
    sqlite3_bind_int64(order, 2, number);
    sqlite3_bind_int64(order, 3, token);
    text(order, 4, now);
    step(order);
    newId(ticketId);
    text(ticket, 1, ticketId);
    text(ticket, 2, id);
    text(ticket, 3, now);
    step(ticket);
    static const char *names[] = {"Sandwich", "Coffee", "Cake"};
    /* Each tax is 5% of its line, halves rounded up: 1050 gives 52.5, so 53; two coffees and the
       50 add-on make 650, so 32.5 becomes 33; 1500 gives 75. */
    static const int quantities[] = {1, 2, 3}, prices[] = {1050, 300, 500}, taxes[] = {53, 33, 75};
    for (int l = 0; l < 3; ++l) {
        newId(itemId);
        text(item, 1, itemId);
        text(item, 2, id);
        sqlite3_bind_int(item, 3, quantities[l]);
        sqlite3_bind_int(item, 4, prices[l]);
        sqlite3_bind_int(item, 5, quantities[l] * prices[l]);
        sqlite3_bind_int(item, 6, taxes[l]);
        text(item, 7, names[l]);
        text(item, 8, now);
        step(item);
        /* Just the second line has an add-on. That makes 4 x 3 rows for the lines, 1 add-on, the
           order, the ticket, the audit row and 2 counters: 18. */
        if (l == 1) {
            newId(rowId);
            text(addon, 1, rowId);
            text(addon, 2, itemId);
            step(addon);
        }
        newId(rowId);
        text(tax, 1, rowId);
        text(tax, 2, itemId);
        sqlite3_bind_int(tax, 3, taxes[l]);
        step(tax);
        newId(rowId);
        text(ticketItem, 1, rowId);
        text(ticketItem, 2, ticketId);
        text(ticketItem, 3, itemId);
        text(ticketItem, 4, names[l]);
        sqlite3_bind_int(ticketItem, 5, quantities[l]);
        step(ticketItem);
        newId(rowId);
        text(movement, 1, rowId);
        text(movement, 2, names[l]);
        /* Negative, as the stock goes down by what was sold. */
        sqlite3_bind_int(movement, 3, -quantities[l]);
        text(movement, 4, id);
        text(movement, 5, now);
        step(movement);
    }
    newId(rowId);
    text(audit, 1, rowId);
    text(audit, 2, id);
    text(audit, 3, now);
    step(audit);
    /* In WAL mode with synchronous=FULL each commit syncs the log, so the rate includes the wait
       for the disk. */
    exec("COMMIT");
}

static void *run(void *unused) {
    (void)unused;
    /* The lock is released after each order, which lets the threads take turns. */
    for (int i = 0; i < perThread; ++i) {
        pthread_mutex_lock(&mu);
        writeOrder();
        pthread_mutex_unlock(&mu);
    }
    return NULL;
}

static long long writtenBytes(void) {
    FILE *f = fopen("/proc/self/io", "r");
    char line[128];
    long long n = 0;
    while (f && fgets(line, sizeof line, f)) {
        /* Counts for the whole process, so it is used as a difference. If the file cannot be
           opened the result is 0. */
        if (strncmp(line, "wchar:", 6) == 0) n = atoll(line + 6);
    }
    if (f) fclose(f);
    return n;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: bench_order_ceiling <database> <orders> <threads>\n");
        return 2;
    }
    int orders = atoi(argv[2]), threads = atoi(argv[3]);
    if (orders <= 0 || threads <= 0) return 2;
    /* Whole division drops the remainder: 1000 orders on 3 threads give 333 each, and the 999
       really written are what the averages divide by. */
    perThread = orders / threads;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, NULL) != SQLITE_OK) die("open");
    sqlite3_busy_timeout(db, 5000);
    /* The page size has to come first, as it cannot be changed once the database is in WAL mode. */
    exec("PRAGMA page_size=2048; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    exec("CREATE TABLE IF NOT EXISTS counters (key TEXT PRIMARY KEY, next INTEGER NOT NULL, updated_at TEXT);"
         "CREATE TABLE IF NOT EXISTS orders (id INTEGER PRIMARY KEY, number INTEGER, token INTEGER, status TEXT, "
         "  subtotal INTEGER, tax INTEGER, total INTEGER, created_at TEXT, updated_at TEXT);"
         "CREATE TABLE IF NOT EXISTS order_items (id INTEGER PRIMARY KEY, order_id INTEGER, quantity INTEGER, "
         "  price INTEGER, total INTEGER, tax INTEGER, name TEXT, created_at TEXT);"
         "CREATE TABLE IF NOT EXISTS order_item_addons (id INTEGER PRIMARY KEY, item_id INTEGER, addon_id TEXT, "
         "  quantity INTEGER, price INTEGER, name TEXT);"
         "CREATE TABLE IF NOT EXISTS order_item_taxes (id INTEGER PRIMARY KEY, item_id INTEGER, tax_id TEXT, "
         "  rate INTEGER, amount INTEGER);"
         "CREATE TABLE IF NOT EXISTS kitchen_tickets (id INTEGER PRIMARY KEY, order_id INTEGER, status TEXT, "
         "  created_at TEXT);"
         "CREATE TABLE IF NOT EXISTS kitchen_ticket_items (id INTEGER PRIMARY KEY, ticket_id INTEGER, item_id INTEGER, "
         "  name TEXT, quantity INTEGER);"
         "CREATE TABLE IF NOT EXISTS inventory_movements (id INTEGER PRIMARY KEY, variant TEXT, quantity INTEGER, "
         "  reference TEXT, created_at TEXT);"
         "CREATE TABLE IF NOT EXISTS audit_logs (id INTEGER PRIMARY KEY, action TEXT, entity_id INTEGER, "
         "  created_at TEXT);");
    /* A new key stores 2 and returns 1; the next call raises it to 3 and returns 2. The column
       thus holds the number to give out next. */
    counter = prepare("INSERT INTO counters (key, next, updated_at) VALUES (?1, 2, ?2) ON CONFLICT(key) DO UPDATE "
                      "SET next = next + 1, updated_at = excluded.updated_at RETURNING next - 1");
    /* The fixed amounts match the lines in writeOrder: 1050 + 600 + 1500 plus the 50 add-on is
       3200, the taxes 53 + 33 + 75 are 161, and together 3361. Change them together. */
    order = prepare("INSERT INTO orders VALUES (?1, ?2, ?3, 'open', 3200, 161, 3361, ?4, ?4)");
    item = prepare("INSERT INTO order_items VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    addon = prepare("INSERT INTO order_item_addons VALUES (?1, ?2, 'a-b', 1, 50, 'Milk')");
    tax = prepare("INSERT INTO order_item_taxes VALUES (?1, ?2, 't-5', 5, ?3)");
    ticket = prepare("INSERT INTO kitchen_tickets VALUES (?1, ?2, 'new', ?3)");
    ticketItem = prepare("INSERT INTO kitchen_ticket_items VALUES (?1, ?2, ?3, ?4, ?5)");
    movement = prepare("INSERT INTO inventory_movements VALUES (?1, ?2, ?3, ?4, ?5)");
    audit = prepare("INSERT INTO audit_logs VALUES (?1, 'order.create', ?2, ?3)");
    /* Runs without the mutex because no other thread exists yet. These 20 orders stay in the
       database but fall before the starting figures. */
    for (int i = 0; i < 20; ++i) writeOrder(); /* warm-up */

    long long before = writtenBytes();
    double cpuBefore = cpuSeconds();
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pthread_t *pool = calloc((size_t)threads, sizeof *pool);
    for (int i = 0; i < threads; ++i) pthread_create(&pool[i], NULL, run, NULL);
    for (int i = 0; i < threads; ++i) pthread_join(pool[i], NULL);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    free(pool);
    /* The nanosecond part may be negative and still come out right: from 1.9 s to 2.1 s is 1 - 0.8
       = 0.2 s. */
    double secs = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    int done = perThread * threads;
    printf("%.1f %.0f %.1f\n", done / secs, (double)(writtenBytes() - before) / done,
           (cpuSeconds() - cpuBefore) * 1e6 / done);
    sqlite3_close(db);
    return 0;
}
